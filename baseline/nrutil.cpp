// Allocation and release of the index-range containers, and the numerical kit's fatal error.
#include "baseline/nrutil.h"

#include <new>
#include <stdexcept>

#include "messages/fatal.h"

void nrerror(const char* error_text) {
  vek_fatal_at_once(kExitNumerical,
                    "Numerical Recipes run-time error...\n%s\n...now exiting to system...\n",
                    error_text);
}

namespace {

// Runs one allocation step; a refused allocation ends the process with message. A size beyond
// what the library can address (std::length_error) is a refused allocation as well.
template <typename Step>
void allocate_or_die(const char* message, Step step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    nrerror(message);
  } catch (const std::length_error&) {
    nrerror(message);
  }
}

template <typename T>
NrVector<T> new_vector(int nl, int nh, const char* message) {
  NrVector<T> v;
  allocate_or_die(message, [&] { v = NrVector<T>(nl, nh); });
  return v;
}

// The row handles first, then the rows one by one from nrl up, as the two failure messages tell.
template <typename T>
NrMatrix<T> new_matrix(int nrl, int nrh, int ncl, int nch, const char* message_rows,
                       const char* message_row) {
  NrMatrix<T> m;
  allocate_or_die(message_rows, [&] { m.begin_rows(nrl, nrh, false); });
  for (int i = nrl; i <= nrh; ++i) allocate_or_die(message_row, [&] { m.add_owned_row(ncl, nch); });
  return m;
}

}  // namespace

NrVector<float> vector(int nl, int nh) {
  return new_vector<float>(nl, nh, "allocation failure in vector()");
}

NrVector<int> ivector(int nl, int nh) {
  return new_vector<int>(nl, nh, "allocation failure in ivector()");
}

NrVector<double> dvector(int nl, int nh) {
  return new_vector<double>(nl, nh, "allocation failure in dvector()");
}

NrMatrix<float> matrix(int nrl, int nrh, int ncl, int nch) {
  return new_matrix<float>(nrl, nrh, ncl, nch, "allocation failure 1 in matrix()",
                           "allocation failure 2 in matrix()");
}

NrMatrix<double> dmatrix(int nrl, int nrh, int ncl, int nch) {
  return new_matrix<double>(nrl, nrh, ncl, nch, "allocation failure 1 in dmatrix()",
                            "allocation failure 2 in dmatrix()");
}

NrMatrix<int> imatrix(int nrl, int nrh, int ncl, int nch) {
  return new_matrix<int>(nrl, nrh, ncl, nch, "allocation failure 1 in imatrix()",
                         "allocation failure 2 in imatrix()");
}

NrMatrix<float> submatrix(NrMatrix<float>& a, int oldrl, int oldrh, int oldcl, int oldch, int newrl,
                          int newcl) {
  NrMatrix<float> b;
  allocate_or_die("allocation failure in submatrix()",
                  [&] { b.begin_rows(newrl, newrl + (oldrh - oldrl), true); });
  for (int i = oldrl; i <= oldrh; ++i) {
    NrRow<float> row = a[i];
    // Both ends of the column range must lie in the row: the view addresses nothing outside it.
    assert(oldcl >= row.ncl() && oldch <= row.nch());
    b.add_view_row(&row[oldcl], newcl, newcl + (oldch - oldcl));
  }
  return b;
}

NrMatrix<float> convert_matrix(float* a, int nrl, int nrh, int ncl, int nch) {
  NrMatrix<float> b;
  allocate_or_die("allocation failure in convert_matrix()", [&] { b.begin_rows(nrl, nrh, true); });
  const std::ptrdiff_t ncol = static_cast<std::ptrdiff_t>(NrVector<float>::count(ncl, nch));
  for (int i = nrl; i <= nrh; ++i)
    b.add_view_row(a + (static_cast<std::ptrdiff_t>(i) - nrl) * ncol, ncl, nch);
  return b;
}

namespace {

template <typename T>
void release_vector(NrVector<T>& v, int nl) {
  assert(v.empty() || v.nl() == nl);
  (void)nl;
  v.release();
}

template <typename T>
void release_matrix(NrMatrix<T>& m, int nrl, int ncl, bool view) {
  assert(m.empty() || (m.nrl() == nrl && m[nrl].ncl() == ncl && m.is_view() == view));
  (void)nrl;
  (void)ncl;
  (void)view;
  m.release();
}

}  // namespace

void free_vector(NrVector<float>& v, int nl, int /*nh*/) { release_vector(v, nl); }
void free_ivector(NrVector<int>& v, int nl, int /*nh*/) { release_vector(v, nl); }
void free_dvector(NrVector<double>& v, int nl, int /*nh*/) { release_vector(v, nl); }

void free_matrix(NrMatrix<float>& m, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  release_matrix(m, nrl, ncl, false);
}
void free_dmatrix(NrMatrix<double>& m, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  release_matrix(m, nrl, ncl, false);
}
void free_imatrix(NrMatrix<int>& m, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  release_matrix(m, nrl, ncl, false);
}
void free_submatrix(NrMatrix<float>& b, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  release_matrix(b, nrl, ncl, true);
}
void free_convert_matrix(NrMatrix<float>& b, int nrl, int /*nrh*/, int ncl, int /*nch*/) {
  release_matrix(b, nrl, ncl, true);
}
