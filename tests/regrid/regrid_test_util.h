// Shared set-up of the regridding tests: settings at their start values, generated scans in
// the working folder, the scan list pointed at them, and a recorder for the engine's dialogs.
#ifndef VEK_TESTS_REGRID_REGRID_TEST_UTIL_H
#define VEK_TESTS_REGRID_REGRID_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "regrid/regrid_dialog.h"
#include "writers/regrid_writer.h"
#include "tests/support/scan_generator.h"
#include "tests/support/temp_dir.h"
#include "vek.h"
#include "vektool.h"

// Dialogs shown by the engine while a DialogRecorder exists.
class DialogRecorder {
 public:
  DialogRecorder() : previous_(set_regrid_dialog(&DialogRecorder::record)) { shown().clear(); }
  ~DialogRecorder() { set_regrid_dialog(previous_); }
  // (title, text) of every dialog, in order.
  static std::vector<std::pair<std::string, std::string>>& shown() {
    static std::vector<std::pair<std::string, std::string>> dialogs;
    return dialogs;
  }

 private:
  static void record(const char* dtype, const char* text) { shown().emplace_back(dtype, text); }
  RegridDialogFunction previous_;
};

// A writer that hands everything to another one and asks the run to stop (sets stop_regrid, as
// vekmap's signals do) at the first row of pixels after one that held a valid pixel: the run is
// stopped while its output is written, with some of it written.
class StopAfterValidRow : public RegridWriter {
 public:
  explicit StopAfterValidRow(RegridWriter& writer) : writer_(writer) {}
  float blank() const override { return writer_.blank(); }
  int open(const RegridOutputInfo& info) override { return writer_.open(info); }
  int pixel(long ix, long iy, bool valid, const float* Z, float tsys, float int_time) override {
    if (valid_row_ >= 0 && iy > valid_row_) stop_regrid = 1;
    if (valid && valid_row_ < 0) valid_row_ = iy;
    return writer_.pixel(ix, iy, valid, Z, tsys, int_time);
  }
  int close() override { return writer_.close(); }

 private:
  RegridWriter& writer_;
  long valid_row_ = -1;  // the first row that held a valid pixel
};

// Settings at their start values and an empty main scan context for every test.
class RegridTest : public testing::Test {
 protected:
  void SetUp() override {
    settings_set_startup_values();
    log_mode = 0;
    main_scan_context = ScanContext{};
    infile.clear();
    nfiles = 0;
    stop_regrid = 0;
  }
  void TearDown() override {
    infile.clear();
    nfiles = 0;
    stop_regrid = 0;
  }

  // Writes spec as name in the working folder and appends it to the scan list.
  void add_scan(const scangen::ScanSpec& spec, const std::string& name) {
    ASSERT_TRUE(scangen::write_scan(name, spec));
    list(name);
  }
  // Appends a path to the scan list (it need not exist).
  void list(const std::string& path) {
    infile.push_back(path);
    nfiles = static_cast<int>(infile.size());
  }
};

// A scan of one horn at the reference horn's own position, unrotated, so that the horn's sky
// offsets are the dump offsets: caltype 1, map dumps 2 .. nsample - 2.
inline scangen::ScanSpec single_horn_scan(short nsample) {
  scangen::ScanSpec spec;
  spec.nhorns = 1;
  spec.khorn = 1;
  spec.caltype = 1;
  spec.nsample = nsample;
  spec.kmap = 2;
  spec.telcoord = 0;
  spec.DXHORNS.fill(0);
  spec.DYHORNS.fill(0);
  return spec;
}

// Writes the extension file of scan_path with every horn used in every dump, except the
// (dump, horn) pairs given, and the baseline order and windows (channels) given; bytes laid out
// by the file's offsets (masks, then scan number at 4096, order at 4098, window starts at 4100,
// ends at 4110, window count at 4120).
inline bool write_extension_masking(const std::string& scan_path, short iscan,
                                    const std::vector<std::pair<int, int>>& masked, short order = 0,
                                    const std::vector<std::pair<short, short>>& windows = {}) {
  std::vector<uint8_t> bytes(5120, 0);
  for (int d = 0; d < 1024; ++d) {
    uint32_t word = 0xFFFFFFFFu;
    for (const auto& m : masked) {
      if (m.first == d) word &= ~(1u << m.second);
    }
    memcpy(&bytes[4 * d], &word, 4);
  }
  memcpy(&bytes[4096], &iscan, 2);
  memcpy(&bytes[4098], &order, 2);
  for (size_t i = 0; i < windows.size() && i < 5; ++i) {
    memcpy(&bytes[4100 + 2 * i], &windows[i].first, 2);
    memcpy(&bytes[4110 + 2 * i], &windows[i].second, 2);
  }
  const short nwind = static_cast<short>(windows.size());
  memcpy(&bytes[4120], &nwind, 2);
  size_t slash = scan_path.rfind('/');
  std::string base = slash == std::string::npos ? scan_path : scan_path.substr(slash + 1);
  return scangen::write_bytes(base + ".X", bytes);
}

// Sky brightness at offset (x, y) arcminutes in channel c, K.
using SkyFunction = std::function<float(float x, float y, int c)>;

// A map scan along X at row y over sky, in the layout the run's tests share: dump 0 the
// calibration dump (2.0), dumps 1 and nsample - 1 the references (1.0), map dumps 2 to
// nsample - 2 at X = dump_x(d); four horns in a square of 0.6 arcminutes (horn h 100 (h % 2)
// and 100 (h / 2) ten-thousandths of a degree from horn 0), kmap 2, angle 0, so that horn h
// lies at X - 0.6 (h % 2), Y + 0.6 (h / 2) and samples the sky there as M = 1 + sky / 2, which
// calibrates to sky. Requested map box 4 x 2.4 arcminutes about 0.
inline scangen::ScanSpec sky_raster_scan(short iscan, float y, const SkyFunction& sky, short nchan,
                                         short nsample, const std::function<float(int d)>& dump_x) {
  constexpr float kCalibration = 2.0f;
  scangen::ScanSpec spec;
  spec.iscan = iscan;
  spec.nhorns = 4;
  spec.nchan = nchan;
  spec.caltype = 1;
  spec.nsample = nsample;
  spec.kmap = 2;
  spec.telcoord = 0;
  spec.khorn = 1;
  spec.rotang = 0.0f;
  spec.XOFFMAP = 0.0f;
  spec.YOFFMAP = 0.0f;
  spec.XSIZE = 4.0f;
  spec.YSIZE = 2.4f;
  spec.DXHORNS.fill(0);
  spec.DYHORNS.fill(0);
  for (int h = 0; h < 4; ++h) {
    spec.DXHORNS[h] = static_cast<short>(100 * (h % 2));
    spec.DYHORNS[h] = static_cast<short>(100 * (h / 2));
  }
  const int last = spec.nsample - 1;
  spec.position = [y, last, dump_x](int d) {
    if (d == 0) return scangen::DumpPosition{0.0f, 30000.0f, 30000.0f};
    if (d == 1 || d == last) return scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
    return scangen::DumpPosition{0.0f, dump_x(d), y};
  };
  spec.sample = [y, last, sky, dump_x](int d, int h, int c) {
    if (d == 0) return kCalibration;
    if (d == 1 || d == last) return 1.0f;
    return 1.0f + sky(dump_x(d) - 0.6f * static_cast<float>(h % 2),
                      y + 0.6f * static_cast<float>(h / 2), c) /
                      kCalibration;
  };
  return spec;
}

#endif  // VEK_TESTS_REGRID_REGRID_TEST_UTIL_H
