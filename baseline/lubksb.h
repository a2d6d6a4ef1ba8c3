// Solution of a linear system from its LU decomposition.
#ifndef VEK_BASELINE_LUBKSB_H
#define VEK_BASELINE_LUBKSB_H

#include "baseline/nrutil.h"

// Solves A x = b for one right-hand side: a[1..n][1..n] and indx[1..n] as ludcmp left them (they
// are not changed, so any number of right-hand sides can follow), b[1..n] is replaced by x.
// Leading zero elements of b are skipped in the forward substitution; b all zero stays zero.
void lubksb(const NrMatrix<double>& a, int n, const NrVector<int>& indx, NrVector<double>& b);

#endif  // VEK_BASELINE_LUBKSB_H
