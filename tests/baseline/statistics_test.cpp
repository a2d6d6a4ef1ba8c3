// Batch baselining of generated scans and the noise statistics compiled from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "baseline/statistics.h"
#include "scan/xheader.h"
#include "tests/baseline/numpy_oracle.h"
#include "tests/support/recorders.h"
#include "tests/support/scan_generator.h"
#include "vek.h"

namespace {

constexpr float kBlank = 1.0e35f;

// Page settings of every test: one unset window (channel -1000 excludes nothing) unless a test
// sets others, every horn, equal reference weights, no noise threshold.
void reset_settings() {
  ORDER = 0;
  NWIND = 1;
  wind_type = 1;
  W1[0] = W2[0] = -1000.0f;
  CmdLineMASK = 0xFFFFFFFFL;
  WTmode = "equal";
  rmsthreshold = 1.0e35f;
  baselinemode = 0;
  vekfp = nullptr;
}

// Writes an extension file for the scan at path with horn h masked at the listed dumps, the
// given order and one window (channel -1000 excludes nothing).
void write_masks(const std::string& path, short iscan, int horn, const std::vector<int>& dumps,
                 short fit_order, short first = -1000, short last = -1000) {
  XVEKHEADER x{};
  for (int32_t& word : x.XH.MASK) word = -1;
  for (int d : dumps) x.XH.MASK[d] &= ~(1 << horn);
  x.XH.iscan = iscan;
  x.XH.order = fit_order;
  x.XH.nwind = 1;
  x.XH.w1[0] = first;
  x.XH.w2[0] = last;
  std::ofstream out(xheader_file_name(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(&x), sizeof x);
}

// Baselines the scan at list position ifile as the assessment page does for one row.
int baseline_one(int ifile) {
  vekfp = std::fopen(infile[ifile].c_str(), "rb");
  if (vekfp == nullptr) return -99;
  const int result = Baseline_AllHorns(ifile);
  std::fclose(vekfp);
  vekfp = nullptr;
  return result;
}

// ---- Statistics cases -------------------------------------------------------------------------

// A scan of 2 horns, 3 channels and 5 dumps (references 0 and 4, map dumps 1 to 3), system
// temperature 100 and references 100, so that the calibrated map spectra are the raw values
// minus 100. Horn 0 of map dump d gets the spectrum {-k, 0, k} for k = noise[d - 1], whose noise
// after an order-0 fit is exactly k; k = 0 gives a constant spectrum (noise 0) and the blank a
// spectrum of one valid channel (noise 1.0e35). Horn 1 has noise 0.5 everywhere.
scangen::ScanSpec small_scan(const std::vector<float>& noise) {
  scangen::ScanSpec spec;
  spec.nhorns = 2;
  spec.nchan = 3;
  spec.nsample = 5;
  spec.caltype = 0;
  spec.tsys.fill(100);
  spec.sample = [noise](int d, int h, int c) {
    if (d == 0 || d == 4) return 100.0f;
    const float k = h == 0 ? noise[d - 1] : 0.5f;
    if (k == kBlank) return c == 1 ? 107.0f : kBlank;
    if (k == 0.0f) return 105.0f;
    return 100.0f + k * static_cast<float>(c - 1);
  };
  return spec;
}

struct StatsCase {
  const char* name;
  std::vector<float> noise;  // horn 0, map dumps 1 to 3
  std::vector<int> masked;   // map dumps of horn 0 masked in the extension file
  float threshold;
  float ave, sd;  // of file 0, horn 0
};

class NoiseStatistics : public testing::TestWithParam<StatsCase> {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }
};

TEST_P(NoiseStatistics, CountsTheAcceptedNoiseValuesOfTheFileAndHorn) {
  const StatsCase& c = GetParam();
  const scangen::ScanSpec spec = small_scan(c.noise);
  const std::string path = std::string("stats_") + c.name + ".dat";
  ASSERT_TRUE(scangen::write_scan(path, spec));
  if (!c.masked.empty()) write_masks(path, spec.iscan, 0, c.masked, 0);
  infile = {path};
  nfiles = 1;
  rmsthreshold = c.threshold;

  testing::internal::CaptureStderr();
  ASSERT_EQ(baseline_one(0), 0);
  testing::internal::GetCapturedStderr();
  CompileStats(0, 1);
  EXPECT_FLOAT_EQ(rmsstat.ave[0][0], c.ave);
  EXPECT_FLOAT_EQ(rmsstat.sd[0][0], c.sd);
  EXPECT_FLOAT_EQ(rmsstat.ave[0][1], 0.5f) << "horn 1";
  EXPECT_EQ(rmsstat.sd[0][1], 0.0f) << "horn 1: three equal values";
  if (!c.masked.empty()) std::remove(xheader_file_name(path).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoiseStatistics,
    testing::Values(StatsCase{"OneTwoThree", {1, 2, 3}, {}, kBlank, 2.0f, 1.0f},
                    StatsCase{"ThresholdLeavesOutThree", {1, 2, 3}, {}, 2.5f, 1.5f, 0.70710677f},
                    StatsCase{"OneAcceptedValue", {1, 2, 3}, {1, 3}, kBlank, 2.0f, kBlank},
                    StatsCase{"AllDumpsMasked", {1, 2, 3}, {1, 2, 3}, kBlank, kBlank, kBlank},
                    StatsCase{
                        "ZeroAndBlankNeverCounted", {0, 2, kBlank}, {}, kBlank, 2.0f, kBlank}),
    [](const testing::TestParamInfo<StatsCase>& info) { return info.param.name; });

class BatchBaselining : public testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }
};

