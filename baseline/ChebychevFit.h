// Polynomial baselines: least-squares fits of shifted Chebyshev polynomials in channel number to
// the usable channels of a spectrum, subtracted from every valid channel.
//
// A fit sequence is: ChebychevSet on one spectrum (it builds and decomposes the normal matrix of
// that spectrum's usable channels), then any number of ChebychevFit1 (same matrix, new
// right-hand side) or ChebychevFit2 (a matrix of each spectrum's own usable channels) on spectra
// of at least the set-up's channel count, then ChebychevFree. A channel is usable when its mask
// entry is non-zero and its value is valid (magnitude below 1.0e30); invalid channels are never
// changed. The set-up's matrix is that of its own usable channels only, so ChebychevFit1 fits a
// spectrum whose usable channels differ from the set-up's with that spectrum's own matrix, as
// ChebychevFit2 does; every caller (regridding, batch baselining, the editor) gets the right fit
// whichever routine it calls.
//
// The workspace of a sequence is a ChebychevWorkspace. The process-wide one belongs to the main
// thread (batch baselining, the regridding run); another thread (the scan editor) keeps its own
// and passes it to every call.
#ifndef VEK_BASELINE_CHEBYCHEVFIT_H
#define VEK_BASELINE_CHEBYCHEVFIT_H

#include <string>
#include <vector>

#include "baseline/nrutil.h"
#include "vek.h"

// The workspace of one fit sequence, held from a successful set-up until its release or the next
// set-up. Basis function i (1..n) at channel k is the shifted Chebyshev polynomial T*(i-1) of
// x = k / (nchan - 1).
class ChebychevWorkspace {
 public:
  static constexpr int kMaxTerms = 6;  // order 5

  ChebychevWorkspace() = default;
  ChebychevWorkspace(const ChebychevWorkspace&) = delete;
  ChebychevWorkspace& operator=(const ChebychevWorkspace&) = delete;

  // Makes the set-up for order + 1 terms (none below order 0) over nchan channels from the
  // usable channels of Y, releasing any earlier one. 0, or 1 after a message on the standard
  // error stream: "\n Baseline order too high \n" (order above 5) or "\n Baseline matrix
  // singular\n" (fewer usable channels than terms); nothing is then held.
  int set(const float* Y, const short* C, int order, int nchan);
  // Removes the baseline from Y in place with the set-up's matrix when Y's usable channels
  // (mask and valid values) are those of the set-up spectrum, otherwise as fit2. 0; 1 with Y
  // unchanged when no set-up is held or when fit2 refuses Y.
  int fit1(float* Y, const short* C);
  // Removes the baseline from Y in place with the matrix of Y's own usable channels. 0; 1 with Y
  // unchanged when no set-up is held or, after "\n Baseline matrix singular\n" on the standard
  // error stream, when Y has fewer usable channels than terms. The set-up's matrix is kept, so
  // fit1 may follow.
  int fit2(float* Y, const short* C);
  // Releases the workspace; nothing happens when none is held.
  void release();

  // Where the messages of this workspace go: the standard error stream (null, the default) or
  // the end of text, for a thread whose messages must reach the stream in another thread's
  // order.
  void set_message_text(std::string* text) { messages_ = text; }

  bool held() const { return held_; }
  int terms() const { return n_; }         // n of the set-up held
  int channels() const { return nchan_; }  // channel count of the set-up held
  // The caller's name for the set-up held, so that a thread that holds set-ups of several
  // baseline forms in turn knows which one it holds: 0 until set_setup_id, and after a release.
  long setup_id() const { return setup_id_; }
  void set_setup_id(long id) { setup_id_ = id; }

 private:
  // Normal matrix m[1..n][1..n] of Y's usable channels; returns how many there were.
  int build_matrix(const float* Y, const short* C, NrMatrix<double>& m) const;
  // Scales every row of m by its largest element into scale, then decomposes m. false after the
  // singular-matrix message when the system cannot be solved.
  bool scale_and_decompose(int usable, NrMatrix<double>& m, NrVector<double>& scale,
                           NrVector<int>& pivots) const;
  // Right-hand side of Y's usable channels into bb. With expected (1 for a usable channel) it
  // stops and returns false at the first channel whose usability differs.
  bool sum_right_hand_side(const float* Y, const short* C, const NrVector<int>* expected);
  // Coefficients into bb from its right-hand side through the decomposition of m.
  void solve(const NrMatrix<double>& m, const NrVector<double>& scale, const NrVector<int>& pivots);
  // Subtracts the polynomial of bb from every valid channel of Y.
  void subtract(float* Y);
  // Writes a message where set_message_text says.
  void report(const char* text) const;

  bool held_ = false;
  long setup_id_ = 0;
  int n_ = 0;                   // terms
  int nchan_ = 0;               // channels
  NrMatrix<double> a_;          // [1..n][1..n] the set-up's row-scaled normal matrix, decomposed
  NrMatrix<double> c_;          // [0..nchan-1][1..n] basis function i at channel k
  NrVector<int> indx_;          // [1..n] pivot record of a_
  NrVector<double> bb_;         // [1..n] right-hand side, then the coefficients
  NrVector<double> tmax_;       // [1..n] row scales of a_
  NrVector<int> setup_usable_;  // [0..nchan-1] 1 where the set-up spectrum's channel was usable
  std::vector<double> basis_;   // basis function i + 1 at channel k at i x nchan + k
  std::vector<unsigned char> flags_;  // subtract: the channels valid before the first term
  std::string* messages_ = nullptr;   // null: messages go to the standard error stream
  NrMatrix<double> a_own_;            // fit2's matrix of the spectrum on hand, decomposed
  NrVector<int> indx_own_;            // its pivot record
  NrVector<double> tmax_own_;         // its row scales
};

extern ChebychevWorkspace main_chebychev_fit;  // the main thread's fit workspace

// The fit sequence under the system's names. The order and channel count come from the scan
// context's working baseline form and header (order, H.nchan for the main thread). Results as
// the member functions above.
int ChebychevSet(const float* Y, const short* C, ChebychevWorkspace& fit = main_chebychev_fit,
                 const ScanContext& ctx = main_scan_context);
int ChebychevFit1(float* Y, const short* C, ChebychevWorkspace& fit = main_chebychev_fit);
int ChebychevFit2(float* Y, const short* C, ChebychevWorkspace& fit = main_chebychev_fit);
void ChebychevFree(ChebychevWorkspace& fit = main_chebychev_fit);

#endif  // VEK_BASELINE_CHEBYCHEVFIT_H
