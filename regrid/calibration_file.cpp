// Reading the calibration coefficient file.
#include "regrid/calibration_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>

#include "messages/log.h"
#include "messages/text.h"
#include "vektool.h"

namespace {

bool is_blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\f\v") == std::string::npos;
}

// A line of two numbers separated by white space, and nothing else.
bool read_pair(const std::string& line, float* label, float* factor) {
  std::istringstream fields(line);
  fields.imbue(std::locale::classic());  // numbers are written with a decimal point
  if (!(fields >> *label >> *factor)) return false;
  fields >> std::ws;
  return fields.eof();
}

}  // namespace

std::string divisor_fault(float g) {
  return g > 0.0f ? format_text(", outside %g to %g", kLowestCoefficient, kHighestCoefficient) : "";
}

int read_calibration_file(const std::string& path, int nhorns, CalibrationCoefficients* cal) {
  *cal = CalibrationCoefficients{};
  std::ifstream in(path);
  if (!in) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot open calfile file %s :%s\n",
               path.c_str(), strerror(errno));
    return -2;
  }
  // Line k holds horn k's pair: a line of another form ends the pairs, since the lines after it
  // would give their coefficients to the wrong horns.
  std::string line;
  int number = 0;      // lines read so far
  int end = 0;         // the first line that is not a pair (from 1), 0 while none
  std::string others;  // the lines that are neither a pair nor blank, by number
  int other_count = 0;
  int unread = 0;  // lines after end that are not blank
  while (cal->count < kMaxHorns && std::getline(in, line)) {
    ++number;
    float label = 0.0f;
    float factor = 0.0f;
    const bool pair = read_pair(line, &label, &factor);
    if (!pair && !is_blank(line)) {
      others += (other_count++ > 0 ? ", " : "") + std::to_string(number);
    }
    if (end != 0) {
      unread += !is_blank(line);
      continue;
    }
    if (!pair) {
      end = number;
      continue;
    }
    cal->HORNC[cal->count] = label;
    cal->FACTOR[cal->count] = factor;
    ++cal->count;
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "CAL Coeff: %3.0f %5.3f\n", label, factor);
  }
  // Empty lines at the end are no fault.
  if (other_count > 0 || unread > 0) {
    std::string text = "Calibration file " + path + ": ";
    if (other_count > 0) {
      text +=
          format_text("line%s %s %s not a horn label and a coefficient; ",
                      other_count > 1 ? "s" : "", others.c_str(), other_count > 1 ? "are" : "is");
    }
    text += format_text("the coefficients end before line %d", end);
    if (unread > 0)
      text += format_text(", %d line%s after it not read", unread, unread > 1 ? "s" : "");
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s\n", text.c_str());
  }
  if (cal->count < nhorns) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "Calibration file %s holds %d coefficients: horns %d to %d use 1.0\n", path.c_str(),
               cal->count, cal->count + 1, nhorns);
  }
  for (int k = 0; k < cal->count; ++k) {
    const float factor = cal->FACTOR[k];
    if (usable_coefficient(factor)) continue;
    const std::string why = divisor_fault(factor);
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "Calibration coefficient of horn %d is %g%s: its spectra are left out\n", k + 1,
               factor, why.c_str());
  }
  return 0;
}
