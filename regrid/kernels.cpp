// The kernel table and the kernels it tabulates.
#include "regrid/kernels.h"

#include <cmath>

#include "vek.h"

float weights[kKernelTableSize];

namespace {

// The constants as the kernels have always been tabulated: 2 pi and 4 ln 2 to eight decimals,
// the first zero of J1 to six.
constexpr double kTwoPi = 6.28318531;
constexpr double kFourLnTwo = 2.77258872;
constexpr double kFirstZeroJ1 = 3.831706;

// Main lobe of the beam's sinc or jinc: its first zero lies at 1.1 lambda/D.
double lobe_argument(double r) { return kTwoPi * r / 1.1; }

// Gaussian taper of kernels 1 and 2: 1/e at 4.75/2 lambda/D.
double taper(double r) {
  const double x = 2.0 * r / 4.75;
  return std::exp(-(x * x));
}

double kernel(int code, double r) {
  switch (code) {
    case 1:
      // The last factor falls to zero at r = 3, the edge of the support.
      return 2.0 * jinc(lobe_argument(r)) * taper(r) * 2.0 * jinc(kFirstZeroJ1 * r / 3.0);
    case 2:
      return taper(r) * sinc(lobe_argument(r));
    case 3:
      return sinc(lobe_argument(r));
    default:  // 4
      return std::exp(-kFourLnTwo * r * r);
  }
}

}  // namespace

bool MakeWeights() {
  if (kopt < 1 || kopt > 4) return false;
  for (int i = 0; i < kKernelTableSize; ++i)
    weights[i] = static_cast<float>(kernel(kopt, i * kKernelStep));
  return true;
}

double kernel_weight_share() {
  double sum = 0.0;
  double magnitudes = 0.0;
  for (int i = 0; i < kKernelTableSize; ++i) {
    const double ring = 2.0 * i + 1.0;
    sum += ring * weights[i];
    magnitudes += ring * std::fabs(weights[i]);
  }
  return magnitudes > 0.0 ? sum / magnitudes : 0.0;
}

double jinc(double r) {
  if (r <= 3.0) {
    const double y = (r / 3.0) * (r / 3.0);
    return 0.5 +
           y * (-0.56249985 +
                y * (0.21093573 +
                     y * (-0.03954289 + y * (0.00443319 + y * (-0.00031761 + y * 0.00001109)))));
  }
  const double y = 3.0 / r;
  const double f1 =
      0.79788456 +
      y * (0.00000156 +
           y * (0.01659667 +
                y * (0.00017105 + y * (-0.00249511 + y * (0.00113653 - y * 0.00020033)))));
  const double theta1 =
      r - 2.35619449 +
      y * (0.12499612 +
           y * (0.00005650 +
                y * (-0.00637879 + y * (0.00074348 + y * (0.00079824 - y * 0.00029166)))));
  return f1 * std::cos(theta1) / (r * std::sqrt(r));
}

double sinc(double r) { return r == 0.0 ? 1.0 : std::sin(r) / r; }

double GetWeight(float arg) {
  // Tested before the conversion to an index, so that no radius out of the table (or not a
  // number at all) is ever converted.
  const double position = arg / kKernelStep;
  if (!(position > -1.0) || position >= kKernelTableSize - 1) return 0.0;
  const int k = static_cast<int>(position);
  const float r0 = static_cast<float>(k * kKernelStep);
  const float r1 = static_cast<float>((k + 1) * kKernelStep);
  return weights[k] + (arg - r0) * (weights[k + 1] - weights[k]) / (r1 - r0);
}
