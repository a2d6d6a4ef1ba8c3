// Polynomial baselines checked against numpy's least squares, the refusals of the set-up, and
// the channel mask of the baseline windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "baseline/ChebychevFit.h"
#include "baseline/baseline.h"
#include "tests/baseline/numpy_oracle.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr int kChannels = 256;

// A scan context with just what the fit routines read: channel count and baseline form.
ScanContext fit_context(int fit_order, int nchan = kChannels) {
  ScanContext ctx;
  ctx.header.nchan = static_cast<short>(nchan);
  ctx.order = static_cast<short>(fit_order);
  return ctx;
}

// A polynomial of order 5 in channel number, noise of deviation 0.05, a line of height 3 in
// channels 100..140, and blanks: one inside the window and two outside it (one of them the
// negative blank).
std::vector<float> test_spectrum(unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> y(kChannels);
  for (int k = 0; k < kChannels; ++k) {
    const double u = k / 255.0 - 0.4;
    const double poly = 12.0 + 3.0 * u - 7.0 * u * u + 4.0 * u * u * u + 9.0 * std::pow(u, 4) -
                        6.0 * std::pow(u, 5);
    const double line = 3.0 * std::exp(-0.5 * std::pow((k - 120) / 6.0, 2));
    y[k] = static_cast<float>(poly + line) + noise(random);
  }
  y[37] = 1.0e35f;
  y[118] = 1.0e35f;
  y[200] = -1.0e35f;
  return y;
}

std::vector<short> window_mask(int first, int last, int nchan = kChannels) {
  std::vector<short> mask(nchan, 1);
  for (int k = first; k <= last; ++k) mask[k] = 0;
  return mask;
}

// The values agree with numpy's to single-precision rounding of the spectrum's magnitude.
void expect_like_numpy(const std::vector<float>& ours, const std::vector<float>& input,
                       const std::vector<double>& numpy, const std::string& what) {
  ASSERT_EQ(numpy.size(), ours.size() + 1) << what << ": numpy gave no result";
  for (std::size_t k = 0; k < ours.size(); ++k) {
    if (!(std::fabs(input[k]) < 1.0e30f)) {
      EXPECT_EQ(std::memcmp(&ours[k], &input[k], sizeof(float)), 0)
          << what << ": blank channel " << k << " changed";
      continue;
    }
    EXPECT_NEAR(ours[k], numpy[k], 2.0e-5) << what << ", channel " << k;
  }
}

TEST(ChebychevFit, BothFitsRemoveTheLeastSquaresPolynomialOfOrders0To5) {
  const std::vector<short> mask = window_mask(100, 140);
  std::vector<OracleFit> cases;
  std::vector<std::vector<float>> fit1, fit2;
  for (int order = 0; order <= 5; ++order) {
    const std::vector<float> y = test_spectrum(order + 1);
    cases.push_back({order, mask, y});
    ScanContext ctx = fit_context(order);
    ChebychevWorkspace fit;
    ASSERT_EQ(ChebychevSet(y.data(), mask.data(), fit, ctx), 0) << "order " << order;
    EXPECT_EQ(fit.terms(), order + 1);
    std::vector<float> a = y, b = y;
    EXPECT_EQ(ChebychevFit1(a.data(), mask.data(), fit), 0);
    EXPECT_EQ(ChebychevFit2(b.data(), mask.data(), fit), 0);
    fit1.push_back(a);
    fit2.push_back(b);
  }
  const auto numpy = numpy_fits(cases);
  ASSERT_EQ(numpy.size(), cases.size()) << "numpy oracle did not run";
  for (int order = 0; order <= 5; ++order) {
    const std::string what = "order " + std::to_string(order);
    expect_like_numpy(fit1[order], cases[order].values, numpy[order], what + " fit 1");
    expect_like_numpy(fit2[order], cases[order].values, numpy[order], what + " fit 2");
  }
  // With the baseline's own order the line inside the window keeps its shape above it.
  EXPECT_NEAR(fit1[5][120], 3.0, 0.2);
  EXPECT_NEAR(fit1[5][60], 0.0, 0.2);
}

