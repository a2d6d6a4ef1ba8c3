// The regridding run: invariants (a constant sky, a point source), an independent numpy
// regrid, the calibration coefficient file, the validity rule, the threshold, masks, the stop
// flag, and the scans, settings and values that the run refuses or survives.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "messages/text.h"
#include "regrid/grid_geometry.h"
#include "regrid/map_extent.h"
#include "regrid/memory_room.h"
#include "regrid/run_memory.h"
#include "regrid/regrid_data.h"
#include "writers/regrid_writer.h"
#include "tests/regrid/regrid_test_util.h"
#include "tests/support/python_oracle.h"
#include "tests/support/recorders.h"

namespace {

// Sky brightness at offset (x, y) arcminutes in channel c.
using Sky = std::function<float(float x, float y, int c)>;

constexpr short kNchan = 8;
constexpr int kMapDumps = 21;  // X from -2 to 2 in steps of 0.2 arcminutes
constexpr float kCal = 2.0f;   // calibration dump value: Z = 2 (M - 1) / 1

// Offsets of the four horns from horn 1: a square of 0.6 arcminutes (100 x 1e-4 degree).
constexpr short kHornDX[4] = {0, 100, 0, 100};
constexpr short kHornDY[4] = {0, 0, 100, 100};

float horn_dx(int h) { return kHornDX[h] * 60.0f / 10000.0f; }
float horn_dy(int h) { return kHornDY[h] * 60.0f / 10000.0f; }
float dump_x(int d) { return -2.0f + 0.2f * static_cast<float>(d - 2); }

// A map scan along X at row y (sky_raster_scan): map dumps 2..22 from X = -2 in steps of 0.2.
scangen::ScanSpec sky_scan(short iscan, float y, const Sky& sky, short nsample = kMapDumps + 3) {
  return sky_raster_scan(iscan, y, sky, kNchan, nsample, dump_x);
}

// The scan with its sample function changed where change(d, h, c, sample) says so.
scangen::ScanSpec altered(scangen::ScanSpec spec,
                          std::function<float(int d, int h, int c, float sample)> change) {
  auto sample = spec.sample;
  spec.sample = [sample, change](int d, int h, int c) { return change(d, h, c, sample(d, h, c)); };
  return spec;
}

bool is_reference(const scangen::ScanSpec& spec, int d) {
  return d == spec.caltype || d == spec.nsample - 1;
}

// The settings of a run that the numpy regrid checks.
struct OracleCase {
  const char* name;
  int kopt;
  const char* wtmode;
  short flat, noise, by_rms, by_tsys;
  bool calfile;  // coefficients.txt: 2.0, 4.0, 0.5 for horns 1 to 3
  long hornmask;
  short base, order;
  std::vector<std::pair<int, int>> windows;  // channels
  float threshold;
  short margin = 0;  // include_margin
  short xfiles = 0;  // the scans' extension files give their masks, orders and windows
};

class RegridRunTest : public RegridTest {
 protected:
  void SetUp() override {
    RegridTest::SetUp();
    THETA_N = 20.0f;
    kopt = 4;
    noise_weight = rmsweight = tsysweight = 0;
    flatfield = base = 0;
  }

  // Rows of scans from Y = -1.2 up by spacing, arcminutes (the horns reach 0.6 further).
  void add_survey(const Sky& sky, int rows = 5, float spacing = 0.4f) {
    for (int row = 0; row < rows; ++row) {
      add_scan(sky_scan(static_cast<short>(100 + row), -1.2f + spacing * row, sky),
               "row" + std::to_string(row) + ".dat");
    }
  }

  // Map extent, grid and run, as the regrid driver does them.
  int run(RegridWriter& writer) {
    float xmin, xmax, ymin, ymax;
    if (GetXYLimits(&xmin, &xmax, &ymin, &ymax) != 0) return 99;
    if (SetFITSHEADERS(xmin, xmax, ymin, ymax) != 0) return 98;
    return ReGridData("out.cube", writer);
  }

  // Offsets of pixel (ix, iy) from the map centre, arcminutes.
  static float pixel_x(long ix) { return 60.0f * crval2 - ix * THETA_N / 60.0f; }
  static float pixel_y(long iy) { return 60.0f * crval3 + iy * THETA_N / 60.0f; }

  // Calls f(ix, iy) for every valid pixel.
  template <class F>
  static void for_valid(const MemoryCubeWriter& w, F f) {
    for (long iy = 0; iy < w.ny(); ++iy) {
      for (long ix = 0; ix < w.nx(); ++ix) {
        if (w.valid(ix, iy)) f(ix, iy);
      }
    }
  }

  // Runs the case on the scan list and has the numpy regrid check the engine's output. The
  // pixels and channels whose weights cancel, by the numpy regrid (its dropped by the share of
  // the weights' magnitudes); -1 when it does not agree.
  int numpy_agrees(const OracleCase& c);

