// Noise of one spectrum.
#include <cmath>

#include "baseline/baseline.h"

float GetRMS(const float* TA, const short* C, const ScanContext& ctx) {
  const int nchan = ctx.header.nchan;
  long count = 0;
  double sum = 0.0;
  double squares = 0.0;
  for (int k = 0; k < nchan; ++k) {
    // The value itself is compared, so a negative blank counts as a sample; an infinity (of an
    // uncalibrated image row) is no sample: it would turn the noise into NaN, taken as 0.
    if (C[k] == 0 || !(TA[k] < kValidSampleLimit) || std::isinf(TA[k])) continue;
    const double v = TA[k];
    ++count;
    sum += v;
    squares += v * v;
  }
  if (count <= 1) return kBlankSample;
  // A constant spectrum can leave a tiny negative variance from rounding.
  const double variance = (squares - sum * sum / count) / (count - 1);
  const float noise = static_cast<float>(std::sqrt(variance > 0.0 ? variance : 0.0));
  // Samples near the largest float can spread beyond it.
  return std::isfinite(noise) ? noise : kBlankSample;
}
