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

int read_calibration_file(const std::string& path, int nhorns, CalibrationCoefficients* cal) {
  *cal = CalibrationCoefficients{};
  std::ifstream in(path);
  if (!in) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot open calfile file %s :%s\n",
               path.c_str(), strerror(errno));
    return -2;
  }
  std::string line;
  while (cal->count < kMaxHorns && std::getline(in, line)) {
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());  // numbers are written with a decimal point
    float label = 0.0f;
    float factor = 0.0f;
    if (!(fields >> label >> factor)) break;
    cal->HORNC[cal->count] = label;
    cal->FACTOR[cal->count] = factor;
    ++cal->count;
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "CAL Coeff: %3.0f %5.3f\n", label, factor);
  }
  if (cal->count < nhorns) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "Calibration file %s holds %d coefficients: horns %d to %d use 1.0\n", path.c_str(),
               cal->count, cal->count + 1, nhorns);
  }
  for (int k = 0; k < cal->count; ++k) {
    const float factor = cal->FACTOR[k];
    if (usable_coefficient(factor)) continue;
    // Not positive needs no range to say why.
    const std::string why =
        factor > 0.0f ? format_text(", outside %g to %g", kLowestCoefficient, kHighestCoefficient)
                      : "";
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "Calibration coefficient of horn %d is %g%s: its spectra are left out\n", k + 1,
               factor, why.c_str());
  }
  return 0;
}
