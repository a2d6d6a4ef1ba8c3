// Command line of the batch regridding tool: the options that set the regrid settings.
#ifndef VEK_APPS_ARGUMENTS_H
#define VEK_APPS_ARGUMENTS_H

#include <string>

// Reads the options of argv[1..argc-1] in order into the regrid settings of vek.h and
// vektool.h (THETA_N, out_type, WTmode, calfile, kopt, CmdLineMASK, ORDER, rmsthreshold,
// wind_type, W1, W2, NWIND, flatfield, base, rmsweight, tsysweight, noise_weight,
// include_margin, linename), the list-file name into *vekfile and the output-file name into
// *outfile. Settings that no option names keep their values. A word that is no option draws a
// warning on the standard error stream. Returns only for a complete and consistent command
// line; otherwise the message, for some the usage text, goes to the standard error stream and
// the process ends: status 0 after "-h", 2 for a refused option or value, 1 for a command line
// that lacks the output file, the list file, the cell size or the output type, or asks for
// noise weighting by both system temperature and RMS, or for a baseline or RMS weighting
// without windows or window unit.
void ParseArguments(int argc, const char* const* argv, std::string* vekfile, std::string* outfile);

// The settings of a batch process before its options are read: nothing switched on, every horn
// in the mask, the kernel and the RMS threshold at the defaults the usage text names, no windows
// (the desktop program's start values, such as one window and RMS weighting, would change what
// the command line checks accept).
void start_batch_settings();

// Writes the usage text to the standard error stream.
void Usage();

#endif  // VEK_APPS_ARGUMENTS_H
