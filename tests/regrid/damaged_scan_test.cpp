// One damaged scan in a small survey, field by field and value by value: every header field and
// every position entry of the last scan of three (the one whose header the output receives)
// given values that no receiver records, and a few that are odd but possible. Whatever the
// value, the run ends with its cube written by the FITS writer, and the damaged scan maps as
// before, or is left out by name (the cube is then that of the other two scans), or loses by
// name the dump or the horn the value damaged (the cube is then that of the survey with that
// dump or horn masked). Each case runs with the requested map boxes and plain spectra, and with
// the observed positions (ramps included) and the flat field.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "regrid/grid_geometry.h"
#include "regrid/map_extent.h"
#include "regrid/regrid_data.h"
#include "tests/regrid/regrid_test_util.h"
#include "tests/support/recorders.h"
#include "writers/fits_writer.h"

namespace {

using scangen::DumpPosition;
using scangen::ScanSpec;

constexpr short kNchan = 8;
constexpr short kDumps = 24;  // calibration dump 0, references 1 and 23, map dumps 2 to 22
constexpr int kDamagedDump = 9;
constexpr int kDamagedHorn = 1;
const char* const kDamaged = "scan3.dat";

float dump_x(int d) { return -2.0f + 0.2f * static_cast<float>(d - 2); }
float sky(float x, float y, int c) { return 2.0f + 0.5f * x - 0.25f * y + 0.1f * c; }

// A row of the survey at Y = y over the sky above (sky_raster_scan), with gains of 1.
ScanSpec survey_row(short iscan, float y) {
  ScanSpec spec = sky_raster_scan(iscan, y, sky, kNchan, kDumps, dump_x);
  spec.gain.fill(1000);
  return spec;
}

// Hands the run's output to the FITS writer and keeps it in memory too.
class FitsAndMemory : public RegridWriter {
 public:
  float blank() const override { return memory.blank(); }
  int open(const RegridOutputInfo& info) override {
    const int status = fits.open(info);
    return status != 0 ? status : memory.open(info);
  }
  int pixel(long ix, long iy, bool valid, const float* Z, float tsys, float int_time) override {
    const int status = fits.pixel(ix, iy, valid, Z, tsys, int_time);
    return status != 0 ? status : memory.pixel(ix, iy, valid, Z, tsys, int_time);
  }
  int close() override {
    const int status = fits.close();
    return status != 0 ? status : memory.close();
  }
  FitsWriter fits;
  MemoryCubeWriter memory;
};

// What the damage does to the map.
enum class Outcome {
  kSame,             // maps as before
  kScanOut,          // the scan is left out by name
  kDumpOut,          // the damaged map dump is left out, counted on the scan's line
  kDumpMarked,       // the damaged X offset marks the map dump without sky position (21600 or
                     // more): it is left out as such a dump
  kHornOutWhenFlat,  // with the flat field the damaged horn is left out by name; else the same
};

// One case: the damage done to the last scan as written (its header alone, or its positions).
struct Case {
  std::string what;
  std::function<void(ScanSpec&)> header;    // written over the header alone
  std::function<void(DumpPosition&)> dump;  // the position of dump `dumped`
  int dumped = kDamagedDump;
  Outcome outcome;
};

// The run's settings.
struct Settings {
  const char* name;
  short margin;
  short flat;
};

// How a run ended.
struct RunResult {
  int status = 0;
  std::string log;
  std::vector<float> cube;
};

class DamagedScanTest : public RegridTest {
 protected:
  void SetUp() override {
    RegridTest::SetUp();
    THETA_N = 20.0f;
    kopt = 1;
    noise_weight = rmsweight = tsysweight = 0;
    base = 0;
    ASSERT_TRUE(scangen::write_scan("scan1.dat", survey_row(101, -0.4f)));
    ASSERT_TRUE(scangen::write_scan("scan2.dat", survey_row(102, 0.0f)));
  }

