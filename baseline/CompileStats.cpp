// Means and deviations of the noise statistics from their sums.
#include <algorithm>
#include <cmath>

#include "baseline/statistics.h"
#include "vek.h"

namespace {

// Count, sum and sum of squares of noise values, added up in double precision.
struct NoiseSums {
  double n = 0.0;
  double s = 0.0;
  double q = 0.0;

  void add(int file, int horn) {
    n += rmsstat.s0[file][horn];
    s += rmsstat.s1[file][horn];
    q += rmsstat.s2[file][horn];
  }

  // Mean and sample deviation; 1.0e35 where undefined.
  void compile(float& mean, float& sd) const {
    mean = kBlankSample;
    sd = kBlankSample;
    if (n != 0.0) mean = static_cast<float>(s / n);
    if (n > 1.0) {
      const double m = mean;  // the stored mean, as the deviation is defined by it
      const double variance = (q - 2.0 * m * s + m * m * n) / (n - 1.0);
      sd = static_cast<float>(std::sqrt(std::max(variance, 0.0)));
    }
  }
};

}  // namespace

void CompileStats(int jfile, int NFILES) {
  const int first = std::max(jfile, 0);
  // The record holds kMaxStatFiles positions; later ones were never recorded.
  const int end = static_cast<int>(
      std::min<long>(static_cast<long>(jfile) + NFILES, static_cast<long>(kMaxStatFiles)));
  const int nh = std::clamp<int>(H.nhorns, 0, kMaxHorns);

  for (int h = 0; h < nh; ++h) {
    NoiseSums sums;
    for (int f = first; f < end; ++f) sums.add(f, h);
    sums.compile(rmsstat.horn_ave[h], rmsstat.horn_sd[h]);
  }
  for (int f = first; f < end; ++f) {
    NoiseSums sums;
    for (int h = 0; h < nh; ++h) sums.add(f, h);
    sums.compile(rmsstat.file_ave[f], rmsstat.file_sd[f]);
  }
  NoiseSums all;
  for (int f = first; f < end; ++f)
    for (int h = 0; h < kMaxHorns; ++h) all.add(f, h);
  all.compile(rmsstat.AVE, rmsstat.SD);
  for (int f = first; f < end; ++f) {
    for (int h = 0; h < kMaxHorns; ++h) {
      NoiseSums one;
      one.add(f, h);
      one.compile(rmsstat.ave[f][h], rmsstat.sd[f][h]);
    }
  }
}