  static int valid_pixels(const MemoryCubeWriter& w) {
    int n = 0;
    for (long iy = 0; iy < w.ny(); ++iy)
      for (long ix = 0; ix < w.nx(); ++ix) n += w.valid(ix, iy);
    return n;
  }
};

float constant_sky(float, float, int c) { return 3.5f + 0.25f * c; }

TEST_F(RegridRunTest, ConstantSkyStaysConstantForEveryKernelAndWeighting) {
  add_survey(constant_sky);
  const struct {
    const char* name;
    short noise, by_rms, by_tsys;
  } weightings[] = {{"none", 0, 0, 0}, {"rms", 1, 1, 0}, {"tsys", 1, 0, 1}};
  for (int code = 1; code <= 4; ++code) {
    for (const auto& wt : weightings) {
      SCOPED_TRACE(testing::Message() << "kernel " << code << " weighting " << wt.name);
      kopt = code;
      noise_weight = wt.noise;
      rmsweight = wt.by_rms;
      tsysweight = wt.by_tsys;
      MemoryCubeWriter cube;
      ASSERT_EQ(run(cube), 0);
      ASSERT_GT(valid_pixels(cube), 80);
      for (long iy = 0; iy < cube.ny(); ++iy) {
        for (long ix = 0; ix < cube.nx(); ++ix) {
          for (int c = 0; c < kNchan; ++c) {
            const float v = cube.value(c, ix, iy);
            if (cube.valid(ix, iy)) {
              ASSERT_NEAR(v, constant_sky(0, 0, c), 2e-5 * constant_sky(0, 0, c))
                  << ix << "," << iy;
            } else {
              ASSERT_EQ(v, 0.0f) << "the blank of the FITS cube";
            }
          }
          if (cube.valid(ix, iy) && code == 4) {
            // A mean of horns of 150..159 K with positive weights (the gaussian has no
            // negative lobes) lies between them.
            EXPECT_GE(cube.tsys(ix, iy), 149.99f);
            EXPECT_LE(cube.tsys(ix, iy), 159.01f);
          }
        }
      }
    }
  }
}

TEST_F(RegridRunTest, PointSourceLandsAtItsOffset) {
  THETA_N = 15.0f;  // quarter-arcminute pixels: (1.0, -0.5) is a pixel centre
  const float sx = 1.0f;
  const float sy = -0.5f;
  add_survey(
      [&](float x, float y, int) {
        const float r2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
        return 10.0f * std::exp(-4.0f * std::log(2.0f) * r2 / 0.49f);  // FWHM 0.7 arcminute
      },
      9, 0.2f);
  for (int code = 1; code <= 4; ++code) {
    SCOPED_TRACE(code);
    kopt = code;
    MemoryCubeWriter cube;
    ASSERT_EQ(run(cube), 0);
    long best_x = -1, best_y = -1;
    float best = -1.0f;
    double sum = 0, mx = 0, my = 0;
    for (long iy = 0; iy < cube.ny(); ++iy) {
      for (long ix = 0; ix < cube.nx(); ++ix) {
        if (!cube.valid(ix, iy)) continue;
        const float v = cube.value(0, ix, iy);
        if (v > best) {
          best = v;
          best_x = ix;
          best_y = iy;
        }
        if (v > 2.0f) {  // the core of the source
          sum += v;
          mx += v * pixel_x(ix);
          my += v * pixel_y(iy);
        }
      }
    }
    EXPECT_NEAR(pixel_x(best_x), sx, 1e-4);
    EXPECT_NEAR(pixel_y(best_y), sy, 1e-4);
    EXPECT_NEAR(mx / sum, sx, 0.05);
    EXPECT_NEAR(my / sum, sy, 0.05);
  }
}

// Writes the engine's output for the numpy oracle.
bool write_engine_output(const MemoryCubeWriter& w, const std::string& path) {
  FILE* fp = fopen(path.c_str(), "wb");
  if (fp == nullptr) return false;
  const int64_t dims[3] = {w.nchan(), w.nx(), w.ny()};
  bool ok = fwrite(dims, sizeof dims, 1, fp) == 1 &&
            fwrite(w.cube().data(), sizeof(float), w.cube().size(), fp) == w.cube().size();
  std::vector<uint8_t> valid;
  std::vector<float> tsys, itime;
  for (long iy = 0; iy < w.ny(); ++iy) {
    for (long ix = 0; ix < w.nx(); ++ix) {
      valid.push_back(w.valid(ix, iy));
      tsys.push_back(w.tsys(ix, iy));
      itime.push_back(w.int_time(ix, iy));
    }
  }
  ok = ok && fwrite(valid.data(), 1, valid.size(), fp) == valid.size() &&
       fwrite(tsys.data(), sizeof(float), tsys.size(), fp) == tsys.size() &&
       fwrite(itime.data(), sizeof(float), itime.size(), fp) == itime.size();
  return fclose(fp) == 0 && ok;
}

// An irregular sky, one blanked sample, and distinct data per horn.
float irregular_sky(float x, float y, int c) {
  return 2.0f + std::sin(3.0f * x) + std::cos(2.0f * y) * (1.0f + 0.1f * c) + 0.05f * c * c;
}

// Row row of a survey of the irregular sky whose rows end ever earlier (row r holds X up to
// 2 - 0.8 r arcminutes), so that its edge is a staircase: pixels beyond a row's end are reached
// by the rows below through the kernel's negative ring. faulty: horn 2 of the middle row dead
// and only horn 1 holding the upper half band.
scangen::ScanSpec staircase_row(int row, bool faulty) {
  scangen::ScanSpec spec =
      sky_scan(static_cast<short>(100 + row), -1.2f + 0.4f * row, irregular_sky);
  auto position = spec.position;
  spec.position = [position, row](int d) {
    scangen::DumpPosition p = position(d);
    if (d >= 2 && d <= kMapDumps + 1 && dump_x(d) > 2.0f - 0.8f * row) p.xoff = p.yoff = 25000.0f;
    return p;
  };
  if (!faulty) return spec;
  return altered(spec, [spec, row](int d, int h, int c, float v) {
    if (row == 2 && h == 1 && is_reference(spec, d)) return 0.0f;
    const bool map_dump = d > spec.caltype && !is_reference(spec, d);
    return map_dump && h != 0 && c >= kNchan / 2 ? 1.0e35f : v;
  });
}

// The range of the irregular sky over the positions the staircase survey samples.
std::pair<float, float> staircase_sky_range() {
  float lo = 1e30f, hi = -1e30f;
  for (int row = 0; row < 5; ++row) {
    for (int d = 2; d <= kMapDumps + 1; ++d) {
      if (dump_x(d) > 2.0f - 0.8f * row) continue;
      for (int h = 0; h < 4; ++h) {
        for (int c = 0; c < kNchan; ++c) {
          const float v = irregular_sky(dump_x(d) - horn_dx(h), -1.2f + 0.4f * row + horn_dy(h), c);
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
    }
  }
  return {lo, hi};
}

// A survey of every imperfection the run meets: a dead horn (references 0), a blank raw sample,
// a reference of 0 in one channel, a channel whose calibration overflows (-infinity), scans with
// half their band blank below and above 320 MHz, and a velocity axis written 1e-6 km/s apart.
TEST_F(RegridRunTest, AgreesWithAnIndependentNumpyRegrid) {
  for (int row = 0; row < 5; ++row) {
    scangen::ScanSpec spec =
        sky_scan(static_cast<short>(100 + row), -1.2f + 0.4f * row, irregular_sky);
    if (row == 1) spec.xvel1 = -40.500001;
    if (row == 2) {
      spec = altered(spec, [spec](int d, int h, int, float v) {
        return h == 1 && is_reference(spec, d) ? 0.0f : v;
      });
    }
    add_scan(spec, "row" + std::to_string(row) + ".dat");
  }
  for (float bw : {64.0f, 500.0f}) {
    const int first = bw < 320.0f ? 0 : 2;  // the horns that see only the lower half band
    scangen::ScanSpec half = altered(
        sky_scan(bw < 320.0f ? 110 : 111, bw < 320.0f ? -0.6f : 0.2f, irregular_sky),
        [first](int d, int h, int c, float v) {
          return d >= 2 && d <= kMapDumps + 1 && (h == first || h == first + 1) && c >= kNchan / 2
                     ? 1.0e35f
                     : v;
        });
    half.bw = bw;
    add_scan(half, bw < 320.0f ? "half64.dat" : "half500.dat");
  }
  scangen::ScanSpec odd = sky_scan(105, 0.8f, irregular_sky);
  odd = altered(odd, [odd](int d, int h, int c, float v) {
    if (d == 7 && h == 2 && c == 3) return 1.0e35f;
    if (d == 23 && h == 1 && c == 5) return 0.0f;
    if (h == 2 && c == 6 && d >= odd.caltype) return is_reference(odd, d) ? 1.0e-39f : -1.0f;
    return v * (1.0f + 0.01f * h);
  });
  add_scan(odd, "odd.dat");
  ASSERT_TRUE(write_file("coefficients.txt", "7 2.0\n9 4.0\n1 0.5\n"));

  const OracleCase cases[] = {
      {"jinc, biased, flat field, coefficients, rms",
       1,
       "biased",
       1,
       1,
       1,
       0,
       true,
       0xB,
       0,
       0,
       {},
       1.0e35f},
      {"sinc*gaussian, tsys", 2, "equal", 0, 1, 0, 1, false, -1, 0, 0, {}, 1.0e35f},
      {"sinc", 3, "equal", 0, 0, 0, 0, false, -1, 0, 0, {}, 1.0e35f},
      {"gaussian, coefficients", 4, "biased", 0, 0, 0, 0, true, 0x7, 0, 0, {}, 1.0e35f},
      {"jinc, baseline order 1 outside a window, rms, threshold",
       1,
       "biased",
       0,
       1,
       1,
       0,
       false,
       -1,
       1,
       1,
       {{5, 6}},
       0.1f},
      {"gaussian, baseline order 2 outside two windows, tsys, flat field, coefficients",
       4,
       "equal",
       1,
       1,
       0,
       1,
       true,
       -1,
       1,
       2,
       {{1, 2}, {5, 5}},
       1.0e35f},
  };
  int cancelling = 0;  // with the kernels that have negative lobes
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = numpy_agrees(c);
    EXPECT_GE(n, 0);
    if (c.kopt != 4) cancelling += n;
  }
  EXPECT_GT(cancelling, 0) << "pixels or channels whose weights cancel are among those checked";
}

// The staircase of the irregular sky with the margin included, whose edge pixels beyond the
// rows' ends are reached through the negative ring of kernels 1 to 3.
TEST_F(RegridRunTest, CleanMapWithTheMarginAgreesWithAnIndependentNumpyRegrid) {
  for (int row = 0; row < 5; ++row)
    add_scan(staircase_row(row, false), "row" + std::to_string(row) + ".dat");
  for (int code : {1, 2, 3}) {
    SCOPED_TRACE(code);
    const OracleCase c{"", code, "equal", 0, 0, 0, 0, false, -1, 0, 0, {}, 1.0e35f, 1};
    EXPECT_GT(numpy_agrees(c), 0) << "the edge has pixels whose weights cancel";
  }
}

int RegridRunTest::numpy_agrees(const OracleCase& c) {
  kopt = c.kopt;
  WTmode = c.wtmode;
  flatfield = c.flat;
  noise_weight = c.noise;
  rmsweight = c.by_rms;
  tsysweight = c.by_tsys;
  calfile = c.calfile ? "coefficients.txt" : "";
  CmdLineMASK = c.hornmask;
  base = c.base;
  ORDER = c.order;
  wind_type = 1;
  include_margin = c.margin;
  NWIND = static_cast<short>(c.windows.size());
  std::string windows;
  for (size_t i = 0; i < c.windows.size(); ++i) {
    W1[i] = static_cast<float>(c.windows[i].first);
    W2[i] = static_cast<float>(c.windows[i].second);
    windows += std::string(i == 0 ? "" : ", ") + "[" + std::to_string(c.windows[i].first) + ", " +
               std::to_string(c.windows[i].second) + "]";
  }
  rmsthreshold = c.threshold;
  MemoryCubeWriter cube;
  LogRecorder log;
  testing::internal::CaptureStderr();  // the fits refused on too few channels say so
  const int result = run(cube);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  if (result != 0 || !write_engine_output(cube, "engine.bin")) return -1;

  std::string scans;
  for (const std::string& path : infile) scans += (scans.empty() ? "\"" : ", \"") + path + "\"";
  char threshold[32];
  snprintf(threshold, sizeof threshold, "%.9g", c.threshold);
  const std::string config =
      "{\"scans\": [" + scans + "], \"theta_n\": 20, \"kopt\": " + std::to_string(c.kopt) +
      ", \"wtmode\": \"" + c.wtmode + "\", \"flatfield\": " + std::to_string(c.flat) +
      ", \"noise_weight\": " + std::to_string(c.noise) +
      ", \"rmsweight\": " + std::to_string(c.by_rms) +
      ", \"tsysweight\": " + std::to_string(c.by_tsys) +
      ", \"factors\": " + (c.calfile ? "[2.0, 4.0, 0.5]" : "null") +
      ", \"hornmask\": " + std::to_string(c.hornmask & 0xFFFFFFFFL) +
      ", \"base\": " + std::to_string(c.base) + ", \"order\": " + std::to_string(c.order) +
      ", \"windows\": [" + windows + "], \"threshold\": " + threshold +
      ", \"margin\": " + std::to_string(c.margin) + ", \"xfiles\": " + std::to_string(c.xfiles) +
      "}";
  const ScriptRun oracle =
      run_python_script("tests/regrid/regrid_oracle.py", {config, "engine.bin"});
  EXPECT_TRUE(oracle.ok()) << config << "\n" << oracle.output;
  // The scans the cube is made of: those some spectrum of which reached the grid.
  int reached = -1;
  const size_t scans_at = oracle.output.find("scans that reached the grid: ");
  if (scans_at != std::string::npos) {
    sscanf(oracle.output.c_str() + scans_at, "scans that reached the grid: %d", &reached);
  }
  EXPECT_EQ(static_cast<long>(cube.scanhist().size()), reached) << oracle.output;
  int pixels = 0, reached_pixels = 0, channels = 0, reached_channels = 0;
  const size_t at = oracle.output.find("weights that cancel: ");
  if (!oracle.ok() || at == std::string::npos ||
      sscanf(oracle.output.c_str() + at, "weights that cancel: %d of %d pixels, %d of %d channels",
             &pixels, &reached_pixels, &channels, &reached_channels) != 4) {
    return -1;
  }
  // The run says what its rule blanked where data reached, as the numpy regrid counts it.
  const std::string pixel_line = "\n " + std::to_string(pixels) + " of " +
                                 std::to_string(reached_pixels) +
                                 " pixels that data reached are blank: their weights cancel\n";
  const std::string channel_line = "\n " + std::to_string(channels) + " of " +
                                   std::to_string(reached_channels) +
                                   " channels of pixels that data reached are blank: their "
                                   "weights cancel\n";
  EXPECT_EQ(log.contains(pixel_line), pixels > 0) << pixel_line << log.text();
  EXPECT_EQ(log.contains(channel_line), channels > 0) << channel_line << log.text();
  EXPECT_EQ(log.contains("pixels that data reached are blank"), pixels > 0);
  EXPECT_EQ(log.contains("channels of pixels that data reached are blank"), channels > 0);
  return pixels + channels;
}

// Every horn masked but one: the cube of a constant sky divided by that horn's coefficient.
TEST_F(RegridRunTest, CoefficientFileAppliesLineByLineWhateverTheLabels) {
  add_survey(constant_sky);
  ASSERT_TRUE(write_file("cal.txt", "7 2.0\n9 4.0\n1 0.5\n"));
  calfile = "cal.txt";
  const float expected_divisor[4] = {2.0f, 4.0f, 0.5f, 1.0f};
  for (int h = 0; h < 4; ++h) {
    SCOPED_TRACE(h);
    CmdLineMASK = 1L << h;
    LogRecorder log;
    MemoryCubeWriter cube;
    ASSERT_EQ(run(cube), 0);
    ASSERT_GT(valid_pixels(cube), 20);
    for_valid(cube, [&](long ix, long iy) {
      EXPECT_NEAR(cube.value(2, ix, iy), 4.0f / expected_divisor[h], 1e-5);
    });
    const LogMessage* first = log.find("CAL Coeff");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text, "CAL Coeff:   7 2.000\n");
    EXPECT_EQ(first->fg, kRed);
    EXPECT_TRUE(log.contains("CAL Coeff:   1 0.500\n"));
    EXPECT_TRUE(log.contains("horns 4 to 4 use 1.0"));
  }
}

TEST_F(RegridRunTest, ZeroCoefficientOrGainLeavesTheHornOutWithoutInfinities) {
  scangen::ScanSpec spec = sky_scan(100, -1.2f, constant_sky);
  spec.gain[1] = 0;
  add_scan(spec, "gain.dat");
  add_scan(sky_scan(101, -0.8f, constant_sky), "plain.dat");
  ASSERT_TRUE(write_file("zero.txt", "1 1.0\n2 1.0\n3 0.0\n4 1.0\n"));
  calfile = "zero.txt";
  flatfield = 1;
  LogRecorder log;
  MemoryCubeWriter cube;
  ASSERT_EQ(run(cube), 0);
  EXPECT_TRUE(log.contains("Calibration coefficient of horn 3 is 0: its spectra are left out"));
  EXPECT_TRUE(log.contains("Gain of horn 2 is 0 in gain.dat: its spectra are left out"));
  EXPECT_GT(valid_pixels(cube), 10);
  for (float v : cube.cube()) ASSERT_TRUE(std::isfinite(v));
}

// A coefficient no horn has (not positive, or outside 0.01 to 100) leaves its horn's spectra
// out, with one line: the map is the one made without that horn, not one with the horn turned
// upside down (-1), zeroed (1e30) or blown up (1e-30).
TEST_F(RegridRunTest, CoefficientThatNoHornHasLeavesItsSpectraOut) {
  const Sky sky = [](float x, float y, int c) { return 2.0f + 0.5f * x - 0.25f * y + 0.1f * c; };
  add_survey(sky, 3);
  ASSERT_TRUE(write_file("ones.txt", "1 1.0\n2 1.0\n3 1.0\n4 1.0\n"));
  calfile = "ones.txt";
  CmdLineMASK = 0xF & ~0x2;  // horn 2 masked
  MemoryCubeWriter without;
  ASSERT_EQ(run(without), 0);
  CmdLineMASK = 0xF;
  const struct {
    const char* coefficient;
    const char* says;
  } cases[] = {
      {"0.0", "Calibration coefficient of horn 2 is 0: its spectra are left out\n"},
      {"-1.0", "Calibration coefficient of horn 2 is -1: its spectra are left out\n"},
      {"1e30",
       "Calibration coefficient of horn 2 is 1e+30, outside 0.01 to 100: its spectra are "
       "left out\n"},
      {"1e-30",
       "Calibration coefficient of horn 2 is 1e-30, outside 0.01 to 100: its spectra "
       "are left out\n"},
      {"150",
       "Calibration coefficient of horn 2 is 150, outside 0.01 to 100: its spectra are "
       "left out\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coefficient);
    ASSERT_TRUE(
        write_file("bad.txt", std::string("1 1.0\n2 ") + c.coefficient + "\n3 1.0\n4 1.0\n"));
    calfile = "bad.txt";
    LogRecorder log;
    MemoryCubeWriter cube;
    ASSERT_EQ(run(cube), 0);
    const LogMessage* line = log.find("Calibration coefficient of horn");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text, c.says);
    EXPECT_EQ(line->fg, kRed);
    EXPECT_TRUE(cube.cube() == without.cube()) << "the map without horn 2";
  }
  // The edges of the range are coefficients.
  ASSERT_TRUE(write_file("edges.txt", "1 0.01\n2 100\n3 1.0\n4 1.0\n"));
  calfile = "edges.txt";
  LogRecorder log;
  MemoryCubeWriter cube;
  ASSERT_EQ(run(cube), 0);
  EXPECT_FALSE(log.contains("Calibration coefficient of horn")) << log.text();
}

// Each line of the coefficient file holds a horn label and a coefficient: the coefficients end
// at the first line of another form (the lines after it would give theirs to the wrong horns),
// and one line names the lines that were not of that form. Empty lines at the end and CR line
// ends are no fault.
TEST_F(RegridRunTest, CoefficientLinesOfAnotherFormEndTheCoefficientsAndAreNamed) {
  add_survey(constant_sky);
  const struct {
    const char* file;
    float horn2_divisor;
    const char* says;  // nullptr: no line
  } cases[] = {
      {"1 2.0\n2 4.0 7.5\n3 0.5\n", 1.0f,
       "Calibration file c.txt: line 2 is not a horn label and a coefficient; the coefficients "
       "end before line 2, 1 line after it not read\n"},
      {"1 2.0\n2 4.0\n3 1.0 x\nfour\n4 1.0\n", 4.0f,
       "Calibration file c.txt: lines 3, 4 are not a horn label and a coefficient; the "
       "coefficients end before line 3, 2 lines after it not read\n"},
      {"1 2.0\n\n2 4.0\n", 1.0f,
       "Calibration file c.txt: the coefficients end before line 2, 1 line after it not read\n"},
      {"1 2.0\r\n2 4.0\r\n3 0.5\r\n4 1.0\r\n\n\n", 4.0f, nullptr},
  };
  CmdLineMASK = 0x2;  // horn 2 alone
  calfile = "c.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(write_file("c.txt", c.file));
    LogRecorder log;
    MemoryCubeWriter cube;
    ASSERT_EQ(run(cube), 0);
    ASSERT_GT(valid_pixels(cube), 20);
    for_valid(cube, [&](long ix, long iy) {
      EXPECT_NEAR(cube.value(2, ix, iy), constant_sky(0, 0, 2) / c.horn2_divisor, 1e-5);
    });
    const LogMessage* line = log.find("Calibration file c.txt: ");
    if (c.says == nullptr) {
      EXPECT_EQ(line, nullptr) << line->text;
    } else {
      ASSERT_NE(line, nullptr) << log.text();
      EXPECT_EQ(line->text, c.says);
      EXPECT_EQ(line->fg, kRed);
    }
  }
}

