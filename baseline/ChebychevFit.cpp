// Least-squares shifted-Chebyshev baselines through normal equations solved by LU decomposition.
#include "baseline/ChebychevFit.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "baseline/lubksb.h"
#include "baseline/ludcmp.h"
#include "vek_simd.h"

ChebychevWorkspace main_chebychev_fit;

namespace {

bool usable(const float* Y, const short* C, int k) {
  return C[k] != 0 && std::fabs(Y[k]) < kValidSampleLimit;
}

bool valid(float y) { return std::fabs(y) < kValidSampleLimit; }

constexpr const char* kSingular = "\n Baseline matrix singular\n";

// Y[k] -= c[k] b, rounded to single precision, for every channel k whose flag is set. One term of
// the polynomial over all channels at a time: each channel still gets its terms in order.
VEK_VECTOR_CLONES void subtract_term(float* __restrict Y, const unsigned char* __restrict flag,
                                     const double* __restrict c, double b, int n) {
  for (int k = 0; k < n; ++k) {
    const float y = Y[k];
    Y[k] = flag[k] ? static_cast<float>(y - c[k] * b) : y;
  }
}

// The first n shifted Chebyshev polynomials at x (0 <= x <= 1), in the nested forms whose
// rounding the fits are defined by.
void shifted_chebyshev(double x, int n, double* t) {
  const double all[ChebychevWorkspace::kMaxTerms] = {
      1.0,
      2.0 * x - 1.0,
      (x - 1.0) * 8.0 * x + 1.0,
      x * (x * (32.0 * x - 48.0) + 18.0) - 1.0,
      x * (x * (x * (128.0 * x - 256.0) + 160.0) - 32.0) + 1.0,
      x * (x * (x * (x * (512.0 * x - 1280.0) + 1120.0) - 400.0) + 50.0) - 1.0};
  for (int i = 0; i < n; ++i) t[i] = all[i];
}

}  // namespace

int ChebychevWorkspace::set(const float* Y, const short* C, int order, int nchan) {
  release();
  const int n = order < 0 ? 0 : order + 1;
  if (n > kMaxTerms) {
    report("\n Baseline order too high \n");
    return 1;
  }
  n_ = n;
  nchan_ = nchan;
  a_ = dmatrix(1, n, 1, n);
  c_ = dmatrix(0, nchan - 1, 1, n);
  indx_ = ivector(1, n);
  bb_ = dvector(1, n);
  tmax_ = dvector(1, n);
  a_own_ = dmatrix(1, n, 1, n);
  indx_own_ = ivector(1, n);
  tmax_own_ = dvector(1, n);
  setup_usable_ = ivector(0, nchan - 1);
  basis_.assign(static_cast<size_t>(n) * nchan, 0.0);
  flags_.assign(nchan, 0);

  double t[kMaxTerms];
  for (int k = 0; k < nchan; ++k) {
    // A single channel has no extent: it sits at x = 0.
    const double x = nchan > 1 ? static_cast<double>(k) / (nchan - 1) : 0.0;
    shifted_chebyshev(x, n, t);
    NrRow<double> row = c_[k];
    for (int i = 1; i <= n; ++i) row[i] = t[i - 1];
    for (int i = 0; i < n; ++i) basis_[static_cast<size_t>(i) * nchan + k] = t[i];
  }

  for (int k = 0; k < nchan; ++k) setup_usable_[k] = usable(Y, C, k) ? 1 : 0;
  const int count = build_matrix(Y, C, a_);
  if (!scale_and_decompose(count, a_, tmax_, indx_)) {
    release();
    return 1;
  }
  held_ = true;
  return 0;
}

int ChebychevWorkspace::fit1(float* Y, const short* C) {
  if (!held_) return 1;
  // The set-up's matrix holds the set-up spectrum's usable channels; a right-hand side over
  // other channels would solve a different problem than least squares.
  if (!sum_right_hand_side(Y, C, &setup_usable_)) return fit2(Y, C);
  solve(a_, tmax_, indx_);
  subtract(Y);
  return 0;
}

int ChebychevWorkspace::fit2(float* Y, const short* C) {
  if (!held_) return 1;
  const int count = build_matrix(Y, C, a_own_);
  if (!scale_and_decompose(count, a_own_, tmax_own_, indx_own_)) return 1;
  sum_right_hand_side(Y, C, nullptr);
  solve(a_own_, tmax_own_, indx_own_);
  subtract(Y);
  return 0;
}

