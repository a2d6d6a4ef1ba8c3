#include <gtest/gtest.h>

#include <cstring>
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

// A dump the file ends inside is blanked where it was not read, never left with stale values.
TEST(GetDumpTest, ShortFileBlanksTheUnreadChannels) {
  ScanSpec spec;                                    // 4 horns x 16 channels, 12 dumps in one block
  spec.truncate_at = 16384 + 4 * 64 * 11 + 4 * 20;  // 20 floats of the last dump
  ScanContext ctx;
  OpenScan scan(spec, ctx);
  ASSERT_EQ(ReadHEADER(ctx), 0);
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
  const float R1[4] = {10.0f, -4.0f, 3.0f, 1.0f};
  const float R2[4] = {20.0f, 8.0f, 0.5f, 2.0f};
  float R[4];
  for (const char* mode : {"equal", "eq"}) {
    for (int d : {3, 7, 10}) {
      WeightREF(mode, d, R1, R2, R, ctx_);
      EXPECT_EQ(R[0], 15.0f);
      EXPECT_EQ(R[1], 2.0f);
      EXPECT_EQ(R[2], 1.75f);
      EXPECT_EQ(R[3], 1.5f);
    }
  }
}

TEST_F(WeightRefTest, BiasedModeWeighsByDistance) {
  const float R1[4] = {9.0f, 18.0f, 0.0f, 90.0f};
  const float R2[4] = {0.0f, 0.0f, 9.0f, 9.0f};
  float R[4];
  WeightREF("biased", 3, R1, R2, R, ctx_);  // t = 0: the first reference unchanged
  EXPECT_EQ(R[0], 9.0f);
  EXPECT_EQ(R[1], 18.0f);
  EXPECT_EQ(R[2], 0.0f);
  WeightREF(std::string("biased"), 10, R1, R2, R, ctx_);  // t = 7/9
  float wt1 = static_cast<float>(1.0 - 7.0 / 9.0);        // 2/9 in single precision
  float wt2 = static_cast<float>(1.0 - static_cast<double>(wt1));
  EXPECT_EQ(R[0], wt1 * 9.0f);
  EXPECT_EQ(R[2], wt2 * 9.0f);
  EXPECT_NEAR(R[0], 2.0f, 1e-6);
  EXPECT_NEAR(R[2], 7.0f, 1e-6);
  EXPECT_NEAR(R[3], 20.0f + 7.0f, 1e-5);
}

TEST_F(WeightRefTest, BlanksWhereEitherReferenceIsInvalid) {
  const float R1[4] = {1.0e30f, 5.0f, -1.0e35f, 2.0f};
  const float R2[4] = {5.0f, 1.0e35f, 3.0f, 9.9e29f};
  float R[4];
  for (const char* mode : {"equal", "biased"}) {
    WeightREF(mode, 5, R1, R2, R, ctx_);
    EXPECT_EQ(R[0], 1.0e35f);
    EXPECT_EQ(R[1], 1.0e35f);
    EXPECT_LT(R[2], -1.0e34f) << "the test is on the value, not its magnitude";
    EXPECT_LT(R[3], 1.0e30f);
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

TEST(GetindexTest, RowByRow) {
  EXPECT_EQ(Getindex(5, 2, 1024), 2053);
  EXPECT_EQ(Getindex(0, 70000, 70000), 4900000000L) << "no overflow in 32 bits";
}

}  // namespace
