// Numerical kit: vectors and matrices addressed over an arbitrary index range, and the
// fatal-error routine of the numerical routines.
//
// The containers keep their elements in ordinary storage and subtract the lower bound on every
// access, so no handle ever points outside the block it addresses. Whoever allocates a container
// releases it with the release routine of the same kind and the same lower bounds; a container
// also releases its storage when it goes out of scope.
#ifndef VEK_BASELINE_NRUTIL_H
#define VEK_BASELINE_NRUTIL_H

#include <cassert>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

// One row of an index-range matrix: elements addressed ncl..nch. A row handle does not own its
// elements; it stays valid while the matrix (or the array a view looks at) exists.
template <typename T>
class NrRow {
 public:
  NrRow() = default;
  NrRow(T* first, int ncl, int nch) : first_(first), ncl_(ncl), nch_(nch) {}
  // A read-only handle made from a writable one.
  template <typename U, typename = std::enable_if_t<std::is_same_v<const U, T>>>
  NrRow(const NrRow<U>& row) : first_(row.first_), ncl_(row.ncl_), nch_(row.nch_) {}

  // Element j, ncl <= j <= nch.
  T& operator[](int j) const {
    assert(j >= ncl_ && j <= nch_);
    return first_[static_cast<std::ptrdiff_t>(j) - ncl_];
  }
  int ncl() const { return ncl_; }
  int nch() const { return nch_; }

 private:
  template <typename U>
  friend class NrRow;
  T* first_ = nullptr;  // element ncl
  int ncl_ = 0;
  int nch_ = -1;
};

// Index-range vector [nl..nh]: exactly nh - nl + 1 elements (none when nh < nl), all zero when
// allocated. Move-only, like the handle it replaces.
template <typename T>
class NrVector {
 public:
  NrVector() = default;
  // Allocates the elements; throws std::bad_alloc (the allocation routines below turn that into
  // the numerical kit's fatal error).
  NrVector(int nl, int nh) : nl_(nl), nh_(nh), data_(count(nl, nh)) {}
  NrVector(NrVector&& other) noexcept { *this = std::move(other); }
  NrVector& operator=(NrVector&& other) noexcept {
    nl_ = std::exchange(other.nl_, 0);
    nh_ = std::exchange(other.nh_, -1);
    data_ = std::move(other.data_);
    other.data_.clear();
    return *this;
  }
  NrVector(const NrVector&) = delete;
  NrVector& operator=(const NrVector&) = delete;

  // Element i, nl <= i <= nh.
  T& operator[](int i) {
    assert(i >= nl_ && i <= nh_);
    return data_[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) - nl_)];
  }
  const T& operator[](int i) const {
    assert(i >= nl_ && i <= nh_);
    return data_[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) - nl_)];
  }
  int nl() const { return nl_; }
  int nh() const { return nh_; }
  std::size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }

  // Frees the elements; the vector is then empty.
  void release() { *this = NrVector(); }

  // Elements in a range [nl..nh]: nh - nl + 1, or none when nh < nl.
  static std::size_t count(int nl, int nh) {
    return nh < nl ? 0 : static_cast<std::size_t>(static_cast<std::ptrdiff_t>(nh) - nl + 1);
  }

 private:
  int nl_ = 0;
  int nh_ = -1;
  std::vector<T> data_;
};

// Index-range matrix [nrl..nrh][ncl..nch]: an array of row handles addressed nrl..nrh. An
// owning matrix holds every row as a block of its own (all zero when allocated); a view
// (`submatrix`, `convert_matrix`) owns only its row handles and shares the elements. Move-only.
template <typename T>
class NrMatrix {
 public:
  NrMatrix() = default;
  NrMatrix(NrMatrix&& other) noexcept { *this = std::move(other); }
  NrMatrix& operator=(NrMatrix&& other) noexcept {
    nrl_ = std::exchange(other.nrl_, 0);
    nrh_ = std::exchange(other.nrh_, -1);
    view_ = std::exchange(other.view_, false);
    rows_ = std::move(other.rows_);
    storage_ = std::move(other.storage_);
    other.rows_.clear();
    other.storage_.clear();
    return *this;
  }
  NrMatrix(const NrMatrix&) = delete;
  NrMatrix& operator=(const NrMatrix&) = delete;