  // The last scan as the case damages it.
  static std::vector<uint8_t> damaged_bytes(const Case& c) {
    ScanSpec spec = survey_row(103, 0.4f);
    if (c.dump) {
      auto position = spec.position;
      const int dumped = c.dumped;
      const auto damage = c.dump;
      spec.position = [position, dumped, damage](int d) {
        DumpPosition p = position(d);
        if (d == dumped) damage(p);
        return p;
      };
    }
    std::vector<uint8_t> bytes = scangen::scan_bytes(spec);
    if (c.header) {
      c.header(spec);
      const std::vector<uint8_t> head = scangen::header_bytes(spec);
      std::copy(head.begin(), head.end(), bytes.begin());
    }
    return bytes;
  }

  // The survey of the first two scans and, when given, the third, with the settings: map
  // extent, grid and run into a FITS cube.
  RunResult run(const Settings& settings, const std::vector<uint8_t>* third) {
    include_margin = settings.margin;
    flatfield = settings.flat;
    infile = {"scan1.dat", "scan2.dat"};
    if (third != nullptr) {
      EXPECT_TRUE(scangen::write_bytes(kDamaged, *third));
      infile.push_back(kDamaged);
    }
    nfiles = static_cast<int>(infile.size());
    LogRecorder log;
    RunResult result;
    float xmin, xmax, ymin, ymax;
    if (GetXYLimits(&xmin, &xmax, &ymin, &ymax) != 0) {
      result.status = 99;
    } else if (SetFITSHEADERS(xmin, xmax, ymin, ymax) != 0) {
      result.status = 98;
    } else {
      FitsAndMemory writer;
      result.status = ReGridData("cube.fits", writer);
      result.cube = writer.memory.cube();
    }
    unlink("cube.fits");
    result.log = log.text();
    return result;
  }