TEST(ChebychevFit, Fit1EqualsFit2BitForBitWhenTheUsableChannelsAreTheSame) {
  const std::vector<short> mask = window_mask(30, 80);
  ScanContext ctx = fit_context(3);
  ChebychevWorkspace fit;
  // The set-up spectrum has other values on the same usable channels.
  std::vector<float> setup = test_spectrum(99);
  for (float& v : setup)
    if (std::fabs(v) < 1.0e30f) v = v * 0.5f - 20.0f;
  ASSERT_EQ(ChebychevSet(setup.data(), mask.data(), fit, ctx), 0);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::vector<float> a = test_spectrum(seed), b = a;
    ChebychevFit1(a.data(), mask.data(), fit);
    ChebychevFit2(b.data(), mask.data(), fit);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << "seed " << seed;
  }
}

// The set-up's matrix holds the set-up spectrum's usable channels only. A spectrum whose usable
// channels differ (a half band blank, one blank more or less, another mask) is fitted with its
// own matrix, through either routine, so that it gets its least-squares polynomial.
TEST(ChebychevFit, Fit1FitsASpectrumWithOtherUsableChannelsWithItsOwnMatrix) {
  const std::vector<short> mask = window_mask(100, 140);
  const std::vector<float> setup = test_spectrum(7);
  std::vector<float> half = test_spectrum(8);
  for (int k = kChannels / 2; k < kChannels; ++k) half[k] = 1.0e35f;
  std::vector<float> one_more = test_spectrum(9);
  one_more[60] = 1.0e35f;
  std::vector<float> one_less = test_spectrum(10);
  one_less[37] = 3.0f;  // valid where the set-up spectrum is blank
  const std::vector<short> other_mask = window_mask(90, 150);
  const struct {
    const char* name;
    const std::vector<float>& values;
    const std::vector<short>& mask;
  } cases[] = {{"upper half band blank", half, mask},
               {"one more blank", one_more, mask},
               {"one blank fewer", one_less, mask},
               {"wider window", setup, other_mask}};
  for (int order : {0, 3}) {
    ScanContext ctx = fit_context(order);
    ChebychevWorkspace fit;
    ASSERT_EQ(ChebychevSet(setup.data(), mask.data(), fit, ctx), 0);
    std::vector<OracleFit> oracle;
    std::vector<std::vector<float>> fit1, fit2;
    for (const auto& c : cases) {
      oracle.push_back({order, c.mask, c.values});
      std::vector<float> a = c.values, b = c.values;
      EXPECT_EQ(ChebychevFit1(a.data(), c.mask.data(), fit), 0) << c.name;
      EXPECT_EQ(ChebychevFit2(b.data(), c.mask.data(), fit), 0) << c.name;
      fit1.push_back(a);
      fit2.push_back(b);
    }
    const auto numpy = numpy_fits(oracle);
    ASSERT_EQ(numpy.size(), oracle.size()) << "numpy oracle did not run";
    for (size_t i = 0; i < oracle.size(); ++i) {
      const std::string what = std::string(cases[i].name) + ", order " + std::to_string(order);
      expect_like_numpy(fit1[i], cases[i].values, numpy[i], what);
      EXPECT_EQ(fit1[i], fit2[i]) << what;
    }
    // The set-up's own matrix is still there for spectra like the set-up spectrum.
    std::vector<float> again = test_spectrum(11), own = again;
    ChebychevFit1(again.data(), mask.data(), fit);
    ChebychevFit2(own.data(), mask.data(), fit);
    EXPECT_EQ(again, own);
  }
}

