// Convolution kernels: the table against scipy's Bessel function, the published values, jinc,
// sinc and the interpolating look-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "regrid/kernels.h"
#include "tests/regrid/kernel_oracle.h"
#include "vek.h"

namespace {

void make_table(int code) {
  kopt = code;
  ASSERT_TRUE(MakeWeights());
}

TEST(KernelTable, MatchesTheKernelsComputedWithScipy) {
  for (int code = 1; code <= 4; ++code) {
    make_table(code);
    // The polynomial approximations of J1 are good to about 1e-7; the table is single precision.
    for (int i = 0; i < kKernelTableSize; ++i)
      EXPECT_NEAR(weights[i], kKernelOracle[code - 1][i], 2e-7)
          << "kopt " << code << " entry " << i;
  }
}

TEST(KernelTable, PublishedValues) {
  const struct {
    int code;
    int entry;
    double value;
    double tolerance;
  } cases[] = {
      {1, 0, 1.0, 0.0},        {2, 0, 1.0, 0.0},          {3, 0, 1.0, 0.0},
      {4, 0, 1.0, 0.0},        {4, 128, 1.0 / 512, 1e-9},  // exp(-4 ln 2 * 1.5^2) = 2^-9
      {3, 32, 0.39274, 5e-6},  {1, 32, 0.49869, 5e-6},    {1, 64, -0.06267, 5e-6},
      {2, 64, -0.19218, 5e-6},
  };
  for (const auto& c : cases) {
    make_table(c.code);
    EXPECT_NEAR(weights[c.entry], c.value, c.tolerance)
        << "kopt " << c.code << " entry " << c.entry;
  }

  // The gaussian has its half width at r = 0.5 (between entries 42 and 43), the sinc its first
  // zero at r = 0.55 (between entries 46 and 47).
  make_table(4);
  EXPECT_GT(weights[42], 0.5f);
  EXPECT_LT(weights[43], 0.5f);
  make_table(3);
  EXPECT_GT(weights[46], 0.0f);
  EXPECT_LT(weights[47], 0.0f);
}

TEST(KernelTable, UnknownCodeKeepsThePreviousTable) {
  make_table(2);
  const float entry_64 = weights[64];
  for (int code : {-1, 0, 5}) {
    kopt = code;
    EXPECT_FALSE(MakeWeights());
    EXPECT_EQ(weights[64], entry_64) << "kopt " << code;
  }
}

// In a fresh process the table is all zero, and an unknown code leaves it so.
TEST(KernelTableDeathTest, FirstRunWithUnknownCodeLeavesZeros) {
  EXPECT_EXIT(
      {
        kopt = -1;
        MakeWeights();
        int non_zero = 0;
        for (float w : weights) non_zero += w != 0.0f;
        std::exit(non_zero);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Jinc, MatchesScipyOnBothSidesOfTheFormulaChange) {
  for (const auto& c : kJincOracle) EXPECT_NEAR(jinc(c.x), c.value, 3e-8) << "r = " << c.x;
  // At r = 3 the two approximations meet; the value there comes from the one for r <= 3.
  EXPECT_NEAR(jinc(3.0), jinc(std::nextafter(3.0, 4.0)), 1e-7);
  EXPECT_EQ(jinc(0.0), 0.5);
}

TEST(Sinc, IsSinOverItsArgumentAndOneAtZero) {
  EXPECT_EQ(sinc(0.0), 1.0);
  EXPECT_DOUBLE_EQ(sinc(M_PI / 2), 2.0 / M_PI);
  EXPECT_NEAR(sinc(M_PI), 0.0, 1e-16);
}

TEST(GetWeight, InterpolatesTheTableAndIsZeroOutsideIt) {
  make_table(1);
  const float step = static_cast<float>(kKernelStep);
  // On the table's radii the table itself; half way between two radii their mean.
  for (int k : {0, 10, 128, 254}) {
    EXPECT_FLOAT_EQ(GetWeight(k * step), weights[k]) << k;
    EXPECT_FLOAT_EQ(GetWeight((k + 0.5f) * step), 0.5f * (weights[k] + weights[k + 1])) << k;
  }
  EXPECT_FLOAT_EQ(GetWeight(254.75f * step), 0.25f * weights[254] + 0.75f * weights[255]);
  for (float radius :
       {255.0f * step, 256.0f * step, 10.0f, -step, -1.0f, std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()})
    EXPECT_EQ(GetWeight(radius), 0.0) << radius;
}

}  // namespace
