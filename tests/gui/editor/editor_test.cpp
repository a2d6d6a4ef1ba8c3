// The scan editor run in its own thread on generated scans, driven by a script of keys and
// cursor positions, with its control window on the test display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/editor/control_window.h"
#include "gui/editor/keystrokes.h"
#include "gui/editor/plots.h"
#include "gui/editor/scan_editor.h"
#include "gui/shell/busy_guard.h"
#include "gui/shell/gdk_lock.h"
#include "plot/plot.h"
#include "scan/raw_scan.h"
#include "scan/xheader.h"
#include "tests/support/editor_cursor.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/ps_reader.h"
#include "tests/support/python_oracle.h"
#include "tests/support/recorders.h"
#include "tests/support/scan_generator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_client.h"
#include "vek.h"
#include "vektool.h"

namespace {

// The toolkit's lock functions go in before the toolkit starts (the test main starts it).
const bool kLockInstalled = [] {
  gdk_lock_init();
  return true;
}();

struct Key {
  char ch;
  float x;  // velocity, km/s
  float y;  // dump
};

// Keys handed to the editor as the test gives them; once finished, the editor gets no more.
class ScriptKeys : public EditorKeys {
 public:
  void push(const std::vector<Key>& keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.insert(queue_.end(), keys.begin(), keys.end());
    ready_.notify_all();
  }
  void finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    ready_.notify_all();
  }
  bool read_key(float* x, float* y, char* ch) override {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    ready_.wait(lock, [this] { return !queue_.empty() || finished_; });
    waiting_ = false;
    if (queue_.empty()) return false;
    *x = queue_.front().x;
    *y = queue_.front().y;
    *ch = queue_.front().ch;
    queue_.pop_front();
    return true;
  }
  // True while the editor waits for a key and none is queued.
  bool idle() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_ && queue_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Key> queue_;
  bool finished_ = false;
  bool waiting_ = false;
};

// Key ch with the cursor on channel c (a quarter channel in) and dump d (half a dump up).
Key at(char ch, int c, float d) {
  const scangen::ScanSpec spec;
  return {ch, static_cast<float>(spec.xvel1 + (c + 0.25) * spec.dveldin), d + 0.5f};
}

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The main thread holds the GDK lock as the program's main loop does; the toolkit's event
    // processing lets the editor thread have it while it waits.
    static GdkLock* const main_lock = new GdkLock;
    (void)main_lock;
    set_xheader_gui_lock(gdk_lock_enter, gdk_lock_leave);
    settings_set_startup_values();
    vek_gui_reset();
    keys_ = std::make_shared<ScriptKeys>();
    set_vekedit_key_source(keys_);
  }

  void TearDown() override {
    keys_->finish();
    EXPECT_TRUE(pump_until([] { return vekedit_exit == 1; }, 20000));
    for (const char* title : {"Query", "Set Windows"}) {
      for (GtkWidget* w : windows_titled(title)) gtk_widget_destroy(w);
    }
    pump();
    set_vekedit_key_source(nullptr);
  }

  // A scan written to name in the working folder.
  static std::string write_scan(const std::string& name, const scangen::ScanSpec& spec) {
    EXPECT_TRUE(scangen::write_scan(name, spec));
    unlink(xheader_file_name(name).c_str());
    return name;
  }

  void start(const std::string& path, int nhorns = 4) {
    ASSERT_EQ(start_VEKEdit(path, highest_active_horn(nhorns)), VekEditStart::kStarted);
  }
  // Waits until the editor waits for keys with its control window up.
  void wait_ready() {
    ASSERT_TRUE(
        pump_until([this] { return vekgui->vekedithelp != nullptr && keys_->idle(); }, 20000));
  }
  void wait_end() {
    ASSERT_TRUE(pump_until([] { return vekedit_exit == 1; }, 20000));
  }

  // Runs the editor on path through the keys (ending with "q" when quit is set) to its end.
  void run(const std::string& path, std::vector<Key> keys, bool quit = true) {
    if (quit) keys.push_back({'q', 0.0f, -50.0f});
    keys_->push(keys);
    start(path);
    wait_end();
  }

  // The scan's extension file as ReadXHeader takes it.
  static XHEADER read_back(const std::string& path) {
    ScanContext ctx;
    ctx.fp = fopen(path.c_str(), "rb");
    EXPECT_NE(ctx.fp, nullptr);
    EXPECT_EQ(ReadHEADER(ctx), 0);
    fclose(ctx.fp);
    EXPECT_EQ(access(xheader_file_name(path).c_str(), F_OK), 0) << "no extension file";
    EXPECT_EQ(ReadXHeader(path, ctx), 0);
    return ctx.xheader.XH;
  }
  static bool has_extension_file(const std::string& path) {
    return access(xheader_file_name(path).c_str(), F_OK) == 0;
  }

  std::shared_ptr<ScriptKeys> keys_;
  LogRecorder log_;
};

// Runs f on a thread of its own (it takes the GDK lock) while the main thread pumps events.
void off_main_thread(const std::function<void()>& f) {
  bool done = false;
  std::thread worker([&] {
    f();
    GdkLock lock;
    done = true;
  });
  EXPECT_TRUE(pump_until([&] { return done; }, 20000));
  worker.join();
}

// ---- The image of a horn -------------------------------------------------------------------

struct ImageCase {
  const char* name;
  short caltype;
};

class EditorImage : public EditorTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(EditorImage, RowsFollowTheDumpClasses) {
  scangen::ScanSpec spec;
  spec.caltype = GetParam().caltype;
  spec.nsample = 14;
  const int last = spec.nsample - 1;
  // Dump 6 is flagged as a reference in the middle of the map, dump 8 has an offset that is
  // neither map, reference nor calibration.
  spec.position = [spec, last](int d) {
    scangen::DumpPosition p = scangen::default_position(spec, d);
    if (d == 6) p.xoff = 25000.0f;
    if (d == 8) p.xoff = 22000.0f;
    (void)last;
    return p;
  };
  const int ref1 = spec.caltype;
  // Without a calibration dump horn 3's system temperature cannot calibrate.
  spec.tsys[3] = -7;
  spec.sample = [spec, ref1, last](int d, int h, int c) {
    if (h == 1 && d == 5 && c == 3) return 0.0f;                    // ON of 0
    if (h == 1 && c == 4 && (d == ref1 || d == last)) return 0.0f;  // REF of 0
    if (h == 1 && c == 6 && d == ref1) return 2.0e30f;              // REF not valid
    // A REF so small that the calibration overflows, and one that makes it too large to be
    // a sample.
    if (h == 1 && c == 7 && (d == ref1 || d == last)) return 1.0e-37f;
    if (h == 1 && c == 8 && (d == ref1 || d == last)) return 1.0e-29f;
    // One negative reference dump: its channel is blank, whatever the other one holds.
    if (h == 1 && c == 9 && d == ref1) return -5.0f;
    if (h == 1 && c == 10 && d == last) return -0.5f;
    if (h == 1 && d == 5 && c == 11) return 1.0e35f;  // ON blank
    // Calibration dump samples that cannot calibrate: blank, infinite, 0, negative.
    if (spec.caltype != 0 && h == 1 && d == 0 && c >= 12) {
      const float cal[4] = {1.0e35f, INFINITY, 0.0f, -3.0f};
      return cal[c - 12];
    }
    return scangen::default_sample(spec, d, h, c);
  };
  const std::string path = write_scan(std::string("image_") + GetParam().name + ".dat", spec);

  EditorScan es;
  es.temp = path;
  bool prepared = false;
  off_main_thread([&] { prepared = prepare_editor_scan(es); });
  ASSERT_TRUE(prepared);
  EXPECT_EQ(es.wtmode, "equal");

