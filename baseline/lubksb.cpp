// Forward and back substitution on an LU decomposition.
#include "baseline/lubksb.h"

void lubksb(const NrMatrix<double>& a, int n, const NrVector<int>& indx, NrVector<double>& b) {
  int ii = 0;  // first non-zero element of b once found
  for (int i = 1; i <= n; ++i) {
    const int ip = indx[i];
    double sum = b[ip];
    b[ip] = b[i];
    if (ii != 0) {
      for (int j = ii; j <= i - 1; ++j) sum -= a[i][j] * b[j];
    } else if (sum != 0.0) {
      ii = i;
    }
    b[i] = sum;
  }
  for (int i = n; i >= 1; --i) {
    double sum = b[i];
    for (int j = i + 1; j <= n; ++j) sum -= a[i][j] * b[j];
    b[i] = sum / a[i][i];
  }
}
