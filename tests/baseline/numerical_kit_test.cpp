// The numerical kit: index-range containers, their views, the fatal error, and LU solution.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "baseline/lubksb.h"
#include "baseline/ludcmp.h"
#include "baseline/nrutil.h"

namespace {

using testing::ExitedWithCode;
using testing::StrEq;

std::string nrerror_text(const std::string& reason) {
  return "Numerical Recipes run-time error...\n" + reason + "\n...now exiting to system...\n";
}

TEST(IndexRangeVector, HoldsExactlyItsRangeAddressedByItsOwnIndices) {
  NrVector<double> v = dvector(1, 6);
  EXPECT_EQ(v.size(), 6u);
  EXPECT_EQ(v.nl(), 1);
  EXPECT_EQ(v.nh(), 6);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(v[i], 0.0) << "elements start at zero";
  for (int i = 1; i <= 6; ++i) v[i] = 10.0 * i;
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(v[i], 10.0 * i);

  NrVector<int> iv = ivector(-3, 2);
  EXPECT_EQ(iv.size(), 6u);
  iv[-3] = 7;
  iv[2] = 9;
  EXPECT_EQ(iv[-3], 7);
  EXPECT_EQ(iv[2], 9);

  NrVector<float> fv = vector(0, 0);
  EXPECT_EQ(fv.size(), 1u);

  free_dvector(v, 1, 6);
  free_ivector(iv, -3, 2);
  free_vector(fv, 0, 0);
  EXPECT_TRUE(v.empty());
  EXPECT_TRUE(iv.empty());
  EXPECT_TRUE(fv.empty());
}

TEST(IndexRangeMatrix, RowsAreSeparateBlocksOfTheirColumnRange) {
  NrMatrix<double> m = dmatrix(0, 1023, 1, 3);
  EXPECT_EQ(m.nrl(), 0);
  EXPECT_EQ(m.nrh(), 1023);
  for (int i = 0; i <= 1023; ++i) {
    EXPECT_EQ(m[i].ncl(), 1);
    EXPECT_EQ(m[i].nch(), 3);
    for (int j = 1; j <= 3; ++j) m[i][j] = i * 10 + j;
  }
  // Every element kept its own value: no two addresses of the range share storage.
  for (int i = 0; i <= 1023; ++i)
    for (int j = 1; j <= 3; ++j) ASSERT_EQ(m[i][j], i * 10 + j) << i << "," << j;
  free_dmatrix(m, 0, 1023, 1, 3);
  EXPECT_TRUE(m.empty());

  NrMatrix<int> im = imatrix(2, 3, -1, 0);
  im[3][-1] = 5;
  EXPECT_EQ(im[2][-1], 0);
  EXPECT_EQ(im[3][-1], 5);
  free_imatrix(im, 2, 3, -1, 0);

  NrMatrix<float> fm = matrix(1, 2, 1, 2);
  fm[2][2] = 1.5f;
  EXPECT_EQ(fm[2][2], 1.5f);
  free_matrix(fm, 1, 2, 1, 2);
}

TEST(MatrixViews, ShareTheElementsUnderNewIndices) {
  NrMatrix<float> a = matrix(1, 4, 1, 5);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 5; ++j) a[i][j] = static_cast<float>(10 * i + j);

  // Rows 2..3 and columns 3..5 of a, readdressed as rows 0..1 and columns 7..9.
  NrMatrix<float> b = submatrix(a, 2, 3, 3, 5, 0, 7);
  EXPECT_TRUE(b.is_view());
  EXPECT_EQ(b[0][7], 23.0f);
  EXPECT_EQ(b[1][9], 35.0f);
  b[1][8] = -1.0f;
  EXPECT_EQ(a[3][4], -1.0f);
  free_submatrix(b, 0, 1, 7, 9);
  EXPECT_EQ(a[3][4], -1.0f) << "releasing a view leaves the elements to their owner";
  free_matrix(a, 1, 4, 1, 5);

