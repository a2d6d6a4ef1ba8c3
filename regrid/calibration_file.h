// Calibration coefficient file of the regridding run: one line per horn, in horn order, each a
// horn label and the coefficient by which that horn's calibrated spectra are divided.
#ifndef VEK_REGRID_CALIBRATION_FILE_H
#define VEK_REGRID_CALIBRATION_FILE_H

#include <array>
#include <string>

#include "vek.h"

// A coefficient is a horn's relative calibration (an efficiency or a gain relative to the
// others), close to 1: outside 0.01 to 100 (or not positive) it turns the horn upside down,
// zeroes it or blows it up rather than corrects it.
constexpr float kLowestCoefficient = 0.01f;
constexpr float kHighestCoefficient = 100.0f;

// True when factor is a coefficient a horn's spectra can be divided by.
inline bool usable_coefficient(float factor) {
  return factor >= kLowestCoefficient && factor <= kHighestCoefficient;
}

// True when a horn's relative gain (thousandths, as the scan header holds it) is one its
// spectra can be flat-fielded by: like a coefficient, 0.01 to 100 once scaled.
inline bool usable_gain(short gain) { return usable_coefficient(static_cast<float>(gain * 0.001)); }

// Why the scaled gain or coefficient g is of no use: ", outside 0.01 to 100", or "" when it is
// not positive, which needs no range to say why.
std::string divisor_fault(float g);

// Coefficients of a run.
struct CalibrationCoefficients {
  std::array<float, kMaxHorns> HORNC{};  // label of line k (only logged)
  std::array<float, kMaxHorns> FACTOR;   // divisor of horn k; 1.0 for horns no line reaches
  int count = 0;                         // lines read (at most 32)
  CalibrationCoefficients() { FACTOR.fill(1.0f); }
};

// Reads the file at path: line k (from 0) holds the label and the coefficient of horn k, two
// numbers separated by white space; reading stops at the end of the file, after 32 lines, or at
// the first line that does not begin with two numbers. Logs every pair read in red as
// "CAL Coeff: %3.0f %5.3f\n". When fewer lines than nhorns were read, logs that the remaining
// horns use 1.0; for a coefficient usable_coefficient refuses, that the horn's spectra are left
// out.
// 0: read. -2: the file cannot be opened (red "Cannot open calfile file %s :" with the system's
// error text).
int read_calibration_file(const std::string& path, int nhorns, CalibrationCoefficients* cal);

#endif  // VEK_REGRID_CALIBRATION_FILE_H
