// LU decomposition of a small dense double-precision matrix.
#ifndef VEK_BASELINE_LUDCMP_H
#define VEK_BASELINE_LUDCMP_H

#include "baseline/nrutil.h"

// Replaces a[1..n][1..n] by its LU decomposition (Crout's method, partial pivoting on implicitly
// scaled rows): the upper triangle with its diagonal, and below it the unit lower triangle
// without its diagonal of ones. indx[1..n] receives the pivot record (indx[j] is the row
// exchanged with row j at step j) and *d is +1 or -1 by the parity of the exchanges.
// A row whose elements are all 0 ends the process ("Singular matrix in routine LUDCMP",
// status 1). A pivot that is exactly 0 becomes 1.0e-20 without a message; the result counts
// those pivots (0 for a matrix the decomposition found regular). Rounding usually keeps the
// pivots of a rank-deficient matrix just above 0, so callers that must refuse such a system
// test its rank themselves (a normal matrix of n terms needs n distinct usable points).
int ludcmp(NrMatrix<double>& a, int n, NrVector<int>& indx, double* d);

#endif  // VEK_BASELINE_LUDCMP_H
