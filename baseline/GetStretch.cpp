// Grey-scale range of the scan editor's image.
#include <cmath>

#include "baseline/baseline.h"
#include "scan/raw_scan.h"

namespace {
constexpr float kNoMinimum = 1.0e20f;  // extremes before any value is seen
}  // namespace

void GetStretch(const float* TA, float* t1, float* t2, const ScanContext& ctx) {
  const VEKHeader_t& h = ctx.header;
  const int nchan = h.nchan;
  // Calls fn on every valid value of the map dumps with a sky position.
  auto for_each_map_value = [&](auto fn) {
    for (int d = h.caltype + 1; d <= h.nsample - 2; ++d) {
      if (!dump_has_sky_position(ctx, d)) continue;
      const float* row = TA + Getindex(0, d, nchan);
      for (int c = 0; c < nchan; ++c)
        if (std::fabs(row[c]) < kValidSampleLimit) fn(row[c]);
    }
  };

  int count = 0;
  float sum = 0.0f;
  float squares = 0.0f;
  float low = kNoMinimum;
  float high = -kNoMinimum;
  for_each_map_value([&](float v) {
    ++count;
    sum += v;
    squares += v * v;
    if (v < low) low = v;
    if (v > high) high = v;
  });

  if (count > 1) {
    const float mean = sum / count;
    const float variance =
        (squares - 2.0f * mean * sum + mean * mean * count) / static_cast<float>(count - 1);
    // A negative variance from rounding means no spread.
    const float sd = std::sqrt(variance > 0.0f ? variance : 0.0f);
    low = kNoMinimum;
    high = -kNoMinimum;
    for_each_map_value([&](float v) {
      if (std::fabs(v - mean) < 5.0f * sd) {
        if (v < low) low = v;
        if (v > high) high = v;
      }
    });
  }
  *t1 = low;
  *t2 = high;
}
