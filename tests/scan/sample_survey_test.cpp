// The sample survey is data a newcomer reduces first: every scan must read cleanly through the
// scan API and hold the cloud and the noise it promises.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "scan/raw_scan.h"
#include "scan/scan_list.h"
#include "scan/xheader.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SampleSurveyTest, ScansReadAndCalibrateAsPromised) {
  TempDir dir;
  std::string command = std::string(VEK_SAMPLE_SURVEY) + " " + dir.path() + "/survey >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(ReadList(dir.path() + "/survey/sample.list"), 0);
  ASSERT_EQ(nfiles, 6);

  float brightest = 0.0f;
  float brightest_x = 0.0f, brightest_y = 0.0f;
  double sum2 = 0.0, expected2 = 0.0;
  long count = 0;
  for (const std::string& path : infile) {
    SCOPED_TRACE(path);
    ScanContext ctx;
    ctx.fp = fopen(path.c_str(), "rb");
    ASSERT_NE(ctx.fp, nullptr);
    ASSERT_EQ(ReadHEADER(ctx), 0);
    ASSERT_EQ(ReadXHeader(path, ctx), 0);
    const VEKHeader_t& h = ctx.header;
    EXPECT_EQ(h.nhorns, 16);
    EXPECT_EQ(h.nchan, 256);
    EXPECT_GT(h.nblock, 1);
    // One spectral axis in three forms: the frequency step (GHz, as the rest frequency) spans
    // the bandwidth (MHz) and gives the velocity step. A CLASS file writes it as RFRES.
    EXPECT_NEAR(std::fabs(h.dfrdin) * 1000.0 * h.nchan, h.bw, 1e-6 * h.bw);
    EXPECT_NEAR(std::fabs(h.dveldin), 299792.458 * std::fabs(h.dfrdin) / h.f0,
                1e-6 * std::fabs(h.dveldin));
    const long n = dump_floats(h);
    std::vector<float> cal(n), r1(n), r2(n), r(n), m(n);
    ASSERT_EQ(GetCALSCAN(cal.data(), ctx), 0);
    ASSERT_EQ(GetREFERENCE(1, r1.data(), ctx), 0);
    ASSERT_EQ(GetREFERENCE(2, r2.data(), ctx), 0);
    for (int d = 0; d < h.nsample; ++d) {
      const bool map_dump = d > h.caltype && d < h.nsample - 1;
      EXPECT_EQ(has_sky_position(ctx.xoff[d]), map_dump) << d;
      if (!map_dump) continue;
      ASSERT_EQ(GetDUMP(d, m.data(), ctx), 0);
      WeightREF("equal", d, r1.data(), r2.data(), r.data(), ctx);
      for (int k = 0; k < h.nhorns; ++k) {
        // Calibrated line channels around the source velocity, and the line-free edge.
        int line = static_cast<int>(std::lround((h.vlsr - h.xvel1) / h.dveldin));
        float peak = 0.0f;
        for (int c = line - 3; c <= line + 3; ++c) {
          long i = Getindex(c, k, h.nchan);
          peak += cal[i] * (m[i] - r[i]) / r[i] / 7.0f;
        }
        if (peak > brightest) {
          brightest = peak;
          brightest_x = ctx.xpos[k][d];
          brightest_y = ctx.ypos[k][d];
        }
        for (int c = 1; c < 30; ++c) {
          long i = Getindex(c, k, h.nchan);
          long j = i - 1;
          // Differences of neighbouring channels take out the baseline: variance 2 sigma^2.
          float t1 = cal[i] * (m[i] - r[i]) / r[i];
          float t0 = cal[j] * (m[j] - r[j]) / r[j];
          sum2 += (t1 - t0) * (t1 - t0) / 2.0;
          expected2 += cal[i] * cal[i] / (h.bw / h.nchan * 1e6 * h.tdump);
          ++count;
        }
      }
    }
    fclose(ctx.fp);
  }
  // The cloud: a few kelvin at its brightest, found within a few arcminutes of the two
  // components placed at (1, -0.5) and (-2.5, 2).
  EXPECT_GT(brightest, 2.0f);
  EXPECT_LT(brightest, 8.0f);
  EXPECT_LT(std::hypot(brightest_x - 1.0f, brightest_y + 0.5f) *
                std::hypot(brightest_x + 2.5f, brightest_y - 2.0f),
            6.0f);
  // Radiometer noise: Tsys / sqrt(channel width x dump time), within 10 %.
  EXPECT_NEAR(std::sqrt(sum2 / count), std::sqrt(expected2 / count),
              0.1 * std::sqrt(expected2 / count));
}

}  // namespace
