// LU decomposition by Crout's method with implicit row scaling.
#include "baseline/ludcmp.h"

#include <cmath>
#include <utility>
#include <vector>

namespace {
constexpr double kTiny = 1.0e-20;  // stands in for a zero pivot
}  // namespace

int ludcmp(NrMatrix<double>& a, int n, NrVector<int>& indx, double* d) {
  std::vector<double> scale(static_cast<std::size_t>(n) + 1);  // row scales, index 0 unused
  int zero_pivots = 0;
  *d = 1.0;
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    for (int j = 1; j <= n; ++j) {
      const double temp = std::fabs(a[i][j]);
      if (temp > big) big = temp;
    }
    if (big == 0.0) nrerror("Singular matrix in routine LUDCMP");
    scale[i] = 1.0 / big;
  }
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i < j; ++i) {
      double sum = a[i][j];
      for (int k = 1; k < i; ++k) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
    }
    double big = 0.0;
    int imax = j;
    for (int i = j; i <= n; ++i) {
      double sum = a[i][j];
      for (int k = 1; k < j; ++k) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
      // ">=": of rows of equal merit the last one is the pivot.
      const double merit = scale[i] * std::fabs(sum);
      if (merit >= big) {
        big = merit;
        imax = i;
      }
    }
    if (j != imax) {
      for (int k = 1; k <= n; ++k) std::swap(a[imax][k], a[j][k]);
      *d = -(*d);
      scale[imax] = scale[j];
    }
    indx[j] = imax;
    if (a[j][j] == 0.0) {
      a[j][j] = kTiny;
      ++zero_pivots;
    }
    if (j != n) {
      const double dum = 1.0 / a[j][j];
      for (int i = j + 1; i <= n; ++i) a[i][j] *= dum;
    }
  }
  return zero_pivots;
}
