// Spectrum noise, the baseline removal of one horn over a whole scan, and the grey-scale range
// of the scan editor's image.
//
// A scan array holds the spectra of one horn for all dumps of a scan: nsample rows of nchan
// floats, channel c of dump d at c + d x nchan. A channel mask holds nchan shorts: 1 for a
// channel used by the fit and the noise, 0 for a channel inside a baseline window.
#ifndef VEK_BASELINE_BASELINE_H
#define VEK_BASELINE_BASELINE_H

#include <string>

#include "baseline/ChebychevFit.h"
#include "vek.h"

// A noise array [horn][dump] like rms.
using NoiseArray = float[kMaxHorns][kMaxDumps];

// Sets the channel mask C (nchan entries) from baseline windows in channels: 1 everywhere, then 0
// from trunc of the lower edge to trunc of the higher edge of each window i below nwind (at most
// 5), inclusive, within channels 0..nchan-1 (w1[i] and w2[i] in either order; an edge that is not
// a number excludes nothing). Every fit and noise measurement takes its windows from here.
void fill_channel_mask(short* C, int nchan, int nwind, const float* w1, const float* w2);
// The same for the working baseline form of the scan (ctx.header.nchan entries).
void fill_channel_mask(short* C, const ScanContext& ctx = main_scan_context);

// Noise of the spectrum TA over its channels k < nchan whose mask is non-zero and whose value is
// below 1.0e30 (the value itself: -1.0e35 counts, an infinity does not): the sample standard
// deviation, sums in double precision, a negative variance from rounding taken as 0. 1.0e35 with
// fewer than two such channels or when the deviation exceeds the float range.
float GetRMS(const float* TA, const short* C, const ScanContext& ctx = main_scan_context);

// Removes the baselines of horn IHORN's (0..31) map spectra in the scan array TA in place and
// stores each one's noise in noise[IHORN][dump]. The set-up is made on the first of rows 1 to
// nsample - 1 that allows one (each failed row prints its reason); a map dump (caltype + 1 to
// nsample - 2) whose horn passes CheckMASK and that has a sky position is then fitted
// (ChebychevFit1 below 320 MHz bandwidth, otherwise ChebychevFit2) and measured. A spectrum
// with a valid channel whose fit fails (no set-up, or too few usable channels outside the
// windows; the fit prints why) stays as it is and its noise is the blank 1.0e35, so that no
// statistics count the noise of a baseline. Other entries of noise are not touched. Returns how
// many spectra failed so. A channel mask that cannot be allocated ends the process (status 3).
int baseline(float* TA, int IHORN, const ScanContext& ctx = main_scan_context,
             ChebychevWorkspace& fit = main_chebychev_fit, NoiseArray& noise = rms);

// What a log line says of n spectra whose baseline fit failed: "1 spectrum<of> is <what>: its
// baseline fit failed" or "<n> spectra<of> are <what>: their baseline fit failed".
std::string unfitted_spectra(long n, const std::string& of, const char* what);

// Grey-scale range of the scan editor's image TA (a scan array) into *t1 (lower) and *t2
// (upper): the extremes of the valid values of the map dumps with a sky position that lie
// strictly within 5 standard deviations of their mean (single-precision sums). Without two
// such values the plain extremes stand (1.0e20 and -1.0e20 when there is none); when every
// value is the same no value lies strictly within 0 deviations and the range is 1.0e20 to
// -1.0e20.
void GetStretch(const float* TA, float* t1, float* t2, const ScanContext& ctx = main_scan_context);

// True when dump d of the scan has a sky position (a map or ramp dump, X offset below 21600).
// The offsets of every block are used, so dumps of later blocks are judged by their own entry.
bool dump_has_sky_position(const ScanContext& ctx, int d);

#endif  // VEK_BASELINE_BASELINE_H