TEST(ChebychevFit, HandWorkedOrders0And1) {
  // Order 0 subtracts the mean of the usable channels (2, 4 and 9 are usable: mean 5) from
  // every valid channel, the window included.
  ScanContext ctx = fit_context(0, 5);
  std::vector<float> y = {2.0f, 100.0f, 4.0f, 1.0e35f, 9.0f};
  const std::vector<short> mask = {1, 0, 1, 1, 1};
  ChebychevWorkspace fit;
  ASSERT_EQ(ChebychevSet(y.data(), mask.data(), fit, ctx), 0);
  ChebychevFit1(y.data(), mask.data(), fit);
  EXPECT_FLOAT_EQ(y[0], -3.0f);
  EXPECT_FLOAT_EQ(y[1], 95.0f);
  EXPECT_FLOAT_EQ(y[2], -1.0f);
  EXPECT_EQ(y[3], 1.0e35f);
  EXPECT_FLOAT_EQ(y[4], 4.0f);

  // Order 1 on a straight line leaves its usable channels at 0 and a window point at its height
  // above the line.
  ctx = fit_context(1, 64);
  std::vector<float> line(64);
  for (int k = 0; k < 64; ++k) line[k] = 5.0f - 0.25f * k;
  line[20] += 7.0f;
  const std::vector<short> window = window_mask(18, 22, 64);
  ASSERT_EQ(ChebychevSet(line.data(), window.data(), fit, ctx), 0);
  ChebychevFit2(line.data(), window.data(), fit);
  for (int k = 0; k < 64; ++k) EXPECT_NEAR(line[k], k == 20 ? 7.0f : 0.0f, 2.0e-6f) << k;
}

TEST(ChebychevFit, ExactlyAsManyUsableChannelsAsTermsPassesThroughThem) {
  ScanContext ctx = fit_context(2, 32);
  std::vector<float> y(32, 1.0e35f);
  std::vector<short> mask(32, 1);
  y[3] = 1.0f;
  y[10] = -4.0f;
  y[30] = 2.5f;
  ChebychevWorkspace fit;
  ASSERT_EQ(ChebychevSet(y.data(), mask.data(), fit, ctx), 0);
  ChebychevFit1(y.data(), mask.data(), fit);
  EXPECT_NEAR(y[3], 0.0f, 1.0e-5f);
  EXPECT_NEAR(y[10], 0.0f, 1.0e-5f);
  EXPECT_NEAR(y[30], 0.0f, 1.0e-5f);
}

struct RefusedSetUp {
  const char* name;
  int order;
  int usable;  // usable channels of the spectrum (evenly spread)
  const char* message;
};

class ChebychevSetRefusal : public testing::TestWithParam<RefusedSetUp> {};

TEST_P(ChebychevSetRefusal, SaysWhyHoldsNothingAndNoFitRuns) {
  const RefusedSetUp& c = GetParam();
  ScanContext ctx = fit_context(c.order, 64);
  std::vector<float> y(64, 1.0e35f);
  for (int i = 0; i < c.usable; ++i) y[i * 9] = 1.0f + i * i;
  const std::vector<short> mask(64, 1);
  ChebychevWorkspace fit;
  // An earlier set-up is released by the new one, refused or not.
  std::vector<float> good(64, 2.0f);
  ASSERT_EQ(fit.set(good.data(), mask.data(), 0, 64), 0);

  CaptureStderr();
  EXPECT_EQ(ChebychevSet(y.data(), mask.data(), fit, ctx), 1);
  EXPECT_EQ(GetCapturedStderr(), c.message);
  EXPECT_FALSE(fit.held());

  const std::vector<float> before = y;
  EXPECT_EQ(ChebychevFit1(y.data(), mask.data(), fit), 1);
  EXPECT_EQ(ChebychevFit2(y.data(), mask.data(), fit), 1);
  EXPECT_EQ(std::memcmp(y.data(), before.data(), y.size() * sizeof(float)), 0);
  ChebychevFree(fit);  // nothing held: nothing to do
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChebychevSetRefusal,
    testing::Values(RefusedSetUp{"Order6", 6, 7, "\n Baseline order too high \n"},
                    RefusedSetUp{"NoUsableChannel", 2, 0, "\n Baseline matrix singular\n"},
                    RefusedSetUp{"OneChannelForTwoTerms", 1, 1, "\n Baseline matrix singular\n"},
                    RefusedSetUp{"FiveChannelsForSixTerms", 5, 5, "\n Baseline matrix singular\n"}),
    [](const testing::TestParamInfo<RefusedSetUp>& info) { return info.param.name; });

