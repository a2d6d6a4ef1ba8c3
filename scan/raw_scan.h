// Reading raw scan files: the header with its positions and per-horn sky offsets, the dumps, the
// two reference dumps, the calibration dump and the reference interpolated for a dump.
//
// A user of a scan opens the file for reading on the context's handle (vekfp for the main
// thread), calls ReadHEADER and, when it returns 0, ReadXHeader (scan/xheader.h); then reads the
// calibration dump (when caltype is not 0) and the two references once, and for every dump it
// works on GetDUMP followed by WeightREF. After a read that did not return 0 nothing of the
// context may be used for that scan. Every routine takes the context last, defaulting to the
// main thread's (main_scan_context, reached as H, VEKPOS, XPOS, YPOS, vekfp).
//
// File layout: header at byte 0, unused bytes up to 4096, then nblock blocks, each a 12288-byte
// positions record followed by blksize dumps. Dump d (block b = d / blksize) holds nhorns x nchan
// floats, horn after horn, at byte 16384 + 12288 b + 4 nhorns nchan d.
#ifndef VEK_SCAN_RAW_SCAN_H
#define VEK_SCAN_RAW_SCAN_H

#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "vek.h"

// Highest revision this program reads (the label's third token).
constexpr float kProgramRevision = 2.2f;

// Reads the header of the scan open on ctx.fp (from byte 0), checks its label, revision,
// floating-point label and dimensions, upgrades old revisions, reads the positions of every
// block and computes the sky offsets of every horn at every dump.
// 0: header, positions (ctx.positions = record of the last block; ctx.angle/xoff/yoff = every
//    dump), and ctx.xpos/ypos of horns below nhorns are the scan's; other horns untouched.
// -1: the file is shorter than the label or header, an offset array cannot be allocated, or a
//    positions record is short or missing (then every dump's positions and the offsets of the
//    scan's horns hold the blank 1.0e35, i.e. no sky position).
// -5: refused: label, revision (missing, non-numeric or above 2.2), floating-point label
//    beginning "IEEE", a dimension the records cannot hold, a date outside the years 1 to 9999,
//    a value the run or the writers compute with that no observation holds (not a finite
//    number; fsky outside 1 to 2000 GHz, tdump not above 0 or above 3600 s, dveldin 0), a
//    file whose length is not that of the blocks the header describes (the last block ending
//    with the last dump or padded to blksize dumps), or a reference dump (dump caltype, dump
//    nsample - 1) whose position does not mark a reference (X offset above 23000 and below
//    29000); a red log line names what is wrong.
// ctx.refusal says why a read did not return 0 ("" when it did).
int ReadHEADER(ScanContext& ctx = main_scan_context);

// Upgrades a header of a revision below 2.15 (compared in double precision): observer "-1",
// hornID[i] = i + 1 for all 32 entries. Called by ReadHEADER.
void UpdateHeader(float revision, VEKHeader_t& header = H);

// Calendar date of a decimal year (utdt: 2004.5 = the middle of 2004): tm_year (year - 1900),
// tm_mon 0..11, tm_mday 1..31, every other field 0. Every year divisible by 4 is a leap year.
// A utdt that is_decimal_year refuses gives every field 0. Points at one static record that
// each call overwrites.
struct tm* caldate(double utdt);

// True when utdt is a date caldate converts: a finite number in the years 1 to 9999, so that
// tm_year + 1900 is a four-digit year wherever it is printed. ReadHEADER refuses a header whose
// utd is not.
bool is_decimal_year(double utdt);

// Writes ctx.header at byte 0 and ctx.positions at byte 4096 of ctx.fp (opened for writing).
// 0 when both were written whole, -1 otherwise. Nothing in the system calls it.
int WriteHEADER(ScanContext& ctx = main_scan_context);

// ndim floats set to 0. When they cannot be allocated prints "\n Can not allocate memory for
// array\n" and ends the process with status 3.
std::vector<float> CreateArray(long ndim);

// Floats in one dump of the scan: nhorns x nchan.
inline long dump_floats(const VEKHeader_t& header) {
  return static_cast<long>(header.nhorns) * header.nchan;
}

// Byte offset of dump d in a raw scan of this header (64 bits).
int64_t dump_offset(const VEKHeader_t& header, int d);

// No sky offset exceeds half a circle (arcminutes).
constexpr float kHalfCircleArcmin = 10800.0f;

// True when v (arcminutes) can be a sky offset: a number within half a circle either way.
inline bool is_sky_offset(float v) { return std::fabs(v) <= kHalfCircleArcmin; }

// "2 map dumps have no sky position (dumps 5 and 9: ...): left out of the map" for the map dumps
// whose position ReadHEADER found to be no position on the sky (ctx.lost_positions); "" when
// there are none.
std::string lost_positions_text(const ScanContext& ctx);

// True when the X offset marks a dump with a sky position (a map dump): below 21600.
inline bool has_sky_position(float xoff) { return xoff < kNoSkyPosition; }

// True when the X offset marks a reference dump: above 23000 and below 29000.
inline bool marks_reference(float xoff) { return xoff > kReferenceMark && xoff < kCalibrationMark; }

// The dump readers fill M (nhorns x nchan floats, channel c of horn h at c + h x nchan). They
// return 0, or -1 when the dump does not exist or the file ends inside it; the channels not
// read are then the blank 1.0e35.
int GetDUMP(int idmp, float* M, const ScanContext& ctx = main_scan_context);
// iref 1: the first reference dump (dump caltype); 2: the second (dump nsample - 1).
int GetREFERENCE(int iref, float* R, const ScanContext& ctx = main_scan_context);
// The calibration dump (dump 0); read it only when caltype is not 0.
int GetCALSCAN(float* CALSCAN, const ScanContext& ctx = main_scan_context);