  // The cube of the undamaged survey with dump d (all horns, -1: none) or horn h (all dumps,
  // -1: none) of the last scan masked.
  std::vector<float> masked_cube(const Settings& settings, int d, int h) {
    std::vector<std::pair<int, int>> masked;
    for (int dump = 0; dump < kDumps; ++dump) {
      for (int horn = 0; horn < 4; ++horn) {
        if (dump == d || horn == h) masked.emplace_back(dump, horn);
      }
    }
    EXPECT_TRUE(write_extension_masking(kDamaged, 103, masked));
    const std::vector<uint8_t> clean = damaged_bytes(Case{});
    const RunResult result = run(settings, &clean);
    unlink((std::string(kDamaged) + ".X").c_str());
    EXPECT_EQ(result.status, 0) << result.log;
    return result.cube;
  }
};

// A value as a case names it.
template <class T>
std::string value_text(const T& v) {
  return std::to_string(v);
}
template <>
std::string value_text(const std::string& v) {
  std::string text = "\"";
  for (unsigned char c : v)
    text += c >= 32 && c < 127 ? std::string(1, c) : "\\" + std::to_string(c);
  return text + "\"";
}

// Sets field to every value of a list: one case per value.
template <class T>
void add_values(std::vector<Case>* cases, const std::string& field, Outcome outcome,
                const std::vector<T>& values, std::function<void(ScanSpec&, T)> set) {
  for (const T& v : values) {
    cases->push_back(Case{field + " = " + value_text(v), [set, v](ScanSpec& s) { set(s, v); },
                          nullptr, kDamagedDump, outcome});
  }
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Values no field of a receiver's header holds, in doubles and floats.
const std::vector<double> kWildDoubles = {kNan, kInf, -kInf, 1.0e300, -1.0e300, 3.0e38, -3.0e38};
const std::vector<float> kWildFloats = {static_cast<float>(kNan),
                                        static_cast<float>(kInf),
                                        static_cast<float>(-kInf),
                                        3.0e38f,
                                        -3.0e38f,
                                        1.0e20f};
const std::vector<short> kWildShorts = {-32768, -1, 0, 32767};

std::vector<Case> header_cases() {
  std::vector<Case> cases;
  using D = std::function<void(ScanSpec&, double)>;
  using F = std::function<void(ScanSpec&, float)>;
  using S = std::function<void(ScanSpec&, short)>;
  using T = std::function<void(ScanSpec&, std::string)>;
  const std::vector<std::string> garbage = {"", std::string("\x01\xff\x7f\x80 \t", 6),
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};

  // Texts.
  add_values<std::string>(&cases, "veklab", Outcome::kScanOut,
                          {"", "XEK REV 2.2", "VEK REV 2.3", "VEK REV", "VEK REV x", "VEK REV nan"},
                          T([](ScanSpec& s, std::string v) { s.veklab = v; }));
  add_values<std::string>(&cases, "floatopt", Outcome::kScanOut, {"IEEE", "IEEEX"},
                          T([](ScanSpec& s, std::string v) { s.floatopt = v; }));
  add_values<std::string>(&cases, "floatopt", Outcome::kSame, garbage,
                          T([](ScanSpec& s, std::string v) { s.floatopt = v; }));
  for (auto set : {T([](ScanSpec&s, std::string v) { s.name = v; }),
                   T([](ScanSpec&s, std::string v) { s.bunit = v; }),
                   T([](ScanSpec&s, std::string v) { s.vlabel = v; }),
                   T([](ScanSpec&s, std::string v) { s.xlabel = v; }),
                   T([](ScanSpec&s, std::string v) { s.ylabel = v; }),
                   T([](ScanSpec&s, std::string v) { s.observer = v; }),
                   T([](ScanSpec&s, std::string v) { s.cdum = v; })}) {
    add_values<std::string>(&cases, "text field", Outcome::kSame, garbage, set);
  }

  // Doubles the run or the writers read: wild values, and values beyond their ranges.
  const struct {
    const char* field;
    D set;
    std::vector<double> beyond;
  } checked_doubles[] = {
      {"utd", [](ScanSpec& s, double v) { s.utd = v; }, {0.5, 1.0e4}},
      {"f0", [](ScanSpec& s, double v) { s.f0 = v; }, {-110.2, 0.5, 2000.5}},
      {"fsky", [](ScanSpec& s, double v) { s.fsky = v; }, {0.0, -110.2, 1.0e-3, 2000.5}},
      {"azs", [](ScanSpec& s, double v) { s.azs = v; }, {13.0, -13.0}},
      {"els", [](ScanSpec& s, double v) { s.els = v; }, {-1.6, 3.2}},
      {"XCEN", [](ScanSpec& s, double v) { s.XCEN = v; }, {6.3, -6.3, 1.4627 + 1e-4}},
      {"YCEN", [](ScanSpec& s, double v) { s.YCEN = v; }, {1.571, -1.571, -0.0943 + 1e-4}},
      {"xvel1", [](ScanSpec& s, double v) { s.xvel1 = v; }, {299793.0, -299793.0, -40.75}},
      {"dveldin", [](ScanSpec& s, double v) { s.dveldin = v; }, {0.0, 1.0e-7, -0.35, 5.0e4}},
      {"dfrdin", [](ScanSpec& s, double v) { s.dfrdin = v; }, {2000.5, -2000.5}},
  };
  for (const auto& f : checked_doubles) {
    add_values<double>(&cases, f.field, Outcome::kScanOut, kWildDoubles, f.set);
    add_values<double>(&cases, f.field, Outcome::kScanOut, f.beyond, f.set);
  }
  const struct {
    const char* field;
    F set;
    std::vector<float> beyond;
  } checked_floats[] = {
      {"tsid", [](ScanSpec& s, float v) { s.tsid = v; }, {-0.01f, 6.2832f}},
      {"utc", [](ScanSpec& s, float v) { s.utc = v; }, {-0.01f, 6.2832f}},
      {"tdump", [](ScanSpec& s, float v) { s.tdump = v; }, {0.0f, -0.4f, 3601.0f}},
      {"epoch", [](ScanSpec& s, float v) { s.epoch = v; }, {-1.0f, 1.0e4f, 1950.0f}},
      {"bw", [](ScanSpec& s, float v) { s.bw = v; }, {-64.0f, 1.00001e5f}},
      {"vlsr", [](ScanSpec& s, float v) { s.vlsr = v; }, {3.0e5f}},
      {"tau", [](ScanSpec& s, float v) { s.tau = v; }, {-0.1f, 101.0f}},
      {"pamb", [](ScanSpec& s, float v) { s.pamb = v; }, {-1.0f, 2001.0f}},
      {"tamb", [](ScanSpec& s, float v) { s.tamb = v; }, {-101.0f, 401.0f}},
      {"rotang", [](ScanSpec& s, float v) { s.rotang = v; }, {361.0f, -361.0f}},
      {"XSIZE", [](ScanSpec& s, float v) { s.XSIZE = v; }, {1.0e6f, -21600.0f}},
      {"YSIZE", [](ScanSpec& s, float v) { s.YSIZE = v; }, {1.0e30f, -1.0e30f}},
      {"XOFFMAP", [](ScanSpec& s, float v) { s.XOFFMAP = v; }, {10801.0f, -10799.0f}},
      {"YOFFMAP", [](ScanSpec& s, float v) { s.YOFFMAP = v; }, {-10801.0f}},
  };
  for (const auto& f : checked_floats) {
    add_values<float>(&cases, f.field, Outcome::kScanOut, kWildFloats, f.set);
    add_values<float>(&cases, f.field, Outcome::kScanOut, f.beyond, f.set);
  }
  // Odd values that are possible, and fields nothing computes with.
  add_values<double>(&cases, "f0", Outcome::kSame, {0.0, 1.0, 2000.0},
                     D([](ScanSpec& s, double v) { s.f0 = v; }));
  add_values<float>(&cases, "bw", Outcome::kSame, {0.0f, 320.0f},
                    F([](ScanSpec& s, float v) { s.bw = v; }));
  add_values<float>(&cases, "utc", Outcome::kSame, {0.0f, static_cast<float>(2.0 * kPi)},
                    F([](ScanSpec& s, float v) { s.utc = v; }));
  add_values<float>(&cases, "vlsr", Outcome::kSame, {-299792.0f, 299792.0f},
                    F([](ScanSpec& s, float v) { s.vlsr = v; }));
  add_values<float>(&cases, "tdump", Outcome::kSame, {0.05f, 3600.0f},
                    F([](ScanSpec& s, float v) { s.tdump = v; }));
  for (auto set :
       {D([](ScanSpec&s, double v) { s.xfr1 = v; }), D([](ScanSpec&s, double v) { s.fr1 = v; }),
        D([](ScanSpec&s, double v) { s.fr2 = v; }), D([](ScanSpec&s, double v) { s.ddum[0] = v; }),
        D([](ScanSpec&s, double v) { s.ddum[18] = v; })}) {
    add_values<double>(&cases, "unread double", Outcome::kSame, kWildDoubles, set);
  }
  for (auto set :
       {F([](ScanSpec&s, float v) { s.targetrms = v; }), F([](ScanSpec&s, float v) { s.tref = v; }),
        F([](ScanSpec&s, float v) { s.telrate = v; }), F([](ScanSpec&s, float v) { s.vclsr = v; }),
        F([](ScanSpec&s, float v) { s.vcsun = v; }), F([](ScanSpec&s, float v) { s.NOS = v; }),
        F([](ScanSpec&s, float v) { s.h2omm = v; }), F([](ScanSpec&s, float v) { s.XRAMP = v; }),
        F([](ScanSpec&s, float v) { s.YRAMP = v; }), F([](ScanSpec&s, float v) { s.rdum[0] = v; }),
        F([](ScanSpec&s, float v) { s.rdum[8] = v; })}) {
    add_values<float>(&cases, "unread float", Outcome::kSame, kWildFloats, set);
  }

  // Shorts: the dimensions and roles, which the file must match; the codes, any of whose
  // values is one of their kinds; and those nothing computes with.
  const struct {
    const char* field;
    S set;
    std::vector<short> values;
  } checked_shorts[] = {
      {"nhorns", [](ScanSpec& s, short v) { s.nhorns = v; }, {-1, 0, 2, 5, 33, 32767}},
      {"nchan", [](ScanSpec& s, short v) { s.nchan = v; }, {-1, 0, 1, 7, 9, 32767}},
      {"nsample", [](ScanSpec& s, short v) { s.nsample = v; }, {-1, 0, 1, 23, 25, 1025}},
      {"nblock", [](ScanSpec& s, short v) { s.nblock = v; }, {-5, 0, 2, 32767}},
      {"blksize", [](ScanSpec& s, short v) { s.blksize = v; }, {-5, 0, 5, 23, 1025}},
      {"khorn", [](ScanSpec& s, short v) { s.khorn = v; }, {-1, 0, 5, 32767}},
      {"caltype", [](ScanSpec& s, short v) { s.caltype = v; }, {-1, 0, 2, 24, 32767}},
      {"DXHORNS[1]", [](ScanSpec& s, short v) { s.DXHORNS[1] = v; }, {-32768, 10101, 32767}},
      {"DYHORNS[2]", [](ScanSpec& s, short v) { s.DYHORNS[2] = v; }, {-32768, -10001, 32767}},
  };
  for (const auto& f : checked_shorts) {
    add_values<short>(&cases, f.field, Outcome::kScanOut, f.values, f.set);
  }
  for (auto set :
       {S([](ScanSpec&s, short v) { s.iscan = v; }), S([](ScanSpec&s, short v) { s.telcoord = v; }),
        S([](ScanSpec&s, short v) { s.kmap = v; }), S([](ScanSpec&s, short v) { s.kx = v; }),
        S([](ScanSpec&s, short v) { s.krecv = v; }), S([](ScanSpec&s, short v) { s.calscan = v; }),
        S([](ScanSpec&s, short v) { s.stype = v; }), S([](ScanSpec&s, short v) { s.iconf = v; }),
        S([](ScanSpec&s, short v) { s.tsys[kDamagedHorn] = v; }),
        S([](ScanSpec&s, short v) { s.hornID[kDamagedHorn] = v; }),
        S([](ScanSpec&s, short v) { s.idum[0] = v; }),
        S([](ScanSpec&s, short v) { s.idum[71] = v; })}) {
    add_values<short>(&cases, "short", Outcome::kSame, kWildShorts, set);
  }
  // One block of 25 dumps is the file's block of 24, padded: it reads the same.
  add_values<short>(&cases, "blksize", Outcome::kSame, {25},
                    S([](ScanSpec& s, short v) { s.blksize = v; }));
  add_values<short>(&cases, "gain[1]", Outcome::kHornOutWhenFlat, {-32768, -1000, -1, 0, 1, 9},
                    S([](ScanSpec& s, short v) { s.gain[kDamagedHorn] = v; }));
  return cases;
}

std::vector<Case> position_cases() {
  std::vector<Case> cases;
  auto add = [&cases](const std::string& what, int dumped, Outcome outcome,
                      std::function<void(DumpPosition&)> damage) {
    cases.push_back(Case{what, nullptr, damage, dumped, outcome});
  };
  for (float v : {static_cast<float>(kNan), static_cast<float>(-kInf), static_cast<float>(kInf),
                  -3.0e38f, -1.0e20f, -10801.0f, 10801.0f}) {
    const std::string value = std::to_string(v);
    add("XOFF = " + value, kDamagedDump, Outcome::kDumpOut, [v](DumpPosition& p) { p.xoff = v; });
  }
  for (float v : {21600.0f, 3.0e38f, 1.0e20f}) {
    const std::string value = std::to_string(v);
    add("XOFF = " + value, kDamagedDump, Outcome::kDumpMarked,
        [v](DumpPosition& p) { p.xoff = v; });
  }
  for (float v : {static_cast<float>(kNan), static_cast<float>(kInf), static_cast<float>(-kInf),
                  3.0e38f, -3.0e38f, 1.0e20f, 10801.0f, -10801.0f}) {
    const std::string value = std::to_string(v);
    add("YOFF = " + value, kDamagedDump, Outcome::kDumpOut, [v](DumpPosition& p) { p.yoff = v; });
  }
  for (float v : {static_cast<float>(kNan), static_cast<float>(kInf), 3.0e38f, -13.0f}) {
    const std::string value = std::to_string(v);
    add("ANGLE = " + value, kDamagedDump, Outcome::kDumpOut, [v](DumpPosition& p) { p.angle = v; });
  }
  // The references' marks: the scan's dumps would not have the roles its header gives them.
  for (int dumped : {1, kDumps - 1}) {
    for (float v : {static_cast<float>(kNan), 0.0f, 3.0e38f, 30000.0f}) {
      add("reference XOFF = " + std::to_string(v), dumped, Outcome::kScanOut,
          [v](DumpPosition& p) { p.xoff = v; });
    }
  }
  // The calibration dump has no sky position, whatever its mark says.
  for (float v : {static_cast<float>(kNan), 3.0e38f, -3.0e38f, 25000.0f}) {
    add("calibration XOFF = " + std::to_string(v), 0, Outcome::kSame,
        [v](DumpPosition& p) { p.xoff = v; });
  }
  add("calibration YOFF = inf", 0, Outcome::kSame, [](DumpPosition& p) { p.yoff = INFINITY; });
  return cases;
}

TEST_F(DamagedScanTest, OneDamagedScanMapsAsBeforeOrIsLeftOutByName) {
  std::vector<Case> cases = header_cases();
  for (Case& c : position_cases()) cases.push_back(c);
  const Settings settings[] = {{"requested map boxes", 0, 0},
                               {"observed positions and flat field", 1, 1}};
  for (const Settings& s : settings) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> clean = damaged_bytes(Case{});
    const RunResult whole = run(s, &clean);
    ASSERT_EQ(whole.status, 0) << whole.log;
    const RunResult two = run(s, nullptr);
    ASSERT_EQ(two.status, 0) << two.log;
    ASSERT_NE(two.cube, whole.cube);
    const std::vector<float> without_dump = masked_cube(s, kDamagedDump, -1);
    const std::vector<float> without_horn = masked_cube(s, -1, kDamagedHorn);
    ASSERT_NE(without_dump, whole.cube);
    ASSERT_NE(without_horn, whole.cube);

    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::vector<uint8_t> bytes = damaged_bytes(c);
      const RunResult result = run(s, &bytes);
      EXPECT_EQ(result.status, 0) << result.log;
      if (result.status != 0) continue;
      const std::string scan_out = std::string("Scan ") + kDamaged + " is left out: ";
      Outcome outcome = c.outcome;
      if (outcome == Outcome::kHornOutWhenFlat && s.flat == 0) outcome = Outcome::kSame;
      switch (outcome) {
        case Outcome::kSame:
          EXPECT_EQ(result.cube, whole.cube);
          EXPECT_EQ(result.log.find(kDamaged + std::string(":")), std::string::npos) << result.log;
          break;
        case Outcome::kScanOut:
          EXPECT_NE(result.log.find(scan_out), std::string::npos) << result.log;
          EXPECT_NE(result.log.find("\n 1 of 3 scans left out\n"), std::string::npos) << result.log;
          EXPECT_EQ(result.cube, two.cube);
          break;
        case Outcome::kDumpOut:
          EXPECT_NE(result.log.find(std::string("Scan ") + kDamaged +
                                    ": 1 map dump has no sky position (dump " +
                                    std::to_string(kDamagedDump) + ": "),
                    std::string::npos)
              << result.log;
          EXPECT_EQ(result.cube, without_dump);
          break;
        case Outcome::kDumpMarked:
          EXPECT_EQ(result.cube, without_dump);
          break;
        case Outcome::kHornOutWhenFlat:
          EXPECT_NE(result.log.find("Gain of horn " + std::to_string(kDamagedHorn + 1)),
                    std::string::npos)
              << result.log;
          EXPECT_NE(result.log.find(std::string(" in ") + kDamaged), std::string::npos);
          EXPECT_EQ(result.cube, without_horn);
          break;
      }
    }
  }
}

}  // namespace
