// Spectrum noise, the baseline removal of one horn over a generated scan, and the grey-scale
// range of the editor's image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "baseline/baseline.h"
#include "scan/raw_scan.h"
#include "scan/xheader.h"
#include "tests/baseline/numpy_oracle.h"
#include "tests/scan/scan_test_util.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr float kBlank = 1.0e35f;

// ---- GetRMS -----------------------------------------------------------------------------------

struct RmsCase {
  const char* name;
  std::vector<float> values;
  std::vector<short> mask;
  float expected;
};

class SpectrumNoise : public testing::TestWithParam<RmsCase> {};

TEST_P(SpectrumNoise, IsTheSampleDeviationOfTheUsableChannels) {
  const RmsCase& c = GetParam();
  ScanContext ctx;
  ctx.header.nchan = static_cast<short>(c.values.size());
  const float r = GetRMS(c.values.data(), c.mask.data(), ctx);
  EXPECT_FALSE(std::isnan(r));
  EXPECT_FLOAT_EQ(r, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpectrumNoise,
    testing::Values(RmsCase{"OneTwoThree", {1.0f, 2.0f, 3.0f}, {1, 1, 1}, 1.0f},
                    RmsCase{"SingleUsableValue", {1.0f, 2.0f, 3.0f}, {0, 1, 0}, kBlank},
                    RmsCase{"NoUsableValue", {1.0e30f, 2.0e31f, kBlank}, {1, 1, 1}, kBlank},
                    RmsCase{"MaskedAndInvalidChannelsLeftOut",
                            {1.0f, 100.0f, 2.0f, kBlank, 3.0f, 1.0e30f},
                            {1, 0, 1, 1, 1, 1},
                            1.0f},
                    // The value, not its magnitude, is compared: the negative blank is a sample.
                    RmsCase{"NegativeBlankCounts",
                            {-kBlank, 1.0f},
                            {1, 1},
                            static_cast<float>(1.0e35f / std::sqrt(2.0))},
                    // An infinity (an uncalibrated image row) would make the sums NaN.
                    RmsCase{"InfinityIsNoSample",
                            {-INFINITY, 1.0f, 2.0f, 3.0f, INFINITY},
                            {1, 1, 1, 1, 1},
                            1.0f},
                    // 100 equal values leave a tiny negative variance in the sums: the noise is 0.
                    RmsCase{"ConstantSpectrumIsZeroNotNaN", std::vector<float>(100, 0.1f),
                            std::vector<short>(100, 1), 0.0f}),
    [](const testing::TestParamInfo<RmsCase>& info) { return info.param.name; });

// ---- GetStretch -------------------------------------------------------------------------------

// An editor image of 6 dumps (calibration dump 0, references 1 and 5, map dumps 2 to 4) of
// nchan channels; dumps listed in no_sky have no sky position.
struct StretchCase {
  const char* name;
  int nchan;
  std::vector<float> map_values;  // rows 2..4 one after the other
  float other_rows;               // value of rows 0, 1 and 5
  std::vector<int> no_sky;        // map dumps without sky position
  float t1, t2;
};

class GreyScaleRange : public testing::TestWithParam<StretchCase> {};

TEST_P(GreyScaleRange, KeepsTheMapValuesWithinFiveDeviations) {
  const StretchCase& c = GetParam();
  ScanContext ctx;
  ctx.header.nchan = static_cast<short>(c.nchan);
  ctx.header.nsample = 6;
  ctx.header.caltype = 1;
  ctx.xoff = {30000.0f, 25000.0f, 0.5f, 1.0f, 1.5f, 25000.0f};
  for (int d : c.no_sky) ctx.xoff[d] = 21600.0f;
  std::vector<float> image(6 * c.nchan, c.other_rows);
  std::copy(c.map_values.begin(), c.map_values.end(), image.begin() + 2 * c.nchan);
  float t1 = 0.0f, t2 = 0.0f;
  GetStretch(image.data(), &t1, &t2, ctx);
  EXPECT_EQ(t1, c.t1);
  EXPECT_EQ(t2, c.t2);
}

// 25 zeros and one 26 (the last channel blank): mean 1, deviation sqrt(650 / 25) = 5.099, so
// the 26 lies 25 from the mean, within 5 deviations; a deviation over N (sqrt(650 / 26) = 5)
// would leave it out.
std::vector<float> zeros_and_one_value_just_within() {
  std::vector<float> v(27, 0.0f);
  v[25] = 26.0f;
  v[26] = kBlank;
  return v;
}

std::vector<float> zeros_and_ones_with_outlier() {
  std::vector<float> v(48);
  for (int i = 0; i < 48; ++i) v[i] = static_cast<float>(i % 2);
  v[17] = 1000.0f;  // mean about 21, deviation about 144: 979 from the mean is beyond 5 of them
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GreyScaleRange,
    testing::Values(
        StretchCase{"AllEqualGivesTheEmptyRange",
                    4,
                    std::vector<float>(12, 1.0f),
                    1.0f,
                    {},
                    1.0e20f,
                    -1.0e20f},
        StretchCase{"NoValidValue", 4, std::vector<float>(12, kBlank), 5.0f, {}, 1.0e20f, -1.0e20f},
        StretchCase{"OneValidValue",
                    4,
                    {kBlank, kBlank, 4.5f, kBlank, kBlank, kBlank, -kBlank, kBlank, kBlank, kBlank,
                     kBlank, kBlank},
                    7.0f,
                    {},
                    4.5f,
                    4.5f},
        StretchCase{"OutlierLeftOut", 16, zeros_and_ones_with_outlier(), 0.0f, {}, 0.0f, 1.0f},
        StretchCase{"DeviationOverNMinusOne",
                    9,
                    zeros_and_one_value_just_within(),
                    1.0e6f,
                    {},
                    0.0f,
                    26.0f},
        // Calibration, reference and position-less rows hold extreme values that must not count.
        StretchCase{"OnlyMapDumpsWithSkyPosition",
                    2,
                    {2.0f, 3.0f, -50.0f, -60.0f, 3.0f, 2.0f},
                    1.0e6f,
                    {3},
                    2.0f,
                    3.0f}),
    [](const testing::TestParamInfo<StretchCase>& info) { return info.param.name; });

// ---- baseline ---------------------------------------------------------------------------------

constexpr int kChannels = 64;
constexpr int kDumps = 12;  // calibration dumps 0 and 1, references 2 and 11, map dumps 3 to 10
constexpr int kNoSkyDump = 7;
constexpr int kMaskedDump = 5;
constexpr int kHorn = 1;
constexpr float kUntouched = 77.0f;

class BaselineOfOneHorn : public testing::Test {
 protected:
  void SetUp() override {
    std::fill(&noise_[0][0], &noise_[0][0] + kMaxHorns * kMaxDumps, kUntouched);
  }

  // Reads a generated scan of 2 horns with the given bandwidth and baseline order into ctx_,
  // windows 20..30 from the page settings, horn 1 masked at dump 5.
  void read_scan(float bw, int fit_order) {
    scangen::ScanSpec spec;
    spec.nhorns = 2;
    spec.nchan = kChannels;
    spec.nsample = kDumps;
    spec.caltype = 2;
    spec.bw = bw;
    scangen::ScanSpec copy = spec;
    spec.position = [copy](int d) {
      scangen::DumpPosition p = scangen::default_position(copy, d);
      if (d == kNoSkyDump) p.xoff = p.yoff = 25000.0f;
      return p;
    };
    OpenScan scan(spec, ctx_);
    ASSERT_TRUE(scan.ok());
    ASSERT_EQ(ReadHEADER(ctx_), 0);
    ORDER = static_cast<short>(fit_order);
    NWIND = 1;
    wind_type = 1;
    W1[0] = 20.0f;
    W2[0] = 30.0f;
    CmdLineMASK = 0xFFFFFFFFL;
    ASSERT_EQ(ReadXHeader(scan.path(), ctx_), 0);
    ctx_.xheader.XH.MASK[kMaskedDump] &= ~(1 << kHorn);
  }

  // Blanks in the rows before the first map dump and in the last; map rows a quadratic with a
  // line in the window and noise, different for every row.
  void fill_image() {
    image_.assign(kDumps * kChannels, kBlank);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (int d = 3; d <= 10; ++d)
      for (int k = 0; k < kChannels; ++k)
        image_[d * kChannels + k] =
            4.0f + 0.05f * d * k - 0.001f * k * k + (k == 25 ? 2.0f : 0.0f) + noise(random);
  }

  std::vector<float> row(const std::vector<float>& image, int d) const {
    return std::vector<float>(image.begin() + d * kChannels, image.begin() + (d + 1) * kChannels);
  }

  ScanContext ctx_;
  std::vector<float> image_;
  NoiseArray noise_;
};

TEST_F(BaselineOfOneHorn, FitsAndMeasuresTheUsableMapDumpsOnly) {
  // 320 MHz itself is the first bandwidth that fits a matrix per spectrum.
  for (const float bw : {64.0f, 320.0f}) {
    SCOPED_TRACE(bw < 320.0f ? "fixed matrix" : "matrix per spectrum");
    SetUp();
    read_scan(bw, 2);
    fill_image();
    // Rows with usable channels other than the set-up row's: one blank more, the upper half
    // band blank. Each gets its own least-squares baseline, whichever matrix the bandwidth
    // selects.
    image_[4 * kChannels + 40] = kBlank;
    std::fill(image_.begin() + 9 * kChannels + kChannels / 2, image_.begin() + 10 * kChannels,
              kBlank);
    const std::vector<float> before = image_;
    ChebychevWorkspace fit;

    CaptureStderr();
    baseline(image_.data(), kHorn, ctx_, fit, noise_);
    // Rows 1 and 2 hold blanks; row 3 makes the set-up.
    EXPECT_EQ(GetCapturedStderr(), "\n Baseline matrix singular\n\n Baseline matrix singular\n");
    EXPECT_FALSE(fit.held()) << "released at the end";

    std::vector<short> mask(kChannels, 1);
    for (int k = 20; k <= 30; ++k) mask[k] = 0;
    std::vector<OracleFit> cases;
    const std::vector<int> measured = {3, 4, 6, 8, 9, 10};
    for (int d : measured) cases.push_back({2, mask, row(before, d)});
    const auto numpy = numpy_fits(cases);
    ASSERT_EQ(numpy.size(), measured.size()) << "numpy oracle did not run";
    for (std::size_t i = 0; i < measured.size(); ++i) {
      const int d = measured[i];
      const std::vector<float> got = row(image_, d);
      for (int k = 0; k < kChannels; ++k) {
        if (std::fabs(before[d * kChannels + k]) < 1.0e30f) {
          EXPECT_NEAR(got[k], numpy[i][k], 2.0e-5) << "dump " << d << " channel " << k;
        } else {
          EXPECT_EQ(got[k], before[d * kChannels + k]);
        }
      }
      EXPECT_NEAR(noise_[kHorn][d], numpy[i][kChannels], 1.0e-5) << "dump " << d;
    }
    for (int d : {0, 1, 2, kMaskedDump, kNoSkyDump, 11}) {
      EXPECT_EQ(noise_[kHorn][d], kUntouched) << "dump " << d;
      EXPECT_EQ(row(image_, d), row(before, d)) << "dump " << d;
    }
    for (int d = 0; d < kMaxDumps; ++d) ASSERT_EQ(noise_[0][d], kUntouched) << "other horn";
  }
}

// A spectrum that cannot be fitted keeps its baseline, and the noise of that baseline is no
// noise of the spectrum: its entry is the blank, and baseline counts it.
TEST_F(BaselineOfOneHorn, SpectraThatCannotBeFittedKeepTheirBaselineAndHaveNoNoise) {
  // No set-up at all: order 6 is refused on every row.
  read_scan(64.0f, 6);
  fill_image();
  std::vector<float> before = image_;
  CaptureStderr();
  EXPECT_EQ(baseline(image_.data(), kHorn, ctx_, main_chebychev_fit, noise_), 6);
  std::string expected;
  for (int r = 1; r < kDumps; ++r) expected += "\n Baseline order too high \n";
  EXPECT_EQ(GetCapturedStderr(), expected);
  EXPECT_EQ(image_, before);
  for (int d : {3, 4, 6, 8, 9, 10}) EXPECT_EQ(noise_[kHorn][d], kBlank) << "dump " << d;
  EXPECT_EQ(noise_[kHorn][kMaskedDump], kUntouched);

  // Order 2 (three terms) with a set-up, whichever matrix the bandwidth selects: dump 4 keeps
  // only two usable channels outside the window, dump 8 none at all (a dead spectrum, which
  // has no noise either way and is not counted).
  for (const float bw : {64.0f, 320.0f}) {
    SCOPED_TRACE(bw);
    SetUp();
    read_scan(bw, 2);
    fill_image();
    for (int k = 0; k < kChannels; ++k) {
      if ((k < 20 || k > 30) && k != 0 && k != 63) image_[4 * kChannels + k] = kBlank;
      image_[8 * kChannels + k] = kBlank;
    }
    before = image_;
    CaptureStderr();
    EXPECT_EQ(baseline(image_.data(), kHorn, ctx_, main_chebychev_fit, noise_), 1);
    GetCapturedStderr();
    EXPECT_EQ(row(image_, 4), row(before, 4));
    EXPECT_EQ(noise_[kHorn][4], kBlank);
    EXPECT_EQ(noise_[kHorn][8], kBlank);
    for (int d : {3, 6, 9, 10}) {
      EXPECT_NE(row(image_, d), row(before, d)) << "dump " << d << " is fitted";
      EXPECT_LT(noise_[kHorn][d], 1.0f) << "dump " << d;
    }
  }
}

TEST_F(BaselineOfOneHorn, ProcessWideNoiseArrayIsTheDefault) {
  read_scan(64.0f, 1);
  fill_image();
  rms[kHorn][3] = kUntouched;
  rms[kHorn][2] = kUntouched;
  CaptureStderr();
  baseline(image_.data(), kHorn, ctx_);
  GetCapturedStderr();
  EXPECT_NE(rms[kHorn][3], kUntouched);
  EXPECT_LT(rms[kHorn][3], 1.0f);
  EXPECT_EQ(rms[kHorn][2], kUntouched);
}

}  // namespace