void ChebychevWorkspace::release() {
  held_ = false;
  setup_id_ = 0;
  n_ = 0;
  nchan_ = 0;
  a_.release();
  c_.release();
  indx_.release();
  bb_.release();
  tmax_.release();
  a_own_.release();
  indx_own_.release();
  tmax_own_.release();
  setup_usable_.release();
  std::vector<double>().swap(basis_);
  std::vector<unsigned char>().swap(flags_);
}

void ChebychevWorkspace::report(const char* text) const {
  if (messages_ != nullptr) {
    messages_->append(text);
  } else {
    std::fputs(text, stderr);
  }
}

int ChebychevWorkspace::build_matrix(const float* Y, const short* C, NrMatrix<double>& m) const {
  // The sums are kept in locals, added channel after channel as in the matrix itself.
  double sums[kMaxTerms][kMaxTerms] = {};
  int count = 0;
  for (int k = 0; k < nchan_; ++k) {
    if (!usable(Y, C, k)) continue;
    ++count;
    const NrRow<const double> ck = std::as_const(c_)[k];
    for (int i = 1; i <= n_; ++i) {
      for (int j = 1; j <= n_; ++j) sums[i - 1][j - 1] += ck[i] * ck[j];
    }
  }
  for (int i = 1; i <= n_; ++i)
    for (int j = 1; j <= n_; ++j) m[i][j] = sums[i - 1][j - 1];
  return count;
}

bool ChebychevWorkspace::scale_and_decompose(int usable_count, NrMatrix<double>& m,
                                             NrVector<double>& scale, NrVector<int>& pivots) const {
  // n terms need n distinct abscissae; with fewer the matrix is singular, however rounding
  // dresses it, and a solution would be a wild polynomial.
  if (usable_count < n_) {
    report(kSingular);
    return false;
  }
  for (int i = 1; i <= n_; ++i) {
    NrRow<double> mi = m[i];
    double largest = 0.0;  // the signed maximum, as the scale of a positive row
    for (int j = 1; j <= n_; ++j)
      if (mi[j] > largest) largest = mi[j];
    if (largest == 0.0) {
      report(kSingular);
      return false;
    }
    scale[i] = largest;
    for (int j = 1; j <= n_; ++j) mi[j] /= largest;
  }
  double parity = 0.0;
  if (ludcmp(m, n_, pivots, &parity) != 0) {
    report(kSingular);
    return false;
  }
  return true;
}

bool ChebychevWorkspace::sum_right_hand_side(const float* Y, const short* C,
                                             const NrVector<int>* expected) {
  double sums[kMaxTerms] = {};  // added channel after channel, as in bb_ itself
  for (int k = 0; k < nchan_; ++k) {
    const bool use = usable(Y, C, k);
    if (expected != nullptr && use != ((*expected)[k] != 0)) return false;
    if (!use) continue;
    const NrRow<const double> ck = std::as_const(c_)[k];
    const double y = Y[k];
    for (int i = 1; i <= n_; ++i) sums[i - 1] += y * ck[i];
  }
  for (int i = 1; i <= n_; ++i) bb_[i] = sums[i - 1];
  return true;
}

void ChebychevWorkspace::solve(const NrMatrix<double>& m, const NrVector<double>& scale,
                               const NrVector<int>& pivots) {
  for (int i = 1; i <= n_; ++i) bb_[i] /= scale[i];
  lubksb(m, n_, pivots, bb_);
}

void ChebychevWorkspace::subtract(float* Y) {
  // The channels valid before the first term get every term, rounded to single precision after
  // each, as the spectra are stored.
  for (int k = 0; k < nchan_; ++k) flags_[k] = valid(Y[k]);
  for (int i = 1; i <= n_; ++i) {
    subtract_term(Y, flags_.data(), basis_.data() + static_cast<size_t>(i - 1) * nchan_, bb_[i],
                  nchan_);
  }
}

int ChebychevSet(const float* Y, const short* C, ChebychevWorkspace& fit, const ScanContext& ctx) {
  return fit.set(Y, C, ctx.order, ctx.header.nchan);
}

int ChebychevFit1(float* Y, const short* C, ChebychevWorkspace& fit) { return fit.fit1(Y, C); }

int ChebychevFit2(float* Y, const short* C, ChebychevWorkspace& fit) { return fit.fit2(Y, C); }

void ChebychevFree(ChebychevWorkspace& fit) { fit.release(); }
