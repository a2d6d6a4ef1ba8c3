// Checks of a regrid's settings before its run: what cannot give the map asked for is refused
// before hours of reading, in vekmap as on the "Regrid Data" page. Batch baselining checks the
// pages' windows by the same rule.
#ifndef VEK_REGRID_RUN_CHECKS_H
#define VEK_REGRID_RUN_CHECKS_H

#include <string>
#include <vector>

#include "vek.h"

// True when the run fits baselines or measures noise, and so uses the baseline windows: a
// baseline removal, noise weighting by RMS, or an active RMS threshold (below 1.0e30).
bool run_uses_windows();

// Why the settings of a run cannot give the map, or "" when they can: a horn mask without a
// horn; with windows in use, an ORDER above 5 or a window count NWIND outside 1 to 5
// (window_count_refusal); with a
// baseline, an ORDER below 0; a calibration file (calfile) that cannot be opened; an output file
// (outfile) whose folder does not exist or cannot be written in. Reads no scan.
std::string settings_refusal(const std::string& outfile);

// Why the window count NWIND cannot serve a fit, or "" when it is one of 1 to 5: without a
// window the fit runs through the line. Batch baselining refuses by it too.
std::string window_count_refusal();

// Why the pages' baseline windows cannot serve a fit, or "" when they can: the first of the
// NWIND windows (at most 5) whose start or end is unset (kUnsetWindow) is named. An unset window
// excludes no channel, so the fit would run through the line. Batch baselining refuses by it
// too.
std::string unset_window_refusal();

// Why the baseline windows and the horn mask do not suit the scans of the list, with h the
// header that sizes the run (the last the map-extent search read), or "" when they do. With
// windows in use, and unless every scan of the map has its own windows in an extension file that
// the reader takes (extent_scans_have_own_windows): a window of the page form that is unset
// (unset_window_refusal, with the refusal of the first such scan's extension file, when it has
// one) or has no channel inside the band (0 to nchan - 1, velocities through h). A horn mask none
// of whose horns the scans have is refused.
// notes receives one line (without line end) for each window partly outside the band, which
// the fit uses cut to the band, and one for the masked horns that the scans do not have.
std::string scans_refusal(const VEKHeader_t& h, std::vector<std::string>* notes);

#endif  // VEK_REGRID_RUN_CHECKS_H