// Weighted by 1/Tsys^2, a horn whose header Tsys is 0 (its spectra calibrated by the
// calibration dump all the same) would weigh 1 where the others weigh about 1/150^2: it is left
// out, with one line per scan, and the map is the one made without it.
TEST_F(RegridRunTest, TsysWeightingLeavesOutAHornWhoseTsysIsZero) {
  for (int row = 0; row < 3; ++row) {
    scangen::ScanSpec spec =
        sky_scan(static_cast<short>(100 + row), -1.2f + 0.4f * row, irregular_sky);
    spec.tsys[1] = 0;
    add_scan(spec, "row" + std::to_string(row) + ".dat");
  }
  noise_weight = tsysweight = 1;
  CmdLineMASK = 0xF & ~0x2;
  MemoryCubeWriter without;
  ASSERT_EQ(run(without), 0);
  CmdLineMASK = -1;
  LogRecorder log;
  MemoryCubeWriter cube;
  testing::internal::CaptureStderr();
  ASSERT_EQ(run(cube), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no warning per spectrum";
  EXPECT_TRUE(cube.cube() == without.cube()) << "the map without horn 2";
  int lines = 0;
  for (const LogMessage& m : log.messages()) {
    if (m.text.find("Tsys of horn") == std::string::npos) continue;
    EXPECT_EQ(m.text, "\n Tsys of horn 2 is 0 in row" + std::to_string(lines) +
                          ".dat: its spectra are left out of the Tsys-weighted map\n");
    EXPECT_EQ(m.fg, kRed);
    ++lines;
  }
  EXPECT_EQ(lines, 3);
  // Without the Tsys weighting the horn is mapped.
  tsysweight = 0;
  log.clear();
  MemoryCubeWriter unweighted;
  ASSERT_EQ(run(unweighted), 0);
  EXPECT_FALSE(log.contains("Tsys of horn"));
  EXPECT_FALSE(unweighted.cube() == without.cube());
}

// The spectra that the rms threshold drops are counted once per run, and a scan that loses them
// all says so in its reason.
TEST_F(RegridRunTest, SpectraAboveTheThresholdAreCounted) {
  // A flat sky, horn 1 ten times noisier than the others (0.2 K against 0.02 K).
  const Sky flat = [](float, float, int) { return 2.5f; };
  for (int row = 0; row < 5; ++row) {
    scangen::ScanSpec spec = sky_scan(static_cast<short>(100 + row), -1.2f + 0.4f * row, flat);
    spec = altered(spec, [spec](int d, int h, int c, float v) {
      if (d <= spec.caltype || is_reference(spec, d)) return v;
      const float sign = (c + d) % 2 == 0 ? 1.0f : -1.0f;
      return v + sign * (h == 0 ? 0.1f : 0.01f);  // calibrates to twice that
    });
    add_scan(spec, "row" + std::to_string(row) + ".dat");
  }
  NWIND = 1;
  wind_type = 1;
  W1[0] = 3.0f;
  W2[0] = 4.0f;
  rmsthreshold = 0.1f;
  LogRecorder log;
  MemoryCubeWriter cube;
  ASSERT_EQ(run(cube), 0);
  // 5 scans of 21 map dumps of 4 horns: horn 1's 105 spectra go.
  EXPECT_EQ(log.messages().back().text,
            "\n 105 of 420 spectra are left out: their rms is above the threshold 0.1\n")
      << log.text();
  EXPECT_EQ(log.messages().back().fg, kRed);

  CmdLineMASK = 0x1;  // horn 1 alone: every scan loses all its spectra
  log.clear();
  MemoryCubeWriter none;
  EXPECT_EQ(run(none), kRegridFailed);
  EXPECT_TRUE(
      log.contains("\n Scan row3.dat is left out: none of its spectra reached the grid (21 "
                   "of them above the rms threshold 0.1)\n"))
      << log.text();
  EXPECT_TRUE(
      log.contains("\n 105 of 105 spectra are left out: their rms is above the threshold "
                   "0.1\n"));
}

// A scan that passes every check but adds nothing to the map (every map sample blank) is not
// in the map: named, counted among the scans left out, and not in the writer's scan list.
TEST_F(RegridRunTest, ScanNoneOfWhoseSpectraReachTheGridIsLeftOut) {
  add_scan(sky_scan(100, -1.2f, constant_sky), "row0.dat");
  scangen::ScanSpec blank = sky_scan(101, -0.8f, constant_sky);
  blank = altered(blank, [blank](int d, int, int, float v) {
    return d > blank.caltype && !is_reference(blank, d) ? 1.0e35f : v;
  });
  add_scan(blank, "row1.dat");
  add_scan(sky_scan(102, -0.4f, constant_sky), "row2.dat");
  LogRecorder log;
  MemoryCubeWriter cube;
  ASSERT_EQ(run(cube), 0);
  EXPECT_TRUE(log.contains("\n Scan row1.dat is left out: none of its spectra reached the grid\n"))
      << log.text();
  EXPECT_EQ(log.messages().back().text, "\n 1 of 3 scans left out\n");
  EXPECT_EQ(cube.scanhist(), (std::vector<int>{100, 102}));
  EXPECT_EQ(cube.header().iscan, 102);

  // The last scan adds nothing: the writer has the header of the scan before.
  SetUp();
  add_scan(sky_scan(100, -1.2f, constant_sky), "row0.dat");
  add_scan(blank, "row1.dat");
  MemoryCubeWriter second;
  ASSERT_EQ(run(second), 0);
  EXPECT_EQ(second.scanhist(), (std::vector<int>{100}));
  EXPECT_EQ(second.header().iscan, 100);
}

// A scan of another field (its centre 34' away in either coordinate, or another epoch) is left
// out by name; centres that differ by half an arcsecond are one map's, by 1.5" they are not.
// The map's centre is that of the header that sized the run, the list's last scan.
TEST_F(RegridRunTest, ScansOfAnotherFieldAreLeftOutByName) {
  constexpr double kArcmin = kPi / (180.0 * 60.0);
  struct Case {
    const char* name;
    void (*change)(scangen::ScanSpec&);
    const char* says;  // "" when worked
  };
  const Case cases[] = {
      {"ra.dat", [](scangen::ScanSpec& s) { s.XCEN += 34.0 * kArcmin; },
       "it is centred at 84.37320 -5.40299 deg (epoch 2000), the map at 83.80654 -5.40299 deg "
       "(epoch 2000)"},
      {"dec.dat", [](scangen::ScanSpec& s) { s.YCEN += 34.0 * kArcmin; },
       "it is centred at 83.80654 -4.83633 deg (epoch 2000), the map at 83.80654 -5.40299 deg "
       "(epoch 2000)"},
      {"b1950.dat", [](scangen::ScanSpec& s) { s.epoch = 1950.0f; },
       "it is centred at 83.80654 -5.40299 deg (epoch 1950), the map at 83.80654 -5.40299 deg "
       "(epoch 2000)"},
      {"far.dat", [](scangen::ScanSpec& s) { s.YCEN += 1.5 / 60.0 * kArcmin; },
       "it is centred at 83.80654 -5.40258 deg (epoch 2000), the map at 83.80654 -5.40299 deg "
       "(epoch 2000)"},
      {"near.dat", [](scangen::ScanSpec& s) { s.XCEN -= 0.5 / 60.0 * kArcmin; }, ""},
  };
  int row = 0;
  for (const Case& c : cases) {
    scangen::ScanSpec spec =
        sky_scan(static_cast<short>(100 + row), -1.2f + 0.2f * row, constant_sky);
    c.change(spec);
    add_scan(spec, c.name);
    ++row;
  }
  add_scan(sky_scan(static_cast<short>(100 + row), -1.2f + 0.2f * row, constant_sky), "last.dat");
  LogRecorder log;
  MemoryCubeWriter cube;
  ASSERT_EQ(run(cube), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string left_out = std::string("\n Scan ") + c.name + " is left out: ";
    if (*c.says == '\0') {
      EXPECT_FALSE(log.contains(left_out)) << log.text();
    } else {
      EXPECT_TRUE(log.contains(left_out + c.says + "\n")) << log.text();
    }
  }
  EXPECT_EQ(cube.scanhist(), (std::vector<int>{104, 105}));
  EXPECT_EQ(log.messages().back().text, "\n 4 of 6 scans left out\n");
  for_valid(cube, [&](long ix, long iy) {
    EXPECT_NEAR(cube.value(2, ix, iy), constant_sky(0, 0, 2), 1e-5f) << ix << "," << iy;
  });
}

// The map is of the field most scans share wherever the scan of another field stands: last in
// the list (whose header the run was sized from before), it alone is left out.
TEST_F(RegridRunTest, ScanOfAnotherFieldLastInTheListIsTheOneLeftOut) {
  constexpr double kArcmin = kPi / (180.0 * 60.0);
  for (int row = 0; row < 3; ++row) {
    add_scan(sky_scan(static_cast<short>(100 + row), -1.2f + 0.4f * row, constant_sky),
             "row" + std::to_string(row) + ".dat");
  }
  scangen::ScanSpec other = sky_scan(103, -0.6f, constant_sky);
  other.XCEN += 34.0 * kArcmin;
  add_scan(other, "other.dat");
  LogRecorder log;
  MemoryCubeWriter cube;
  ASSERT_EQ(run(cube), 0);
  EXPECT_TRUE(
      log.contains("\n Scan other.dat is left out: it is centred at 84.37320 -5.40299 deg "
                   "(epoch 2000), the map at 83.80654 -5.40299 deg (epoch 2000)\n"))
      << log.text();
  EXPECT_EQ(cube.scanhist(), (std::vector<int>{100, 101, 102}));
  EXPECT_EQ(log.messages().back().text, "\n 1 of 4 scans left out\n");
  ASSERT_GT(valid_pixels(cube), 20);
  for_valid(cube, [&](long ix, long iy) {
    EXPECT_NEAR(cube.value(2, ix, iy), constant_sky(0, 0, 2), 1e-5f) << ix << "," << iy;
  });
}

TEST_F(RegridRunTest, MissingCoefficientFileOrScanEndsTheRunWithoutOutput) {
  add_survey(constant_sky);
  {
    calfile = "absent.txt";
    LogRecorder log;
    MemoryCubeWriter cube;
    EXPECT_EQ(run(cube), -2);
    EXPECT_FALSE(cube.opened());
    const LogMessage* m = log.find("Cannot open calfile file absent.txt :");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->text, "Cannot open calfile file absent.txt :No such file or directory\n");
  }
  calfile.clear();
  float xmin, xmax, ymin, ymax;
  ASSERT_EQ(GetXYLimits(&xmin, &xmax, &ymin, &ymax), 0);
  ASSERT_EQ(SetFITSHEADERS(xmin, xmax, ymin, ymax), 0);
  ASSERT_EQ(remove("row3.dat"), 0);
  LogRecorder log;
  MemoryCubeWriter cube;
  EXPECT_EQ(ReGridData("out.cube", cube), -2);
  EXPECT_FALSE(cube.opened());
  EXPECT_TRUE(log.contains("Cannot open input file row3.dat :No such file or directory\n"));
  EXPECT_FALSE(log.contains("End of infile loop"));
}

TEST_F(RegridRunTest, PixelsReachedOnlyByKernelValuesOfAQuarterOrLessAreBlank) {
  // One spectrum, one horn, between four pixels of cells as wide as lambda/D: the nearest
  // pixel centres lie 0.707 lambda/D away, where the gaussian is exp(-4 ln 2 / 2) = 0.25.
  // With cells of 1.2 lambda/D they lie 0.85 lambda/D away (kernel 0.135).
  const float lambda_d = static_cast<float>((2.99792458e10 / 110.1962 / 1e9) * 206264.81 / 1370);
  for (float cells : {1.2f, 0.8f}) {
    SCOPED_TRACE(cells);
    SetUp();
    THETA_N = cells * lambda_d;
    const float w = THETA_N / 60.0f;
    scangen::ScanSpec spec = sky_scan(100, 0.0f, constant_sky);
    spec.nhorns = 1;
    spec.nsample = 4;  // dumps 0 calibration, 1 reference, 2 map, 3 reference
    spec.XSIZE = 4.0f * w;
    spec.YSIZE = 4.0f * w;
    // The map box runs from -2w to 2w: pixel 0 of X at 2w, of Y at -2w; the spectrum lies
    // half a cell off both.
    spec.position = [w](int d) {
      if (d == 0) return scangen::DumpPosition{0.0f, 30000.0f, 30000.0f};
      if (d != 2) return scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
      return scangen::DumpPosition{0.0f, 0.5f * w, 0.5f * w};
    };
    add_scan(spec, "one.dat");
    const double r = cells * std::sqrt(0.5);
    const double kernel = std::exp(-2.77258872 * r * r);
    LogRecorder log;
    MemoryCubeWriter cube;
    if (kernel <= 0.25) {
      // Not one pixel of the map is valid: there is no map to write.
      EXPECT_EQ(run(cube), -1);
      EXPECT_FALSE(cube.opened());
      EXPECT_TRUE(log.contains("No pixel of the grid is valid: nothing is written")) << log.text();
      continue;
    }
    ASSERT_EQ(run(cube), 0);
    // The four pixels around the spectrum are reached with the same kernel value; the others
    // only with smaller ones.
    for (long ix : {1L, 2L}) {
      for (long iy : {2L, 3L}) EXPECT_TRUE(cube.valid(ix, iy)) << ix << "," << iy;
    }
    EXPECT_EQ(valid_pixels(cube), 4);
    for (long iy = 0; iy < cube.ny(); ++iy) {
      for (long ix = 0; ix < cube.nx(); ++ix) {
        if (cube.valid(ix, iy)) continue;
        EXPECT_EQ(cube.int_time(ix, iy), 0.0f);
        EXPECT_EQ(cube.tsys(ix, iy), 1.0e35f);
        EXPECT_EQ(cube.value(0, ix, iy), 0.0f);
      }
    }
  }
}

TEST_F(RegridRunTest, ThresholdDropsNoisySpectraAndThoseWithoutMeasurableNoise) {
  // Horn 2's references are 0 in scan 100: all its channels are blank, its noise 1.0e35. The
  // sky of horn 3 varies strongly across channels (noise about 24), the others are gentle
  // (noise 0.6).
  scangen::ScanSpec spec = sky_scan(100, -1.2f, constant_sky);
  auto sample = spec.sample;
  const int last = spec.nsample - 1;
  spec.sample = [sample, last](int d, int h, int c) {
    if (h == 1 && (d == 1 || d == last)) return 0.0f;
    if (h == 2 && d > 1 && d < last) return 1.0f + (c % 2 ? 50.0f : 0.0f) / kCal;
    return sample(d, h, c);
  };
  add_scan(spec, "noisy.dat");
  std::vector<double> weight_sums;  // of every run: the sum over the grid of INT_TIME
  for (float threshold : {1.0e35f, 30.0f, 5.0f}) {
    SCOPED_TRACE(threshold);
    rmsthreshold = threshold;
    for (auto& row : rms)
      for (float& v : row) v = -7.0f;  // entries the run does not measure keep this
    MemoryCubeWriter cube;
    ASSERT_EQ(run(cube), 0);
    const bool measured = threshold < 1.0e30f;
    EXPECT_EQ(rms[1][5], measured ? 1.0e35f : -7.0f);
    if (measured) {
      EXPECT_NEAR(rms[0][5], 0.6124f, 1e-4);  // 0.25 x the deviation of 0..7
      EXPECT_NEAR(rms[2][5], 26.726f, 1e-3);
    }
    EXPECT_EQ(rms[0][0], -7.0f) << "the calibration dump is not measured";
    EXPECT_EQ(rms[0][1], -7.0f) << "nor the reference";
    double horn1_weight = 0;
    bool any_channel_50 = false;
    for (long iy = 0; iy < cube.ny(); ++iy) {
      for (long ix = 0; ix < cube.nx(); ++ix) {
        horn1_weight += cube.int_time(ix, iy);
        if (cube.valid(ix, iy) && cube.value(1, ix, iy) > 40.0f) any_channel_50 = true;
      }
    }
    weight_sums.push_back(horn1_weight);
    // The noisy horn 3 (noise 26.7) shows its alternating channels unless the threshold is
    // below its noise.
    EXPECT_EQ(any_channel_50, threshold > 27.0f);
  }
  // The blank horn 2 adds nothing, with or without a threshold (its noise cannot be measured
  // either); a threshold of 5 drops horn 3 as well.
  EXPECT_EQ(weight_sums[0], weight_sums[1]);
  EXPECT_GT(weight_sums[1], weight_sums[2]);
}

