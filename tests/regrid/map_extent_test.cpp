// Map extent of the scan list: requested map boxes, observed positions with the scan-rate
// exclusion, masks, source-name warnings and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "regrid/map_extent.h"
#include "tests/regrid/regrid_test_util.h"
#include "tests/support/recorders.h"

namespace {

struct Limits {
  float xmin, xmax, ymin, ymax;
};

Limits search(int* status) {
  Limits l{};
  *status = GetXYLimits(&l.xmin, &l.xmax, &l.ymin, &l.ymax);
  return l;
}

void expect_extent(const Limits& l, float xmin, float xmax, float ymin, float ymax) {
  EXPECT_EQ(l.xmin, xmin);
  EXPECT_EQ(l.xmax, xmax);
  EXPECT_EQ(l.ymin, ymin);
  EXPECT_EQ(l.ymax, ymax);
}

using MapExtentTest = RegridTest;

TEST_F(MapExtentTest, RequestedMapBoxRotatedByTheMapAngle) {
  // Box X 1 +- 5, Y -2 +- 3; rotated by a: X = x cos a + y sin a, Y = y cos a - x sin a.
  const struct {
    float rotang;
    Limits expected;
  } cases[] = {
      {0.0f, {-4.0f, 6.0f, -5.0f, 1.0f}},
      {90.0f, {-5.0f, 1.0f, -6.0f, 4.0f}},
      {180.0f, {-6.0f, 4.0f, -1.0f, 5.0f}},
      // 45 degrees: the corners (6, 1) and (-4, -5) give X = 7/sqrt2 and -9/sqrt2, and
      // (-4, 1), (6, -5) give Y = 5/sqrt2 and -11/sqrt2.
      {45.0f,
       {-9.0f / std::sqrt(2.0f), 7.0f / std::sqrt(2.0f), -11.0f / std::sqrt(2.0f),
        5.0f / std::sqrt(2.0f)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotang);
    SetUp();
    scangen::ScanSpec spec;
    spec.rotang = c.rotang;
    add_scan(spec, "box.dat");
    int status = 1;
    Limits l = search(&status);
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(l.xmin, c.expected.xmin, 2e-6);
    EXPECT_NEAR(l.xmax, c.expected.xmax, 2e-6);
    EXPECT_NEAR(l.ymin, c.expected.ymin, 2e-6);
    EXPECT_NEAR(l.ymax, c.expected.ymax, 2e-6);
  }
}

TEST_F(MapExtentTest, BoxesApartAreSpannedAndTheProgressIsShown) {
  scangen::ScanSpec a;
  a.rotang = 0.0f;
  add_scan(a, "a.dat");
  scangen::ScanSpec b = a;
  b.XOFFMAP = 30.0f;  // X 25 .. 35
  b.YOFFMAP = 20.0f;  // Y 17 .. 23
  add_scan(b, "b.dat");
  ProgressRecorder progress;
  int status = 1;
  Limits l = search(&status);
  ASSERT_EQ(status, 0);
  expect_extent(l, -4.0f, 35.0f, -5.0f, 23.0f);
  using Label = std::pair<int, std::string>;
  EXPECT_EQ(progress.labels,
            (std::vector<Label>{{0, "Finding XY Limits"}, {1, "a.dat"}, {1, "b.dat"}}));
  using Bar = std::pair<int, float>;
  EXPECT_EQ(progress.bars, (std::vector<Bar>{{0, 0.0f}, {0, 50.0f}}));
}

// Scans of another field than the last scan's (34' away, another epoch) do not stretch the
// extent, by their boxes or by their observed positions; half an arcsecond is the same field.
TEST_F(MapExtentTest, ScansOfAnotherFieldDoNotWidenTheExtent) {
  constexpr double kArcmin = kPi / (180.0 * 60.0);
  for (short margin : {0, 1}) {
    SCOPED_TRACE(margin);
    SetUp();
    include_margin = margin;
    scangen::ScanSpec a = single_horn_scan(6);  // box X 1 +- 5, Y -2 +- 3
    a.rotang = 0.0f;
    a.XOFFMAP = 1.0f;
    a.YOFFMAP = -2.0f;
    scangen::ScanSpec far = a;  // its box and positions 20' further along X and Y
    far.XOFFMAP += 20.0f;
    far.YOFFMAP += 20.0f;
    far.position = [](int d) {
      if (d == 1 || d == 5) return scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
      return scangen::DumpPosition{0.0f, 20.0f + d, 20.0f};
    };
    scangen::ScanSpec ra = far, dec = far, b1950 = far, near = a;
    ra.XCEN += 34.0 * kArcmin;
    dec.YCEN -= 34.0 * kArcmin;
    b1950.epoch = 1950.0f;
    near.XCEN += 0.5 / 60.0 * kArcmin;
    add_scan(ra, "ra.dat");
    add_scan(dec, "dec.dat");
    add_scan(b1950, "b1950.dat");
    add_scan(near, "near.dat");
    add_scan(a, "a.dat");
    int status = 1;
    Limits l = search(&status);
    ASSERT_EQ(status, 0);
    if (margin == 0) {
      expect_extent(l, -4.0f, 6.0f, -5.0f, 1.0f);
    } else {
      Limits alone{};
      infile = {"a.dat"};
      nfiles = 1;
      ASSERT_EQ(GetXYLimits(&alone.xmin, &alone.xmax, &alone.ymin, &alone.ymax), 0);
      expect_extent(l, alone.xmin, alone.xmax, alone.ymin, alone.ymax);
      EXPECT_LT(alone.xmax, 10.0f);
    }
  }
}

TEST_F(MapExtentTest, ObservedPositionsLeaveOutFastDumpsMaskedHornsAndNonMapDumps) {
  include_margin = 1;
  // Dumps: 0 calibration, 1 reference, 2..6 map, 7 reference. kmap 2: the scan coordinate is
  // Y. Rates: dump 2: 1, 3: (3 - -1) / 2 = 2, 4: (8 - 0) / 2 = 4 (left out), 5: (9 - 3) / 2 = 3
  // (exactly 3 stays), 6: 1.
  const float X[] = {30000, 25000, 20, 30, 100, 50, 60, 25000};
  const float Y[] = {30000, 25000, -1, 0, 3, 8, 9, 25000};
  scangen::ScanSpec spec = single_horn_scan(8);
  spec.nhorns = 2;
  spec.DXHORNS[1] = 10000;  // horn 2 lies 60 arcminutes off: X - 60
  spec.position = [&](int d) { return scangen::DumpPosition{0.0f, X[d], Y[d]}; };
  add_scan(spec, "ramps.dat");
  CmdLineMASK = 1;  // horn 2 off
  // Horn 1 masked in dump 6 by the extension file: its X of 60 does not count.
  ASSERT_TRUE(write_extension_masking("ramps.dat", spec.iscan, {{6, 0}}));

  LogRecorder log;
  int status = 1;
  Limits l = search(&status);
  ASSERT_EQ(status, 0);
  expect_extent(l, 20.0f, 50.0f, -1.0f, 8.0f);
  const LogMessage* line = log.find("Excluding");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text, "\n Excluding data from dump    4 at position ( 100.00,   3.00) ");
  EXPECT_EQ(line->fg, kRed);
  EXPECT_EQ(log.text().find("Excluding", log.text().find("Excluding") + 1), std::string::npos)
      << "only dump 4 moves faster than 3 arcminutes per dump";
  EXPECT_EQ(main_scan_context.xoff[4], 25000.0f) << "dump 4 now counts as without position";
}

TEST_F(MapExtentTest, ScansWithFewerThanTwoMapDumps) {
  include_margin = 1;
  // One map dump: no rate to measure, so it is kept (its neighbours are reference marks).
  scangen::ScanSpec one = single_horn_scan(4);
  one.position = [](int d) {
    return d == 2 ? scangen::DumpPosition{0.0f, 7.0f, -3.0f}
                  : scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
  };
  add_scan(one, "one.dat");
  // No map dump at all: nothing to widen, nothing read beyond the scan.
  scangen::ScanSpec none = single_horn_scan(3);
  add_scan(none, "none.dat");
  LogRecorder log;
  int status = 1;
  Limits l = search(&status);
  ASSERT_EQ(status, 0);
  expect_extent(l, 7.0f, 7.0f, -3.0f, -3.0f);
  EXPECT_FALSE(log.contains("Excluding"));
}

TEST_F(MapExtentTest, SourceNameWarningForEveryDifferingScan) {
  scangen::ScanSpec a;
  add_scan(a, "s1.dat");
  scangen::ScanSpec b;
  b.name = "OTHER";
  add_scan(b, "s2.dat");
  add_scan(a, "s3.dat");
  LogRecorder log;
  int status = 1;
  search(&status);
  EXPECT_EQ(status, 0);
  int warnings = 0;
  for (size_t i = 0; i < log.messages().size(); ++i) {
    if (log.messages()[i].text != "WARNING: source names are not consistent in ") continue;
    ++warnings;
    ASSERT_LT(i + 1, log.messages().size());
    EXPECT_EQ(log.messages()[i + 1].text, "file s2.dat \n");
    EXPECT_EQ(log.messages()[i].fg, kBlack);
  }
  EXPECT_EQ(warnings, 1);
}

TEST_F(MapExtentTest, VerboseModeNumbersTheScans) {
  log_mode = 1;
  add_scan(scangen::ScanSpec{}, "v1.dat");
  add_scan(scangen::ScanSpec{}, "v2.dat");
  LogRecorder log;
  int status = 1;
  search(&status);
  EXPECT_TRUE(log.contains("\n1) v1.dat\n"));
  EXPECT_TRUE(log.contains("\n2) v2.dat\n"));
}

TEST_F(MapExtentTest, Refusals) {
  struct Case {
    const char* name;
    bool with_missing_file;
    bool empty_list;
    bool no_admitted_point;
    const char* log_part;
  };
  const Case cases[] = {
      {"missing file", true, false, false, "Cannot open VEK File: gone.dat : No such file"},
      {"empty list", false, true, false, "No scans in the list"},
      {"no admitted point", false, false, true, "No map position in the scans of the list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.with_missing_file) {
      add_scan(scangen::ScanSpec{}, "here.dat");
      list("gone.dat");
    }
    if (c.no_admitted_point) {
      include_margin = 1;
      add_scan(scangen::ScanSpec{}, "masked.dat");
      CmdLineMASK = 0;
    }
    LogRecorder log;
    int status = 0;
    Limits l = search(&status);
    EXPECT_EQ(status, -1);
    expect_extent(l, 1.0e30f, -1.0e30f, 1.0e30f, -1.0e30f);
    const LogMessage* m = log.find(c.log_part);
    ASSERT_NE(m, nullptr) << log.text();
    EXPECT_EQ(m->fg, kRed);
  }
}

TEST_F(MapExtentTest, UnreadableScanIsLeftOutAndTheLastGoodHeaderStays) {
  scangen::ScanSpec good;
  good.nchan = 24;
  add_scan(good, "good.dat");
  scangen::ScanSpec bad;
  bad.floatopt = "IEEE";  // refused after the whole header was read
  bad.nchan = 999;
  bad.XSIZE = 5000.0f;  // would widen the extent enormously if it were used
  add_scan(bad, "bad.dat");
  LogRecorder log;
  int status = 1;
  Limits l = search(&status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(log.contains("Scan bad.dat is left out"));
  EXPECT_LT(l.xmax, 100.0f);
  EXPECT_EQ(H.nchan, 24) << "the run sizes its buffers from a header that was read";
}

// Epochs are one when float storage alone sets them apart (1950 and the next float, 1.2e-4
// further), and another epoch reads differently from the map's in the refusal, as a centre
// an arcsecond away does.
TEST(OtherFieldTest, EpochsApartByFloatStorageAreOneAndWhatDiffersIsShown) {
  const double kArcsec = kPi / (180.0 * 3600.0);
  const MapCentre map{1.2, 0.3, 1950.0f};
  const struct {
    const char* what;
    MapCentre scan;
    const char* says;  // "" for the same field
  } cases[] = {
      {"the next float", {1.2, 0.3, std::nextafter(1950.0f, 2000.0f)}, ""},
      {"ten floats on", {1.2, 0.3, 1950.0f + 10 * 1.220703125e-4f}, ""},
      {"a hundredth of a year",
       {1.2, 0.3, 1950.01f},
       "it is centred at 68.75494 17.18873 deg (epoch 1950.01), the map at 68.75494 17.18873 deg "
       "(epoch 1950)"},
      {"another epoch",
       {1.2, 0.3, 2000.0f},
       "it is centred at 68.75494 17.18873 deg (epoch 2000), the map at 68.75494 17.18873 deg "
       "(epoch 1950)"},
      {"1.5 arcseconds north",
       {1.2, 0.3 + 1.5 * kArcsec, 1950.0f},
       "it is centred at 68.75494 17.18915 deg (epoch 1950), the map at 68.75494 17.18873 deg "
       "(epoch 1950)"},
      {"half an arcsecond east", {1.2 + 0.5 * kArcsec / std::cos(0.3), 0.3, 1950.0f}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(other_field(c.scan, map), c.says);
  }
}

// With the observed positions, a map dump whose position is no place on the sky (an offset
// that is infinite or beyond half a circle) widens nothing, and its neighbours keep their scan
// rate: the extent is that of the scan with the dump masked, and no dump is excluded.
TEST_F(MapExtentTest, DumpWithoutPlaceOnTheSkyWidensNothingAndSparesItsNeighbours) {
  include_margin = 1;
  const std::function<void(scangen::DumpPosition&)> damages[] = {
      [](scangen::DumpPosition& p) { p.yoff = INFINITY; },
      [](scangen::DumpPosition& p) { p.xoff = -3.0e38f; },
      [](scangen::DumpPosition& p) { p.yoff = 1.0e20f; },
      [](scangen::DumpPosition& p) { p.xoff = NAN; },
  };
  scangen::ScanSpec spec = single_horn_scan(12);
  spec.kmap = 0;  // the scan coordinate is X
  spec.position = [](int d) {
    if (d == 1 || d == 11) return scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
    return scangen::DumpPosition{0.0f, 0.5f * d, 0.25f * d};
  };
  add_scan(spec, "clean.dat");
  ASSERT_TRUE(write_extension_masking("clean.dat", spec.iscan, {{6, 0}}));
  int status = 1;
  const Limits masked = search(&status);
  ASSERT_EQ(status, 0);
  remove("clean.dat.X");
  for (const auto& damage : damages) {
    SetUp();
    include_margin = 1;
    scangen::ScanSpec damaged = spec;
    damaged.position = [&spec, &damage](int d) {
      scangen::DumpPosition p = spec.position(d);
      if (d == 6) damage(p);
      return p;
    };
    add_scan(damaged, "damaged.dat");
    LogRecorder log;
    const Limits l = search(&status);
    ASSERT_EQ(status, 0) << log.text();
    expect_extent(l, masked.xmin, masked.xmax, masked.ymin, masked.ymax);
    EXPECT_FALSE(log.contains("Excluding")) << log.text();
  }
}

}  // namespace
