#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "scan/raw_scan.h"
#include "tests/scan/scan_test_util.h"

namespace {

using scangen::ScanSpec;

// Every dump of a scan of two blocks of 100 dumps (plus a short third block) is read from its
// own offset: the head of block 1 lies between dumps 99 and 100.
TEST(GetDumpTest, EveryDumpOfEveryBlock) {
  ScanSpec spec;
  spec.nhorns = 3;
  spec.nchan = 5;
  spec.nsample = 230;
  spec.blksize = 100;
  spec.caltype = 4;
  ScanContext ctx;
  OpenScan scan(spec, ctx);
  ASSERT_EQ(ReadHEADER(ctx), 0);
  // Offsets worked by hand: N = 15 floats.
  EXPECT_EQ(dump_offset(ctx.header, 7), 16384 + 4 * 15 * 7);
  EXPECT_EQ(dump_offset(ctx.header, 100), 16384 + 12288 + 4 * 15 * 100);
  EXPECT_EQ(dump_offset(ctx.header, 229), 16384 + 2 * 12288 + 4 * 15 * 229);
  std::vector<float> M(15);
  for (int d = 0; d < 230; ++d) {
    ASSERT_EQ(GetDUMP(d, M.data(), ctx), 0);
    for (int h = 0; h < 3; ++h) {
      for (int c = 0; c < 5; ++c) {
        ASSERT_EQ(M[Getindex(c, h, 5)], default_sample(spec, d, h, c)) << d << " " << h << " " << c;
      }
    }
  }
  std::vector<float> R1(15), R2(15), CAL(15);
  ASSERT_EQ(GetREFERENCE(1, R1.data(), ctx), 0);
  ASSERT_EQ(GetREFERENCE(2, R2.data(), ctx), 0);
  ASSERT_EQ(GetCALSCAN(CAL.data(), ctx), 0);
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(R1[i], default_sample(spec, 4, i / 5, i % 5));
    EXPECT_EQ(R2[i], default_sample(spec, 229, i / 5, i % 5));
    EXPECT_EQ(CAL[i], default_sample(spec, 0, i / 5, i % 5));
  }
}

TEST(GetDumpTest, FirstReferenceBeyondBlockZero) {
  // The first reference in block 1 is read from its own block, not from block 0's offsets.
  ScanSpec spec;
  spec.nsample = 12;
  spec.blksize = 3;
  spec.caltype = 4;
  ScanContext ctx;
  OpenScan scan(spec, ctx);
  ASSERT_EQ(ReadHEADER(ctx), 0);
  std::vector<float> R(64);
  ASSERT_EQ(GetREFERENCE(1, R.data(), ctx), 0);
  EXPECT_EQ(R[17], default_sample(spec, 4, 1, 1));
}

