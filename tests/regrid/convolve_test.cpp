// Noise weights and the threshold of the convolution, on one pixel reached at radius 0 (kernel
// value 1), so that the weight sum is the noise weight itself.
#include <gtest/gtest.h>

#include <string>

#include "regrid/convolve.h"
#include "regrid/kernels.h"
#include "tests/regrid/regrid_test_util.h"

namespace {

class ConvolveTest : public RegridTest {
 protected:
  void SetUp() override {
    RegridTest::SetUp();
    kopt = 4;
    ASSERT_TRUE(MakeWeights());
    THETA_N = 20.0f;
    crval2 = crval3 = 0.0f;
    naxes[0] = 2;
    naxes[1] = naxes[2] = 1;
    ASSERT_TRUE(sums_.allocate(2, 1, 1));
    spectrum_.Z = Z_;
    spectrum_.idmp = 17;
    spectrum_.ihorn = 4;
    spectrum_.tsys = 200.0f;
    spectrum_.tdump = 0.5f;
    spectrum_.fsky = 110.0;
  }

  GridSums sums_;
  float Z_[2] = {3.0f, 1.0e35f};
  SkySpectrum spectrum_;
};

TEST_F(ConvolveTest, NoiseWeightsThresholdAndTheirWarnings) {
  const struct {
    const char* name;
    short noise, by_rms, by_tsys;
    float rms, tsys, threshold;
    double weight;  // expected weight sum; 0 when nothing is added
    bool reached;   // MAX_WT set
    const char* warning;
  } cases[] = {
      {"no weighting", 0, 1, 1, 0.0f, 0.0f, 1.0e35f, 1.0, true, ""},
      {"by rms", 1, 1, 0, 0.5f, 200.0f, 1.0e35f, 4.0, true, ""},
      {"by tsys", 1, 0, 1, 0.5f, 200.0f, 1.0e35f, 1.0 / 40000, true, ""},
      {"both: tsys wins", 1, 1, 1, 0.5f, 200.0f, 1.0e35f, 1.0 / 40000, true, ""},
      {"zero rms", 1, 1, 0, 0.0f, 200.0f, 1.0e35f, 1.0, true,
       "\n WARNING: rms for Horn  5: Dump   17 is ZERO\n Weighting set to 1.0\n"},
      {"zero rms, tsys wins", 1, 1, 1, 0.0f, 100.0f, 1.0e35f, 1.0 / 10000, true,
       "\n WARNING: rms for Horn  5: Dump   17 is ZERO\n Weighting set to 1.0\n"},
      {"zero tsys", 1, 0, 1, 0.5f, 0.0f, 1.0e35f, 1.0, true,
       "\n WARNING: TSYS for Horn  4 is ZERO\n Weighting set to 1.0\n"},
      // 1/(1e35)^2 = 1e-70 vanishes in the single-precision sum; the kernel value still counts.
      {"unmeasurable noise, no threshold", 1, 1, 0, 1.0e35f, 200.0f, 1.0e35f, 0.0, true, ""},
      {"unmeasurable noise, threshold", 1, 1, 0, 1.0e35f, 200.0f, 1.0e29f, 0.0, false, ""},
      {"noise at the threshold", 0, 0, 0, 2.0f, 200.0f, 2.0f, 1.0, true, ""},
      {"noise above the threshold", 0, 0, 0, 2.5f, 200.0f, 2.0f, 0.0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sums_.allocate(2, 1, 1));
    noise_weight = c.noise;
    rmsweight = c.by_rms;
    tsysweight = c.by_tsys;
    rmsthreshold = c.threshold;
    spectrum_.rms = c.rms;
    spectrum_.tsys = c.tsys;
    testing::internal::CaptureStderr();
    convolve_spectrum(spectrum_, sums_.view());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    const GridView g = sums_.view();
    EXPECT_FLOAT_EQ(g.WT[0], static_cast<float>(c.weight));
    EXPECT_EQ(g.MAX_WT[0], c.reached ? 1.0f : -1.0e30f);
    EXPECT_FLOAT_EQ(g.INT_TIME[0], static_cast<float>(c.weight * 0.5));
    EXPECT_FLOAT_EQ(g.TSYS[0], static_cast<float>(c.weight * c.tsys));
    EXPECT_FLOAT_EQ(g.T[0], static_cast<float>(c.weight * 3.0));
    EXPECT_EQ(g.T[1], 0.0f) << "a blank channel adds nothing";
  }
}

TEST_F(ConvolveTest, SystemFormReadsTheMainScan) {
  H.tsys[4] = 200;
  H.tdump = 0.5f;
  H.fsky = 110.0;
  XPOS[4].assign(20, 0.0f);
  YPOS[4].assign(20, 0.0f);
  rms[4][17] = 0.25f;
  noise_weight = rmsweight = 1;
  tsysweight = 0;
  GridView g = sums_.view();
  convolve(17, 4, Z_, g.WT, g.TSYS, g.INT_TIME, g.MAX_WT, g.T);
  EXPECT_FLOAT_EQ(g.WT[0], 16.0f);
  EXPECT_FLOAT_EQ(g.TSYS[0], 3200.0f);
  EXPECT_FLOAT_EQ(g.T[0], 48.0f);
}

}  // namespace
