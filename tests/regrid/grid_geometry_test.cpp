// Output grid geometry: the axis description over an extent, its log, the size limit and the
// extents from which no grid can be laid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "regrid/grid_geometry.h"
#include "regrid/map_extent.h"
#include "tests/regrid/regrid_test_util.h"
#include "tests/support/recorders.h"

namespace {

class GridGeometryTest : public RegridTest {
 protected:
  void SetUp() override {
    RegridTest::SetUp();
    H.nchan = 256;
    H.xvel1 = -40.5;
    H.dveldin = 0.35;
    strcpy(H.vlabel, "VELO-LSR");
    strcpy(H.xlabel, "RA---SFL");
    memcpy(H.ylabel, "DEC--SFL-SIXTEEN", 16);  // fills the field without a terminator
  }
};

TEST_F(GridGeometryTest, AxisDescriptionAndItsLog) {
  THETA_N = 30.0f;
  LogRecorder log;
  ASSERT_EQ(SetFITSHEADERS(-4.0f, 6.0f, -5.0f, 1.0f), 0);
  EXPECT_EQ(naxes[0], 256);
  EXPECT_EQ(naxes[1], 21);  // X from 6 down to -4 in half-arcminute cells
  EXPECT_EQ(naxes[2], 13);  // Y from -5 up to 1
  EXPECT_EQ(crval1, -40.5f);
  EXPECT_EQ(cdelt1, 0.35f);
  EXPECT_EQ(crval2, 0.1f);
  EXPECT_EQ(crval3, static_cast<float>(-5.0 / 60.0));
  EXPECT_EQ(cdelt2, static_cast<float>(-30.0 / 3600.0));
  EXPECT_EQ(cdelt3, static_cast<float>(30.0 / 3600.0));
  EXPECT_EQ(crpix1, 1.0f);
  EXPECT_EQ(crpix2, 1.0f);
  EXPECT_EQ(crpix3, 1.0f);
  EXPECT_EQ(ctype1, "VELO-LSR");
  EXPECT_EQ(ctype2, "RA---SFL");
  EXPECT_EQ(ctype3, "DEC--SFL-SIXTEEN");
  EXPECT_EQ(log.text(),
            "\n Output Cube dimensions: 256 x  21 x  13"
            "\n crval1 = -40.500\n cdelt1 =  0.350\n crpix1 =  1.000\n ctype1 = VELO-LSR"
            "\n crval2 =   0.100\n cdelt2 = -0.0083\n crpix2 =  1.000\n ctype2 = RA---SFL"
            "\n crval3 =  -0.083\n cdelt3 = 0.0083\n crpix3 =  1.000\n ctype3 = DEC--SFL-SIXTEEN");
  for (const LogMessage& m : log.messages()) {
    EXPECT_EQ(m.fg, kBlack);
    EXPECT_EQ(m.bg, kWhite);
    EXPECT_EQ(m.font, kMedium);
  }
}

TEST_F(GridGeometryTest, ReferenceOffsetsCutTowardZeroToWholeCells) {
  THETA_N = 30.0f;  // cells of 0.5 arcminute
  const struct {
    float xmax, ymin;
    float x0, y0;  // 60 crval2, 60 crval3: arcminutes
  } cases[] = {
      {6.2f, -6.2f, 6.0f, -6.0f},
      {-6.2f, 6.2f, -6.0f, 6.0f},
      {0.0f, 0.0f, 0.0f, 0.0f},
      {0.49f, -0.49f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xmax << " " << c.ymin);
    ASSERT_EQ(SetFITSHEADERS(c.xmax - 3.0f, c.xmax, c.ymin, c.ymin + 3.0f), 0);
    EXPECT_NEAR(60.0 * crval2, c.x0, 1e-5);
    EXPECT_NEAR(60.0 * crval3, c.y0, 1e-5);
    if (c.x0 == 0.0f) {
      EXPECT_EQ(crval2, 0.0f) << "exactly 0";
    }
    if (c.y0 == 0.0f) {
      EXPECT_EQ(crval3, 0.0f) << "exactly 0";
    }
    // The pixel counts reach the far edge of the extent: (x0 - xmin) / w + 1 cells.
    EXPECT_EQ(naxes[1], static_cast<long>(std::trunc((c.x0 - (c.xmax - 3.0f)) / 0.5 + 1)));
    EXPECT_EQ(naxes[2], static_cast<long>(std::trunc((c.ymin + 3.0f - c.y0) / 0.5 + 1)));
  }
}

TEST_F(GridGeometryTest, SizeLimit) {
  THETA_N = 60.0f;  // one-arcminute cells: xmin -349 and ymax 349 from 0 give 350 pixels
  DialogRecorder dialogs;
  {
    LogRecorder log;
    EXPECT_EQ(SetFITSHEADERS(-349.0f, 0.0f, 0.0f, 349.0f), 0);
    EXPECT_EQ(naxes[1], 350);
    EXPECT_EQ(naxes[2], 350);
    EXPECT_TRUE(DialogRecorder::shown().empty());
  }
  LogRecorder log;
  EXPECT_EQ(SetFITSHEADERS(-350.0f, 0.0f, 0.0f, 349.0f), -1);
  EXPECT_EQ(log.text(),
            "\n Output image exceeds dimension limits "
            "\n Calculated dimensions: 351 x 350=122850i pixels"
            "\n        MAX pixels: 122500 ");
  ASSERT_EQ(DialogRecorder::shown().size(), 1u);
  EXPECT_EQ(DialogRecorder::shown()[0].first, "Error!");
  EXPECT_EQ(DialogRecorder::shown()[0].second, "\n Output image exceeds dimension limits ");
}

TEST_F(GridGeometryTest, ExtentsAndCellsFromWhichNoGridIsLaid) {
  const struct {
    const char* name;
    float theta;
    float xmin, xmax, ymin, ymax;
  } cases[] = {
      {"unwidened", 30.0f, 1.0e30f, -1.0e30f, 1.0e30f, -1.0e30f},
      {"not a number", 30.0f, NAN, 1.0f, 0.0f, 1.0f},
      {"infinite", 30.0f, -INFINITY, 1.0f, 0.0f, 1.0f},
      {"no cell size", 0.0f, 0.0f, 1.0f, 0.0f, 1.0f},
      {"huge extent, tiny cells", 1.0e-30f, -1.0e29f, 1.0e29f, -1.0e29f, 1.0e29f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    THETA_N = c.theta;
    LogRecorder log;
    EXPECT_EQ(SetFITSHEADERS(c.xmin, c.xmax, c.ymin, c.ymax), -1);
    EXPECT_FALSE(log.contains("Output Cube dimensions"));
  }
}

// A strip map of no width off a cell boundary: cut toward zero, the reference pixel moves inward
// past the strip on one side of 0 (X at 6.2 from 6.0 counts trunc(-0.2 / 0.5 + 1) = 0 pixels,
// likewise Y at -2.2 from -2.0) and outward on the other. Either way the strip gets one cell.
TEST_F(GridGeometryTest, StripOfNoWidthGetsOneCellOnEitherSideOfZero) {
  THETA_N = 30.0f;
  const struct {
    float at;   // the strip's offset, arcminutes
    float ref;  // 60 crval2 or 60 crval3
  } cases[] = {{6.2f, 6.0f}, {-6.2f, -6.0f}, {0.3f, 0.0f}, {-0.3f, 0.0f}, {6.0f, 6.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    ASSERT_EQ(SetFITSHEADERS(c.at, c.at, -5.0f, 5.0f), 0);
    EXPECT_EQ(naxes[1], 1);
    EXPECT_NEAR(60.0 * crval2, c.ref, 1e-5);
    EXPECT_EQ(naxes[2], 21);
    ASSERT_EQ(SetFITSHEADERS(-5.0f, 5.0f, c.at, c.at), 0);
    EXPECT_EQ(naxes[2], 1);
    EXPECT_NEAR(60.0 * crval3, c.ref, 1e-5);
    EXPECT_EQ(naxes[1], 21);
  }
}

// A grid too large for the limit is refused with the scan that made it so: the one scan
// without which it would fit, or the one whose own part is too large. Two boxes far apart,
// either of which could be the one too many, name none. Pixel counts by hand: cells of half an
// arcminute, X -200 to 200 and Y -50 to 50 make 801 x 201; X -1000 to 1000 makes 4000 (its
// edge, 1000 arcminutes, is 999.99994 in single precision).
TEST_F(GridGeometryTest, GridTooLargeNamesTheScanThatMadeItSo) {
  THETA_N = 30.0f;
  DialogRecorder dialogs;
  auto box = [](float xoffmap, float xsize) {
    scangen::ScanSpec spec = single_horn_scan(6);
    spec.rotang = 0.0f;
    spec.XOFFMAP = xoffmap;
    spec.XSIZE = xsize;
    spec.YOFFMAP = 0.0f;
    spec.YSIZE = 100.0f;
    return spec;
  };
  const struct {
    const char* what;
    std::vector<scangen::ScanSpec> scans;  // a.dat, b.dat, ...
    const char* says;                      // "" for no scan named
  } cases[] = {
      {"one box far wider",
       {box(0.0f, 10.0f), box(0.0f, 400.0f), box(0.0f, 12.0f)},
       "\n Scan b.dat stretches the map to X -200 to 200, Y -50 to 50 arcmin: without it the grid "
       "holds 5025 pixels\n"},
      {"a box too large alone",
       {box(0.0f, 2000.0f)},
       "\n Scan a.dat alone covers X -1000 to 1000, Y -50 to 50 arcmin: a grid of 804000 "
       "pixels\n"},
      {"two small boxes far apart", {box(-600.0f, 10.0f), box(600.0f, 10.0f)}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    THETA_N = 30.0f;
    for (size_t i = 0; i < c.scans.size(); ++i) {
      add_scan(c.scans[i], std::string(1, static_cast<char>('a' + i)) + ".dat");
    }
    float xmin, xmax, ymin, ymax;
    ASSERT_EQ(GetXYLimits(&xmin, &xmax, &ymin, &ymax), 0);
    LogRecorder log;
    EXPECT_EQ(SetFITSHEADERS(xmin, xmax, ymin, ymax), -1);
    EXPECT_TRUE(log.contains("Output image exceeds dimension limits"));
    if (*c.says != '\0') {
      const LogMessage* line = log.find(" Scan ");
      ASSERT_NE(line, nullptr) << log.text();
      EXPECT_EQ(line->text, c.says);
      EXPECT_EQ(line->fg, kRed);
    } else {
      EXPECT_FALSE(log.contains(" Scan ")) << log.text();
    }
    // An extent that is not the one the search delivered names no scan.
    log.clear();
    EXPECT_EQ(SetFITSHEADERS(xmin - 1.0f, xmax, ymin, ymax), -1);
    EXPECT_FALSE(log.contains(" Scan ")) << log.text();
  }
}

}  // namespace