// A spectrum with fewer usable channels than terms cannot be fitted on its own channels, which
// both routines must do as its channels differ from the set-up's.
TEST(ChebychevFit, BothFitsRefuseASpectrumWithTooFewChannelsAndKeepTheSetUp) {
  ScanContext ctx = fit_context(1, 16);
  const std::vector<short> mask(16, 1);
  std::vector<float> ramp(16);
  for (int k = 0; k < 16; ++k) ramp[k] = 3.0f * k;
  ChebychevWorkspace fit;
  ASSERT_EQ(ChebychevSet(ramp.data(), mask.data(), fit, ctx), 0);

  std::vector<float> sparse(16, 1.0e35f);
  sparse[4] = 8.0f;
  const std::vector<float> before = sparse;
  for (auto fit_routine : {ChebychevFit1, ChebychevFit2}) {
    CaptureStderr();
    EXPECT_EQ(fit_routine(sparse.data(), mask.data(), fit), 1);
    EXPECT_EQ(GetCapturedStderr(), "\n Baseline matrix singular\n");
    EXPECT_EQ(std::memcmp(sparse.data(), before.data(), sparse.size() * sizeof(float)), 0);
  }

  // The set-up's matrix is still there for ChebychevFit1.
  std::vector<float> again = ramp;
  EXPECT_EQ(ChebychevFit1(again.data(), mask.data(), fit), 0);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(again[k], 0.0f, 1.0e-5f) << k;
}

TEST(ChebychevFit, WorkspacesOfDifferentThreadsAreIndependent) {
  const std::vector<short> mask(8, 1);
  const std::vector<float> y = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
  ScanContext ctx = fit_context(1, 8);
  ChebychevWorkspace editor;
  ASSERT_EQ(ChebychevSet(y.data(), mask.data(), main_chebychev_fit, ctx), 0);
  ASSERT_EQ(editor.set(y.data(), mask.data(), 0, 8), 0);
  std::vector<float> a = y, b = y;
  ChebychevFit1(a.data(), mask.data());
  ChebychevFit1(b.data(), mask.data(), editor);
  EXPECT_NEAR(a[7], 0.0f, 1.0e-5f);  // line removed
  EXPECT_FLOAT_EQ(b[7], 3.5f);       // mean removed
  ChebychevFree();
  EXPECT_FALSE(main_chebychev_fit.held());
  EXPECT_TRUE(editor.held());
}

struct MaskCase {
  const char* name;
  int nwind;
  std::vector<std::pair<float, float>> windows;
  std::vector<int> excluded;  // channels of a 32-channel spectrum outside the fit
};

class ChannelMask : public testing::TestWithParam<MaskCase> {};

TEST_P(ChannelMask, ExcludesTheTruncatedWindowsWithinTheSpectrum) {
  const MaskCase& c = GetParam();
  ScanContext ctx = fit_context(1, 32);
  ctx.nwind = static_cast<short>(c.nwind);
  for (std::size_t i = 0; i < c.windows.size(); ++i) {
    ctx.w1[i] = c.windows[i].first;
    ctx.w2[i] = c.windows[i].second;
  }
  std::vector<short> mask(32, 7);
  fill_channel_mask(mask.data(), ctx);
  std::vector<int> excluded;
  for (int k = 0; k < 32; ++k) {
    EXPECT_TRUE(mask[k] == 0 || mask[k] == 1);
    if (mask[k] == 0) excluded.push_back(k);
  }
  EXPECT_EQ(excluded, c.excluded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelMask,
    testing::Values(
        MaskCase{"FractionalEdgesCutTowardZero", 1, {{10.7f, 12.9f}}, {10, 11, 12}},
        MaskCase{"ReversedWindowIsTakenInOrder", 1, {{20.0f, 15.0f}}, {15, 16, 17, 18, 19, 20}},
        MaskCase{"ReversedFractionalEdgesCutTowardZero", 1, {{12.9f, 10.7f}}, {10, 11, 12}},
        MaskCase{"ReversedAcrossTheFirstChannel", 1, {{1.5f, -3.0f}}, {0, 1}},
        MaskCase{"ClippedToTheChannels", 2, {{-1000.0f, 1.0f}, {30.2f, 99.0f}}, {0, 1, 30, 31}},
        MaskCase{"WindowsBeyondTheCountAreIgnored", 1, {{2.0f, 3.0f}, {5.0f, 6.0f}}, {2, 3}},
        MaskCase{"NoWindow", 0, {{2.0f, 3.0f}}, {}}),
    [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

}  // namespace
