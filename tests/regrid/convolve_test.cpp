// Noise weights, the threshold and blank channels in the convolution, on one pixel reached at
// radius 0 (kernel value 1), so that the weight sum is the noise weight itself.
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
    ASSERT_TRUE(sums_.add(spectrum_));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    const GridView g = sums_.view();
    EXPECT_FLOAT_EQ(g.WT[0], static_cast<float>(c.weight));
    EXPECT_EQ(g.MAX_WT[0], c.reached ? 1.0f : -1.0e30f);
    EXPECT_FLOAT_EQ(g.INT_TIME[0], static_cast<float>(c.weight * 0.5));
    EXPECT_FLOAT_EQ(g.TSYS[0], static_cast<float>(c.weight * c.tsys));
    EXPECT_FLOAT_EQ(g.T[0], static_cast<float>(c.weight * 3.0));
    EXPECT_EQ(g.T[1], 0.0f) << "a blank channel adds nothing";
    // The partly blank spectrum started the channel sums, whose blank channel has no weight;
    // one dropped by the threshold starts nothing.
    ASSERT_EQ(g.CHAN_WT != nullptr, c.reached);
    if (c.reached) {
      EXPECT_FLOAT_EQ(g.CHAN_WT[0], static_cast<float>(c.weight));
      EXPECT_EQ(g.CHAN_WT[1], 0.0f);
      EXPECT_EQ(g.CHAN_KERNEL[0], 1);
      EXPECT_EQ(g.CHAN_KERNEL[1], 0);
    }
  }
}

TEST_F(ConvolveTest, NoiseTooSmallToWeighByWeighsOne) {
  // 1 / rms^2 beyond the float range would turn the single-precision sums infinite.
  noise_weight = rmsweight = 1;
  Z_[1] = 4.0f;
  spectrum_.rms = 1.0e-25f;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(sums_.add(spectrum_));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\n WARNING: rms for Horn  5: Dump   17 is 1e-25, too small to weigh by"
            "\n Weighting set to 1.0\n");
  const GridView g = sums_.view();
  EXPECT_EQ(g.WT[0], 1.0f);
  EXPECT_EQ(g.T[0], 3.0f);
  EXPECT_EQ(g.T[1], 4.0f);
}

// Each pixel's channel weights follow the valid samples that reached it; a grid keeps them only
// once a partly blank spectrum comes, so that a run without one needs no more memory.
TEST_F(ConvolveTest, BlankChannelsAddNoWeightAndChannelSumsStartWithTheFirstPartlyBlankSpectrum) {
  float blank[2] = {1.0e35f, 1.0e35f};
  float full[2] = {2.0f, 6.0f};
  SkySpectrum s = spectrum_;

  // A spectrum without a valid channel adds nothing at all.
  s.Z = blank;
  EXPECT_EQ(convolve_spectrum(s, sums_.view()), Convolved::kNoValidChannel);
  ASSERT_TRUE(sums_.add(s));
  GridView g = sums_.view();
  EXPECT_EQ(g.WT[0], 0.0f);
  EXPECT_EQ(g.TSYS[0], 0.0f);
  EXPECT_EQ(g.INT_TIME[0], 0.0f);
  EXPECT_EQ(g.MAX_WT[0], -1.0e30f);
  EXPECT_FALSE(sums_.channel_sums_kept());

  // Whole spectra keep the pixel sums alone.
  s.Z = full;
  ASSERT_TRUE(sums_.add(s));
  ASSERT_TRUE(sums_.add(s));
  EXPECT_FALSE(sums_.channel_sums_kept());
  EXPECT_EQ(sums_.view().CHAN_WT, nullptr);

  // A partly blank spectrum is refused by a grid without channel sums and adds nothing there.
  s.Z = Z_;  // 3, blank
  EXPECT_EQ(convolve_spectrum(s, sums_.view()), Convolved::kNeedsChannelSums);
  EXPECT_EQ(sums_.view().WT[0], 2.0f);
  // Through add it starts them from the pixel sums, then adds itself to its valid channel only.
  ASSERT_TRUE(sums_.add(s));
  ASSERT_TRUE(sums_.channel_sums_kept());
  g = sums_.view();
  EXPECT_EQ(g.WT[0], 3.0f);
  EXPECT_EQ(g.CHAN_WT[0], 3.0f);
  EXPECT_EQ(g.CHAN_WT[1], 2.0f);
  EXPECT_EQ(g.T[0], 7.0f);
  EXPECT_EQ(g.T[1], 12.0f);
  EXPECT_EQ(g.CHAN_KERNEL[0], 1);
  EXPECT_EQ(g.CHAN_KERNEL[1], 1);
  // From then on whole spectra add to every channel's sums as well.
  s.Z = full;
  ASSERT_TRUE(sums_.add(s));
  g = sums_.view();
  EXPECT_EQ(g.CHAN_WT[0], 4.0f);
  EXPECT_EQ(g.CHAN_WT[1], 3.0f);
  // A new allocation starts without them.
  ASSERT_TRUE(sums_.allocate(2, 1, 1));
  EXPECT_FALSE(sums_.channel_sums_kept());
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
  EXPECT_EQ(g.T[1], 0.0f);
  float blank[2] = {1.0e35f, 1.0e35f};
  convolve(17, 4, blank, g.WT, g.TSYS, g.INT_TIME, g.MAX_WT, g.T);
  EXPECT_FLOAT_EQ(g.WT[0], 16.0f) << "a spectrum without a valid channel adds nothing";
}

}  // namespace