  // Three rows of two elements stored row after row.
  float flat[6] = {1, 2, 3, 4, 5, 6};
  NrMatrix<float> c = convert_matrix(flat, 1, 3, 0, 1);
  EXPECT_EQ(c[1][0], 1.0f);
  EXPECT_EQ(c[2][1], 4.0f);
  EXPECT_EQ(c[3][0], 5.0f);
  c[3][1] = 60.0f;
  EXPECT_EQ(flat[5], 60.0f);
  free_convert_matrix(c, 1, 3, 0, 1);
  EXPECT_TRUE(c.empty());
}

// Runs allocate with at most 512 MiB of address space.
void with_small_address_space(const std::function<void()>& allocate) {
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = 512L << 20;
  setrlimit(RLIMIT_AS, &limit);
  allocate();
}

// Allocation failures end the process with the kit's three lines and status 1. The address
// space of the dying child is limited so that the request fails however much memory the
// machine has.
TEST(NumericalKitDeathTest, RefusedAllocationsEndTheProcess) {
  const struct {
    std::function<void()> allocate;
    const char* reason;
  } cases[] = {
      {[] { dvector(1, 400'000'000); }, "allocation failure in dvector()"},
      {[] { ivector(1, 400'000'000); }, "allocation failure in ivector()"},
      {[] { vector(0, 400'000'000); }, "allocation failure in vector()"},
      {[] { dmatrix(1, 200'000'000, 1, 1); }, "allocation failure 1 in dmatrix()"},
      {[] { dmatrix(1, 2, 1, 200'000'000); }, "allocation failure 2 in dmatrix()"},
      {[] { matrix(1, 200'000'000, 1, 1); }, "allocation failure 1 in matrix()"},
      {[] { matrix(1, 1, 1, 400'000'000); }, "allocation failure 2 in matrix()"},
      {[] { imatrix(1, 200'000'000, 1, 1); }, "allocation failure 1 in imatrix()"},
      {[] { imatrix(1, 1, 1, 400'000'000); }, "allocation failure 2 in imatrix()"},
      {[] {
         NrMatrix<float> a = matrix(1, 1, 1, 1);
         submatrix(a, 1, 200'000'000, 1, 1, 1, 1);
       },
       "allocation failure in submatrix()"},
      {[] {
         static float flat[1];
         convert_matrix(flat, 1, 200'000'000, 1, 1);
       },
       "allocation failure in convert_matrix()"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(with_small_address_space(c.allocate), ExitedWithCode(1),
                StrEq(nrerror_text(c.reason)))
        << c.reason;
  }
}

TEST(NumericalKitDeathTest, NrerrorWritesThreeLinesAndExitsWithStatusOne) {
  EXPECT_EXIT(nrerror("some reason"), ExitedWithCode(1), StrEq(nrerror_text("some reason")));
}

// The fit may run on the scan editor's thread: the process ends there and then, without the
// exit-time work that would tear down what the main thread still uses.
TEST(NumericalKitDeathTest, NrerrorEndsAtOnceWithoutExitHandlers) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handler ran", stderr); });
        nrerror("some reason");
      },
      ExitedWithCode(1), StrEq(nrerror_text("some reason")));
}

// a[1..n][1..n] from rows given row after row.
NrMatrix<double> square(int n, std::initializer_list<double> rows) {
  NrMatrix<double> a = dmatrix(1, n, 1, n);
  auto value = rows.begin();
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a[i][j] = *value++;
  return a;
}

TEST(Ludcmp, EqualMeritsPivotOnTheLaterRow) {
  // Both rows have merit 1 in column 1 (2/2 and 4/4), so row 2 becomes the pivot.
  NrMatrix<double> a = square(2, {2, 1, 4, 3});
  NrVector<int> indx = ivector(1, 2);
  double d = 0.0;
  EXPECT_EQ(ludcmp(a, 2, indx, &d), 0);
  EXPECT_EQ(a[1][1], 4.0);
  EXPECT_EQ(a[1][2], 3.0);
  EXPECT_EQ(a[2][1], 0.5);
  EXPECT_EQ(a[2][2], -0.5);
  EXPECT_EQ(indx[1], 2);
  EXPECT_EQ(indx[2], 2);
  EXPECT_EQ(d, -1.0);

  // 2x + y = 1 and 4x + 3y = 1.
  NrVector<double> b = dvector(1, 2);
  b[1] = 1.0;
  b[2] = 1.0;
  lubksb(a, 2, indx, b);
  EXPECT_EQ(b[1], 1.0);
  EXPECT_EQ(b[2], -1.0);

  // A zero right-hand side stays zero.
  b[1] = 0.0;
  b[2] = 0.0;
  lubksb(a, 2, indx, b);
  EXPECT_EQ(b[1], 0.0);
  EXPECT_EQ(b[2], 0.0);
}