// ---- Imperfect data ---------------------------------------------------------------------------

TEST_F(RegridRunTest, BlankSamplesAddNoWeightSoAConstantSkyStaysConstant) {
  // Horn 2 of the middle row is dead (references 0: every channel blank) and has a wild system
  // temperature; horns 3 and 4 of the two top rows see nothing in the upper half band, whose
  // last samples then lie at Y = 0.4. The top row of pixels (Y = 1.13) is reached with kernel
  // values above 0.25 by those horns alone, so its upper channels have no data; with the
  // negative lobes of kernel 1 the upper channels of the row just beyond Y = 0.4 are blank too,
  // their weights cancelling in part. Every channel with data is the sky's.
  for (int code : {1, 4}) {
    SCOPED_TRACE(code);
    SetUp();
    kopt = code;
    for (int row = 0; row < 5; ++row) {
      scangen::ScanSpec spec =
          sky_scan(static_cast<short>(100 + row), -1.2f + 0.4f * row, constant_sky);
      if (row == 2) {
        spec.tsys[1] = 900;
        spec = altered(spec, [spec](int d, int h, int, float v) {
          return h == 1 && is_reference(spec, d) ? 0.0f : v;
        });
      }
      if (row >= 3) {
        spec = altered(spec, [spec](int d, int h, int c, float v) {
          return h >= 2 && c >= kNchan / 2 && d > spec.caltype && !is_reference(spec, d) ? 1.0e35f
                                                                                         : v;
        });
      }
      add_scan(spec, "row" + std::to_string(row) + ".dat");
    }
    MemoryCubeWriter cube;
    ASSERT_EQ(run(cube), 0);
    ASSERT_GT(valid_pixels(cube), 80);
    int blank_channels = 0;
    for_valid(cube, [&](long ix, long iy) {
      for (int c = 0; c < kNchan; ++c) {
        const float v = cube.value(c, ix, iy);
        if (v == 0.0f && c >= kNchan / 2 && pixel_y(iy) > (code == 4 ? 0.9f : 0.4f)) {
          ++blank_channels;
          continue;
        }
        ASSERT_NEAR(v, constant_sky(0, 0, c), 2e-5 * constant_sky(0, 0, c))
            << ix << "," << iy << " channel " << c;
      }
      if (code == 4) {
        EXPECT_LE(cube.tsys(ix, iy), 159.01f) << "the dead horn adds no Tsys";
      }
    });
    EXPECT_GT(blank_channels, 0) << "upper channels without data are blank";
  }
}

