// The surveys of the regridding benchmarks, generated on the spot. A 16-horn array scans rows
// across a field, one row per scan; every spectrum has a baseline, noise and, over a cloud, a
// line (64 MHz: the fits use the set-up's matrix). Each scan has one calibration dump, a
// reference before and after its map dumps, in blocks of 64 dumps.
//
// The timing survey is of the size users reduce: a field of 15 x 15 arcminutes (61 x 59 pixels
// of 15 arcseconds), 1024 channels, 24 scans of 240 map dumps. The small-cell survey maps a
// field of 2.5 x 2.5 arcminutes, 128 channels, with cells far smaller than the beam (151 x 151
// pixels of 1 arcsecond), where every spectrum reaches most of the grid.
#ifndef VEK_BENCH_TIMING_SURVEY_H
#define VEK_BENCH_TIMING_SURVEY_H

#include <string>

namespace timing_survey {

constexpr int kHorns = 16;

// The layout of a survey.
struct Shape {
  int channels;
  int map_dumps;        // per scan
  int scans;            // rows
  double row_length;    // arcmin along X
  double row_step;      // arcmin between rows
  double horn_spacing;  // arcmin between neighbouring horns
  double cloud_scale;   // the cloud's size relative to the timing survey's
};

constexpr Shape kTiming{1024, 240, 24, 15.0, 0.64, 1.5, 1.0};
constexpr Shape kSmallCell{128, 64, 9, 2.5, 2.5 / 8, 0.25, 1.0 / 6};

// Map spectra of a survey.
inline long spectra(const Shape& shape) {
  return static_cast<long>(shape.scans) * shape.map_dumps * kHorns;
}

// Writes the scans of a survey (scan_<number>.dat) and the list file naming them by absolute
// path into folder, which is created when missing. Returns the list file's path, or "" after a
// message on the standard error stream. An imperfect survey has what real ones have: a dead horn
// (references 0) in some scans, a scan with its upper half band blank, blank and overflowing
// channels here and there, and a scan whose velocity axis is written 1e-6 km/s apart.
std::string write(const std::string& folder, const Shape& shape, bool imperfect = false);

// The list file of a survey in folder (whether it exists or not).
std::string list_path(const std::string& folder);

}  // namespace timing_survey

#endif  // VEK_BENCH_TIMING_SURVEY_H