TEST(Ludcmp, SingularMatrixWithoutZeroRowGetsATinyPivot) {
  NrMatrix<double> a = square(2, {1, 1, 1, 1});
  NrVector<int> indx = ivector(1, 2);
  double d = 0.0;
  EXPECT_EQ(ludcmp(a, 2, indx, &d), 1) << "the zero pivot is counted";
  EXPECT_EQ(a[2][2], 1.0e-20);
  EXPECT_EQ(a[2][1], 1.0);
}

TEST(NumericalKitDeathTest, ZeroRowIsASingularMatrix) {
  EXPECT_EXIT(
      {
        NrMatrix<double> a = square(3, {1, 2, 3, 0, 0, 0, 4, 5, 7});
        NrVector<int> indx = ivector(1, 3);
        double d;
        ludcmp(a, 3, indx, &d);
      },
      ExitedWithCode(1), StrEq(nrerror_text("Singular matrix in routine LUDCMP")));
}

// Random systems of every size the kit serves: the decomposition reproduces the row-exchanged
// matrix, and each of several right-hand sides solved on one decomposition has a small residual.
TEST(Ludcmp, RandomSystemsAreSolvedToASmallResidual) {
  std::mt19937 random(20261217);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 1 + trial % 9;
    NrMatrix<double> original = dmatrix(1, n, 1, n);
    NrMatrix<double> a = dmatrix(1, n, 1, n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        // Rows of very different sizes exercise the implicit scaling; the diagonal term keeps
        // the matrix well conditioned.
        original[i][j] = (uniform(random) + (i == j ? 2.5 : 0.0)) * std::pow(10.0, i % 4 - 2);
        a[i][j] = original[i][j];
      }
    // Shuffle the rows so that pivoting has work to do.
    for (int i = n; i > 1; --i) {
      const int k = 1 + static_cast<int>(random() % static_cast<unsigned>(i));
      for (int j = 1; j <= n; ++j) {
        std::swap(original[i][j], original[k][j]);
        std::swap(a[i][j], a[k][j]);
      }
    }
    NrVector<int> indx = ivector(1, n);
    double d = 0.0;
    ASSERT_EQ(ludcmp(a, n, indx, &d), 0);

    // L U equals the original with the recorded exchanges applied in order; d is their parity.
    NrMatrix<double> exchanged = dmatrix(1, n, 1, n);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) exchanged[i][j] = original[i][j];
    double parity = 1.0;
    for (int j = 1; j <= n; ++j) {
      if (indx[j] == j) continue;
      parity = -parity;
      for (int k = 1; k <= n; ++k) std::swap(exchanged[j][k], exchanged[indx[j]][k]);
    }
    EXPECT_EQ(d, parity);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        double lu = 0.0;
        for (int k = 1; k <= std::min(i, j); ++k) lu += (k == i ? 1.0 : a[i][k]) * a[k][j];
        EXPECT_NEAR(lu, exchanged[i][j], 1e-13) << "trial " << trial << " at " << i << "," << j;
      }

    for (int rhs = 0; rhs < 3; ++rhs) {
      NrVector<double> b = dvector(1, n);
      NrVector<double> x = dvector(1, n);
      for (int i = 1; i <= n; ++i) x[i] = b[i] = rhs == 0 && i < n ? 0.0 : uniform(random);
      lubksb(a, n, indx, x);
      for (int i = 1; i <= n; ++i) {
        double ax = 0.0, scale = std::fabs(b[i]);
        for (int j = 1; j <= n; ++j) {
          ax += original[i][j] * x[j];
          scale += std::fabs(original[i][j] * x[j]);
        }
        EXPECT_LE(std::fabs(ax - b[i]), 1e-14 * scale) << "trial " << trial << " row " << i;
      }
    }
  }
}

}  // namespace