  auto s = [&spec](int d, int h, int c) { return spec.sample(d, h, c); };
  for (int h : {0, 1, 3}) {
    build_horn_image(es, h);
    for (int d = 0; d < spec.nsample; ++d) {
      const float x = spec.position(d).xoff;
      for (int c = 0; c < spec.nchan; ++c) {
        float expected = kBlankSample;
        if (x > 29000.0f) {
          expected = s(d, h, c);
        } else if (x > 23000.0f && x < 29000.0f) {
          expected = d == last ? s(last, h, c) : s(ref1, h, c);
        } else if (x < 21600.0f) {
          // A reference or calibration factor calibrates when it is a positive number below
          // 1e30; the sample, when it is a valid value other than 0.
          auto calibrates = [](float v) { return v > 0.0f && v < 1e30f; };
          const float r1 = s(ref1, h, c);
          const float r2 = s(last, h, c);
          const float ref = calibrates(r1) && calibrates(r2) ? 0.5f * (r1 + r2) : kBlankSample;
          const float tcal = spec.caltype != 0 ? s(0, h, c) : spec.tsys[h];
          const float on = s(d, h, c);
          if (on != 0.0f && std::fabs(on) < 1e30f && calibrates(ref) && calibrates(tcal)) {
            expected = (on - ref) * tcal / ref;
          }
          // What is not below 1e30 in magnitude (an overflow to infinity too) is blank.
          if (!(std::fabs(expected) < 1e30f)) expected = kBlankSample;
        }
        EXPECT_FLOAT_EQ(es.TA[c + d * spec.nchan], expected)
            << "horn " << h << " dump " << d << " channel " << c;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Calibration, EditorImage,
                         ::testing::Values(ImageCase{"with_calibration_dump", 2},
                                           ImageCase{"system_temperature", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Masks by key ----------------------------------------------------------------------------

struct MaskCase {
  const char* name;
  std::vector<Key> keys;
  std::set<int> masked;  // dumps whose horn-0 bit is cleared in the file
};

class EditorMasks : public EditorTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(EditorMasks, KeysChangeTheHornsBitsInTheFileWrittenOnQuit) {
  scangen::ScanSpec spec;
  const std::string path = write_scan(std::string("masks_") + GetParam().name + ".dat", spec);
  run(path, GetParam().keys);

  const XHEADER x = read_back(path);
  EXPECT_EQ(x.iscan, spec.iscan);
  for (int d = 0; d < spec.nsample; ++d) {
    const bool masked = GetParam().masked.count(d) != 0;
    EXPECT_EQ(x.MASK[d] & 1, masked ? 0 : 1) << "dump " << d;
    EXPECT_EQ(x.MASK[d] | 1, -1) << "other horns of dump " << d;
  }
  // Words beyond the scan's dumps are never touched.
  for (int d = spec.nsample; d < kMaxDumps; ++d) ASSERT_EQ(x.MASK[d], 0) << "dump " << d;
  EXPECT_TRUE(log_.contains("\n Setting Mask"));
  EXPECT_TRUE(log_.contains("\n Exiting from vekedit Program\n"));
  EXPECT_FALSE(windows_titled("Query").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EditorMasks,
    ::testing::Values(
        MaskCase{"top_down", {at('m', 2, 5), at('m', 9, 3)}, {3, 4, 5}},
        MaskCase{"bottom_up", {at('m', 2, 3), at('m', 9, 5)}, {3, 4, 5}},
        MaskCase{"unmask_inside",
                 {at('m', 1, 2), at('m', 1, 8), at('u', 1, 5), at('u', 1, 4)},
                 {2, 3, 6, 7, 8}},
        MaskCase{"second_mark_past_the_scan", {at('m', 1, 9), at('m', 1, 5000)}, {9, 10, 11}},
        MaskCase{"reset_horn", {at('m', 1, 0), at('m', 1, 11), at('r', 1, 4)}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, ResetAllHornsSetsEveryMaskWord) {
  scangen::ScanSpec spec;
  const std::string path = write_scan("reset_all.dat", spec);
  run(path, {at('m', 1, 2), at('m', 1, 4), at('R', 1, 4)});
  const XHEADER x = read_back(path);
  for (int d = 0; d < kMaxDumps; ++d) ASSERT_EQ(x.MASK[d], -1) << "dump " << d;
}

TEST_F(EditorTest, RefusedKeysChangeNothingAndQuitWithoutChangesWritesNoFile) {
  scangen::ScanSpec spec;
  const std::string path = write_scan("refused.dat", spec);
  run(path, {at('m', 1, 3), at('x', 1, 5),  // wrong second key
             at('m', 1, -3),                // off the image
             at('z', 1, 3), at('s', 1, 3)});
  EXPECT_TRUE(log_.contains("\n Mark again with m"));
  EXPECT_TRUE(log_.contains("\n Wrong keystroke -- aborting mark routine"));
  EXPECT_TRUE(log_.contains("\n Cursor off image\n"));
  EXPECT_TRUE(log_.contains("\n Not a keystroke command\n"));
  EXPECT_TRUE(log_.contains("\n Current Baseline Parameters:"));
  EXPECT_FALSE(log_.contains("\n Setting Mask"));
  EXPECT_TRUE(log_.contains("\n Exiting from vekedit Program\n"));
  EXPECT_FALSE(has_extension_file(path));
  EXPECT_TRUE(windows_titled("Query").empty());
  EXPECT_EQ(id1, 0);
  EXPECT_EQ(id2, 0);
}

// ---- Windows and the extension file ----------------------------------------------------------

// An extension file that cannot be written (here a folder stands at its name) is a red line in
// the editor's status: the editor stays, with its windows and its edits, and once the user has
// made way the next "q" writes the file and ends the editor.
TEST_F(EditorTest, ExtensionFileThatCannotBeWrittenKeepsTheEditorAndItsEdits) {
  scangen::ScanSpec spec;
  const std::string path = write_scan("kept.dat", spec);
  const std::string name = xheader_file_name(path);
  ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
  keys_->push({at('m', 2, 5), at('m', 9, 3), {'q', 0.0f, -50.0f}});
  start(path);
  wait_ready();
  EXPECT_EQ(vekedit_exit, 0);
  EXPECT_GT(id1, 0) << "the image window stays";
  const LogMessage* failure = log_.find("\n Cannot write eXtension file kept.dat.X: ");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->text,
            "\n Cannot write eXtension file kept.dat.X: not a plain file (a folder)\n");
  EXPECT_EQ(failure->fg, kRed);
  EXPECT_EQ(failure->target, vekgui->vekeditstatus);
  EXPECT_TRUE(log_.contains("\n The edits are kept: quit with q to try again\n"));
  EXPECT_FALSE(log_.contains("\n Exiting from vekedit Program\n"));

  ASSERT_EQ(rmdir(name.c_str()), 0);
  keys_->push({{'q', 0.0f, -50.0f}});
  wait_end();
  const XHEADER x = read_back(path);
  for (int d = 0; d < spec.nsample; ++d) {
    EXPECT_EQ(x.MASK[d] & 1, d >= 3 && d <= 5 ? 0 : 1) << "dump " << d;
  }
  EXPECT_TRUE(log_.contains("\n Exiting from vekedit Program\n"));
  EXPECT_FALSE(windows_titled("Query").empty()) << "the closing question of a changed scan";

  // With no key to be had any more the editor cannot wait for the user: it ends, saying so.
  const std::string other = write_scan("lost.dat", spec);
  ASSERT_EQ(mkdir(xheader_file_name(other).c_str(), 0755), 0);
  log_.clear();
  keys_->push({at('m', 2, 5), at('m', 9, 3)});
  keys_->finish();
  start(other);
  wait_end();
  EXPECT_TRUE(
      log_.contains("\n Cannot write eXtension file lost.dat.X: not a plain file (a folder)\n"));
  EXPECT_TRUE(log_.contains("\n Exiting from vekedit Program\n"));
  EXPECT_TRUE(std::filesystem::is_directory(xheader_file_name(other)));
  rmdir(xheader_file_name(other).c_str());
}

TEST_F(EditorTest, WindowsMarkedWithWAreWrittenOnQuit) {
  scangen::ScanSpec spec;
  const std::string path = write_scan("windows.dat", spec);
  // Both windows are marked from right to left.
  run(path, {at('w', 3, 4), at('w', 1, 4), at('w', 10, 4), at('w', 8, 4), at('x', 0, 4)});

  const XHEADER x = read_back(path);
  EXPECT_EQ(x.iscan, spec.iscan);
  EXPECT_EQ(x.nwind, 2);
  const short starts[5] = {1, 8, -1, -1, -1};
  const short ends[5] = {3, 10, -1, -1, -1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(x.w1[i], starts[i]) << i;
    EXPECT_EQ(x.w2[i], ends[i]) << i;
  }
  EXPECT_TRUE(log_.contains("\n Chosen Window intervals"));
  EXPECT_TRUE(log_.contains("\n    1    1    3 "));
  EXPECT_TRUE(log_.contains("\n    2    8   10 "));
  EXPECT_TRUE(log_.contains("\n Writing eXtension Header\n"));
}

TEST_F(EditorTest, FifthWindowEndsTheWindowMode) {
  scangen::ScanSpec spec;
  const std::string path = write_scan("five_windows.dat", spec);
  std::vector<Key> keys;
  for (int i = 0; i < 5; ++i) {
    keys.push_back(at('w', 3 * i, 4));
    keys.push_back(at('w', 3 * i + 1, 4));
  }
  run(path, keys);
  EXPECT_TRUE(log_.contains("\n 5 Max. Windows allowed\n"));
  const XHEADER x = read_back(path);
  EXPECT_EQ(x.nwind, 5);
  EXPECT_EQ(x.w1[4], 12);
  EXPECT_EQ(x.w2[4], 13);
}

TEST_F(EditorTest, WindowModeLeftAtOnceKeepsTheCountAndWritesNothing) {
  scangen::ScanSpec spec;
  const std::string path = write_scan("no_window.dat", spec);
  NWIND = 1;
  W1[0] = 2;
  W2[0] = 5;
  run(path, {at('w', 7, 4), at('y', 7, 4), at('x', 7, 4), at('s', 7, 4)});
  EXPECT_TRUE(log_.contains("\n Invalid keystroke\n"));
  // The count stays 1 while the windows read -1, the first start aside.
  EXPECT_TRUE(log_.contains("\n         # Windows:  1"));
  EXPECT_TRUE(log_.contains("\n          1    7   -1 "));
  EXPECT_FALSE(has_extension_file(path));
}

// ---- Baselines -------------------------------------------------------------------------------

TEST_F(EditorTest, BaselineKeyStoresTheNoiseOfTheHornsMapDumpsInRms) {
  scangen::ScanSpec spec;
  spec.nchan = 40;
  spec.nsample = 12;
  spec.caltype = 0;  // calibrated by the horn's system temperature, 150 K for horn 0
  // References of 100, map spectra of a slope plus a pseudo-random ripple.
  spec.sample = [spec](int d, int h, int c) {
    if (d == spec.caltype || d == spec.nsample - 1) return 100.0f;
    const float ripple = std::sin(1.7f * c * c + 0.9f * d + h);
    return 100.0f + 0.02f * c + 0.5f * ripple;
  };
  const std::string path = write_scan("noise.dat", spec);
  ORDER = 1;
  NWIND = 1;
  W1[0] = 10;
  W2[0] = 14;
  for (auto& horn : rms) std::fill(std::begin(horn), std::end(horn), -7.0f);

  run(path, {at('b', 1, 5)});
  ASSERT_TRUE(pump_until([] { return rms[0][1] != -7.0f; }));

  const ScriptRun oracle =
      run_python_script("tests/gui/editor/editor_noise_oracle.py",
                        {path, "4", "40", "12", "0", "0", "150", "1", "10", "14"});
  ASSERT_TRUE(oracle.ok()) << oracle.output;
  std::istringstream lines(oracle.output);
  int d = 0;
  double value = 0.0;
  std::set<int> measured;
  while (lines >> d >> value) {
    EXPECT_NEAR(rms[0][d], value, 1e-4 * value + 1e-6) << "dump " << d;
    measured.insert(d);
  }
  EXPECT_EQ(measured, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  for (int other : {0, 11, 12}) EXPECT_EQ(rms[0][other], -7.0f) << other;
  EXPECT_EQ(rms[1][5], -7.0f);
  // A baseline is no change to the record.
  EXPECT_FALSE(has_extension_file(path));
}

// ---- Plots --------------------------------------------------------------------------------

// The scan at path read into a context of its own.
ScanContext read_scan_context(const std::string& path) {
  ScanContext ctx;
  ctx.fp = fopen(path.c_str(), "rb");
  EXPECT_NE(ctx.fp, nullptr);
  EXPECT_EQ(ReadHEADER(ctx), 0);
  EXPECT_EQ(ReadXHeader(path, ctx), 0);
  fclose(ctx.fp);
  ctx.fp = nullptr;
  return ctx;
}

TEST_F(EditorTest, SpectrumTitlesNameTheDumpsRole) {
  scangen::ScanSpec spec;
  spec.position = [spec](int d) {
    scangen::DumpPosition p = scangen::default_position(spec, d);
    if (d == 1) p.xoff = 29500.0f;  // a calibration dump not marked 30000
    return p;
  };
  const ScanContext ctx = read_scan_context(write_scan("titles.dat", spec));
  char map_title[96];
  snprintf(map_title, sizeof map_title, "SYN-CLOUD (%7.2f,%7.2f)    Scan   4321 Line   5 ",
           ctx.xpos[2][5], ctx.ypos[2][5]);
  EXPECT_EQ(spectrum_title(2, 5, ctx), map_title);
  EXPECT_EQ(spectrum_title(2, 0, ctx), "SYN-CLOUD (CAL Scan)    Scan   4321 Line   0 ");
  EXPECT_EQ(spectrum_title(2, 1, ctx), "SYN-CLOUD (REF)    Scan   4321 Line   1 ");
  EXPECT_EQ(spectrum_title(2, 11, ctx), "SYN-CLOUD (REF)    Scan   4321 Line  11 ");
}

TEST_F(EditorTest, NoiseRunSkipsMaskedDumpsAndWindowChannels) {
  scangen::ScanSpec spec;
  ScanContext ctx = read_scan_context(write_scan("noise_run.dat", spec));
  const int nchan = spec.nchan;
  // Rows d of value d at even channels and -d at odd ones; the window hides channels 2 to 5
  // (given from its end), and channels past the scan's end are ignored.
  std::vector<float> TA(static_cast<size_t>(nchan) * spec.nsample);
  for (int d = 0; d < spec.nsample; ++d) {
    for (int c = 0; c < nchan; ++c) TA[c + d * nchan] = c % 2 == 0 ? d : -d;
  }
  TA[0 + 6 * nchan] = 1.0e35f;
  XHEADER windows{};
  windows.nwind = 2;
  windows.w1[0] = 5;
  windows.w2[0] = 2;
  windows.w1[1] = 14;
  windows.w2[1] = 40;
  ctx.xheader.XH.MASK[4] &= ~1;
  const std::vector<RmsPoint> run = rms_run(0, TA.data(), ctx, windows);
  // Dumps 3..10 are the map dumps (caltype 2); dump 4 is masked for horn 0.
  std::vector<float> xs;
  for (const RmsPoint& p : run) xs.push_back(p.x);
  EXPECT_EQ(xs, (std::vector<float>{1, 3, 4, 5, 6, 7, 8}));
  // Channels 0, 1, 6..13 remain: five values of +d and five of -d, deviation d sqrt(10/9);
  // dump 6 loses channel 0: four of +6 and five of -6.
  for (const RmsPoint& p : run) {
    const int d = static_cast<int>(p.x) + spec.caltype;
    const double expected =
        d == 6 ? 6.0 * std::sqrt(4.0 * 5.0 * 4.0 / 81.0 * 9.0 / 8.0) : d * std::sqrt(10.0 / 9.0);
    EXPECT_NEAR(p.rms, expected, 1e-5 * expected) << "dump " << d;
  }
  for (int d = 0; d < kMaxDumps; ++d) ctx.xheader.XH.MASK[d] = 0;
  EXPECT_TRUE(rms_run(0, TA.data(), ctx, windows).empty());
}

// ---- What the editor draws ------------------------------------------------------------------

// The image of horn 1 and the spectrum of its dump 5, drawn once into PostScript files and read
// back: the frames' world windows, titles and labels, the grey scale (higher values lighter,
// each sample on its channel and dump), the mask hatching and the window lines, the spectrum's
// steps. The scan: 16 channels from -40.5 km/s in steps of 0.35, 12 dumps.
TEST_F(EditorTest, ImageAndSpectrumDrawnIntoAFileShowTheHornAsItIs) {
  scangen::ScanSpec spec;
  const std::string path = write_scan("drawn.dat", spec);
  EditorScan es;
  es.temp = path;
  bool prepared = false;
  off_main_thread([&] { prepared = prepare_editor_scan(es); });
  ASSERT_TRUE(prepared);
  int ihorn = 1;
  build_horn_image(es, ihorn);
  XHEADER& record = es.ctx.xheader.XH;
  record.nwind = 1;
  record.w1[0] = 3;
  record.w2[0] = 6;
  for (int d = 4; d <= 6; ++d) record.MASK[d] &= ~(1 << ihorn);
  attach_vekedit_record(&record);
  {
    auto owner = vekplot::PlotOwner::try_claim();
    ASSERT_NE(owner, nullptr);
    const int image = owner->open_file("image.ps");
    HornView view(es, &ihorn, es.TA.data());
    view.draw_frame();
    ASSERT_TRUE(owner->close(image));
    const int spectrum = owner->open_file("spectrum.ps");
    PlotLine(ihorn, 5, es.TA.data(), es.ctx);
    ASSERT_TRUE(owner->close(spectrum));
  }
  attach_vekedit_record(nullptr);
  const int nchan = spec.nchan;
  const double v0 = spec.xvel1;
  const double dv = spec.dveldin;
  auto velocity = [&](double c) { return v0 + c * dv; };

  const std::vector<PsPage> images = read_postscript(read_file("image.ps"));
  ASSERT_EQ(images.size(), 1u);
  const PsPage& page = images[0];
  const PsFrame frame = find_frame(page);
  const WorldToPage at{frame, v0, velocity(nchan - 1), 0, spec.nsample + 1.0};
  std::string why;
  EXPECT_TRUE(
      labels_frame(page, frame, "VELO-LSR", "DUMP", "VEK Scan 4321  PIXEL  2  HORN 102", &why))
      << why;

  // Every sample sits on one element; sorted by the element's value, the greys never darken,
  // from black at the lowest value to white at the highest.
  ASSERT_EQ(page.images.size(), 1u);
  const PsImage& grey = page.images[0];
  EXPECT_EQ(grey.width, nchan);
  EXPECT_EQ(grey.height, spec.nsample);
  std::vector<std::pair<float, int>> by_value;
  for (int j = 0; j < grey.height; ++j) {
    for (int i = 0; i < grey.width; ++i) {
      const PsPoint p = grey.centre(i, j);
      const double v = v0 + (p.x - frame.left) / (frame.right - frame.left) * (nchan - 1) * dv;
      const double y = (p.y - frame.bottom) / (frame.top - frame.bottom) * (spec.nsample + 1);
      const int c = static_cast<int>(std::lround((v - v0) / dv));
      const int d = static_cast<int>(std::lround(y));
      ASSERT_TRUE(c >= 0 && c < nchan && d >= 0 && d < spec.nsample) << i << ", " << j;
      EXPECT_NEAR((v - v0) / dv, c, 0.01);
      EXPECT_NEAR(y, d, 0.01);
      by_value.emplace_back(es.TA[c + d * nchan], grey.value(i, j));
    }
  }
  std::sort(by_value.begin(), by_value.end());
  for (size_t k = 1; k < by_value.size(); ++k) {
    EXPECT_GE(by_value[k].second, by_value[k - 1].second) << "value " << by_value[k].first;
  }
  EXPECT_EQ(by_value.front().second, 0);
  EXPECT_EQ(by_value.back().second, 255);

  // The masked dumps 4 to 6 hatched in red across the channels; the window's edges, channels 3
  // and 6, as green lines from dump 1 to the last dump.
  double hatch_bottom = INFINITY, hatch_top = -INFINITY;
  std::vector<double> window_lines;
  for (const PsStroke& s : page.strokes) {
    // The hatching's lines run across the rectangle that clips them.
    if (s.colour.r > 0.9 && s.colour.g < 0.2) {
      hatch_bottom = std::min(hatch_bottom, s.clip.bottom);
      hatch_top = std::max(hatch_top, s.clip.top);
      EXPECT_NEAR(s.clip.left, frame.left, 0.5);
      EXPECT_NEAR(s.clip.right, frame.right, 0.5);
    }
    if (s.colour.g > 0.5 && s.colour.r < 0.5) {
      EXPECT_NEAR(s.bottom(), at(0, 1).y, 0.05);
      EXPECT_NEAR(s.top(), at(0, spec.nsample).y, 0.05);
      for (const auto& sub : s.subpaths) window_lines.push_back(sub.front().x);
    }
  }
  EXPECT_NEAR(hatch_bottom, at(0, 4).y, 0.5);
  EXPECT_NEAR(hatch_top, at(0, 6).y, 0.5);
  ASSERT_EQ(window_lines.size(), 2u);
  EXPECT_NEAR(window_lines[0], at(velocity(3), 0).x, 0.05);
  EXPECT_NEAR(window_lines[1], at(velocity(6), 0).x, 0.05);

  // The spectrum: each channel's value held across its channel, in a frame from the first to
  // the last channel and from the lowest to the highest value.
  const std::vector<PsPage> spectra = read_postscript(read_file("spectrum.ps"));
  ASSERT_EQ(spectra.size(), 1u);
  const PsPage& sp = spectra[0];
  const float* row = es.TA.data() + 5 * nchan;
  const float low = *std::min_element(row, row + nchan);
  const float high = *std::max_element(row, row + nchan);
  const PsFrame spectrum_frame = find_frame(sp);
  const WorldToPage sat{spectrum_frame, v0, velocity(nchan - 1), low, high};
  char spectrum_title[96];
  snprintf(spectrum_title, sizeof spectrum_title,
           "SYN-CLOUD (%7.2f,%7.2f)    Scan   4321 Line   5 ", es.ctx.xpos[ihorn][5],
           es.ctx.ypos[ihorn][5]);
  EXPECT_TRUE(labels_frame(sp, spectrum_frame, "VELO-LSR", "T", spectrum_title, &why)) << why;
  const PsStroke* steps = nullptr;
  for (const PsStroke& s : sp.strokes) {
    if (s.subpaths.size() == 1 && s.subpaths[0].size() == 2u * nchan) steps = &s;
  }
  ASSERT_NE(steps, nullptr);
  for (int c = 1; c < nchan - 1; ++c) {
    const PsPoint left = steps->subpaths[0][2 * c];
    const PsPoint right = steps->subpaths[0][2 * c + 1];
    EXPECT_NEAR(left.x, sat(velocity(c - 0.5), 0).x, 0.05) << "channel " << c;
    EXPECT_NEAR(right.x, sat(velocity(c + 0.5), 0).x, 0.05) << "channel " << c;
    EXPECT_NEAR(left.y, sat(0, row[c]).y, 0.05) << "channel " << c;
    EXPECT_NEAR(right.y, sat(0, row[c]).y, 0.05) << "channel " << c;
  }
}

TEST_F(EditorTest, SpectrumStaysOnViewWhileTheEditorWaitsForKeys) {
  const std::string path = write_scan("spectrum_window.dat", scangen::ScanSpec());
  start(path);
  wait_ready();
  XClient x;
  // The spectrum windows on view, known by their title (the control window, which the image
  // window partly covers, may come on view only after the editor is ready).
  auto spectrum_windows = [&x] {
    std::vector<Window> found;
    for (Window w : x.viewable_top_windows()) {
      if (x.title(w) == "VekEdit Spectrum") found.push_back(w);
    }
    return found;
  };
  keys_->push({at('l', 5, 6)});
  ASSERT_TRUE(pump_until([this] { return keys_->idle(); }));
  ASSERT_TRUE(pump_until([&] { return !spectrum_windows().empty(); }, 5000))
      << "no spectrum window";
  const Window window = spectrum_windows().front();
  EXPECT_NE(id2, 0);
  std::string why;
  EXPECT_TRUE(keeps_its_picture(x, window, &why)) << why;
  // The noise run goes into the same window.
  keys_->push({at('k', 5, 6)});
  ASSERT_TRUE(pump_until([this] { return keys_->idle(); }));
  pump();
  EXPECT_EQ(spectrum_windows(), std::vector<Window>{window});
  keys_->push({{'q', 0.0f, 0.0f}});
  wait_end();
  EXPECT_TRUE(pump_until([&] { return !x.viewable(window); }));
  EXPECT_EQ(id2, 0);
}

// A spectrum whose picture cannot be made (no file can be created in the folder of temporary
// files) is reported in the editor's status text, and the editor goes on: the process used to
// end, taking the unsaved masks with it.
TEST_F(EditorTest, SpectrumWithoutAPictureIsReportedAndTheEditorGoesOn) {
  const std::string path = write_scan("no_picture.dat", scangen::ScanSpec());
  const char* tmpdir = getenv("TMPDIR");
  const std::string saved = tmpdir != nullptr ? tmpdir : "";
  setenv("TMPDIR", "/nonexistent/vektest", 1);
  start(path);
  wait_ready();
  keys_->push({at('m', 1, 3), at('m', 1, 5), at('l', 5, 6), at('k', 5, 6)});
  EXPECT_TRUE(pump_until([this] { return keys_->idle(); }));
  if (tmpdir != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  size_t reported = 0;
  for (const LogMessage& m : log_.messages()) {
    if (m.text == "\n Cannot show the plot\n" && m.fg == kRed) ++reported;
  }
  EXPECT_EQ(reported, 2u);
  EXPECT_EQ(id2, 0);
  keys_->push({{'q', 0.0f, 0.0f}});
  wait_end();
  const XHEADER x = read_back(path);
  EXPECT_EQ(x.MASK[4] & 1, 0);
}

// ---- Keys through the plot library's cursor ---------------------------------------------------

// The frame of the image window as its pixels show it: the first and the last row with a long
// run of ink are its top and bottom sides (the title above and the numbers below are short; the
// image lies between them, below a white margin). The plot library's drawing shows while it goes
// on, so the frame is closed only when the top and the bottom side run between the same columns
// and the left and the right side are drawn all the way between them: a top side read half drawn
// put every channel elsewhere.
struct PixelFrame {
  int left = 0, right = 0, top = -1, bottom = -1;
  bool closed = false;
};
PixelFrame frame_in_pixels(const WindowPixels& p) {
  PixelFrame f;
  int bottom_left = 0, bottom_right = 0;
  for (int y = 0; y < p.height; ++y) {
    int run = 0, best = 0, best_end = 0;
    for (int x = 0; x < p.width; ++x) {
      run = p.at(x, y) != 0xffffff ? run + 1 : 0;
      if (run > best) {
        best = run;
        best_end = x;
      }
    }
    if (best < p.width * 2 / 5) continue;
    if (f.top < 0) {
      f.top = y;
      f.left = best_end - best + 1;
      f.right = best_end;
    }
    f.bottom = y;
    bottom_left = best_end - best + 1;
    bottom_right = best_end;
  }
  if (f.top < 0 || f.bottom <= f.top + 100) return f;
  f.closed = bottom_left == f.left && bottom_right == f.right;
  for (int y = f.top; f.closed && y <= f.bottom; ++y) {
    f.closed = p.at(f.left, y) != 0xffffff && p.at(f.right, y) != 0xffffff;
  }
  return f;
}

// The title of the editor's image window.
std::string image_title(const scangen::ScanSpec& spec) {
  return "VekEdit Image of Scan " + std::to_string(spec.iscan);
}

// The editor's image window is titled with what it shows (the plot library would call it
// "giza"), and a close from the window manager is answered as one of the control window is: the
// window stays and the status text says how the editor ends (the close was ignored without a
// word).
TEST_F(EditorTest, ImageWindowIsTitledAndAnswersACloseAsTheControlWindowDoes) {
  scangen::ScanSpec spec;
  spec.iscan = 4711;
  const std::string path = write_scan("closed.dat", spec);
  set_vekedit_key_source(nullptr);
  XClient x;
  start(path);
  const Window image =
      window_titled(x, "VekEdit Image of Scan 4711", [] { return vekgui->vekedithelp != nullptr; });
  ASSERT_NE(image, 0u) << "no image window titled for its scan";
  struct Quit {
    XClient& x;
    Window image;
    ~Quit() {
      for (int i = 0; i < 10 && vekedit_exit != 1; ++i) {
        x.move_pointer(image, 100, 100);
        x.focus(image);
        x.type_key('q');
        pump_until([] { return vekedit_exit == 1; }, 2000);
      }
    }
  } quit_at_the_end{x, image};

  x.request_close(image);
  EXPECT_TRUE(pump_until([this] { return log_.contains(kUseQToExit); }, 10000));
  const LogMessage* answer = log_.find(kUseQToExit);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->target, vekgui->vekeditstatus);
  EXPECT_EQ(vekedit_exit, 0);
  EXPECT_TRUE(x.viewable(image));
}

// The editor driven through the real cursor of its image window: the pointer moved over the
// window and keys typed there with XTEST, as a user's hand does, each key's effect awaited
// before the next. The scan: 16 channels from -40.5 km/s in steps of 0.35, 12 dumps.
TEST_F(EditorTest, KeysTypedIntoTheImageWindowEditTheScan) {
  scangen::ScanSpec spec;
  const std::string path = write_scan("typed.dat", spec);
  for (auto& horn : rms) std::fill(std::begin(horn), std::end(horn), -7.0f);
  const auto cursor = std::make_shared<WatchedCursorKeys>();
  set_vekedit_key_source(cursor);
  start(path);
  ASSERT_TRUE(pump_until([] { return vekgui->vekedithelp != nullptr; }, 20000));

  XClient x;
  Window image = 0;
  PixelFrame frame;
  // Whatever fails below, the editor ends: "q" works wherever the cursor is.
  struct Quit {
    XClient& x;
    Window& image;
    ~Quit() {
      if (vekedit_exit == 1 || image == 0) return;
      x.move_pointer(image, 10, 10);
      x.focus(image);
      x.type_key('q');
      pump_until([] { return vekedit_exit == 1; }, 5000);
    }
  } quit_at_the_end{x, image};

  ASSERT_TRUE(pump_until(
      [&] {
        for (Window w : x.viewable_top_windows()) {
          if (x.title(w) == image_title(spec)) image = w;
        }
        if (image == 0) return false;
        x.raise(image);
        frame = frame_in_pixels(x.pixels(image));
        return frame.closed;
      },
      10000))
      << "no image window with its frame";
  const double vlow = spec.xvel1;
  const double vhigh = spec.xvel1 + spec.dveldin * (spec.nchan - 1);
  // Types key with the pointer on channel c (a quarter channel in) and dump d (half a dump up),
  // then waits for done.
  auto type = [&](char key, int c, int d, const std::function<bool()>& done) {
    const double v = spec.xvel1 + (c + 0.25) * spec.dveldin;
    const double y = d + 0.5;
    const int px =
        frame.left +
        static_cast<int>(std::lround((v - vlow) / (vhigh - vlow) * (frame.right - frame.left)));
    const int py =
        frame.bottom -
        static_cast<int>(std::lround(y / (spec.nsample + 1) * (frame.bottom - frame.top)));
    return type_when_awaited(x, image, px, py, *cursor, key, done);
  };
  auto logged = [this](const char* text, size_t times = 1) {
    return [this, text, times] {
      size_t n = 0;
      for (const LogMessage& m : log_.messages()) n += m.text == text;
      return n >= times;
    };
  };

  ASSERT_TRUE(type('s', 5, 6, logged("\n Current Baseline Parameters:")));
  ASSERT_TRUE(type('m', 5, 3, logged("\n Mark again with m")));
  ASSERT_TRUE(type('m', 5, 7, logged("\n Setting Mask")));
  ASSERT_TRUE(type('w', 9, 6, logged("\n Mark again with w or x to quit setting windows")));
  ASSERT_TRUE(type('w', 4, 6, logged("\n Mark again with w or x to quit setting windows", 2)));
  ASSERT_TRUE(type('x', 4, 6, logged("\n Chosen Window intervals")));
  // The baseline's noise of a map dump that is not masked reaches rms.
  ASSERT_TRUE(type('b', 5, 6, [] { return rms[0][9] != -7.0f; }));
  ASSERT_TRUE(type('q', 5, 6, [] { return vekedit_exit == 1; }));

  // The file the editor wrote: horn 0 masked from dump 3 to 7, one window from channel 4 to 9
  // (marked from right to left).
  const XHEADER written = read_back(path);
  for (int d = 0; d < spec.nsample; ++d) {
    EXPECT_EQ(written.MASK[d] & 1, d >= 3 && d <= 7 ? 0 : 1) << "dump " << d;
  }
  EXPECT_EQ(written.nwind, 1);
  EXPECT_EQ(written.w1[0], 4);
  EXPECT_EQ(written.w2[0], 9);
  EXPECT_TRUE(log_.contains("\n    1    4    9 "));
  EXPECT_FALSE(x.viewable(image));
}

// A refused extension file (here of an order the fit cannot have) is named where the user looks
// when the editor opens the scan; the edits typed into the image window then replace it on "q"
// only after it has been copied aside, byte for byte, under the name the log gives.
TEST_F(EditorTest, RefusedExtensionFileIsNamedAndKeptAsideWhenTheEditsAreWritten) {
  scangen::ScanSpec spec;
  spec.iscan = 4712;
  const std::string path = write_scan("damaged.dat", spec);
  std::string refused(5120, '\0');
  for (int d = 0; d < 1024; ++d) {
    const uint32_t word = d >= 3 && d <= 5 ? 0xFFFFFFFEu : 0xFFFFFFFFu;  // horn 1 masked
    memcpy(&refused[4 * d], &word, 4);
  }
  const short iscan = 4712, order = -5, nwind = 1, w1 = 2, w2 = 6;
  memcpy(&refused[4096], &iscan, 2);
  memcpy(&refused[4098], &order, 2);
  memcpy(&refused[4100], &w1, 2);
  memcpy(&refused[4110], &w2, 2);
  memcpy(&refused[4120], &nwind, 2);
  ASSERT_TRUE(write_file("damaged.dat.X", refused));
  std::filesystem::remove("damaged.dat.X.refused");
  const auto cursor = std::make_shared<WatchedCursorKeys>();
  set_vekedit_key_source(cursor);
  start(path);
  XClient x;
  const Window image =
      window_titled(x, "VekEdit Image of Scan 4712", [] { return vekgui->vekedithelp != nullptr; });
  ASSERT_NE(image, 0u);
  // Types key with the pointer in the middle of the image, then waits for done.
  auto type = [&](char key, const std::function<bool()>& done) {
    const WindowPixels p = x.pixels(image);
    return type_when_awaited(x, image, p.width / 2, p.height / 2, *cursor, key, done);
  };
  struct Quit {
    std::function<bool(char, const std::function<bool()>&)> type;
    ~Quit() {
      if (vekedit_exit != 1) type('q', [] { return vekedit_exit == 1; });
    }
  } quit_at_the_end{type};

  const std::string said =
      "\n eXtension file damaged.dat.X is refused: its baseline order -5 is not one of 0 to 5; "
      "its masks and baseline settings are not used\n";
  std::vector<GtkWidget*> targets;
  for (const LogMessage& m : log_.messages()) {
    if (m.text == said) targets.push_back(m.target);
  }
  EXPECT_EQ(targets, (std::vector<GtkWidget*>{vekgui->logtext, vekgui->vekeditstatus}));
  EXPECT_TRUE(log_.contains("the refused file is kept aside when the edits are written"));
  EXPECT_TRUE(type('s', [this] { return log_.contains("\n         Order:   1"); }))
      << "the page's order, not the file's";

  ASSERT_TRUE(type('m', [this] { return log_.contains("\n Mark again with m"); }));
  ASSERT_TRUE(type('m', [this] { return log_.contains("\n Setting Mask"); }));
  ASSERT_TRUE(type('q', [] { return vekedit_exit == 1; }));
  EXPECT_EQ(read_file("damaged.dat.X.refused"), refused);
  EXPECT_TRUE(log_.contains(
      "\n The refused eXtension file damaged.dat.X is kept as damaged.dat.X.refused\n"));
  const XHEADER written = read_back(path);
  int masked = 0;
  for (int d = 0; d < spec.nsample; ++d) masked += (written.MASK[d] & 1) == 0;
  EXPECT_EQ(masked, 1) << "the dump masked now, not the refused file's";
  EXPECT_EQ(written.order, 1);
  std::filesystem::remove("damaged.dat.X.refused");
}

// ---- Admission -------------------------------------------------------------------------------

TEST_F(EditorTest, OneEditorAtATime) {
  scangen::ScanSpec spec;
  const std::string path = write_scan("once.dat", spec);
  EXPECT_EQ(start_VEKEdit(path, -1), VekEditStart::kNoActiveHorn);
  EXPECT_EQ(vekedit_exit, 1);

  start(path);
  EXPECT_EQ(vekedit_exit, 0);
  wait_ready();
  EXPECT_EQ(start_VEKEdit(path, 3), VekEditStart::kBusy);
  EXPECT_TRUE(vekplot::plot_window_in_use());

  keys_->push({{'q', 0.0f, 0.0f}});
  wait_end();
  EXPECT_FALSE(vekplot::plot_window_in_use());
  EXPECT_EQ(vekgui->vekedithelp, nullptr);

  keys_->push({{'q', 0.0f, 0.0f}});
  start(path);
  wait_end();
}

// Log calls that arrive from another thread while the main thread holds the GDK lock without
// processing events were made outside the lock. They are kept here and not passed on; every
// other call goes on to the sink installed before.
class UnlockedLogCheck : public LogSink {
 public:
  UnlockedLogCheck() : main_(std::this_thread::get_id()), previous_(set_log_sink(this)) {}
  ~UnlockedLogCheck() override { set_log_sink(previous_); }
  void show(const LogMessage& message) override {
    if (std::this_thread::get_id() != main_ && main_holds_lock_) {
      std::lock_guard<std::mutex> lock(mutex_);
      unlocked_.push_back(message.text);
      return;
    }
    if (previous_ != nullptr) previous_->show(message);
  }
  // While set, the main thread holds the lock and processes no events.
  void main_holds_lock(bool holds) { main_holds_lock_ = holds; }
  std::vector<std::string> unlocked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return unlocked_;
  }

 private:
  const std::thread::id main_;
  LogSink* const previous_;
  std::atomic<bool> main_holds_lock_{false};
  std::mutex mutex_;
  std::vector<std::string> unlocked_;
};

TEST_F(EditorTest, ScanReadLogsFromTheEditorThreadInsideTheGdkLock) {
  scangen::ScanSpec spec;
  spec.floatopt = "IEEE";  // refused with log lines by the header reader
  const std::string path = write_scan("locked_read.dat", spec);
  UnlockedLogCheck check;
  check.main_holds_lock(true);
  ASSERT_EQ(start_VEKEdit(path, 0), VekEditStart::kStarted);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  check.main_holds_lock(false);
  wait_end();
  EXPECT_EQ(check.unlocked(), std::vector<std::string>{});
  EXPECT_TRUE(log_.contains("Cannot read the header of locked_read.dat; nothing to edit\n"));
}

struct UnreadableCase {
  const char* name;
  const char* floatopt;  // nullptr: no scan file at all
  const char* line;
  short fg;
};

class EditorUnreadable : public EditorTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(EditorUnreadable, ScanThatCannotBeReadEndsTheEditorWithALogLine) {
  const std::string path = std::string(GetParam().name) + ".dat";
  if (GetParam().floatopt != nullptr) {
    scangen::ScanSpec spec;
    spec.floatopt = GetParam().floatopt;
    write_scan(path, spec);
  }
  // Another plot's window is open: the failed editor leaves its identifier alone.
  id1 = 77;
  ASSERT_EQ(start_VEKEdit(path, 0), VekEditStart::kStarted);
  wait_end();
  EXPECT_EQ(id1, 77);
  id1 = 0;
  const LogMessage* line = log_.find(GetParam().line);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->fg, GetParam().fg);
  EXPECT_EQ(vekgui->vekedithelp, nullptr);
  EXPECT_FALSE(log_.contains("Starting VEK Edit"));
  EXPECT_FALSE(vekplot::plot_window_in_use());
  // The next start is admitted.
  keys_->push({{'q', 0.0f, 0.0f}});
  start(write_scan("readable.dat", scangen::ScanSpec()));
  wait_end();
  EXPECT_TRUE(log_.contains("Starting VEK Edit"));
}

INSTANTIATE_TEST_SUITE_P(
    Scans, EditorUnreadable,
    ::testing::Values(
        UnreadableCase{"no_such_scan", nullptr, "Cannot open file no_such_scan.dat\n", kBlack},
        // A refused header cannot size the editor's buffers.
        UnreadableCase{"foreign_floats", "IEEE",
                       "Cannot read the header of foreign_floats.dat; nothing to edit\n", kRed}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Horns -----------------------------------------------------------------------------------

TEST_F(EditorTest, HornKeysVisitOnlyActiveHorns) {
  scangen::ScanSpec spec;
  const std::string path = write_scan("horns.dat", spec);
  horn_is_active[2] = 0;
  // "n" from horn 0 to 1, masking dump 3; "n" passes horn 2 over to horn 3, where "n" stays;
  // dump 4 masked; "p" finds horn 2 off, so horn 3 is shown again: dump 5 masked.
  run(path, {at('n', 1, 2), at('m', 1, 3), at('m', 1, 3),  // horn 1
             at('n', 1, 2), at('n', 1, 2),                 // horn 3, then "n" stays
             at('m', 1, 4), at('m', 1, 4),                 // horn 3
             at('p', 1, 2), at('m', 1, 5), at('m', 1, 5),  // horn 3 again
             at('p', 1, 2)});
  const XHEADER x = read_back(path);
  EXPECT_EQ(x.MASK[3], static_cast<int32_t>(~(1u << 1)));
  EXPECT_EQ(x.MASK[4], static_cast<int32_t>(~(1u << 3)));
  EXPECT_EQ(x.MASK[5], static_cast<int32_t>(~(1u << 3)));
  EXPECT_TRUE(log_.contains("No next pixel for Horn 4;"));
  EXPECT_FALSE(log_.contains("No previous pixel"));
}

// What keeps a horn from calibrating is named in one red line when the horn is first shown, not
// again when it is shown once more; a sound horn and one never shown get none.
TEST_F(EditorTest, AHornThatCannotCalibrateIsNamedOnceWhenFirstShown) {
  scangen::ScanSpec spec;  // a calibration dump (dump 0), references at dumps 2 and 11
  spec.sample = [spec](int d, int h, int c) {
    if (h == 1 && d == 0 && c == 3) return 0.0f;
    if (h == 2 && d == 11 && c == 5) return -1.0f;
    if (h == 3 && d == 0) return -1.0f;
    return scangen::default_sample(spec, d, h, c);
  };
  const std::string path = write_scan("cannot_calibrate.dat", spec);
  // Horns 0, 1, 2, then 1 again ("p" steps back) and 0.
  run(path, {at('n', 1, 2), at('n', 1, 2), at('p', 1, 2), at('p', 1, 2)});
  std::vector<std::string> lines;
  for (const LogMessage& m : log_.messages()) {
    if (m.text.find("Calibration of horn") == std::string::npos) continue;
    lines.push_back(m.text);
    EXPECT_EQ(m.fg, kRed);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "\n Calibration of horn 2 in cannot_calibrate.dat: 1 sample of the "
                       "calibration dump 0 or negative: their channels calibrate to blank\n",
                       "\n Calibration of horn 3 in cannot_calibrate.dat: 1 sample of the "
                       "reference dumps 0 or negative: their channels calibrate to blank\n"}));
}

TEST_F(EditorTest, PreviousKeyOnTheFirstHornStays) {
  scangen::ScanSpec spec;
  const std::string path = write_scan("first_horn.dat", spec);
  run(path, {at('p', 1, 2), at('m', 1, 7), at('m', 1, 7)});
  EXPECT_TRUE(log_.contains("No previous pixel for Horn 1;  "));
  EXPECT_EQ(read_back(path).MASK[7], static_cast<int32_t>(~1u));
}

// ---- Control window --------------------------------------------------------------------------

// A scan wide enough for windows out to channel 320, with two windows from the settings.
scangen::ScanSpec wide_scan() {
  scangen::ScanSpec spec;
  spec.nchan = 400;
  spec.nsample = 8;
  spec.nhorns = 1;
  return spec;
}

void two_windows_in_settings() {
  wind_type = 1;
  NWIND = 2;
  W1[0] = 10;
  W2[0] = 20;
  W1[1] = 300;
  W2[1] = 320;
}

std::string combo_text(GtkWidget* combo) {
  gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

TEST_F(EditorTest, ControlWindowShowsHelpStatusAndBaselineParameters) {
  const std::string path = write_scan("control.dat", wide_scan());
  // The page's windows in velocity: channels 10.5, 20.5, 300.5 and 320.5.
  wind_type = 2;
  NWIND = 2;
  W1[0] = -36.825f;
  W2[0] = -33.325f;
  W1[1] = 64.675f;
  W2[1] = 71.675f;
  ORDER = 2;
  CmdLineMASK = 0x5;
  start(path, 1);
  wait_ready();

  GtkWidget* window = vekgui->vekedithelp;
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "VekEdit File control.dat");
  GtkWidget* help_view = gtk_bin_get_child(GTK_BIN(vekgui->vekedithelpwin));
  std::string help;
  for (const LogMessage& m : log_.messages()) {
    if (m.target != help_view) continue;
    help += m.text;
    const bool headline = help.size() == m.text.size();
    EXPECT_EQ(m.fg, headline ? kRed : kBlack) << m.text;
    EXPECT_EQ(m.font, headline ? kBold : kMedium) << m.text;
  }
  EXPECT_EQ(help.rfind("\n      VEK EDIT Cursor Commands\n ", 0), 0u);
  EXPECT_NE(help.find("\n b -- Subtract baseline from the current horn's data"), std::string::npos);
  EXPECT_NE(help.find("\n R -- Reset Mask for ALL Horns\n q -- to exit from VekEdit "),
            std::string::npos);
  const LogMessage* start_line = log_.find("Starting VEK Edit for VEK Scan 4321\n");
  ASSERT_NE(start_line, nullptr);
  EXPECT_EQ(start_line->fg, kRed);
  EXPECT_EQ(start_line->font, kBold);
  EXPECT_EQ(start_line->target, vekgui->vekeditstatus);

  EXPECT_EQ(combo_items(vekgui->vekeditorder),
            (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(combo_items(vekgui->vekeditnwindow),
            (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(combo_text(vekgui->vekeditorder), "2");
  EXPECT_EQ(combo_text(vekgui->vekeditnwindow), "2");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(vekgui->vekeditwindow)),
               "Channels: (10, 20) ; (300, 320)");

  // The editor's start resets the process-wide unit and horn-mask word.
  EXPECT_EQ(CmdLineMASK, -1);
  EXPECT_EQ(wind_type, 1);

  // The window manager's close is refused.
  gtk_window_close(GTK_WINDOW(window));
  pump();
  EXPECT_EQ(vekgui->vekedithelp, window);
  EXPECT_TRUE(log_.contains("\n Use q in PGPLOT window to exit\n"));

  keys_->push({{'q', 0.0f, 0.0f}});
  wait_end();
  EXPECT_EQ(vekgui->vekedithelp, nullptr);
}

TEST_F(EditorTest, SetWindowsDialogTakesVelocitiesAsChannels) {
  const scangen::ScanSpec spec = wide_scan();
  const std::string path = write_scan("velocity_windows.dat", spec);
  two_windows_in_settings();
  start(path, 1);
  wait_ready();

  wind_type = 2;
  gtk_button_clicked(GTK_BUTTON(find_button(vekgui->vekedithelp, "Edit")));
  ASSERT_TRUE(pump_until([] { return !windows_titled("Set Windows").empty(); }));
  GtkWidget* dialog = windows_titled("Set Windows").front();
  EXPECT_EQ(wind_type, 1);
  std::vector<GtkWidget*> entries = find_widgets(dialog, GTK_TYPE_ENTRY);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entries[0])), "10");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entries[3])), "320");

  GtkWidget* unit = find_widgets(dialog, GTK_TYPE_COMBO_BOX_TEXT).front();
  gtk_combo_box_set_active(GTK_COMBO_BOX(unit), 1);
  EXPECT_EQ(wind_type, 2);

  // A faulty entry keeps the dialog open.
  gtk_entry_set_text(GTK_ENTRY(entries[0]), "-37.2");
  gtk_entry_set_text(GTK_ENTRY(entries[1]), "abc");
  gtk_button_clicked(GTK_BUTTON(find_button(dialog, "Set")));
  pump();
  ASSERT_NE(find_label(dialog, "Invalid Entries"), nullptr);

  const char* texts[4] = {"-37.2", "-33.4", "64.6", "71.6"};
  for (int i = 0; i < 4; ++i) gtk_entry_set_text(GTK_ENTRY(entries[i]), texts[i]);
  gtk_button_clicked(GTK_BUTTON(find_button(dialog, "Set")));
  pump();
  EXPECT_TRUE(windows_titled("Set Windows").empty());
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(vekgui->vekeditwindow)),
               "Velocity: (-37.2, -33.4) ; (64.6, 71.6)");

  keys_->push({{'q', 0.0f, 0.0f}});
  wait_end();
  const XHEADER x = read_back(path);
  // (v - xvel1) / dveldin cut toward zero: 9.43, 20.29, 300.29, 320.29.
  EXPECT_EQ(x.w1[0], 9);
  EXPECT_EQ(x.w2[0], 20);
  EXPECT_EQ(x.w1[1], 300);
  EXPECT_EQ(x.w2[1], 320);
  EXPECT_FALSE(windows_titled("Query").empty());
}

// Set without an edit, in either unit, keeps the windows: the velocities shown for whole
// channels give those channels back (shown with six digits, channel 4 of the default axis read
// back as 3.99999..., which Set cut to 3).
TEST_F(EditorTest, SetWindowsWithoutAnEditKeepsTheChannelsInEitherUnit) {
  struct Case {
    const char* unit;
    double xvel1, dveldin;
    short w[4];  // start and end of two windows
  } cases[] = {
      // Edges whose velocities, shown with six digits, read back below the whole channel.
      {"Velocity", -40.5, 0.35, {4, 9, 13, 29}},
      {"Velocity", 1234.56789, -0.0123, {1, 5, 17, 26}},
      {"Velocity", 8.0, 0.2, {3, 8, 11, 28}},
      {"Channels", -40.5, 0.35, {119, 136, 300, 320}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + " " + std::to_string(c.xvel1));
    scangen::ScanSpec spec = wide_scan();
    spec.xvel1 = c.xvel1;
    spec.dveldin = c.dveldin;
    const std::string path = write_scan("round_trip" + std::to_string(run++) + ".dat", spec);
    wind_type = 1;
    NWIND = 2;
    for (int i = 0; i < 2; ++i) {
      W1[i] = c.w[2 * i];
      W2[i] = c.w[2 * i + 1];
    }
    start(path, 1);
    wait_ready();
    gtk_button_clicked(GTK_BUTTON(find_button(vekgui->vekedithelp, "Edit")));
    ASSERT_TRUE(pump_until([] { return !windows_titled("Set Windows").empty(); }));
    GtkWidget* dialog = windows_titled("Set Windows").front();
    GtkWidget* unit = find_widgets(dialog, GTK_TYPE_COMBO_BOX_TEXT).front();
    gtk_combo_box_set_active(GTK_COMBO_BOX(unit), std::string(c.unit) == "Velocity" ? 1 : 0);
    gtk_button_clicked(GTK_BUTTON(find_button(dialog, "Set")));
    pump();
    EXPECT_TRUE(windows_titled("Set Windows").empty());
    keys_->push({{'q', 0.0f, 0.0f}});
    wait_end();
    const XHEADER x = read_back(path);
    EXPECT_EQ(x.nwind, 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(x.w1[i], c.w[2 * i]) << "window " << i;
      EXPECT_EQ(x.w2[i], c.w[2 * i + 1]) << "window " << i;
    }
    for (GtkWidget* w : windows_titled("Query")) gtk_widget_destroy(w);
  }
}

// ---- The closing question --------------------------------------------------------------------

struct AnswerCase {
  const char* button;
  bool copies;
};

class EditorQuestion : public EditorTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(EditorQuestion, AnswerDecidesWhetherThePagesTakeTheEditorsBaseline) {
  scangen::ScanSpec spec;
  const std::string path = write_scan(std::string("question_") + GetParam().button + ".dat", spec);
  ORDER = 1;
  NWIND = 1;
  W1[0] = 12;
  W2[0] = 14;
  w1[0] = 12;
  w2[0] = 14;
  keys_->push({at('w', 2, 4), at('w', 4, 4), at('w', 9, 4), at('w', 6, 4), at('x', 0, 4)});
  start(path);
  ASSERT_TRUE(pump_until(
      [this] { return log_.contains("\n Chosen Window intervals") && keys_->idle(); }, 20000));
  gtk_combo_box_set_active(GTK_COMBO_BOX(vekgui->vekeditorder), 3);
  keys_->push({{'q', 0.0f, 0.0f}});
  wait_end();

