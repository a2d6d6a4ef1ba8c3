// The timing survey of the regridding benchmarks: a survey of the size users reduce, generated
// on the spot. A 16-horn array scans rows across a field of 15 x 15 arcminutes (61 x 59 pixels
// of 15 arcseconds), one row per scan; every spectrum has 1024 channels (64 MHz: the fits use the
// set-up's matrix), a baseline, noise and, over a cloud, a line. Scans of 243 dumps (one
// calibration dump, two references, 240 map dumps) in blocks of 64.
#ifndef VEK_BENCH_TIMING_SURVEY_H
#define VEK_BENCH_TIMING_SURVEY_H

#include <string>

namespace timing_survey {

constexpr int kHorns = 16;
constexpr int kChannels = 1024;
constexpr int kMapDumps = 240;  // per scan
constexpr int kDefaultScans = 24;

// Map spectra of a survey of this many scans.
inline long spectra(int scans) { return static_cast<long>(scans) * kMapDumps * kHorns; }

// Writes the scans of a survey (scan_<number>.dat) and the list file naming them by absolute
// path into folder, which is created when missing. Returns the list file's path, or "" after a
// message on the standard error stream. An imperfect survey has what real ones have: a dead horn
// (references 0) in some scans, a scan with its upper half band blank, blank and overflowing
// channels here and there, and a scan whose velocity axis is written 1e-6 km/s apart.
std::string write(const std::string& folder, int scans = kDefaultScans, bool imperfect = false);

// The list file of a survey in folder (whether it exists or not).
std::string list_path(const std::string& folder);

}  // namespace timing_survey

#endif  // VEK_BENCH_TIMING_SURVEY_H