// True when WTmode makes the reference of a dump depend on the dump ("bi..."); with any other
// mode every dump of a scan has the same reference.
bool reference_weights_by_dump(const char* WTmode);

// Reference spectrum for dump idmp from the references R1 and R2 into R (all nhorns x nchan; R
// shares no element with R1 or R2).
// WTmode "eq..." weights both 0.5; "bi..." weights R2 by t = (idmp - caltype - 1) /
// (nsample - 1 - caltype), R1 by 1 - t (t is 0 when no dump follows the first reference).
// Elements where R1 or R2 is not a usable reference (a positive value below 1.0e30) become
// 1.0e35, so that a faulty reference sample blanks its channel in every dump, whatever its
// weight. Any other mode weighs like "eq".
void WeightREF(const char* WTmode, int idmp, const float* R1, const float* R2, float* R,
               const ScanContext& ctx = main_scan_context);
inline void WeightREF(const std::string& WTmode, int idmp, const float* R1, const float* R2,
                      float* R, const ScanContext& ctx = main_scan_context) {
  WeightREF(WTmode.c_str(), idmp, R1, R2, R, ctx);
}

// v when it is a valid sample (magnitude below 1.0e30), otherwise the blank 1.0e35: a result
// that overflowed, an infinity or a NaN never passes for a value.
inline float valid_or_blank(float v) { return std::fabs(v) < kValidSampleLimit ? v : kBlankSample; }

// Calibration scales a receiver gives, K: a system temperature, or a sample of the calibration
// dump, which holds the system temperature of each channel. Even a cooled receiver at the
// lowest frequencies sees a few K of sky; 1e5 K is far above any receiver's noise and the
// hottest sky. A scale outside them (1e29 from a corrupted sample, 1e-30) calibrates a
// channel to nonsense (1e25 K; near-zeros that pull the map toward 0).
constexpr float kLowestCalibrationScale = 1.0f;
constexpr float kHighestCalibrationScale = 1.0e5f;

// A calibration scale that calibrates: a sample of the calibration dump, or without one the
// horn's system temperature (K), must be a number from 1 K to 1e5 K. A blank, a value that is
// not a number, 0, a negative or an implausible one is a fault of the scan.
inline bool usable_calibration_scale(float scale) {
  return (scale >= kLowestCalibrationScale) & (scale <= kHighestCalibrationScale);
}

// The scale that calibrated_sample takes: scale itself when it calibrates, otherwise NaN, which
// calibrates every sample to blank. Checked once per scale, not once per sample.
inline float calibration_scale(float scale) {
  return usable_calibration_scale(scale) ? scale : std::numeric_limits<float>::quiet_NaN();
}

// A reference sample that calibrates: a positive number below 1.0e30. A raw reference is a
// power; 0 or a negative value is a fault of the scan, not a reference.
inline bool usable_reference(float R) { return (R > 0.0f) & (R < kValidSampleLimit); }

// No spectral line of any sky is brighter than 1e5 K: a calibrated value beyond it in
// magnitude comes from a damaged sample (a flipped exponent bit, a sample of 1e20) or reference,
// never from the sky, and would put 1e4 K or more into a map of a few K.
constexpr float kBrightestSky = 1.0e5f;

// A dump value M calibrated against its reference R with the scale (from calibration_scale:
// the calibration dump's sample or the system temperature, K): scale x (M - R) / R, or the blank
// when M is not valid, R does not calibrate (usable_reference), the scale is NaN, or the result
// is brighter than any sky (kBrightestSky; a tiny reference overflows it). This one rule
// calibrates the regridding run, batch baselining and the scan editor's image.
inline float calibrated_sample(float scale, float M, float R) {
  // Computed whatever the inputs and selected without branches, so that loops over it vectorise;
  // a NaN scale makes z NaN, which fails the last test.
  const float z = scale * (M - R) / R;
  const bool ok =
      (std::fabs(M) < kValidSampleLimit) & usable_reference(R) & (std::fabs(z) <= kBrightestSky);
  return ok ? z : kBlankSample;
}

// True when calibrated_sample blanks M only for its result, brighter than any sky, while M, R
// and the scale calibrate: the sample or its reference is damaged.
inline bool calibrates_beyond_any_sky(float scale, float M, float R) {
  const float z = scale * (M - R) / R;
  return (std::fabs(M) < kValidSampleLimit) & usable_reference(R) & !std::isnan(scale) &
         !(std::fabs(z) <= kBrightestSky);
}

// The warning line of horn h (counted from 0) of the scan at path when something makes it
// calibrate to blank: without a calibration dump (CALSCAN null) a system temperature that
// usable_calibration_scale refuses; the samples of the calibration dump that are blank, not a
// number, 0, negative, or outside 1 K to 1e5 K; the samples of either reference dump (R1, R2)
// that are 0, negative or not a number. "" when there is none. The dumps hold nhorns x nchan
// floats, channel c of horn h at c + h x nchan.
std::string calibration_warning(const std::string& path, const VEKHeader_t& header, int h,
                                const float* CALSCAN, const float* R1, const float* R2);

// Logs in red the calibration_warning of every horn of the scan ctx that gives map spectra
// (horn_has_map_spectra), one line per scan and horn, then turns the samples of the calibration
// dump CALSCAN (null when the scan has none) into the scales calibrated_sample takes
// (calibration_scale).
void check_calibration(const std::string& path, const ScanContext& ctx, float* CALSCAN,
                       const float* R1, const float* R2);

// Flat index of element i of row j in rows of NX elements: i + j x NX.
inline long Getindex(int i, int j, int NX) { return i + static_cast<long>(j) * NX; }

#endif  // VEK_SCAN_RAW_SCAN_H