  const std::vector<GtkWidget*> questions = windows_titled("Query");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(find_label(questions[0], "Save baseline info from vekedit to global values?"), nullptr);
  gtk_button_clicked(GTK_BUTTON(find_button(questions[0], GetParam().button)));
  pump();
  EXPECT_TRUE(windows_titled("Query").empty());

  if (GetParam().copies) {
    EXPECT_EQ(ORDER, 3);
    EXPECT_EQ(NWIND, 2);
    EXPECT_EQ(w1[0], 2.0f);
    EXPECT_EQ(w2[0], 4.0f);
    EXPECT_EQ(w1[1], 6.0f);
    EXPECT_EQ(w2[1], 9.0f);
    // The page form follows in the unit the editor set (channels).
    EXPECT_EQ(W1[1], 6.0f);
    EXPECT_EQ(W2[1], 9.0f);
  } else {
    EXPECT_EQ(ORDER, 1);
    EXPECT_EQ(NWIND, 1);
    EXPECT_EQ(w1[0], 12.0f);
    EXPECT_EQ(W1[0], 12.0f);
  }
  EXPECT_EQ(read_back(path).order, 3);
}

INSTANTIATE_TEST_SUITE_P(Answers, EditorQuestion,
                         ::testing::Values(AnswerCase{"Yes", true}, AnswerCase{"No", false}),
                         [](const auto& info) { return std::string(info.param.button); });

TEST_F(EditorTest, OrderChangedAloneAsksNoQuestion) {
  scangen::ScanSpec spec;
  const std::string path = write_scan("order_only.dat", spec);
  start(path);
  wait_ready();
  gtk_combo_box_set_active(GTK_COMBO_BOX(vekgui->vekeditorder), 4);
  keys_->push({at('s', 1, 3), {'q', 0.0f, 0.0f}});
  wait_end();
  EXPECT_TRUE(log_.contains("\n         Order:   4"));
  EXPECT_TRUE(windows_titled("Query").empty());
  EXPECT_FALSE(has_extension_file(path));
}

// ---- While a long operation runs ----------------------------------------------------------------

// While Baseline All or a regrid pumps events (a busy guard exists), nothing of the editor may
// change what they read between two scans: the control window's "Edit" and the "Set Windows"
// dialogs (their unit list sets wind_type) and the closing question (its "Yes" sets ORDER,
// NWIND and the windows), also when they appear while the operation runs.
TEST_F(EditorTest, LongOperationKeepsTheEditorsWindowsFromChangingTheSettings) {
  const std::string path = write_scan("busy.dat", wide_scan());
  start(path, 1);
  wait_ready();
  GtkWidget* edit = find_button(vekgui->vekedithelp, "Edit");
  gtk_button_clicked(GTK_BUTTON(edit));
  ASSERT_TRUE(pump_until([] { return !windows_titled("Set Windows").empty(); }));
  GtkWidget* dialog = windows_titled("Set Windows").front();
  {
    BusyGuard operation;
    EXPECT_FALSE(gtk_widget_is_sensitive(edit));
    EXPECT_FALSE(gtk_widget_is_sensitive(dialog));
    // The editor's other controls change only its own record.
    EXPECT_TRUE(gtk_widget_is_sensitive(vekgui->vekeditorder));
  }
  EXPECT_TRUE(gtk_widget_is_sensitive(edit));
  EXPECT_TRUE(gtk_widget_is_sensitive(dialog));

  // A second dialog, and the closing question that the editor puts up while the operation runs.
  gtk_button_clicked(GTK_BUTTON(edit));
  ASSERT_TRUE(pump_until([] { return windows_titled("Set Windows").size() == 2; }));
  {
    BusyGuard operation;
    for (GtkWidget* w : windows_titled("Set Windows")) EXPECT_FALSE(gtk_widget_is_sensitive(w));
    keys_->push({at('w', 2, 4), at('w', 9, 4), at('x', 0, 4), {'q', 0.0f, 0.0f}});
    ASSERT_TRUE(pump_until([] { return vekedit_exit == 1; }, 20000));
    ASSERT_EQ(windows_titled("Query").size(), 1u);
    GtkWidget* yes = find_button(windows_titled("Query").front(), "Yes");
    EXPECT_FALSE(gtk_widget_is_sensitive(yes));
  }
  EXPECT_TRUE(gtk_widget_is_sensitive(find_button(windows_titled("Query").front(), "Yes")));
}

// ---- The editor's scan and the main thread's ---------------------------------------------------

TEST_F(EditorTest, MainThreadScanReadsLeaveTheEditorsScanAlone) {
  scangen::ScanSpec a;
  const std::string path_a = write_scan("editor_scan.dat", a);
  scangen::ScanSpec b;
  b.iscan = 777;
  b.nchan = 24;
  b.nsample = 20;
  b.nhorns = 2;
  const std::string path_b = write_scan("page_scan.dat", b);
  for (auto& horn : rms) std::fill(std::begin(horn), std::end(horn), -7.0f);

  start(path_a);
  wait_ready();
  // A page action reads another scan on the main thread while the editor waits.
  vekfp = fopen(path_b.c_str(), "rb");
  ASSERT_NE(vekfp, nullptr);
  ASSERT_EQ(ReadHEADER(), 0);
  ASSERT_EQ(ReadXHeader(path_b), 0);

  keys_->push({at('m', 1, 3),
               at('m', 1, 4),
               at('l', 5, 6),
               at('k', 5, 6),
               at('b', 5, 6),
               {'q', 0.0f, 0.0f}});
  wait_end();
  ASSERT_TRUE(pump_until([] { return rms[0][5] != -7.0f; }));

  const XHEADER x = read_back(path_a);
  EXPECT_EQ(x.iscan, a.iscan);
  EXPECT_EQ(x.MASK[3], static_cast<int32_t>(~1u));
  EXPECT_EQ(x.MASK[4], static_cast<int32_t>(~1u));
  EXPECT_EQ(x.MASK[5], -1);
  // The noise covers the editor's unmasked map dumps (5..10), not the other scan's (to 18).
  EXPECT_EQ(rms[0][3], -7.0f);
  EXPECT_NE(rms[0][10], -7.0f);
  EXPECT_EQ(rms[0][11], -7.0f);
  EXPECT_EQ(rms[0][15], -7.0f);
  // The main thread's scan is still the one it read.
  EXPECT_EQ(H.iscan, 777);
  EXPECT_EQ(H.nchan, 24);
  EXPECT_EQ(xvek.XH.iscan, 777);
  EXPECT_EQ(xvek.XH.MASK[3], -1);
  EXPECT_FALSE(has_extension_file(path_b));
  fclose(vekfp);
  vekfp = nullptr;
}

}  // namespace