// A calibration that cannot calibrate (a sample of the calibration dump that is blank, not a
// number, 0 or negative, a reference sample of 0 or below, a system temperature of 0 or below
// without a calibration dump) blanks its channel: the map is, bit for bit, that of the same
// survey with those channels blank in the raw map dumps, and each scan and horn concerned gets
// one warning line naming the fault. Channel 3 of the sky is faint (1e-6 K), so that a blank
// scale times (M - R) / R still lies below 1e30, as a near-zero signal does.
TEST_F(RegridRunTest, CalibrationThatCannotCalibrateBlanksItsChannels) {
  constexpr int kHorn = 1;     // the faulty horn of the middle row
  constexpr int kChannel = 3;  // and its faulty channel (every channel for a system temperature)
  const Sky sky = [](float, float, int c) { return c == kChannel ? 1.0e-6f : 2.0f + 0.25f * c; };
  const float nan = std::nanf("");
  const struct {
    const char* name;
    int dump;     // the faulty dump (0 the calibration dump, 1 or -1 a reference), or -2: none
    float value;  // its sample in channel kChannel of horn kHorn
    short tsys;   // horn kHorn's system temperature; with 0 or below the scan has no calibration
                  // dump
    const char* says;
  } cases[] = {
      {"blank calibration sample", 0, 1.0e35f, 150, "1 sample of the calibration dump blank"},
      {"calibration sample not a number", 0, nan, 150, "1 sample of the calibration dump blank"},
      {"infinite calibration sample", 0, INFINITY, 150, "1 sample of the calibration dump blank"},
      {"calibration sample 0", 0, 0.0f, 150, "1 sample of the calibration dump 0 or negative"},
      {"negative calibration sample", 0, -2.0f, 150,
       "1 sample of the calibration dump 0 or negative"},
      {"first reference 0", 1, 0.0f, 150, "1 sample of the reference dumps 0 or negative"},
      {"negative second reference", -1, -3.0f, 150,
       "1 sample of the reference dumps 0 or negative"},
      // Scales no receiver gives, and a reference that is not a number.
      {"calibration sample 1e29", 0, 1.0e29f, 150,
       "1 sample of the calibration dump outside 1 K to 100000 K"},
      {"calibration sample 1e-30", 0, 1.0e-30f, 150,
       "1 sample of the calibration dump outside 1 K to 100000 K"},
      {"first reference not a number", 1, nan, 150, "1 sample of the reference dumps not a number"},
      {"second reference -inf", -1, -INFINITY, 150,
       "1 sample of the reference dumps 0 or negative"},
      {"system temperature 0", -2, 0.0f, 0, "its system temperature is 0 K"},
      {"negative system temperature", -2, 0.0f, -30, "its system temperature is -30 K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool by_tsys = c.tsys <= 0;
    // The middle row with the fault, or (blanked) with its channels blank in the map dumps.
    auto middle_row = [&](bool blanked) {
      scangen::ScanSpec spec = sky_scan(101, -0.8f, sky);
      if (by_tsys) {
        // No calibration dump: the first dump is the first reference.
        spec.caltype = 0;
        const int last = spec.nsample - 1;
        spec.position = [last](int d) {
          if (d == 0 || d == last) return scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
          return scangen::DumpPosition{0.0f, dump_x(d), -0.8f};
        };
        spec.tsys[kHorn] = c.tsys;
      }
      const int faulty = c.dump == -1 ? spec.nsample - 1 : c.dump;
      return altered(spec, [&, spec, faulty, blanked](int d, int h, int ch, float v) {
        if (by_tsys && d == 0) v = 1.0f;  // the first reference
        if (h != kHorn || (ch != kChannel && !by_tsys)) return v;
        if (blanked) return d > spec.caltype && !is_reference(spec, d) ? 1.0e35f : v;
        return d == faulty ? c.value : v;
      });
    };
    std::vector<float> cubes[2];
    for (bool blanked : {false, true}) {
      SetUp();
      add_scan(sky_scan(100, -1.2f, sky), "row0.dat");
      add_scan(middle_row(blanked), "row1.dat");
      add_scan(sky_scan(102, -0.4f, sky), "row2.dat");
      LogRecorder log;
      MemoryCubeWriter cube;
      ASSERT_EQ(run(cube), 0);
      ASSERT_GT(valid_pixels(cube), 40);
      cubes[blanked] = cube.cube();
      int warnings = 0;
      for (const LogMessage& m : log.messages()) {
        if (m.text.find("Calibration of horn") == std::string::npos) continue;
        ++warnings;
        EXPECT_EQ(m.text.find("\n Calibration of horn 2 in row1.dat: " + std::string(c.says)), 0u)
            << m.text;
        EXPECT_EQ(m.fg, kRed);
      }
      // The blanked survey keeps a system temperature of 0 or below in the header.
      EXPECT_EQ(warnings, blanked && !by_tsys ? 0 : 1);
      float largest = 0.0f;
      for (float v : cube.cube()) largest = std::max(largest, std::fabs(v));
      EXPECT_LT(largest, 1000.0f) << "no calibration runs away";
    }
    EXPECT_TRUE(cubes[0] == cubes[1]) << "the same map as with the channels blank";
  }
}

TEST_F(RegridRunTest, WeightsThatCancelLeaveNoWildValuesAtTheEdgeOrInChannelsThatLostSamples) {
  // With a kernel that has negative lobes, a pixel beyond the end of a row, or a channel that
  // most spectra around it lack, can be reached by weights that cancel: divided by their sum, it
  // takes any value. With the margin included, the map of the clean staircase holds nothing
  // beyond the range of the sky the scans sample but the kernel's own overshoot, and with
  // kernel 1 the faulty survey maps as the whole one wherever both hold data.
  const auto [sky_min, sky_max] = staircase_sky_range();
  const float span = sky_max - sky_min;
  for (int code : {1, 2, 3}) {
    SCOPED_TRACE(code);
    std::vector<float> cubes[2];
    std::vector<char> valid[2];
    double beyond[2] = {0.0, 0.0};
    for (int faulty = 0; faulty < 2; ++faulty) {
      SetUp();
      kopt = code;
      include_margin = 1;
      for (int row = 0; row < 5; ++row)
        add_scan(staircase_row(row, faulty != 0), "row" + std::to_string(row) + ".dat");
      MemoryCubeWriter cube;
      ASSERT_EQ(run(cube), 0);
      cubes[faulty] = cube.cube();
      for (long iy = 0; iy < cube.ny(); ++iy) {
        for (long ix = 0; ix < cube.nx(); ++ix) {
          valid[faulty].push_back(cube.valid(ix, iy));
          if (!cube.valid(ix, iy)) continue;
          for (int c = 0; c < kNchan; ++c) {
            const float v = cube.value(c, ix, iy);
            if (v == 0.0f) continue;  // blank
            beyond[faulty] = std::max({beyond[faulty], static_cast<double>(v) - sky_max,
                                       sky_min - static_cast<double>(v)});
          }
        }
      }
    }
    double worst = 0.0;
    for (size_t p = 0; p < valid[0].size(); ++p) {
      if (!valid[0][p] || !valid[1][p]) continue;
      for (int c = 0; c < kNchan; ++c) {
        const float whole = cubes[0][p * kNchan + c];
        const float faulty = cubes[1][p * kNchan + c];
        if (whole != 0.0f && faulty != 0.0f) {
          worst = std::max(worst, std::fabs(static_cast<double>(whole) - faulty));
        }
      }
    }
    // The old rule gave, in units of the span (6.9 K): 2.6, 290 and 17 beyond the range with
    // kernels 1, 2 and 3, and faulty channels off by up to 1.2, 290 and 4.
    EXPECT_LT(beyond[0], 0.15 * span) << "the clean map";
    EXPECT_LT(beyond[1], 0.3 * span) << "the faulty map";
    EXPECT_LT(worst, 0.2 * span);
    EXPECT_GT(std::count(valid[0].begin(), valid[0].end(), 1), 50);
    EXPECT_GT(std::count(valid[1].begin(), valid[1].end(), 1), 50);
  }
}

// ---- Surveys of a known sky -------------------------------------------------------------------

// A survey of a known sky as an array receiver samples it: three scans of eight horns in a
// column across the scan direction, horns spacing lambda/D apart, the scans gap lambda/D apart
// from the last horn of one to the first of the next; map dumps every 0.3 lambda/D along 12
// lambda/D, noise of 0.1 K per sample. The sky: a broad cloud and a compact core (clumps in
// lambda/D from the map centre, peaks in K), times a factor per channel.
struct KnownSkySurvey {
  const char* name;
  double spacing;   // lambda/D between horns
  double gap;       // lambda/D between scans
  bool imperfect;   // horn 3 of the middle scan dead, horns 5 to 8 of the last scan without the
                    // upper half band
  bool keep_sound;  // every sound pixel of the bare rule is kept with every kernel (with the
                    // gaussian in every survey)
};

constexpr int kSkyChannels = 4;
constexpr float kSkyFactors[kSkyChannels] = {1.0f, 0.8f, 0.6f, 0.4f};
constexpr double kSkyClumps[2][5] = {{1.5, -2.0, 8.0, 5.0, 2.5}, {-2.0, 3.0, 2.2, 1.8, 2.5}};

double lambda_over_d_arcmin(double fsky) {
  return (2.99792458e10 / fsky / 1e9) * 206264.81 / 1370.0 / 60.0;
}

double known_sky(double u, double v) {
  double t = 0.0;
  for (const auto& c : kSkyClumps) {
    const double a = (u - c[0]) / c[2], b = (v - c[1]) / c[3];
    t += c[4] * std::exp(-4.0 * std::log(2.0) * (a * a + b * b));
  }
  return t;
}

// Gaussian noise of deviation 1 that depends on nothing but its arguments.
double noise_of(unsigned scan, unsigned d, unsigned h, unsigned c) {
  auto uniform = [](uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return (static_cast<double>(x >> 11) + 0.5) / 9007199254740992.0;
  };
  const uint64_t key = (uint64_t{scan} << 48) ^ (uint64_t{d} << 32) ^ (uint64_t{h} << 16) ^ c;
  const double u1 = uniform(key * 2 + 1), u2 = uniform(key * 2 + 2);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

std::vector<scangen::ScanSpec> known_sky_scans(const KnownSkySurvey& survey) {
  const scangen::ScanSpec defaults;
  const double lod = lambda_over_d_arcmin(defaults.fsky);
  // Horn offsets in units of 1e-4 degree (0.006 arcminute).
  const short horn_step = static_cast<short>(std::lround(survey.spacing * lod / 0.006));
  const double scan_step = 7 * horn_step * 0.006 + survey.gap * lod;
  const double first_y = -(2 * scan_step + 7 * horn_step * 0.006) / 2;
  constexpr int kDumps = 41;
  std::vector<scangen::ScanSpec> scans;
  for (int j = 0; j < 3; ++j) {
    scangen::ScanSpec spec;
    spec.iscan = static_cast<short>(300 + j);
    spec.nhorns = 8;
    spec.nchan = kSkyChannels;
    spec.caltype = 1;
    spec.nsample = kDumps + 3;
    spec.kmap = 2;
    spec.telcoord = 0;
    spec.khorn = 1;
    spec.rotang = 0.0f;
    spec.DXHORNS.fill(0);
    spec.DYHORNS.fill(0);
    for (int h = 0; h < 8; ++h) spec.DYHORNS[h] = static_cast<short>(h * horn_step);
    const float y = static_cast<float>(first_y + j * scan_step);
    const int last = spec.nsample - 1;
    auto x_of = [lod](int d) { return static_cast<float>((d - 2 - 20) * 0.3 * lod); };
    spec.position = [y, last, x_of](int d) {
      if (d == 0) return scangen::DumpPosition{0.0f, 30000.0f, 30000.0f};
      if (d == 1 || d == last) return scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
      return scangen::DumpPosition{0.0f, x_of(d), y};
    };
    const bool imperfect = survey.imperfect;
    spec.sample = [=](int d, int h, int c) {
      if (d == 0) return kCal;
      if (d == 1 || d == last) return imperfect && j == 1 && h == 2 ? 0.0f : 1.0f;
      if (imperfect && j == 2 && h >= 4 && c >= kSkyChannels / 2) return 1.0e35f;
      // kmap 2, angle 0: the horn lies at Y + dy.
      const double u = x_of(d) / lod;
      const double v = (y + h * horn_step * 0.006) / lod;
      const double t = known_sky(u, v) * kSkyFactors[c] + 0.1 * noise_of(j, d, h, c);
      return static_cast<float>(1.0 + t / kCal);
    };
    scans.push_back(spec);
  }
  return scans;
}

// Every kernel maps surveys of rows of horns 0.5, 1.2 and 2 lambda/D apart, and of scans with
// gaps between them, clean and imperfect. Against the sky the kernel itself smooths (numpy):
// no kernel keeps a value beyond the sky's range by more than its span (the bare rule, a positive
// weight sum and a kernel value above 0.25, keeps values 30 to 380 K off a sky of 2.6 K); every
// map of the default kernel (jinc*gaussian) and of the gaussian, and the clean maps of rows 0.5
// and 2 lambda/D apart of every kernel, keep every pixel that the bare rule keeps with sound
// values. The sinc kernels blank some sound pixels of the sparser surveys with pixels whose
// values lie far off the sky, which no sum of weights tells apart (the table is printed).
TEST_F(RegridRunTest, SurveysOfAKnownSkyKeepSoundPixelsAndNoValueFarOutsideTheSky) {
  const KnownSkySurvey surveys[] = {
      {"rows 0.5 clean", 0.5, 0.5, false, true},  {"rows 0.5 imperfect", 0.5, 0.5, true, false},
      {"rows 1.2 clean", 1.2, 1.2, false, false}, {"rows 1.2 imperfect", 1.2, 1.2, true, false},
      {"rows 2 clean", 2.0, 2.0, false, true},    {"rows 2 imperfect", 2.0, 2.0, true, false},
      {"gaps 1.2 clean", 0.3, 1.2, false, false}, {"gaps 1.2 imperfect", 0.3, 1.2, true, false},
      {"gaps 2 clean", 0.3, 2.0, false, false},   {"gaps 2 imperfect", 0.3, 2.0, true, false},
  };
  for (const KnownSkySurvey& survey : surveys) {
    SCOPED_TRACE(survey.name);
    std::string outputs, scans;
    for (int code = 1; code <= 4; ++code) {
      SetUp();
      kopt = code;
      include_margin = 1;
      int j = 0;
      for (const scangen::ScanSpec& spec : known_sky_scans(survey))
        add_scan(spec, "sky" + std::to_string(j++) + ".dat");
      MemoryCubeWriter cube;
      ASSERT_EQ(run(cube), 0);
      const std::string path = "engine_k" + std::to_string(code) + ".bin";
      ASSERT_TRUE(write_engine_output(cube, path));
      outputs +=
          std::string(code == 1 ? "" : ", ") + "\"" + std::to_string(code) + "\": \"" + path + "\"";
    }
    for (const std::string& path : infile) scans += (scans.empty() ? "\"" : ", \"") + path + "\"";
    std::string clumps, factors;
    for (const auto& c : kSkyClumps) {
      char text[120];
      snprintf(text, sizeof text, "%s[%.9g, %.9g, %.9g, %.9g, %.9g]", clumps.empty() ? "" : ", ",
               c[0], c[1], c[2], c[3], c[4]);
      clumps += text;
    }
    for (float f : kSkyFactors)
      factors += (factors.empty() ? "" : ", ") + std::to_string(static_cast<double>(f));
    const std::string config =
        "{\"scans\": [" + scans + "], \"theta_n\": 20, \"clumps\": [" + clumps +
        "], \"factors\": [" + factors + "], \"keep_sound\": " + (survey.keep_sound ? "1" : "0") +
        ", \"case\": \"" + survey.name + "\", \"outputs\": {" + outputs + "}}";
    const ScriptRun check = run_python_script("tests/regrid/known_sky_check.py", {config});
    EXPECT_TRUE(check.ok()) << config << "\n" << check.output;
    printf("%s", check.output.c_str());
  }
}

// The run says what its weight rule blanked only of a map it wrote whole: a run stopped while
// its rows are written has counted only some of them.
TEST_F(RegridRunTest, BlanksOfCancellingWeightsAreSaidOnlyOfAWholeMap) {
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    SetUp();
    kopt = 1;
    include_margin = 1;
    for (int row = 0; row < 5; ++row)
      add_scan(staircase_row(row, true), "row" + std::to_string(row) + ".dat");
    LogRecorder log;
    MemoryCubeWriter cube;
    StopAfterValidRow stopping(cube);
    RegridWriter& writer = stopped ? static_cast<RegridWriter&>(stopping) : cube;
    ASSERT_EQ(run(writer), stopped ? kRegridStopped : 0);
    EXPECT_EQ(log.contains("pixels that data reached are blank: their weights cancel"), !stopped)
        << log.text();
    EXPECT_EQ(log.contains("channels of pixels that data reached are blank"), !stopped)
        << log.text();
  }
}

TEST_F(RegridRunTest, ScanWithHalfItsBandBlankIsBaselinedOverItsOwnChannels) {
  // A flat sky of 5 K and an order-0 baseline: every valid channel becomes 0 whichever matrix the
  // bandwidth selects. The fixed matrix of the first, whole spectrum would leave 2.5 K in the
  // second scan's lower half (its right-hand side sums half the channels of that matrix).
  for (float bw : {64.0f, 500.0f}) {
    SCOPED_TRACE(bw);
    SetUp();
    base = 1;
    ORDER = 0;
    NWIND = 0;
    auto flat = [](float, float, int) { return 5.0f; };
    scangen::ScanSpec whole = sky_scan(100, -1.2f, flat);
    scangen::ScanSpec half = altered(sky_scan(101, -0.8f, flat), [](int d, int, int c, float v) {
      return d >= 2 && d <= kMapDumps + 1 && c >= kNchan / 2 ? 1.0e35f : v;
    });
    whole.bw = half.bw = bw;
    add_scan(whole, "whole.dat");
    add_scan(half, "half.dat");
    MemoryCubeWriter cube;
    ASSERT_EQ(run(cube), 0);
    ASSERT_GT(valid_pixels(cube), 20);
    for_valid(cube, [&](long ix, long iy) {
      for (int c = 0; c < kNchan; ++c) ASSERT_NEAR(cube.value(c, ix, iy), 0.0f, 1e-5) << c;
    });
  }
}

TEST_F(RegridRunTest, ChannelThatOverflowsIsBlankAndNothingInfiniteReachesTheCube) {
  // Channel 3 of horn 2 in the middle row: references of 1e-39 and map values of -1, which
  // calibrate to 2 (-1 - 1e-39) / 1e-39, beyond the float range (-infinity).
  for (short by_rms : {0, 1}) {
    SCOPED_TRACE(by_rms);
    SetUp();
    noise_weight = rmsweight = by_rms;
    for (int row = 0; row < 5; ++row) {
      scangen::ScanSpec spec =
          sky_scan(static_cast<short>(100 + row), -1.2f + 0.4f * row, constant_sky);
      if (row == 2) {
        spec = altered(spec, [spec](int d, int h, int c, float v) {
          if (h != 1 || c != 3 || d < spec.caltype) return v;
          return is_reference(spec, d) ? 1.0e-39f : -1.0f;
        });
      }
      add_scan(spec, "row" + std::to_string(row) + ".dat");
    }
    MemoryCubeWriter cube;
    testing::internal::CaptureStderr();
    ASSERT_EQ(run(cube), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no zero noise";
    ASSERT_GT(valid_pixels(cube), 80);
    for (float v : cube.cube()) ASSERT_TRUE(std::isfinite(v));
    for_valid(cube, [&](long ix, long iy) {
      for (int c = 0; c < kNchan; ++c)
        ASSERT_NEAR(cube.value(c, ix, iy), constant_sky(0, 0, c), 2e-5 * constant_sky(0, 0, c))
            << ix << "," << iy << " channel " << c;
    });
  }
}

TEST_F(RegridRunTest, VelocityAxesRoundedDifferentlyAreTheSameAndScansLeftOutAreCounted) {
  // The run's axis is that of the last scan: -16 km/s in steps of 0.35 over 8 channels. A
  // thousandth of a channel is 0.00035 km/s, to be kept at both ends of the band.
  const struct {
    const char* name;
    double xvel1, dveldin;
    bool kept;
  } scans[] = {
      {"rounded.dat", -16.000001, 0.35, true},
      {"step.dat", -16.0, 0.35 + 4e-5, true},        // 0.00028 km/s apart at the last channel
      {"wide_step.dat", -16.0, 0.35 + 6e-5, false},  // 0.00042 km/s apart at the last channel
      {"shifted.dat", -16.01, 0.35, false},
      {"grid.dat", -16.0, 0.35, true},
  };
  std::vector<int> kept;
  for (size_t i = 0; i < std::size(scans); ++i) {
    scangen::ScanSpec spec = sky_scan(static_cast<short>(200 + i), -1.2f + 0.4f * i, constant_sky);
    spec.xvel1 = scans[i].xvel1;
    spec.dveldin = scans[i].dveldin;
    add_scan(spec, scans[i].name);
    if (scans[i].kept) kept.push_back(200 + static_cast<int>(i));
  }
  LogRecorder log;
  MemoryCubeWriter cube;
  ASSERT_EQ(run(cube), 0);
  EXPECT_EQ(cube.scanhist(), kept);
  EXPECT_TRUE(
      log.contains("Scan shifted.dat is left out: its velocity axis (-16.01 km/s, step "
                   "0.35) is not the output grid's (-16 km/s, step 0.35)"))
      << log.text();
  EXPECT_TRUE(
      log.contains("Scan wide_step.dat is left out: its velocity axis (-16 km/s, step "
                   "0.35006) is not the output grid's (-16 km/s, step 0.35)"))
      << log.text();
  // The run's last line, after the normalisation, in red.
  ASSERT_FALSE(log.messages().empty());
  const LogMessage& last = log.messages().back();
  EXPECT_EQ(last.text, "\n 2 of 5 scans left out\n");
  EXPECT_EQ(last.fg, kRed);
  EXPECT_LT(log.text().find("Normalizing Data"), log.text().find("2 of 5 scans left out"));

  // A run that leaves nothing out does not say so.
  infile.erase(infile.begin() + 2, infile.begin() + 4);
  nfiles = static_cast<int>(infile.size());
  LogRecorder whole;
  MemoryCubeWriter all;
  ASSERT_EQ(run(all), 0);
  EXPECT_FALSE(whole.contains("left out"));
}

TEST_F(RegridRunTest, MaskedHornsAndDumpsWithoutSkyPositionAddNothing) {
  // Wild data in horn 4 everywhere and in all horns of map dump 6; horn 4 masked by the horn
  // mask, dump 6 marked without sky position in one run and masked in its extension file in
  // the other: both give the cube of a scan whose wild data were never there.
  auto wild = [](scangen::ScanSpec spec, bool mark_dump) {
    auto sample = spec.sample;
    auto position = spec.position;
    spec.sample = [sample](int d, int h, int c) {
      return (h == 3 || d == 6) ? 1000.0f + c : sample(d, h, c);
    };
    if (mark_dump) {
      spec.position = [position](int d) {
        scangen::DumpPosition p = position(d);
        if (d == 6) p.xoff = 21600.0f;
        return p;
      };
    }
    return spec;
  };
  std::vector<std::vector<float>> cubes;
  for (int variant = 0; variant < 3; ++variant) {
    SetUp();
    CmdLineMASK = 0x7;
    scangen::ScanSpec spec = sky_scan(100, -0.2f, irregular_sky);
    if (variant == 1) spec = wild(spec, true);
    if (variant == 2) spec = wild(spec, false);
    add_scan(spec, "masks.dat");
    std::vector<std::pair<int, int>> masked;
    if (variant != 1) {
      for (int h = 0; h < 4; ++h) masked.emplace_back(6, h);
    }
    ASSERT_TRUE(write_extension_masking("masks.dat", 100, masked));
    MemoryCubeWriter cube;
    ASSERT_EQ(run(cube), 0);
    cubes.push_back(cube.cube());
  }
  EXPECT_EQ(cubes[1], cubes[0]);
  EXPECT_EQ(cubes[2], cubes[0]);
  remove("masks.dat.X");
}

// Sets the stop flag when the first dump's progress is shown, as the "Abort Regrid" button
// does when it is clicked during that update.
class AbortAtFirstDump : public ProgressRecorder {
 public:
  void label(int num, const std::string& text) override {
    ProgressRecorder::label(num, text);
    if (num == 3 && text == " 1") stop_regrid = 1;
  }
};

TEST_F(RegridRunTest, StopFlagSetAtTheFirstDumpEndsTheRunWithoutOutput) {
  add_survey(constant_sky);
  float xmin, xmax, ymin, ymax;
  ASSERT_EQ(GetXYLimits(&xmin, &xmax, &ymin, &ymax), 0);
  ASSERT_EQ(SetFITSHEADERS(xmin, xmax, ymin, ymax), 0);
  AbortAtFirstDump progress;
  LogRecorder log;
  MemoryCubeWriter cube;
  EXPECT_EQ(ReGridData("out.cube", cube), -5);
  EXPECT_FALSE(cube.opened());
  EXPECT_FALSE(log.contains("End of infile loop"));
  int dump_labels = 0;
  for (const auto& l : progress.labels) dump_labels += l.first == 3;
  EXPECT_EQ(dump_labels, 1) << "the flag is seen at the next dump, before its progress";
  using Label = std::pair<int, std::string>;
  ASSERT_GE(progress.labels.size(), 2u);
  EXPECT_EQ(progress.labels[0], (Label{0, "Working on file"}));
  EXPECT_EQ(progress.labels[1], (Label{1, "row0.dat"}));
}

TEST_F(RegridRunTest, ProgressLogAndWhatTheWriterReceives) {
  scangen::ScanSpec a = sky_scan(301, -1.2f, constant_sky);
  add_scan(a, "a.dat");
  scangen::ScanSpec b = sky_scan(77, -0.8f, constant_sky, 10);  // dumps 2..8 on the map
  add_scan(b, "b.dat");
  ProgressRecorder progress;
  LogRecorder log;
  MemoryCubeWriter cube;
  ASSERT_EQ(run(cube), 0);
  EXPECT_TRUE(cube.opened());
  EXPECT_TRUE(cube.closed());
  EXPECT_EQ(cube.outfile(), "out.cube");
  EXPECT_EQ(cube.scanhist(), (std::vector<int>{301, 77}));
  EXPECT_EQ(cube.header().iscan, 77) << "the header of the last scan read";
  ASSERT_EQ(cube.order().size(), static_cast<size_t>(cube.nx() * cube.ny()));
  for (size_t p = 0; p < cube.order().size(); ++p) ASSERT_EQ(cube.order()[p], static_cast<long>(p));
  const std::string text = log.text();
  const size_t a_at = text.find("Processing: a.dat\n");
  const size_t b_at = text.find("Processing: b.dat\n");
  const size_t end_at = text.find("End of infile loop\n");
  const size_t norm_at = text.find("Normalizing Data\n");
  ASSERT_NE(a_at, std::string::npos);
  EXPECT_LT(a_at, b_at);
  EXPECT_LT(b_at, end_at);
  EXPECT_LT(end_at, norm_at);
  EXPECT_NE(norm_at, std::string::npos);
  // Bars of the second file's dumps: bar 1 at 100 d / 10, bar 0 at 50 + bar 1 / 2.
  std::vector<std::pair<int, float>> tail(progress.bars.end() - 4, progress.bars.end());
  EXPECT_EQ(tail[0], (std::pair<int, float>{1, 80.0f}));
  EXPECT_EQ(tail[1], (std::pair<int, float>{0, 90.0f}));
  EXPECT_EQ(tail[2], (std::pair<int, float>{1, 90.0f}));
  EXPECT_EQ(tail[3], (std::pair<int, float>{0, 95.0f}));
  EXPECT_EQ(progress.labels.back(), (std::pair<int, std::string>{3, " 10"}));
}

TEST_F(RegridRunTest, ScansThatDoNotFitTheRunAreLeftOutByName) {
  // The buffers are sized from the last scan of the list: 2 horns, no calibration dump.
  scangen::ScanSpec more_horns = sky_scan(1, -1.2f, constant_sky);
  scangen::ScanSpec other_channels = sky_scan(2, -0.8f, constant_sky);
  other_channels.nhorns = 2;
  other_channels.nchan = kNchan + 2;
  scangen::ScanSpec other_axis = sky_scan(3, -0.4f, constant_sky);
  other_axis.nhorns = 2;
  other_axis.xvel1 = 12.0;
  scangen::ScanSpec with_cal = sky_scan(4, 0.0f, constant_sky);
  with_cal.nhorns = 2;
  scangen::ScanSpec last = sky_scan(5, 0.4f, constant_sky);
  last.nhorns = 2;
  last.caltype = 0;
  last.nsample = kMapDumps + 2;
  last.position = [](int d) {
    if (d == 0 || d == kMapDumps + 1) return scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
    return scangen::DumpPosition{0.0f, dump_x(d + 1), 0.4f};
  };
  last.sample = [](int d, int, int c) {
    if (d == 0 || d == kMapDumps + 1) return 1.0f;
    return 1.0f + constant_sky(0, 0, c) / 152.0f;  // calibrated by the horn's Tsys
  };
  add_scan(more_horns, "horns.dat");
  add_scan(other_channels, "channels.dat");
  add_scan(other_axis, "axis.dat");
  add_scan(with_cal, "cal.dat");
  add_scan(last, "last.dat");
  LogRecorder log;
  MemoryCubeWriter cube;
  ASSERT_EQ(run(cube), 0);
  EXPECT_TRUE(log.contains("Scan horns.dat is left out: it has 4 horns, the run's buffers 2"));
  EXPECT_TRUE(log.contains("Scan channels.dat is left out: it has 10 channels"));
  EXPECT_TRUE(log.contains("Scan axis.dat is left out: its velocity axis"));
  // The buffers' shape comes from the last scan, not from the run's first.
  EXPECT_TRUE(
      log.contains("Scan cal.dat is left out: it has a calibration dump, last.dat has none"))
      << log.text();
  EXPECT_FALSE(log.contains("last.dat is left out"));
  EXPECT_EQ(cube.scanhist(), (std::vector<int>{5}));
  EXPECT_GT(valid_pixels(cube), 5);
}

TEST_F(RegridRunTest, ScanUnreadableAtRunTimeIsLeftOut) {
  add_survey(constant_sky, 2);
  float xmin, xmax, ymin, ymax;
  ASSERT_EQ(GetXYLimits(&xmin, &xmax, &ymin, &ymax), 0);
  ASSERT_EQ(SetFITSHEADERS(xmin, xmax, ymin, ymax), 0);
  scangen::ScanSpec broken = sky_scan(100, -1.2f, constant_sky);
  broken.floatopt = "IEEE";
  ASSERT_TRUE(scangen::write_scan("row0.dat", broken));
  LogRecorder log;
  MemoryCubeWriter cube;
  ASSERT_EQ(ReGridData("out.cube", cube), 0);
  EXPECT_TRUE(log.contains("Scan row0.dat is left out: its header cannot be read"));
  EXPECT_EQ(cube.scanhist(), (std::vector<int>{101}));

  // The last scan refused: the writer and the header in memory are those of the scan before.
  broken.iscan = 101;
  ASSERT_TRUE(scangen::write_scan("row1.dat", broken));
  ASSERT_TRUE(scangen::write_scan("row0.dat", sky_scan(100, -1.2f, constant_sky)));
  MemoryCubeWriter second;
  ASSERT_EQ(ReGridData("out.cube", second), 0);
  EXPECT_EQ(second.scanhist(), (std::vector<int>{100}));
  EXPECT_EQ(second.header().iscan, 100);
  EXPECT_EQ(strncmp(H.floatopt, "EEEI", 4), 0);
}

TEST_F(RegridRunTest, ScanCutShortIsLeftOutInsteadOfDilutingTheMap) {
  // The second row's file ends inside its last dump, the second reference: its spectra cannot
  // be calibrated. Were they convolved as blanks, they would add weight without data and pull
  // the constant sky of the rows around them toward 0.
  add_survey(constant_sky, 3);
  const long dump_bytes = 4L * 4 * kNchan;
  ASSERT_EQ(truncate("row1.dat", 16384 + 23 * dump_bytes + dump_bytes / 2), 0);
  LogRecorder log;
  MemoryCubeWriter cube;
  ASSERT_EQ(run(cube), 0);
  // 16384 + 24 dumps of 4 horns x 8 channels x 4 bytes = 19456.
  EXPECT_TRUE(
      log.contains("Scan row1.dat is left out: its file of 19392 bytes does not fit its header "
                   "(4 horns x 8 channels x 24 dumps in 1 block of 24: 19456 bytes)\n"))
      << log.text();
  EXPECT_EQ(cube.scanhist(), (std::vector<int>{100, 102}));
  ASSERT_GT(valid_pixels(cube), 20);
  for_valid(cube, [&](long ix, long iy) {
    for (int c = 0; c < kNchan; ++c)
      ASSERT_NEAR(cube.value(c, ix, iy), constant_sky(0, 0, c), 2e-5 * constant_sky(0, 0, c))
          << ix << "," << iy;
  });
}

// Cuts the scan file short (to bytes) when the run shows the first dump of that scan, after its
// references were read: the rest of its dumps go while the run reads them.
class CutShortAtFirstDump : public ProgressRecorder {
 public:
  CutShortAtFirstDump(std::string path, long bytes) : path_(std::move(path)), bytes_(bytes) {}
  void label(int num, const std::string& text) override {
    ProgressRecorder::label(num, text);
    if (num == 1) in_hand_ = text;
    if (num == 3 && text == " 1" && in_hand_ == path_) cut_ = truncate(path_.c_str(), bytes_) == 0;
  }
  bool cut() const { return cut_; }

 private:
  std::string path_;
  long bytes_;
  std::string in_hand_;
  bool cut_ = false;
};

TEST_F(RegridRunTest, DumpThatCannotBeReadDuringTheRunStopsItWithoutOutput) {
  // Scans of 200 dumps, read in batches of 64: the second row's file is cut inside dump 150
  // once its first batch is in hand, so that its spectra from there on cannot be read. Its
  // first dumps are in the grid already; the run cannot leave the scan out, so it stops.
  for (int row = 0; row < 3; ++row) {
    scangen::ScanSpec spec =
        sky_scan(static_cast<short>(100 + row), -1.2f + 0.4f * row, irregular_sky);
    spec.nsample = 200;
    const float y = -1.2f + 0.4f * row;
    spec.position = [y](int d) {
      if (d == 0) return scangen::DumpPosition{0.0f, 30000.0f, 30000.0f};
      if (d == 1 || d == 199) return scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
      return scangen::DumpPosition{0.0f, -2.0f + 0.02f * static_cast<float>(d - 2), y};
    };
    spec.sample = [y](int d, int h, int c) {
      if (d == 0) return kCal;
      if (d == 1 || d == 199) return 1.0f;
      return 1.0f + irregular_sky(-2.0f + 0.02f * static_cast<float>(d - 2) - horn_dx(h),
                                  y + horn_dy(h), c) /
                        kCal;
    };
    add_scan(spec, "row" + std::to_string(row) + ".dat");
  }
  const long dump_bytes = 4L * 4 * kNchan;
  CutShortAtFirstDump cutter("row1.dat", 16384 + 150 * dump_bytes + dump_bytes / 2);
  LogRecorder log;
  MemoryCubeWriter cube;
  EXPECT_EQ(run(cube), -2);
  EXPECT_TRUE(cutter.cut());
  EXPECT_FALSE(cube.opened());
  const LogMessage* m = log.find("Dump 150 of row1.dat cannot be read");
  ASSERT_NE(m, nullptr) << log.text();
  EXPECT_EQ(m->fg, kRed);
  EXPECT_FALSE(log.contains("Processing: row2.dat"));
  EXPECT_FALSE(log.contains("End of infile loop"));
}

TEST_F(RegridRunTest, KernelCodeOutsideTheTableAndUnsetGridAreRefusedBeforeTheRun) {
  add_survey(constant_sky, 1);
  float xmin, xmax, ymin, ymax;
  ASSERT_EQ(GetXYLimits(&xmin, &xmax, &ymin, &ymax), 0);
  ASSERT_EQ(SetFITSHEADERS(xmin, xmax, ymin, ymax), 0);
  for (int code : {0, 5, -1}) {
    kopt = code;
    ProgressRecorder progress;
    LogRecorder log;
    MemoryCubeWriter cube;
    EXPECT_EQ(ReGridData("out.cube", cube), -1);
    EXPECT_FALSE(cube.opened());
    EXPECT_TRUE(progress.labels.empty()) << "nothing of the run started";
    EXPECT_TRUE(log.contains("is not one of 1 to 4"));
  }
  kopt = 4;
  naxes[0] = kNchan + 1;  // a grid laid for other scans
  LogRecorder log;
  MemoryCubeWriter cube;
  EXPECT_EQ(ReGridData("out.cube", cube), -1);
  EXPECT_TRUE(log.contains("does not fit the scans"));
}

// The memory of a run on one thread, as RunMemory plans it and the log states it: the grid's
// sums (the cube and 4 pixel sums, 5 with a kernel of negative values, in floats), the channel
// sums a partly blank spectrum starts (5 or 9 bytes per pixel and channel), the spectra it holds
// (per scan in hand, three, its two reference dumps, the reference they give a dump and its
// calibration dump; three batches of 64 dumps of less than 4 MB; a dump and its reference) and
// its work (run_work_bytes).
struct PlannedMemory {
  double sums, channel_sums, spectra, work;
  double certain() const { return sums + spectra + work; }
};

PlannedMemory planned_memory(bool signed_weights) {
  const double pixels = static_cast<double>(naxes[1] * naxes[2]);
  const double dump = 4.0 * H.nhorns * H.nchan;
  EXPECT_NE(H.caltype, 0);
  EXPECT_LT(64 * dump, 4 * 1048576.0);
  return {pixels * (4.0 * naxes[0] + (signed_weights ? 5 : 4) * 4.0),
          pixels * naxes[0] * (signed_weights ? 9.0 : 5.0), dump * (3 * (4 + 64) + 2),
          run_work_bytes(1)};
}

std::string megabytes(double bytes) {
  char text[40];
  snprintf(text, sizeof text, bytes >= 1048576.0 ? "%.1f MB" : "%.1f kB",
           bytes >= 1048576.0 ? bytes / 1048576.0 : bytes / 1024.0);
  return text;
}

// A room of the process's control group: the limit less what the process holds (20 MB).
MemoryRoom group_room(double left) {
  MemoryRoom room;
  room.available = 4096.0 * 1048576.0;
  room.process_uses = 20.0 * 1048576.0;
  room.cgroup_limit = room.process_uses + left;
  room.cgroup = "/sys/fs/cgroup/job";
  return room;
}

// ReGridData into cube with the room that the run's reader gives.
int regrid_in_room(const MemoryRoom& room, MemoryCubeWriter& cube) {
  const MemoryRoomReader previous = set_memory_room_reader([room] { return room; });
  const int status = ReGridData("out.cube", cube);
  set_memory_room_reader(previous);
  return status;
}

// The map extent and the grid of the scans listed.
void lay_grid() {
  float xmin, xmax, ymin, ymax;
  ASSERT_EQ(GetXYLimits(&xmin, &xmax, &ymin, &ymax), 0);
  ASSERT_EQ(SetFITSHEADERS(xmin, xmax, ymin, ymax), 0);
}

// A run whose sums, spectra and work exceed the memory the process may still take is refused
// before anything of the run starts, with its figures; one that just fits is regridded. The
// channel sums of partly blank spectra are not counted when no spectrum is partly blank.
TEST_F(RegridRunTest, RunThatDoesNotFitTheMemoryIsRefusedBeforeItStarts) {
  add_survey(constant_sky, 1);
  THETA_N = 1.0f;  // sums of some megabytes
  setenv("VEK_THREADS", "1", 1);
  for (const int k : {4, 1}) {
    SCOPED_TRACE("kernel " + std::to_string(k));
    kopt = k;
    lay_grid();
    const PlannedMemory m = planned_memory(k != 4);
    ASSERT_GT(m.sums, 1048576.0);
    for (const double spare : {-1.0, 0.0}) {
      SCOPED_TRACE(spare < 0 ? "one byte short" : "just enough");
      const MemoryRoom room = group_room(m.certain() + spare);
      ProgressRecorder progress;
      LogRecorder log;
      MemoryCubeWriter cube;
      const int status = regrid_in_room(room, cube);
      if (spare < 0) {
        EXPECT_EQ(status, -1);
        EXPECT_FALSE(cube.opened());
        EXPECT_TRUE(progress.labels.empty()) << "nothing of the run started";
        EXPECT_EQ(log.text(),
                  "\n The run needs " + megabytes(room.process_uses + m.certain()) + ": " +
                      megabytes(m.sums) + " for the sums of the output grid (" +
                      std::to_string(naxes[0]) + " x " + std::to_string(naxes[1]) + " x " +
                      std::to_string(naxes[2]) + "), " + megabytes(m.spectra) +
                      " for the spectra in hand, " + megabytes(m.work) +
                      " for its work on 1 thread, and the 20.0 MB the process holds; the "
                      "process may use " +
                      megabytes(room.process_uses + m.certain() - 1) +
                      " (the memory limit of /sys/fs/cgroup/job less what its processes hold): "
                      "no regridding\n");
      } else {
        EXPECT_EQ(status, 0) << log.text();
        EXPECT_TRUE(cube.closed());
      }
    }
  }
  unsetenv("VEK_THREADS");
}

// The channel sums are taken when the first partly blank spectrum comes: the room is read again
// then, and a run whose channel sums do not fit beside the rest of its need stops there with its
// figures, writing nothing; one whose room holds them is regridded.
TEST_F(RegridRunTest, ChannelSumsThatDoNotFitStopTheRunWhenTheyCome) {
  scangen::ScanSpec row = sky_scan(100, -1.2f, constant_sky);
  const auto sample = row.sample;
  // One channel of one spectrum blank, late in the scan.
  row.sample = [sample](int d, int h, int c) {
    return d == kMapDumps && h == 1 && c == 3 ? 1.0e35f : sample(d, h, c);
  };
  add_scan(row, "row0.dat");
  THETA_N = 1.0f;
  kopt = 1;
  setenv("VEK_THREADS", "1", 1);
  lay_grid();
  const PlannedMemory m = planned_memory(true);
  for (const double spare : {-1.0, 0.0}) {
    SCOPED_TRACE(spare < 0 ? "one byte short" : "just enough");
    const MemoryRoom room = group_room(m.certain() + m.channel_sums + spare);
    ProgressRecorder progress;
    LogRecorder log;
    MemoryCubeWriter cube;
    const int status = regrid_in_room(room, cube);
    if (spare < 0) {
      EXPECT_EQ(status, -1);
      EXPECT_FALSE(cube.opened());
      EXPECT_TRUE(log.contains("Processing: row0.dat\n")) << "the run had started";
      EXPECT_TRUE(log.contains(
          "\n Partly blank spectra need " + megabytes(m.channel_sums) +
          " for the channel sums of the output grid (" + std::to_string(naxes[0]) + " x " +
          std::to_string(naxes[1]) + " x " + std::to_string(naxes[2]) + "): the run needs " +
          megabytes(room.process_uses + m.certain() + m.channel_sums) +
          ", and the process may use " +
          megabytes(room.process_uses + m.certain() + m.channel_sums - 1) +
          " (the memory limit of /sys/fs/cgroup/job less what its processes hold): regridding "
          "stops, nothing is written\n"))
          << log.text();
    } else {
      EXPECT_EQ(status, 0) << log.text();
      EXPECT_TRUE(cube.closed());
    }
  }
  unsetenv("VEK_THREADS");
}

// Under an address-space limit (ulimit -v) the worker threads' stacks and memory pools count: a
// limit that holds the run but not its threads' reservations runs it on one thread, with a red
// line; one that does not hold the run on one thread refuses it. A data limit (ulimit -d) counts
// the stacks alone.
TEST_F(RegridRunTest, AddressSpaceLimitTakesThreadsAndThenTheRun) {
  add_survey(constant_sky, 1);
  THETA_N = 1.0f;
  kopt = 4;
  setenv("VEK_THREADS", "4", 1);
  lay_grid();
  const PlannedMemory m = planned_memory(false);
  const double slack = 2.0 * 1048576.0;  // a mapping aligned to 2 MB
  const struct {
    const char* name;
    double address_space_left, data_left;
    int status;
    const char* line;
  } cases[] = {
      {"room for one thread's run", m.certain() + slack + 1048576.0, -1.0, 0,
       "\n The process's limits of address space and data (ulimit -v, -d) leave room for 1 "
       "thread of 4: regridding on 1 thread\n"},
      {"no room for the run", m.certain() + slack - 1.0, -1.0, -1,
       " on one thread; the process's limit of address space (ulimit -v) leaves "},
      {"a data limit short of the run", -1.0, m.certain() + slack - 1.0, -1,
       " on one thread; the process's limit of data (ulimit -d) leaves "},
      {"no limits", -1.0, -1.0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRoom room = group_room(1e12);
    room.address_space_left = c.address_space_left;
    room.data_left = c.data_left;
    LogRecorder log;
    MemoryCubeWriter cube;
    const int status = regrid_in_room(room, cube);
    EXPECT_EQ(status, c.status) << log.text();
    if (c.line != nullptr) {
      EXPECT_TRUE(log.contains(c.line)) << log.text();
    } else {
      EXPECT_FALSE(log.contains("ulimit")) << log.text();
    }
  }
  unsetenv("VEK_THREADS");
}

TEST_F(RegridRunTest, FitSetUpRetriedUntilASpectrumAllowsIt) {
  // The first spectrum of the run cannot make the set-up: the next spectrum makes it, and a
  // first-order baseline then removes the linear sky entirely. A first spectrum with one usable
  // channel fails the set-up and is left out; a blank one has no baseline, adds nothing and is
  // not tried, so nothing is said of it.
  const struct {
    const char* name;
    bool one_channel;  // else blank
    bool setup_fails;
  } cases[] = {{"one usable channel", true, true}, {"blank", false, false}};
  base = 1;
  ORDER = 1;
  NWIND = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    infile.clear();
    scangen::ScanSpec first = sky_scan(100, -1.2f, constant_sky);
    auto sample = first.sample;
    const bool one_channel = c.one_channel;
    first.sample = [sample, one_channel](int d, int h, int ch) {
      if (d == 2 && h == 0 && !(one_channel && ch == 0)) return 1.0e35f;
      return sample(d, h, ch);
    };
    add_scan(first, "first.dat");
    add_scan(sky_scan(101, -0.8f, constant_sky), "second.dat");
    LogRecorder log;
    MemoryCubeWriter cube;
    testing::internal::CaptureStderr();
    ASSERT_EQ(run(cube), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.contains("No baseline fit set-up on dump 2, horn 1 of first.dat"), c.setup_fails);
    EXPECT_EQ(log.contains("1 spectrum of first.dat is left out"), c.setup_fails);
    EXPECT_EQ(errors.find("Baseline matrix singular") != std::string::npos, c.setup_fails);
    ASSERT_GT(valid_pixels(cube), 10);
    for_valid(cube, [&](long ix, long iy) {
      for (int ch = 0; ch < kNchan; ++ch) EXPECT_NEAR(cube.value(ch, ix, iy), 0.0f, 1e-4);
    });
  }

  // An order the fit cannot make: no spectrum is fitted; all are left out, so nothing is mapped.
  ORDER = 6;
  LogRecorder log6;
  MemoryCubeWriter cube6;
  testing::internal::CaptureStderr();
  ASSERT_EQ(run(cube6), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n Baseline order too high \n")
      << "said once, not once per spectrum";
  EXPECT_FALSE(cube6.opened());
  EXPECT_TRUE(log6.contains("No baseline fit set-up"));
}

TEST_F(RegridRunTest, RunThatMapsNothingFailsWithoutOutput) {
  const struct {
    const char* name;
    std::function<void()> settings;
    bool blank;  // every map sample blank
  } cases[] = {
      {"every spectrum blank", [] {}, true},
      {"no baseline set-up ever",
       [] {
         base = 1;
         NWIND = 1;
         wind_type = 1;
         W1[0] = 0.0f;  // every channel inside the window
         W2[0] = kNchan - 1.0f;
       },
       false},
      {"a threshold below every spectrum's noise", [] { rmsthreshold = 1.0e-3f; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.settings();
    for (int row = 0; row < 3; ++row) {
      scangen::ScanSpec spec =
          sky_scan(static_cast<short>(100 + row), -1.2f + 0.4f * row, constant_sky);
      if (c.blank) {
        spec = altered(spec, [spec](int d, int, int, float v) {
          return d > spec.caltype && !is_reference(spec, d) ? 1.0e35f : v;
        });
      }
      add_scan(spec, "row" + std::to_string(row) + ".dat");
    }
    LogRecorder log;
    MemoryCubeWriter cube;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(cube), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(cube.opened()) << "no output is begun";
    const LogMessage* m = log.find("No spectrum reached the grid: nothing is written");
    ASSERT_NE(m, nullptr) << log.text();
    EXPECT_EQ(m->fg, kRed);
    EXPECT_FALSE(log.contains("Normalizing Data"));
  }
}

TEST_F(RegridRunTest, SpectraWhoseBaselineFitFailsAreLeftOutAndCountedOncePerScan) {
  // The sky 3.5 + 0.25 c is a straight line in channel: an order-2 baseline outside the window
  // 2..5 removes it. Horn 3 of the last row sits 10 K higher and has only channels 1 and 6
  // outside the window: three terms cannot be fitted to two channels. Its spectra, gridded with
  // their baseline, would lift the map around them; left out, the map is 0 wherever it is valid.
  for (float bw : {64.0f, 500.0f}) {
    for (short by_rms : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "bandwidth " << bw << " rms weighting " << by_rms);
      SetUp();
      base = 1;
      ORDER = 2;
      NWIND = 1;
      wind_type = 1;
      W1[0] = 2.0f;
      W2[0] = 5.0f;
      noise_weight = rmsweight = by_rms;
      for (int row = 0; row < 5; ++row) {
        scangen::ScanSpec spec =
            sky_scan(static_cast<short>(100 + row), -1.2f + 0.4f * row, constant_sky);
        spec.bw = bw;
        if (row == 4) {
          spec = altered(spec, [spec](int d, int h, int c, float v) {
            if (h != 2 || d <= spec.caltype || is_reference(spec, d)) return v;
            return c == 0 || c == 7 ? 1.0e35f : v + 10.0f / kCal;
          });
        }
        add_scan(spec, "row" + std::to_string(row) + ".dat");
      }
      LogRecorder log;
      MemoryCubeWriter cube;
      testing::internal::CaptureStderr();
      ASSERT_EQ(run(cube), 0);
      const std::string errors = testing::internal::GetCapturedStderr();
      EXPECT_NE(errors.find("Baseline matrix singular"), std::string::npos);
      ASSERT_GT(valid_pixels(cube), 80);
      for_valid(cube, [&](long ix, long iy) {
        for (int c = 0; c < kNchan; ++c)
          ASSERT_NEAR(cube.value(c, ix, iy), 0.0f, 1e-4) << ix << "," << iy << " channel " << c;
      });
      // One red line for the scan, the total among the run's closing lines.
      const std::string scan_line =
          "\n " + std::to_string(kMapDumps) +
          " spectra of row4.dat are left out: their baseline fit failed\n";
      const LogMessage* line = log.find(scan_line);
      ASSERT_NE(line, nullptr) << log.text();
      EXPECT_EQ(line->text, scan_line);
      EXPECT_EQ(line->fg, kRed);
      int lines = 0;
      for (const LogMessage& m : log.messages())
        lines += m.text.find("fit failed") != std::string::npos;
      EXPECT_EQ(lines, 2) << "the scan's line and the total";
      EXPECT_LT(log.text().find(scan_line), log.text().find("End of infile loop"));
      EXPECT_EQ(log.messages().back().text, "\n " + std::to_string(kMapDumps) +
                                                " spectra are left out: their baseline fit "
                                                "failed\n");
      EXPECT_LT(log.text().find("Normalizing Data"), log.text().rfind("baseline fit failed"));
      EXPECT_EQ(rms[2][5], 1.0e35f) << "no noise of a spectrum without its fit";
    }
  }
}

TEST_F(RegridRunTest, NoiseIsMeasuredOutsideEachScansOwnWindows) {
  // The first scan takes the page's window, channels 2 to 5; the second scan's extension file
  // gives channels 0 to 3. Its noise (the entries left in rms) is that of its own channels 4 to
  // 7 of the sky 3.5 + 0.25 c: 4.5, 4.75, 5.0, 5.25, deviation sqrt(0.3125 / 3); that of the
  // first scan, alone in the list, of channels 0, 1, 6 and 7: sqrt(2.3125 / 3).
  add_scan(sky_scan(100, -1.2f, constant_sky), "first.dat");
  add_scan(sky_scan(101, -0.8f, constant_sky), "second.dat");
  ASSERT_TRUE(write_extension_masking("second.dat", 101, {}, 1, {{0, 3}}));
  NWIND = 1;
  wind_type = 1;
  W1[0] = 2.0f;
  W2[0] = 5.0f;
  rmsthreshold = 1.0e20f;  // active, so the noise is measured, but drops nothing
  MemoryCubeWriter cube;
  ASSERT_EQ(run(cube), 0);
  for (int h = 0; h < 4; ++h) EXPECT_NEAR(rms[h][5], std::sqrt(0.3125 / 3.0), 1e-5) << h;
  infile.pop_back();
  nfiles = 1;
  MemoryCubeWriter first;
  ASSERT_EQ(run(first), 0);
  for (int h = 0; h < 4; ++h) EXPECT_NEAR(rms[h][5], std::sqrt(2.3125 / 3.0), 1e-5) << h;
  remove("second.dat.X");
}

// A cubic baseline that changes over the map, a line in channels 12 to 15 and another in 20 to
// 26, and noise, over 32 channels.
float two_lines_sky(float x, float y, int c) {
  const float t = c / 31.0f;
  const float baseline = 2.0f + 0.4f * x + (1.5f + 0.3f * y) * t - 2.0f * t * t + 1.2f * t * t * t;
  const float line1 = c >= 12 && c <= 15 ? 3.0f + std::sin(2.0f * x) : 0.0f;
  const float line2 = c >= 20 && c <= 26 ? 1.0f + 0.5f * std::cos(3.0f * y) : 0.0f;
  const float noise = 0.05f * std::sin(129.898f * x + 782.33f * y + 377.19f * c);
  return baseline + line1 + line2 + noise;
}

// Every scan is fitted and measured with its own baseline form, whatever the scans before it
// had: the page's form, its extension file's order and windows (a window given from its end, a
// file the run refuses and so the page's form again), in a list where forms come back after
// others and two scans share one; below and above 320 MHz. Checked against numpy fitting each
// scan's spectra with that scan's own order and windows.
TEST_F(RegridRunTest, EveryScanIsFittedWithItsOwnBaselineForm) {
  const struct {
    short order;  // -1: no extension file
    std::vector<std::pair<short, short>> windows;
    float bw;
  } forms[] = {
      {-1, {}, 64.0f},                    // the page's order 1 outside channels 12 to 15
      {3, {{12, 15}, {20, 26}}, 64.0f},   // both lines out of a cubic
      {2, {{26, 20}, {11, 16}}, 64.0f},   // a window marked from its end
      {-5, {{0, 31}}, 64.0f},             // refused: the page's form
      {3, {{12, 15}, {20, 26}}, 500.0f},  // the second form again, fitted spectrum by spectrum
      {0, {{12, 15}, {20, 26}}, 500.0f},
      {1, {{12, 15}}, 64.0f},  // the page's form from a file, with masks
  };
  int row = 0;
  for (const auto& f : forms) {
    scangen::ScanSpec spec =
        sky_scan(static_cast<short>(100 + row), -1.2f + 0.3f * row, two_lines_sky);
    spec.nchan = 32;
    spec.bw = f.bw;
    const std::string path = "form" + std::to_string(row) + ".dat";
    add_scan(spec, path);
    if (f.order != -1) {
      ASSERT_TRUE(
          write_extension_masking(path, spec.iscan, {{5, 1}, {6, 1}, {9, 0}}, f.order, f.windows));
    }
    ++row;
  }
  const OracleCase cases[] = {
      {"baselines, rms weighting",
       4,
       "equal",
       0,
       1,
       1,
       0,
       false,
       -1,
       1,
       1,
       {{12, 15}},
       1.0e35f,
       0,
       1},
      {"noise only, for a threshold",
       4,
       "equal",
       0,
       0,
       0,
       0,
       false,
       -1,
       0,
       1,
       {{12, 15}},
       0.9f,
       0,
       1},
  };
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(numpy_agrees(c), 0);
  }
  for (int i = 0; i < row; ++i) remove(("form" + std::to_string(i) + ".dat.X").c_str());
}

TEST_F(RegridRunTest, PositionsThatAreNotFiniteAddNothing) {
  // Map dump 5 at Y not a number, dump 9 at Y 1e20: the run passes them by; the cube is that
  // of the same scan with both dumps masked.
  std::vector<std::vector<float>> cubes;
  for (int variant = 0; variant < 2; ++variant) {
    SetUp();
    scangen::ScanSpec spec = sky_scan(100, -0.2f, irregular_sky);
    auto position = spec.position;
    if (variant == 1) {
      spec.position = [position](int d) {
        scangen::DumpPosition p = position(d);
        if (d == 5) p.yoff = NAN;
        if (d == 9) p.yoff = 1.0e20f;
        return p;
      };
    }
    add_scan(spec, "odd.dat");
    std::vector<std::pair<int, int>> masked;
    if (variant == 0) {
      for (int h = 0; h < 4; ++h) {
        masked.emplace_back(5, h);
        masked.emplace_back(9, h);
      }
    }
    ASSERT_TRUE(write_extension_masking("odd.dat", 100, masked));
    MemoryCubeWriter cube;
    ASSERT_EQ(run(cube), 0);
    cubes.push_back(cube.cube());
  }
  EXPECT_EQ(cubes[1], cubes[0]);
  remove("odd.dat.X");
}

TEST_F(RegridRunTest, WriterComesFromTheInstalledFactory) {
  add_survey(constant_sky, 1);
  float xmin, xmax, ymin, ymax;
  ASSERT_EQ(GetXYLimits(&xmin, &xmax, &ymin, &ymax), 0);
  ASSERT_EQ(SetFITSHEADERS(xmin, xmax, ymin, ymax), 0);
  RegridWriterFactory previous = set_regrid_writer_factory(nullptr);
  {
    LogRecorder log;
    EXPECT_EQ(ReGridData("out.cube"), -1);
    EXPECT_TRUE(log.contains("No writer for output type 2"));
  }
  int asked_type = 0;
  MemoryCubeWriter* made = nullptr;
  set_regrid_writer_factory([&](int type) {
    asked_type = type;
    auto writer = std::make_unique<MemoryCubeWriter>(1.0e35f);
    made = writer.get();
    return writer;
  });
  out_type = 7;
  EXPECT_EQ(ReGridData("out.cube"), 0);
  EXPECT_EQ(asked_type, 7);
  EXPECT_NE(made, nullptr);
  set_regrid_writer_factory(previous);
}

// A file listed again, by the same path, by another path to it or through a link, is mapped
// once: the cube and the scan history are those of the list without the repeats, and each
// repeat is left out by name and counted.
TEST_F(RegridRunTest, FileListedAgainIsMappedOnce) {
  add_survey(irregular_sky, 3);
  MemoryCubeWriter once;
  ASSERT_EQ(run(once), 0);
  ASSERT_EQ(symlink("row1.dat", "link1.dat"), 0);
  ASSERT_EQ(mkdir("sub", 0755), 0);
  list("row0.dat");
  list("link1.dat");
  list("sub/../row2.dat");
  LogRecorder log;
  MemoryCubeWriter repeated;
  ASSERT_EQ(run(repeated), 0);
  EXPECT_EQ(repeated.cube(), once.cube());
  EXPECT_EQ(repeated.scanhist(), once.scanhist());
  EXPECT_EQ(repeated.scanhist(), (std::vector<int>{100, 101, 102}));
  EXPECT_TRUE(
      log.contains("\n Scan row0.dat is left out: it is the file of list entry 1 "
                   "(row0.dat) again: each file is mapped once\n"))
      << log.text();
  EXPECT_TRUE(
      log.contains("\n Scan link1.dat is left out: it is the file of list entry 2 "
                   "(row1.dat) again: each file is mapped once\n"));
  EXPECT_TRUE(
      log.contains("\n Scan sub/../row2.dat is left out: it is the file of list entry 3 "
                   "(row2.dat) again: each file is mapped once\n"));
  EXPECT_TRUE(log.contains("\n 3 of 6 scans left out\n"));
}

// Scans of one channel map where nothing needs two: the cube holds the sky of that channel.
// A baseline, a noise weight or a noise threshold needs two or more, and the run says so.
TEST_F(RegridRunTest, ScansOfOneChannelMapWhereNothingNeedsTwo) {
  for (int row = 0; row < 3; ++row) {
    scangen::ScanSpec spec =
        sky_scan(static_cast<short>(100 + row), -1.2f + 0.4f * row, constant_sky);
    spec.nchan = 1;
    add_scan(spec, "one" + std::to_string(row) + ".dat");
  }
  {
    MemoryCubeWriter cube;
    ASSERT_EQ(run(cube), 0);
    EXPECT_EQ(cube.nchan(), 1);
    ASSERT_GT(valid_pixels(cube), 20);
    for_valid(cube, [&](long ix, long iy) { EXPECT_NEAR(cube.value(0, ix, iy), 3.5f, 1e-5); });
  }
  const struct {
    short base, noise, by_rms;
    float threshold;
  } needs_two[] = {{1, 0, 0, 1.0e35f}, {0, 1, 1, 1.0e35f}, {0, 0, 0, 0.5f}};
  for (const auto& n : needs_two) {
    base = n.base;
    noise_weight = n.noise;
    rmsweight = n.by_rms;
    rmsthreshold = n.threshold;
    LogRecorder log;
    MemoryCubeWriter cube;
    EXPECT_EQ(run(cube), kRegridFailed);
    EXPECT_FALSE(cube.opened());
    EXPECT_TRUE(
        log.contains("The scans have 1 channel: a baseline, a noise weight or a noise "
                     "threshold needs 2 or more: no regridding"))
        << log.text();
  }
}

// A map sample no sky gives (1e20, or a value whose exponent bit flipped) calibrates beyond
// 1e5 K: it is blanked like a sample that is not valid, so the cube is that of the scan with
// those samples blank, and each scan and horn that had such samples gets one red line with
// their count.
TEST_F(RegridRunTest, CalibratedValuesNoSkyGivesAreBlankedAndCountedPerScanAndHorn) {
  auto flip_exponent = [](float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    bits ^= 1u << 29;  // 1.5 becomes 1.5 x 2^64
    memcpy(&v, &bits, 4);
    return v;
  };
  auto damage = [flip_exponent](float blank_or_wild) {
    return [flip_exponent, blank_or_wild](int d, int h, int c, float v) {
      if (h == 1 && (d == 5 || d == 8) && c == 3) return blank_or_wild;
      if (h == 2 && d == 12 && c == 0) {
        return blank_or_wild == kBlankSample ? kBlankSample : flip_exponent(v);
      }
      return v;
    };
  };
  std::vector<std::vector<float>> cubes;
  for (float value : {kBlankSample, 1.0e20f}) {
    SetUp();
    add_scan(sky_scan(100, -0.4f, irregular_sky), "plain.dat");
    add_scan(altered(sky_scan(101, 0.0f, irregular_sky), damage(value)), "hot.dat");
    LogRecorder log;
    MemoryCubeWriter cube;
    ASSERT_EQ(run(cube), 0);
    cubes.push_back(cube.cube());
    if (value == kBlankSample) continue;
    EXPECT_TRUE(
        log.contains("\n Calibration of horn 2 in hot.dat: 2 samples calibrate brighter "
                     "than any sky (beyond 100000 K either way): blanked\n"))
        << log.text();
    EXPECT_TRUE(
        log.contains("\n Calibration of horn 3 in hot.dat: 1 sample calibrates brighter "
                     "than any sky (beyond 100000 K either way): blanked\n"));
    EXPECT_FALSE(log.contains("plain.dat: "));
    for (float v : cube.cube()) EXPECT_LT(std::fabs(v), 20.0f);
  }
  EXPECT_EQ(cubes[1], cubes[0]);
}

// With the flat field, a horn whose gain is not 0.01 to 100 once scaled (1 thousandth, a
// negative gain) is left out by name: the cube is the one with that horn masked, not one with
// the horn blown up a thousandfold or upside down.
TEST_F(RegridRunTest, FlatFieldGainsOutsideAHundredthToAHundredLeaveTheirHornOut) {
  flatfield = 1;
  for (short gain : {1, 9, -1000}) {
    SCOPED_TRACE(gain);
    std::vector<std::vector<float>> cubes;
    for (bool damaged : {false, true}) {
      SetUp();
      flatfield = 1;
      scangen::ScanSpec spec = sky_scan(100, -0.2f, irregular_sky);
      spec.gain.fill(1000);
      if (damaged) spec.gain[1] = gain;
      add_scan(spec, "gain.dat");
      if (!damaged) {
        std::vector<std::pair<int, int>> masked;
        for (int d = 0; d < kMapDumps + 3; ++d) masked.emplace_back(d, 1);
        ASSERT_TRUE(write_extension_masking("gain.dat", 100, masked));
      }
      LogRecorder log;
      MemoryCubeWriter cube;
      ASSERT_EQ(run(cube), 0);
      remove("gain.dat.X");
      cubes.push_back(cube.cube());
      if (!damaged) continue;
      const std::string says = gain > 0 ? ", outside 0.01 to 100" : "";
      EXPECT_TRUE(log.contains("\n Gain of horn 2 is " + format_text("%g", gain * 0.001f) +
                               " in gain.dat" + says + ": its spectra are left out\n"))
          << log.text();
    }
    EXPECT_EQ(cubes[1], cubes[0]);
  }
}

}  // namespace