// A dump the file ends inside (the file cut short once its header was read) is blanked where
// it was not read, never left with stale values.
TEST(GetDumpTest, ShortFileBlanksTheUnreadChannels) {
  ScanSpec spec;  // 4 horns x 16 channels, 12 dumps in one block
  ScanContext ctx;
  OpenScan scan(spec, ctx);
  ASSERT_EQ(ReadHEADER(ctx), 0);
  ASSERT_EQ(truncate(scan.path().c_str(), 16384 + 4 * 64 * 11 + 4 * 20), 0);  // 20 floats of the
                                                                              // last dump
  std::vector<float> M(64, 7.0f);
  EXPECT_EQ(GetDUMP(10, M.data(), ctx), 0);
  EXPECT_EQ(GetDUMP(11, M.data(), ctx), -1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(M[i], default_sample(spec, 11, i / 16, i % 16));
  for (int i = 20; i < 64; ++i) EXPECT_EQ(M[i], 1.0e35f) << i;
  std::vector<float> R(64, 7.0f);
  EXPECT_EQ(GetREFERENCE(2, R.data(), ctx), -1);
  EXPECT_EQ(R[63], 1.0e35f);
  // Dumps that do not exist are not read from elsewhere in the file.
  std::fill(M.begin(), M.end(), 7.0f);
  EXPECT_EQ(GetDUMP(12, M.data(), ctx), -1);
  EXPECT_EQ(GetDUMP(-1, M.data(), ctx), -1);
  EXPECT_EQ(M[0], 1.0e35f);
}

TEST(GetDumpTest, MainContextByDefault) {
  ScanSpec spec;
  OpenScan scan(spec, main_scan_context);
  ASSERT_EQ(ReadHEADER(), 0);
  std::vector<float> M(64);
  ASSERT_EQ(GetDUMP(3, M.data()), 0);
  EXPECT_EQ(M[5], default_sample(spec, 3, 0, 5));
}

class WeightRefTest : public testing::Test {
 protected:
  // caltype 2, nsample 12: references at dumps 2 and 11, map dumps 3 to 10.
  void SetUp() override {
    ctx_.header.nhorns = 1;
    ctx_.header.nchan = 4;
    ctx_.header.caltype = 2;
    ctx_.header.nsample = 12;
  }
  ScanContext ctx_;
};

TEST_F(WeightRefTest, EqualModeIsTheMean) {
  const float R1[4] = {10.0f, 4.0f, 3.0f, 1.0f};
  const float R2[4] = {20.0f, 8.0f, 0.5f, 2.0f};
  float R[4];
  for (const char* mode : {"equal", "eq"}) {
    for (int d : {3, 7, 10}) {
      WeightREF(mode, d, R1, R2, R, ctx_);
      EXPECT_EQ(R[0], 15.0f);
      EXPECT_EQ(R[1], 6.0f);
      EXPECT_EQ(R[2], 1.75f);
      EXPECT_EQ(R[3], 1.5f);
    }
  }
}

TEST_F(WeightRefTest, BiasedModeWeighsByDistance) {
  const float R1[4] = {9.0f, 18.0f, 1.0f, 90.0f};
  const float R2[4] = {3.0f, 6.0f, 9.0f, 9.0f};
  float R[4];
  WeightREF("biased", 3, R1, R2, R, ctx_);  // t = 0: the first reference unchanged
  EXPECT_EQ(R[0], 9.0f);
  EXPECT_EQ(R[1], 18.0f);
  EXPECT_EQ(R[2], 1.0f);
  WeightREF(std::string("biased"), 10, R1, R2, R, ctx_);  // t = 7/9
  float wt1 = static_cast<float>(1.0 - 7.0 / 9.0);        // 2/9 in single precision
  float wt2 = static_cast<float>(1.0 - static_cast<double>(wt1));
  EXPECT_EQ(R[0], wt1 * 9.0f + wt2 * 3.0f);
  EXPECT_EQ(R[2], wt1 * 1.0f + wt2 * 9.0f);
  EXPECT_NEAR(R[0], 2.0f + 7.0f / 3.0f, 1e-6);
  EXPECT_NEAR(R[2], 2.0f / 9.0f + 7.0f, 1e-6);
  EXPECT_NEAR(R[3], 20.0f + 7.0f, 1e-5);
}

// A reference sample that cannot calibrate (invalid, not a number, 0 or negative) blanks its
// element whatever its weight, so that a faulty reference never reaches a calibration.
TEST_F(WeightRefTest, BlanksWhereEitherReferenceDoesNotCalibrate) {
  ctx_.header.nchan = 8;
  const float nan = std::nanf("");
  const float R1[8] = {1.0e30f, 5.0f, -1.0e35f, 2.0f, 0.0f, 4.0f, nan, -0.5f};
  const float R2[8] = {5.0f, 1.0e35f, 3.0f, 9.9e29f, 4.0f, -3.0f, 4.0f, 4.0f};
  float R[8];
  for (const char* mode : {"equal", "biased"}) {
    for (int d : {3, 5}) {  // in the biased mode, dump 3 gives R2 no weight
      SCOPED_TRACE(std::string(mode) + " dump " + std::to_string(d));
      WeightREF(mode, d, R1, R2, R, ctx_);
      for (int i : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(R[i], 1.0e35f) << i;
      EXPECT_LT(R[3], 1.0e30f);
    }
  }
}

TEST_F(WeightRefTest, BiasedWithNoDumpAfterTheFirstReference) {
  ctx_.header.caltype = 11;
  const float R1[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  const float R2[4] = {5.0f, 6.0f, 7.0f, 8.0f};
  float R[4];
  WeightREF("biased", 11, R1, R2, R, ctx_);
  EXPECT_EQ(R[3], 4.0f);
}

// ---- Calibration ------------------------------------------------------------------------------

// scale x (M - R) / R, blank unless M is a valid sample, the reference and the scale are positive
// numbers below 1e30 and the result is a valid sample. A blank scale and a sample close to its
// reference give a product below 1e30; a scale of 0 a valid 0; negative ones a sign flip. The
// scale is checked once (calibration_scale), the rest for every sample.
TEST(CalibratedSample, BlankUnlessSampleReferenceAndScaleCalibrate) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  const struct {
    const char* name;
    float scale, M, R;
    float expected;
  } cases[] = {
      {"calibrated", 150.0f, 3.0f, 2.0f, 75.0f},
      {"below the reference", 150.0f, 1.0f, 2.0f, -75.0f},
      {"scale blank", 1.0e35f, 2.0000002f, 2.0f, kBlankSample},
      {"scale not a number", nan, 3.0f, 2.0f, kBlankSample},
      {"scale infinite", inf, 2.0000002f, 2.0f, kBlankSample},
      {"scale 0", 0.0f, 3.0f, 2.0f, kBlankSample},
      {"scale negative", -150.0f, 3.0f, 2.0f, kBlankSample},
      // Scales no receiver gives: a corrupted sample, a near-zero.
      {"scale 1e29", 1.0e29f, 3.0f, 2.0f, kBlankSample},
      {"scale above 1e5 K", 100001.0f, 3.0f, 2.0f, kBlankSample},
      {"scale 1e-30", 1.0e-30f, 3.0f, 2.0f, kBlankSample},
      {"scale below 1 K", 0.99f, 3.0f, 2.0f, kBlankSample},
      {"scale 1 K", 1.0f, 3.0f, 2.0f, 0.5f},
      {"scale 1e5 K", 1.0e5f, 3.0f, 2.0f, 5.0e4f},
      {"reference 0", 150.0f, 3.0f, 0.0f, kBlankSample},
      {"reference negative", 150.0f, 3.0f, -2.0f, kBlankSample},
      {"reference blank", 150.0f, 3.0f, 1.0e35f, kBlankSample},
      {"reference not a number", 150.0f, 3.0f, nan, kBlankSample},
      {"sample blank", 150.0f, 1.0e35f, 2.0f, kBlankSample},
      {"sample not a number", 150.0f, nan, 2.0f, kBlankSample},
      {"tiny reference overflows", 150.0f, 3.0f, 1.0e-37f, kBlankSample},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calibrated_sample(calibration_scale(c.scale), c.M, c.R), c.expected) << c.name;
  }
}

// One line per scan and horn that names what keeps it from calibrating; nothing for a sound
// horn, and the blank of a reference is no fault.
TEST(CalibrationWarning, NamesWhatKeepsAHornFromCalibrating) {
  VEKHeader_t h{};
  h.nhorns = 2;
  h.nchan = 6;
  h.tsys[0] = 150;
  h.tsys[1] = 150;
  const float nan = std::nanf("");
  h.nchan = 8;
  // Horn 1 (the second) holds the faults; horn 0 is sound, its scales at the plausible range's
  // edges (1 K and 1e5 K).
  const float cal[16] = {2,       1,   1.0e5f,   2,    2,     2,       2,        2,
                         1.0e35f, nan, INFINITY, 0.0f, -2.0f, 1.0e29f, 1.0e-30f, 2.0f};
  const float R1[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.0f, 1.0e35f, nan, 1};
  const float R2[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -3.0f, -INFINITY, 1, 1, nan};
  const std::string where = "\n Calibration of horn 2 in scan.dat: ";
  EXPECT_EQ(calibration_warning("scan.dat", h, 0, cal, R1, R2), "");
  EXPECT_EQ(calibration_warning("scan.dat", h, 1, cal, R1, R2),
            where +
                "3 samples of the calibration dump blank or not a number, 2 samples of the "
                "calibration dump 0 or negative, 2 samples of the calibration dump outside 1 K to "
                "100000 K, 3 samples of the reference dumps 0 or negative, 2 samples of the "
                "reference dumps not a number: their channels calibrate to blank\n");
  // Without a calibration dump the system temperature is the scale.
  EXPECT_EQ(calibration_warning("scan.dat", h, 0, nullptr, R1, R2), "");
  EXPECT_EQ(calibration_warning("scan.dat", h, 1, nullptr, R1, R2),
            where +
                "3 samples of the reference dumps 0 or negative, 2 samples of the reference dumps "
                "not a number: their channels calibrate to blank\n");
  for (short tsys : {0, -40}) {
    h.tsys[1] = tsys;
    EXPECT_EQ(calibration_warning("scan.dat", h, 1, nullptr, R1, R2),
              where + "its system temperature is " + std::to_string(tsys) +
                  " K and the scan has no calibration dump: every channel calibrates to blank\n");
    EXPECT_EQ(calibration_warning("scan.dat", h, 1, cal, R1, R2).find("system temperature"),
              std::string::npos)
        << "with a calibration dump the system temperature does not calibrate";
  }
}

TEST(GetindexTest, RowByRow) {
  EXPECT_EQ(Getindex(5, 2, 1024), 2053);
  EXPECT_EQ(Getindex(0, 70000, 70000), 4900000000L) << "no overflow in 32 bits";
}

}  // namespace