  // Row i, nrl <= i <= nrh; m[i][j] is element (i, j).
  NrRow<T> operator[](int i) {
    assert(i >= nrl_ && i <= nrh_);
    return rows_[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) - nrl_)];
  }
  NrRow<const T> operator[](int i) const {
    assert(i >= nrl_ && i <= nrh_);
    return rows_[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) - nrl_)];
  }
  int nrl() const { return nrl_; }
  int nrh() const { return nrh_; }
  // True for a view, which shares the elements of another matrix or array.
  bool is_view() const { return view_; }
  bool empty() const { return rows_.empty(); }

  // Building steps of the allocation routines. Each may throw std::bad_alloc.
  // Allocates the array of row handles for rows nrl..nrh (no rows yet).
  void begin_rows(int nrl, int nrh, bool view) {
    *this = NrMatrix();
    const std::size_t n = NrVector<T>::count(nrl, nrh);
    rows_.reserve(n);
    if (!view) storage_.reserve(n);
    nrl_ = nrl;
    nrh_ = nrh;
    view_ = view;
  }
  // Allocates the next row of an owning matrix, columns ncl..nch.
  void add_owned_row(int ncl, int nch) {
    storage_.emplace_back(NrVector<T>::count(ncl, nch));
    rows_.emplace_back(storage_.back().data(), ncl, nch);
  }
  // Adds the next row of a view: first is the element addressed ncl.
  void add_view_row(T* first, int ncl, int nch) { rows_.emplace_back(first, ncl, nch); }

  // Frees the rows from the last to the first, then the array of row handles; the matrix is
  // then empty. A view frees its row handles only.
  void release() {
    while (!storage_.empty()) storage_.pop_back();
    *this = NrMatrix();
  }

 private:
  int nrl_ = 0;
  int nrh_ = -1;
  bool view_ = false;
  std::vector<NrRow<T>> rows_;           // row handles nrl..nrh
  std::vector<std::vector<T>> storage_;  // the rows of an owning matrix, in row order
};

// Reports a failure of the numerical routines on the standard error stream as three lines
// ("Numerical Recipes run-time error...", error_text, "...now exiting to system...") and ends
// the process with status 1 at once (no exit handlers, buffered output streams not flushed).
[[noreturn]] void nrerror(const char* error_text);

// Allocation routines: the container for the index range, elements zero. A failed allocation
// ends the process through nrerror ("allocation failure in vector()" and the like; matrices say
// "allocation failure 1 in ..." for the row handles and "allocation failure 2 in ..." for a row).
NrVector<float> vector(int nl, int nh);                        // float [nl..nh]
NrVector<int> ivector(int nl, int nh);                         // int [nl..nh]
NrVector<double> dvector(int nl, int nh);                      // double [nl..nh]
NrMatrix<float> matrix(int nrl, int nrh, int ncl, int nch);    // float [nrl..nrh][ncl..nch]
NrMatrix<double> dmatrix(int nrl, int nrh, int ncl, int nch);  // double [nrl..nrh][ncl..nch]
NrMatrix<int> imatrix(int nrl, int nrh, int ncl, int nch);     // int [nrl..nrh][ncl..nch]

// View of rows oldrl..oldrh and columns oldcl..oldch of a, readdressed so that row oldrl is row
// newrl and column oldcl is column newcl. The range must lie within a; a must outlive the view.
NrMatrix<float> submatrix(NrMatrix<float>& a, int oldrl, int oldrh, int oldcl, int oldch, int newrl,
                          int newcl);
// View of a contiguous array of (nrh - nrl + 1) rows of (nch - ncl + 1) floats stored row after
// row, addressed [nrl..nrh][ncl..nch]. a must hold that many elements and outlive the view.
NrMatrix<float> convert_matrix(float* a, int nrl, int nrh, int ncl, int nch);

// Release routines: the same kind and lower bounds as the allocation; the upper bounds are not
// needed. The container is empty afterwards.
void free_vector(NrVector<float>& v, int nl, int nh);
void free_ivector(NrVector<int>& v, int nl, int nh);
void free_dvector(NrVector<double>& v, int nl, int nh);
void free_matrix(NrMatrix<float>& m, int nrl, int nrh, int ncl, int nch);
void free_dmatrix(NrMatrix<double>& m, int nrl, int nrh, int ncl, int nch);
void free_imatrix(NrMatrix<int>& m, int nrl, int nrh, int ncl, int nch);
// Release the row handles of a view only; the elements stay with their owner.
void free_submatrix(NrMatrix<float>& b, int nrl, int nrh, int ncl, int nch);
void free_convert_matrix(NrMatrix<float>& b, int nrl, int nrh, int ncl, int nch);

#endif  // VEK_BASELINE_NRUTIL_H