TEST_F(BatchBaselining, SpectraWithoutAFitAreNotCountedAndTheScanSaysHowMany) {
  // Order 6 gives no set-up on any row: the spectra keep their baselines and their noise is
  // none, replacing what an earlier scan left in rms. One line for the scan's six spectra.
  ORDER = 6;
  ASSERT_TRUE(scangen::write_scan("no_setup.dat", small_scan({1, 2, 3})));
  infile = {"no_setup.dat"};
  nfiles = 1;
  for (int d = 1; d <= 3; ++d) rms[0][d] = 9.0f;
  LogRecorder log;
  testing::internal::CaptureStderr();
  ASSERT_EQ(baseline_one(0), 0);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("Baseline order too high"));
  CompileStats(0, 1);
  for (int d = 1; d <= 3; ++d) EXPECT_EQ(rms[0][d], kBlank) << "dump " << d;
  EXPECT_EQ(rmsstat.s0[0][0], 0.0f);
  EXPECT_EQ(rmsstat.ave[0][0], kBlank);
  EXPECT_EQ(log.text(),
            "\n 6 spectra of no_setup.dat are not counted: their baseline fit failed\n");
  EXPECT_EQ(log.messages().back().fg, kRed);
}

TEST_F(BatchBaselining, SpectrumWithTooFewChannelsOutsideTheWindowsDoesNotMoveTheStatistics) {
  // One horn, 8 channels, order 2 outside the window 3..5: map dumps 1 and 3 hold a quadratic
  // (noise 0 after the fit, except rounding) plus a tiny alternating ripple, dump 2 sits 10 K
  // higher with only channels 2 and 7 usable outside the window. Its noise, measured without a
  // fit, would be that of its 10 K offset.
  scangen::ScanSpec spec = small_scan({});
  spec.nhorns = 1;
  spec.nchan = 8;
  spec.sample = [](int d, int, int c) {
    if (d == 0 || d == 4) return 100.0f;
    if (d == 2) return c == 2 || (c >= 3 && c <= 5) || c == 7 ? 110.0f + c : kBlank;
    return 100.0f + 0.1f * c * c + (c % 2 ? 0.01f : -0.01f);
  };
  ASSERT_TRUE(scangen::write_scan("offset.dat", spec));
  infile = {"offset.dat"};
  nfiles = 1;
  ORDER = 2;
  W1[0] = 3.0f;
  W2[0] = 5.0f;
  LogRecorder log;
  testing::internal::CaptureStderr();
  ASSERT_EQ(baseline_one(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n Baseline matrix singular\n");
  CompileStats(0, 1);
  EXPECT_EQ(rms[0][2], kBlank);
  EXPECT_EQ(rmsstat.s0[0][0], 2.0f) << "dumps 1 and 3";
  EXPECT_LT(rmsstat.ave[0][0], 0.05f);
  EXPECT_EQ(log.text(), "\n 1 spectrum of offset.dat is not counted: its baseline fit failed\n");
}

TEST_F(BatchBaselining, ADumpMaskedAfterAnEarlierRunNoLongerCounts) {
  const scangen::ScanSpec spec = small_scan({1, 2, 3});
  ASSERT_TRUE(scangen::write_scan("remasked.dat", spec));
  infile = {"remasked.dat"};
  nfiles = 1;
  ASSERT_EQ(baseline_one(0), 0);
  write_masks("remasked.dat", spec.iscan, 0, {3}, 0);
  ASSERT_EQ(baseline_one(0), 0);
  CompileStats(0, 1);
  EXPECT_FLOAT_EQ(rms[0][3], 3.0f) << "the earlier value stays in rms";
  EXPECT_FLOAT_EQ(rmsstat.ave[0][0], 1.5f);
  EXPECT_EQ(rmsstat.s0[0][0], 2.0f);
  std::remove(xheader_file_name("remasked.dat").c_str());
}

// An extension file of an order the fit cannot have (-5 fitted no baseline at all) is named once
// in the log window, and the scan is baselined as one without it: its masked dump counts.
TEST_F(BatchBaselining, RefusedExtensionFileIsNamedAndTheScanBaselinedWithoutIt) {
  const scangen::ScanSpec spec = small_scan({1, 2, 3});
  ASSERT_TRUE(scangen::write_scan("refused.dat", spec));
  infile = {"refused.dat"};
  nfiles = 1;
  write_masks("refused.dat", spec.iscan, 0, {3}, -5);
  LogRecorder log;
  ASSERT_EQ(baseline_one(0), 0);
  CompileStats(0, 1);
  const std::string line =
      "\n eXtension file refused.dat.X is refused: its baseline order -5 is not one of 0 to 5; "
      "its masks and baseline settings are not used\n";
  int said = 0;
  for (const LogMessage& m : log.messages()) {
    if (m.text == line) {
      ++said;
      EXPECT_EQ(m.target, vekgui->logtext);
      EXPECT_EQ(m.fg, kRed);
    }
  }
  EXPECT_EQ(said, 1) << log.text();
  EXPECT_FLOAT_EQ(rmsstat.ave[0][0], 2.0f) << "noise 1, 2 and 3 after the page's order 0";
  EXPECT_EQ(rmsstat.s0[0][0], 3.0f);
  std::remove(xheader_file_name("refused.dat").c_str());
}

// The small scan with a fourth channel whose references are 1e-39 and whose map values are -1:
// its calibration 100 (-1 - 1e-39) / 1e-39 lies beyond the float range. It is blank, so the
// noise of each spectrum is that of its other channels, {-k, 0, k}: k.
TEST_F(BatchBaselining, ChannelWhoseCalibrationOverflowsIsNoSampleOfTheNoise) {
  scangen::ScanSpec spec = small_scan({1, 2, 4});
  spec.nhorns = 1;
  spec.nchan = 4;
  auto sample = spec.sample;
  spec.sample = [sample](int d, int h, int c) {
    if (c < 3) return sample(d, h, c);
    return d == 0 || d == 4 ? 1.0e-39f : -1.0f;
  };
  ASSERT_TRUE(scangen::write_scan("overflow.dat", spec));
  infile = {"overflow.dat"};
  nfiles = 1;
  ASSERT_EQ(baseline_one(0), 0);
  CompileStats(0, 1);
  for (int d = 1; d <= 3; ++d) EXPECT_FLOAT_EQ(rms[0][d], d == 3 ? 4.0f : d) << "dump " << d;
  EXPECT_FLOAT_EQ(rmsstat.ave[0][0], 7.0f / 3.0f);
  EXPECT_EQ(rmsstat.s0[0][0], 3.0f);
}

// A calibration that cannot calibrate blanks its channel, in batch baselining as in the run: the
// noise values and the statistics are those of the same scan with those channels blank in its
// map dumps, and the scan and horn get one warning line. The scan: 2 horns, 5 channels, dump 0
// the calibration dump (50), dumps 1 and 6 the references (100), map dumps 2 to 5 whose channel 2
// lies a hair above its reference, so that a blank scale times (M - R) / R stays below 1e30.
TEST_F(BatchBaselining, CalibrationThatCannotCalibrateBlanksItsChannels) {
  constexpr int kChannel = 2;  // of horn 0 (every channel for a system temperature)
  const struct {
    const char* name;
    int dump;     // the faulty dump of horn 0, or -1: none
    float value;  // its sample in channel kChannel
    short tsys;   // of horn 0; with 0 or below the scan has no calibration dump
  } cases[] = {
      {"blank calibration sample", 0, kBlank, 120},
      {"calibration sample 0", 0, 0.0f, 120},
      {"negative calibration sample", 0, -50.0f, 120},
      {"negative reference", 6, -40.0f, 120},
      {"system temperature 0", -1, 0.0f, 0},
      // Scales no receiver gives, and a reference that is not a number.
      {"calibration sample 1e29", 0, 1.0e29f, 120},
      {"calibration sample 1e-30", 0, 1.0e-30f, 120},
      {"reference not a number", 6, NAN, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool by_tsys = c.tsys <= 0;
    std::vector<float> noise[2];
    float sums[2][3];
    for (bool blanked : {false, true}) {
      scangen::ScanSpec spec;
      spec.nhorns = 2;
      spec.nchan = 5;
      spec.nsample = 7;
      spec.caltype = by_tsys ? 0 : 1;
      spec.tsys[0] = c.tsys;
      spec.position = [by_tsys](int d) {
        if (d == 0 && !by_tsys) return scangen::DumpPosition{0.0f, 30000.0f, 30000.0f};
        if (d <= 1 || d == 6) return scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
        return scangen::DumpPosition{0.0f, static_cast<float>(d), 0.0f};
      };
      spec.sample = [&c, by_tsys, blanked](int d, int h, int ch) {
        const bool faulty = h == 0 && (ch == kChannel || by_tsys);
        if (d == 0 && !by_tsys) return faulty && !blanked && c.dump == 0 ? c.value : 50.0f;
        if (d <= 1 || d == 6) return faulty && !blanked && c.dump == d ? c.value : 100.0f;
        if (faulty && blanked) return kBlank;
        if (ch == kChannel) return 100.0001f;
        return 100.0f + 0.5f * static_cast<float>((3 * ch + 7 * d + h) % 5);
      };
      ASSERT_TRUE(scangen::write_scan("calibration.dat", spec));
      infile = {"calibration.dat"};
      nfiles = 1;
      LogRecorder log;
      ASSERT_EQ(baseline_one(0), 0);
      for (int d = 2; d <= 5; ++d) noise[blanked].push_back(rms[0][d]);
      sums[blanked][0] = rmsstat.s0[0][0];
      sums[blanked][1] = rmsstat.s1[0][0];
      sums[blanked][2] = rmsstat.s2[0][0];
      int warnings = 0;
      for (const LogMessage& m : log.messages()) {
        if (m.text.find("\n Calibration of horn 1 in calibration.dat: ") == 0) ++warnings;
        EXPECT_EQ(m.text.find("Calibration of horn 2"), std::string::npos) << "a sound horn";
      }
      // The blanked scan keeps a system temperature of 0 in its header.
      EXPECT_EQ(warnings, blanked && !by_tsys ? 0 : 1);
    }
    EXPECT_EQ(noise[0], noise[1]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(sums[0][k], sums[1][k]) << "sum " << k;
    EXPECT_LT(sums[0][2], 1.0f) << "the noise of the sound channels";
  }
}

// The small scan with references of 100 (dump 0) and 200 (dump 4), and map dumps 1 to 3 of
// {297, 300, 303} in every horn, calibrated by a system temperature of 100. Worked by hand: with
// equal weights every map dump's reference is 150, the calibrated spectrum 98, 100, 102 and its
// noise after an order-0 fit 2; biased weights give dump d the reference 100 + 100 (d - 1) / 4, so
// noises 3, 2.4 and 2.
TEST_F(BatchBaselining, EachMapDumpIsCalibratedAgainstTheReferenceOfTheWeightingMode) {
  scangen::ScanSpec spec = small_scan({});
  spec.sample = [](int d, int, int c) {
    if (d == 0) return 100.0f;
    if (d == 4) return 200.0f;
    return 297.0f + 3.0f * static_cast<float>(c);
  };
  ASSERT_TRUE(scangen::write_scan("references.dat", spec));
  infile = {"references.dat"};
  nfiles = 1;
  const struct {
    const char* mode;
    float noise[3];  // map dumps 1 to 3
  } cases[] = {{"equal", {2.0f, 2.0f, 2.0f}}, {"biased", {3.0f, 2.4f, 2.0f}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    WTmode = c.mode;
    ASSERT_EQ(baseline_one(0), 0);
    for (int d = 1; d <= 3; ++d) EXPECT_NEAR(rms[0][d], c.noise[d - 1], 1.0e-5) << "dump " << d;
  }
}

TEST(CompileStats, CompilesOnlyItsRangeAndTheHornsOfTheLastHeader) {
  // File 4 of a scan of 8 horns: horn h holds the values h + 1 and h + 3 (mean h + 2, deviation
  // sqrt 2). Horns 8 to 31 of file 4 hold sums too, which only the overall values see.
  H.nhorns = 8;
  for (int f = 3; f <= 5; ++f) {
    for (int h = 0; h < kMaxHorns; ++h) {
      const float a = h + 1.0f, b = h + 3.0f;
      rmsstat.s0[f][h] = 2.0f;
      rmsstat.s1[f][h] = a + b + (f == 4 ? 0.0f : 100.0f);
      rmsstat.s2[f][h] = a * a + b * b;
      rmsstat.ave[f][h] = -1.0f;
    }
  }
  for (int h = 0; h < kMaxHorns; ++h) rmsstat.horn_ave[h] = -2.0f;
  CompileStats(4, 1);
  for (int h = 0; h < 8; ++h) {
    EXPECT_FLOAT_EQ(rmsstat.horn_ave[h], h + 2.0f) << h;
    EXPECT_FLOAT_EQ(rmsstat.horn_sd[h], std::sqrt(2.0f)) << h;
  }
  for (int h = 8; h < kMaxHorns; ++h) EXPECT_EQ(rmsstat.horn_ave[h], -2.0f) << h;
  for (int h = 0; h < kMaxHorns; ++h) {
    EXPECT_FLOAT_EQ(rmsstat.ave[4][h], h + 2.0f) << h;
    EXPECT_FLOAT_EQ(rmsstat.sd[4][h], std::sqrt(2.0f)) << h;
    EXPECT_EQ(rmsstat.ave[3][h], -1.0f);
    EXPECT_EQ(rmsstat.ave[5][h], -1.0f);
  }
  // Values 1..8 and 3..10: mean 5.5, squared deviations 100 over 15 degrees of freedom.
  EXPECT_FLOAT_EQ(rmsstat.file_ave[4], 5.5f);
  EXPECT_FLOAT_EQ(rmsstat.file_sd[4], std::sqrt(100.0f / 15.0f));
  EXPECT_FLOAT_EQ(rmsstat.AVE, 17.5f);
}

// ---- The whole list against numpy -------------------------------------------------------------

struct GeneratedScan {
  std::string path;
  scangen::ScanSpec spec;
  std::vector<int> masked;  // dumps of horn 1 masked in the extension file
};

// Scans of 3 horns and 96 channels with references 50 + 0.01 c, map spectra a quadratic with a
// line at channel 48 and noise; horn 2's noise grows with the dump. The second scan has two
// calibration dumps (dump 0: 200 + 10 h) and masks.
std::vector<GeneratedScan> generated_scans() {
  std::vector<GeneratedScan> scans(2);
  for (int i = 0; i < 2; ++i) {
    scangen::ScanSpec& spec = scans[i].spec;
    spec.iscan = static_cast<short>(1001 + i);
    spec.nhorns = 3;
    spec.nchan = 96;
    spec.nsample = static_cast<short>(i == 0 ? 16 : 14);
    spec.caltype = static_cast<short>(i == 0 ? 0 : 2);
    spec.tsys = {120, 130, 140};
    auto noise = std::make_shared<std::mt19937>(17 + i);
    const int nsample = spec.nsample;
    const int caltype = spec.caltype;
    spec.sample = [noise, nsample, caltype](int d, int h, int c) {
      const float ref = 50.0f + 0.01f * c;
      if (d < caltype) return 200.0f + 10.0f * h;
      if (d == caltype || d == nsample - 1) return ref;
      std::normal_distribution<float> n(0.0f, h == 2 ? 0.03f * d : 0.05f);
      return ref + 2.0f + 0.02f * c - 0.0003f * c * c + 0.1f * h +
             (std::abs(c - 48) < 4 ? 1.5f : 0.0f) + n(*noise);
    };
    scans[i].path = "list_scan_" + std::to_string(i) + ".dat";
  }
  scans[1].masked = {5, 6};
  return scans;
}

std::string oracle_input(const std::vector<GeneratedScan>& scans) {
  std::ostringstream json;
  json << "{\"rmsthreshold\": " << rmsthreshold << ", \"horn_mask\": " << CmdLineMASK
       << ", \"files\": [";
  for (std::size_t i = 0; i < scans.size(); ++i) {
    const scangen::ScanSpec& s = scans[i].spec;
    json << (i ? "," : "") << "{\"path\": \"" << scans[i].path << "\", \"nhorns\": " << s.nhorns
         << ", \"nchan\": " << s.nchan << ", \"nsample\": " << s.nsample
         << ", \"caltype\": " << s.caltype << ", \"tsys\": [" << s.tsys[0] << "," << s.tsys[1]
         << "," << s.tsys[2] << "], \"order\": " << ORDER << ", \"windows\": [[" << W1[0] << ","
         << W2[0] << "]], \"masked\": [";
    for (std::size_t k = 0; k < scans[i].masked.size(); ++k)
      json << (k ? "," : "") << "[" << scans[i].masked[k] << ",1]";
    json << "]}";
  }
  json << "]}";
  return json.str();
}

// A mean or deviation of the oracle's JSON ("null" for undefined) at the text's position.
class OracleJson {
 public:
  explicit OracleJson(std::string text) : text_(std::move(text)) {}
  // The numbers and nulls of the array under key, flattened in order (null as 1.0e35).
  std::vector<double> numbers(const std::string& key) const {
    std::vector<double> out;
    std::size_t at = text_.find("\"" + key + "\":");
    if (at == std::string::npos) return out;
    at = text_.find_first_of("[0123456789n-", at + key.size() + 3);
    int depth = 0;
    for (std::size_t i = at; i < text_.size(); ++i) {
      const char ch = text_[i];
      if (ch == '[') ++depth;
      if (ch == ']' && --depth == 0) break;
      if (ch == 'n') {
        out.push_back(1.0e35);
        i += 3;
      } else if (ch == '-' || (ch >= '0' && ch <= '9')) {
        std::size_t used = 0;
        out.push_back(std::stod(text_.substr(i), &used));
        i += used - 1;
      }
      if (depth == 0) break;
    }
    return out;
  }

 private:
  std::string text_;
};

void expect_close(float ours, double numpy, const std::string& what) {
  if (numpy == 1.0e35) {
    EXPECT_EQ(ours, kBlank) << what;
  } else {
    EXPECT_NEAR(ours, numpy, 1.0e-4 * std::fabs(numpy) + 1.0e-6) << what;
  }
}

TEST_F(BatchBaselining, WholeListMatchesNumpyPerFileHornAndOverall) {
  const std::vector<GeneratedScan> scans = generated_scans();
  for (const GeneratedScan& s : scans) ASSERT_TRUE(scangen::write_scan(s.path, s.spec));
  write_masks(scans[1].path, scans[1].spec.iscan, 1, scans[1].masked, 2, 44, 52);
  ORDER = 2;
  W1[0] = 44.0f;
  W2[0] = 52.9f;
  rmsthreshold = 0.6f;
  infile = {scans[0].path, scans[1].path};
  nfiles = 2;
  baselinemode = 1;

  ProgressRecorder progress;
  testing::internal::CaptureStderr();
  ASSERT_EQ(Baseline_All(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(vekfp, nullptr);

  const OracleJson numpy(run_baseline_oracle("scans", oracle_input(scans)));
  const std::vector<double> ave_sd = numpy.numbers("ave_sd");
  ASSERT_EQ(ave_sd.size(), 2u * 3u * 2u) << "numpy oracle did not run";
  int accepted = 0;
  for (int f = 0; f < 2; ++f) {
    for (int h = 0; h < 3; ++h) {
      const std::string what = "file " + std::to_string(f) + " horn " + std::to_string(h);
      expect_close(rmsstat.ave[f][h], ave_sd[(f * 3 + h) * 2], what + " mean");
      expect_close(rmsstat.sd[f][h], ave_sd[(f * 3 + h) * 2 + 1], what + " deviation");
      accepted += static_cast<int>(rmsstat.s0[f][h]);
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(accepted), numpy.numbers("values").size());
  const std::vector<double> horn = numpy.numbers("horn");
  const std::vector<double> file = numpy.numbers("file");
  const std::vector<double> all = numpy.numbers("all");
  ASSERT_EQ(horn.size(), 6u);
  ASSERT_EQ(file.size(), 4u);
  ASSERT_EQ(all.size(), 2u);
  for (int h = 0; h < 3; ++h) {
    expect_close(rmsstat.horn_ave[h], horn[2 * h], "horn mean " + std::to_string(h));
    expect_close(rmsstat.horn_sd[h], horn[2 * h + 1], "horn deviation " + std::to_string(h));
  }
  for (int f = 0; f < 2; ++f) {
    expect_close(rmsstat.file_ave[f], file[2 * f], "file mean " + std::to_string(f));
    expect_close(rmsstat.file_sd[f], file[2 * f + 1], "file deviation " + std::to_string(f));
  }
  expect_close(rmsstat.AVE, all[0], "overall mean");
  expect_close(rmsstat.SD, all[1], "overall deviation");
  // The threshold left out part of horn 2, and the masks two values of the second scan.
  EXPECT_GT(rmsstat.s0[0][2], 0.0f);
  EXPECT_LT(rmsstat.s0[0][2], 14.0f);
  EXPECT_EQ(rmsstat.s0[1][1], 8.0f);

  // Progress: the horn row per scan, the file row over the list.
  using Label = std::pair<int, std::string>;
  const std::vector<Label> expected_labels = {{2, "Working on file"},
                                              {3, scans[0].path},
                                              {0, "Working on horn"},
                                              {1, " 1"},
                                              {1, " 2"},
                                              {1, " 3"},
                                              {3, scans[1].path},
                                              {0, "Working on horn"},
                                              {1, " 1"},
                                              {1, " 2"},
                                              {1, " 3"}};
  EXPECT_EQ(progress.labels, expected_labels);
  std::vector<float> file_bar, horn_bar;
  for (const auto& [num, value] : progress.bars) (num == 1 ? file_bar : horn_bar).push_back(value);
  const std::vector<float> file_expected = {0,  100 / 6.0f, 200 / 6.0f, 50,
                                            50, 400 / 6.0f, 500 / 6.0f, 100};
  ASSERT_EQ(file_bar.size(), file_expected.size());
  for (std::size_t i = 0; i < file_bar.size(); ++i)
    EXPECT_NEAR(file_bar[i], file_expected[i], 1e-3) << i;
  ASSERT_EQ(horn_bar.size(), 6u);
  EXPECT_NEAR(horn_bar[0], 100 / 3.0f, 1e-3);
  EXPECT_EQ(horn_bar[5], 100.0f);
  EXPECT_EQ(progress_val, 100.0f);
  std::remove(xheader_file_name(scans[1].path).c_str());
}

TEST_F(BatchBaselining, AMissingSecondFileOfThreeStopsTheListAndCompilesNothing) {
  const std::vector<GeneratedScan> scans = generated_scans();
  for (const GeneratedScan& s : scans) ASSERT_TRUE(scangen::write_scan(s.path, s.spec));
  infile = {scans[0].path, "missing.dat", scans[1].path};
  nfiles = 3;
  rmsstat.AVE = -7.0f;
  rmsstat.s0[2][0] = 99.0f;
  rmsstat.s0[0][0] = 0.0f;

  LogRecorder log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Baseline_All(), -1);
  testing::internal::GetCapturedStderr();
  const LogMessage* line = log.find("Cannot open file");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text, "Cannot open file missing.datNo such file or directory");
  EXPECT_EQ(line->fg, kRed);
  EXPECT_EQ(line->bg, kWhite);
  EXPECT_EQ(line->font, kMedium);
  EXPECT_GT(rmsstat.s0[0][0], 0.0f) << "the first file was baselined";
  EXPECT_EQ(rmsstat.s0[2][0], 99.0f) << "the third was not";
  EXPECT_EQ(rmsstat.AVE, -7.0f) << "nothing compiled";
  EXPECT_EQ(vekfp, nullptr);
}

TEST_F(BatchBaselining, ARefusedScanIsNotBaselinedWithTheHeaderOfTheScanBefore) {
  const std::vector<GeneratedScan> scans = generated_scans();
  ASSERT_TRUE(scangen::write_scan(scans[0].path, scans[0].spec));
  scangen::ScanSpec refused = scans[0].spec;
  refused.veklab = "XYZ REV 2.2";
  ASSERT_TRUE(scangen::write_scan("refused.dat", refused));
  infile = {scans[0].path, "refused.dat"};
  nfiles = 2;
  ASSERT_EQ(baseline_one(0), 0);  // leaves a good header in memory
  for (int h = 0; h < 3; ++h) {
    rmsstat.s0[1][h] = 5.0f;
    for (int d = 0; d < 16; ++d) rms[h][d] = 9.0f;
  }

  LogRecorder log;
  EXPECT_EQ(baseline_one(1), -1);
  const LogMessage* line = log.find("not baselined");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text, "\n Cannot read scan refused.dat: not baselined\n");
  EXPECT_EQ(line->fg, kRed);
  for (int h = 0; h < 3; ++h) {
    EXPECT_EQ(rmsstat.s0[1][h], 0.0f) << "no earlier sums stay for the refused file";
    for (int d = 0; d < 16; ++d) ASSERT_EQ(rms[h][d], 9.0f);
  }
  rmsstat.AVE = -7.0f;
  EXPECT_EQ(Baseline_All(), -1);
  EXPECT_EQ(rmsstat.AVE, -7.0f);
}

TEST_F(BatchBaselining, ListPositionsFrom5000OnAreNotRecorded) {
  ASSERT_TRUE(scangen::write_scan("late.dat", small_scan({1, 2, 3})));
  infile.assign(5001, "late.dat");
  nfiles = 5001;
  static STATISTICS before;
  for (int h = 0; h < kMaxHorns; ++h) {
    rmsstat.s1[0][h] = 11.0f;  // the first words after where s0[5000] would lie
    rmsstat.sd[0][h] = 12.0f;
  }
  rmsstat.file_sd[0] = 13.0f;
  std::memcpy(&before, &rmsstat, sizeof before);
  rms[0][2] = 0.0f;

  LogRecorder log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(baseline_one(5000), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_FLOAT_EQ(rms[0][2], 2.0f) << "the scan is still baselined";
  EXPECT_EQ(std::memcmp(&before, &rmsstat, sizeof before), 0) << "nothing written to the record";
  EXPECT_TRUE(log.contains("File 5001 (late.dat) is beyond the 5000 files of the statistics"));

  CompileStats(4999, 2);
  for (int h = 0; h < kMaxHorns; ++h) {
    EXPECT_EQ(rmsstat.sd[0][h], 12.0f);
    EXPECT_EQ(rmsstat.s1[0][h], 11.0f);
  }
  EXPECT_EQ(rmsstat.file_sd[0], 13.0f);
}

// Work buffers that cannot be allocated. The address space of the dying child is limited to a
// little more than it uses, so that a buffer of the scan (a dump of 32 horns of 32767 channels
// is 4 MB, the scan array of 1024 dumps of 32767 channels 134 MB) cannot be had.
TEST(BatchBaseliningDeathTest, BuffersThatCannotBeAllocatedAreReported) {
  const struct {
    short nhorns, nsample, caltype;
    long margin;  // bytes beyond what the child uses
    int status;   // 7: Baseline_AllHorns returned -1
    const char* message;
  } cases[] = {
      {32, 3, 2, 2L << 20, 3, "\n Can not allocate memory for CALSCAN data array\n"},
      {32, 3, 0, 2L << 20, 7, "\n Can not allocate memory for REF 1  data array\n"},
      {1, 1024, 2, 64L << 20, 7, "\n Can not allocate memory for MAIN data array\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    scangen::ScanSpec spec;
    spec.nhorns = c.nhorns;
    spec.nchan = 32767;
    spec.nsample = c.nsample;
    spec.caltype = c.caltype;
    // Header and a positions record that marks the references only, written without building
    // the whole scan, whose freed memory the child could otherwise reuse; the dumps are a hole
    // of the file's length.
    std::vector<uint8_t> bytes = scangen::header_bytes(spec);
    bytes.resize(16384, 0);
    const float reference = 25000.0f;
    for (int d : {static_cast<int>(c.caltype), c.nsample - 1}) {
      std::memcpy(&bytes[4096 + 4096 + 4 * d], &reference, sizeof reference);
    }
    ASSERT_TRUE(scangen::write_bytes("huge.dat", bytes));
    ASSERT_EQ(truncate("huge.dat", scangen::block_start(spec, scangen::effective_nblock(spec))), 0);
    infile = {"huge.dat"};
    nfiles = 1;
    EXPECT_EXIT(
        {
          long pages = 0;
          std::ifstream("/proc/self/statm") >> pages;
          rlimit limit;
          limit.rlim_cur = limit.rlim_max =
              static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
              static_cast<rlim_t>(c.margin);
          setrlimit(RLIMIT_AS, &limit);
          LogRecorder log;
          const int result = baseline_one(0);
          std::fputs(log.text().c_str(), stderr);
          _exit(result == -1 ? 7 : 0);
        },
        testing::ExitedWithCode(c.status), c.message);
  }
}

}  // namespace
