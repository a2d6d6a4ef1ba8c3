// Whole regrids started from the "Regrid Data" page on generated scans: into a FITS cube (read
// back with astropy) and into a CLASS file (read back by an independent reader), the abort
// through the dialog's button and through the window manager, the refusals before the run, the
// driver's own entry checks, and the page restored on every path.
#include <gtest/gtest.h>
#include <dirent.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "gui/pages/baseline_frame.h"
#include "gui/pages/regrid_driver.h"
#include "messages/log.h"
#include "regrid/memory_room.h"
#include "tests/classfile/class_reader.h"
#include "tests/regrid/regrid_test_util.h"
#include "tests/gui/pages/regrid_page_fixture.h"
#include "tests/writers/astropy_cube.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/recorders.h"
#include "tests/support/scan_generator.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_client.h"
#include "vek.h"
#include "vektool.h"

namespace {

constexpr float kSky = 2.5f;  // K: brightness of the constant sky
constexpr int kDumps = 22;    // a reference, 20 map dumps, a reference
constexpr short kChannels = 8;

// One row of a raster over a constant sky (calibrating to kSky in every channel) at Y = y
// (arcminutes), X from -4.75 to 4.75, two horns one above the other.
scangen::ScanSpec sky_row(short iscan, float y) {
  scangen::ScanSpec spec = scangen::constant_sky_row(iscan, kDumps, -4.75f, 0.5f, y, kSky);
  spec.nhorns = 2;
  spec.nchan = kChannels;
  spec.XSIZE = 10.0f;
  spec.YSIZE = 5.0f;
  for (int h = 0; h < 32; ++h) {
    spec.DXHORNS[h] = 0;
    spec.DYHORNS[h] = static_cast<short>(100 * h);  // 0.6 arcminutes apart
  }
  return spec;
}

// Runs action once from inside the next progress update of the run.
void during_run(std::function<void()> action) {
  static std::function<void()> pending;
  pending = std::move(action);
  gdk_threads_add_idle(
      [](gpointer) -> gboolean {
        pending();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

class RegridRunTest : public RegridPageTest {
 protected:
  void SetUp() override {
    RegridPageTest::SetUp();
    std::string list;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "row" + std::to_string(i) + ".dat";
      ASSERT_TRUE(
          scangen::write_scan(name, sky_row(static_cast<short>(201 + i), -1.5f + 1.5f * i)));
      list += name + "\n";
    }
    ASSERT_TRUE(write_file("sky.lis", list));
    ASSERT_TRUE(write_file("empty.lis", "\n\n"));
  }

  // Opens the page with the output type and fills the five entries.
  void fill(int type, const std::string& cell, const std::string& list, const std::string& output,
            const std::string& line = "CO", const std::string& threshold = "1e35") {
    out_type = type;
    open_page();
    const std::string texts[5] = {cell, list, output, line, threshold};
    for (int i = 0; i < 5; ++i) gtk_entry_set_text(GTK_ENTRY(vekgui->entry[i]), texts[i].c_str());
  }

  GtkWidget* compute() { return button("Compute VEKMAP"); }

  void press_compute() {
    ASSERT_NE(compute(), nullptr);
    gtk_button_clicked(GTK_BUTTON(compute()));
    pump();
  }

  // The page as it is between runs.
  void expect_restored() {
    EXPECT_TRUE(gtk_widget_get_sensitive(compute()));
    EXPECT_TRUE(gtk_widget_get_sensitive(vekgui->notebook));
    EXPECT_TRUE(gtk_widget_get_sensitive(vekgui->menu));
    EXPECT_EQ(vekgui->abortdialog, nullptr);
    EXPECT_TRUE(windows_titled("Abort Regrid").empty());
    EXPECT_EQ(vekgui->progressbar[0], nullptr);
    EXPECT_EQ(vekgui->progressbar[1], nullptr);
    EXPECT_EQ(stop_regrid, 0);
  }

  std::vector<std::string> sorted_errors() {
    std::vector<std::string> texts = take_error_dialogs();
    std::sort(texts.begin(), texts.end());
    return texts;
  }
};

// What the page looked like while the run was processing events.
struct SeenDuringRun {
  bool seen = false;
  bool notebook_sensitive = true;
  bool menu_sensitive = true;
  bool compute_sensitive = true;
  bool abort_dialog = false;
  bool modal = false;
  bool progress_rows = false;
};

SeenDuringRun look(GtkWidget* compute) {
  SeenDuringRun seen;
  seen.seen = true;
  seen.notebook_sensitive = gtk_widget_get_sensitive(vekgui->notebook);
  seen.menu_sensitive = gtk_widget_get_sensitive(vekgui->menu);
  seen.compute_sensitive = gtk_widget_get_sensitive(compute);
  seen.abort_dialog = vekgui->abortdialog != nullptr;
  seen.modal = seen.abort_dialog && gtk_window_get_modal(GTK_WINDOW(vekgui->abortdialog));
  seen.progress_rows = vekgui->progressbar[0] != nullptr && vekgui->progressbar[1] != nullptr;
  return seen;
}

}  // namespace

TEST_F(RegridRunTest, RegridIntoFitsCube) {
  fill(1, "30", "sky.lis", "sky.fits");
  LogRecorder log;
  SeenDuringRun seen;
  GtkWidget* button = compute();
  during_run([&] { seen = look(button); });
  press_compute();

  EXPECT_TRUE(take_error_dialogs().empty());
  std::vector<GtkWidget*> done = windows_titled("Done!");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(dialog_text(done[0]), "Regridding done");
  const std::string text = log.text();
  const size_t cpu = text.find("Regridding consumed ");
  const size_t real = text.find(" real seconds (");
  const size_t finished = text.find("Regridding done");
  ASSERT_NE(cpu, std::string::npos) << text;
  EXPECT_LT(cpu, real);
  EXPECT_LT(real, finished);
  EXPECT_EQ(text.substr(finished), "Regridding done");
  EXPECT_TRUE(log.contains("Using Cell Size of 30 for Regrid\n"));
  EXPECT_TRUE(log.contains("Will use linename CO for Regrid\n"));

  ASSERT_TRUE(seen.seen);
  EXPECT_FALSE(seen.notebook_sensitive);
  EXPECT_FALSE(seen.menu_sensitive);
  EXPECT_FALSE(seen.compute_sensitive);
  EXPECT_TRUE(seen.abort_dialog);
  EXPECT_TRUE(seen.modal);
  EXPECT_TRUE(seen.progress_rows);
  expect_restored();

  // A constant sky regrids to the same constant in every valid pixel; 0.0 elsewhere.
  const CubeRead cube = read_with_astropy("sky.fits");
  ASSERT_TRUE(cube.read);
  ASSERT_EQ(cube.shape.size(), 3u);
  EXPECT_EQ(cube.shape[2], kChannels);
  EXPECT_EQ(cube.shape[1], naxes[1]);
  EXPECT_EQ(cube.shape[0], naxes[2]);
  EXPECT_EQ(cube.values.non_finite, 0);
  EXPECT_LT(cube.values.zeros, cube.values.count);
  EXPECT_NEAR(cube.values.min, kSky, 1e-4);
  EXPECT_NEAR(cube.values.max, kSky, 1e-4);
  ASSERT_NE(cube.card("CDELT2"), nullptr);
  EXPECT_NEAR(std::stod(cube.card("CDELT2")->value), -30.0 / 3600.0, 1e-9);

  // A second run onto the same name is refused before it starts; the cube stays as it was.
  const std::string before = read_file("sky.fits");
  take_error_dialogs();
  for (GtkWidget* w : windows_titled("Done!")) gtk_widget_destroy(w);
  log.clear();
  press_compute();
  const std::vector<std::string> errors = take_error_dialogs();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("exists already"), std::string::npos) << errors[0];
  EXPECT_FALSE(log.contains("Regridding consumed"));
  EXPECT_EQ(read_file("sky.fits"), before);
  expect_restored();
}

TEST_F(RegridRunTest, RegridIntoClassFile) {
  fill(2, "30", "sky.lis", "sky.class", "CO");
  press_compute();
  ASSERT_EQ(windows_titled("Done!").size(), 1u);
  EXPECT_TRUE(take_error_dialogs().empty());
  expect_restored();

  classread::File file;
  std::string error;
  ASSERT_TRUE(classread::read("sky.class", &file, &error)) << error;
  ASSERT_FALSE(file.observations.empty());
  // One observation per valid pixel of the grid.
  EXPECT_LE(static_cast<long>(file.observations.size()), naxes[1] * naxes[2]);
  for (const classread::Entry& entry : file.entries) {
    EXPECT_EQ(entry.line.substr(0, 2), "CO");
  }
  for (const classread::Observation& obs : file.observations) {
    ASSERT_EQ(obs.data.size(), static_cast<size_t>(kChannels));
    for (float v : obs.data) EXPECT_NEAR(v, kSky, 1e-4);
  }
}

TEST_F(RegridRunTest, AbortThroughTheDialogButton) {
  fill(1, "30", "sky.lis", "aborted.fits");
  LogRecorder log;
  bool clicked = false;
  during_run([&] {
    GtkWidget* abort = find_button(vekgui->abortdialog, "Abort Regrid");
    if (abort == nullptr) return;
    gtk_button_clicked(GTK_BUTTON(abort));
    clicked = !gtk_widget_get_sensitive(abort) && stop_regrid == 1;
  });
  press_compute();
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(log.contains("User aborted Regridding\n"));
  EXPECT_FALSE(log.contains("Regridding done"));
  EXPECT_TRUE(windows_titled("Done!").empty());
  EXPECT_FALSE(exists("aborted.fits"));
  expect_restored();
}

// The window while a run computes: how long it went at most without handling its events (its
// ticks, every 20 ms), and when its "Abort Regrid" button was clicked (at the first tick 1.5 s
// into the run).
struct LiveWindow {
  gint64 started = 0, last_tick = 0, longest = 0, clicked = 0;  // microseconds
  guint source = 0;

  static gboolean tick(gpointer data) {
    LiveWindow& w = *static_cast<LiveWindow*>(data);
    const gint64 now = g_get_monotonic_time();
    w.longest = std::max(w.longest, now - w.last_tick);
    w.last_tick = now;
    if (w.clicked == 0 && now - w.started > 1500000) {
      GtkWidget* abort = find_button(vekgui->abortdialog, "Abort Regrid");
      if (abort != nullptr) gtk_button_clicked(GTK_BUTTON(abort));
      w.clicked = now;
    }
    return G_SOURCE_CONTINUE;
  }
};

// While a long run computes (cells far smaller than the beam, 32 horns of 1024 channels, every
// spectrum reaching the whole grid), on its own thread or on workers, the window stays live
// and a click on "Abort Regrid" ends the run at once, however long a batch takes.
TEST_F(RegridRunTest, WindowStaysLiveAndAbortEndsALongRunPromptly) {
  scangen::ScanSpec spec = scangen::constant_sky_row(301, 66, -1.0f, 2.0f / 63, 0.0f, kSky);
  spec.nhorns = 32;
  spec.nchan = 1024;
  spec.XSIZE = 2.5f;
  spec.YSIZE = 2.5f;
  for (int h = 0; h < 32; ++h) {
    spec.DXHORNS[h] = static_cast<short>(25 * (h % 4));
    spec.DYHORNS[h] = static_cast<short>(25 * (h / 4));
  }
  ASSERT_TRUE(scangen::write_scan("long.dat", spec));
  ASSERT_TRUE(write_file("long.lis", "long.dat\n"));
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    setenv("VEK_THREADS", threads, 1);
    fill(1, "1", "long.lis", "long.fits");
    LogRecorder log;
    static LiveWindow window;
    window = LiveWindow{};
    during_run([] {
      window.started = window.last_tick = g_get_monotonic_time();
      window.source = gdk_threads_add_timeout(20, &LiveWindow::tick, &window);
    });
    press_compute();
    const gint64 ended = g_get_monotonic_time();
    if (window.source != 0) g_source_remove(window.source);
    unsetenv("VEK_THREADS");
    EXPECT_TRUE(log.contains("User aborted Regridding\n"));
    ASSERT_GT(window.clicked, 0);
    // Generous, so that a loaded machine alone does not make them fail.
    EXPECT_LT(window.longest / 1e6, 1.0) << "the window went that long without its events";
    EXPECT_LT((ended - window.clicked) / 1e6, 1.0) << "the run went on that long after the click";
    EXPECT_FALSE(exists("long.fits"));
    expect_restored();
  }
}

TEST_F(RegridRunTest, ClosingTheAbortDialogAborts) {
  fill(1, "30", "sky.lis", "closed.fits");
  LogRecorder log;
  bool dialog_kept = false;
  during_run([&] {
    GtkWidget* dialog = vekgui->abortdialog;
    if (dialog == nullptr) return;
    // As the window manager's close button does; the dialog stays until the run has ended.
    gtk_window_close(GTK_WINDOW(dialog));
    during_run([&, dialog] { dialog_kept = vekgui->abortdialog == dialog && stop_regrid == 1; });
  });
  press_compute();
  EXPECT_TRUE(dialog_kept);
  EXPECT_TRUE(log.contains("User aborted Regridding\n"));
  EXPECT_FALSE(exists("closed.fits"));
  expect_restored();

  // The next run starts with the stop flag cleared.
  log.clear();
  gtk_entry_set_text(GTK_ENTRY(vekgui->entry[2]), "after.fits");
  press_compute();
  EXPECT_TRUE(log.contains("Regridding done"));
  EXPECT_TRUE(exists("after.fits"));
}

// A close of the main window by the window manager while a run computes (the abort dialog
// holding the grab) is not dropped: the log says that it waits, the run ends with its cube and
// vektool quits, saving its defaults once.
TEST_F(RegridRunTest, ClosingTheMainWindowDuringARunQuitsWhenTheRunHasEnded) {
  fill(1, "30", "sky.lis", "closed.fits");
  LogRecorder log;
  XClient x;
  const Window main = GDK_WINDOW_XID(gtk_widget_get_window(vekgui->mainwindow));
  bool grabbed = false;
  EXPECT_EQ(run_with([&] {
              during_run([&] {
                grabbed = vekgui->abortdialog != nullptr &&
                          gtk_window_get_modal(GTK_WINDOW(vekgui->abortdialog));
                x.request_close(main);
              });
              gtk_button_clicked(GTK_BUTTON(compute()));
            }),
            0);
  EXPECT_TRUE(grabbed);
  const std::string text = log.text();
  const size_t waits =
      text.find("The close waits: vektool quits when the work under way has ended\n");
  const size_t done = text.find("Regridding done");
  const size_t saved = text.find("Saved default configs to vektool.sav\n");
  ASSERT_NE(waits, std::string::npos) << text;
  ASSERT_NE(done, std::string::npos) << text;
  EXPECT_LT(waits, done);
  EXPECT_LT(done, saved);
  EXPECT_EQ(text.find("Saved default configs", saved + 1), std::string::npos) << "saved once";
  EXPECT_EQ(vekgui->mainwindow, nullptr);
  EXPECT_TRUE(exists("closed.fits"));
}

// Sends sig to the process when the run logs a line holding text (the writer's first line: the
// output is then being written), passing every message on.
class SignalAtLogLine : public LogSink {
 public:
  SignalAtLogLine(std::string text, int sig)
      : text_(std::move(text)), sig_(sig), previous_(set_log_sink(this)) {}
  ~SignalAtLogLine() override { set_log_sink(previous_); }
  void show(const LogMessage& message) override {
    if (previous_ != nullptr) previous_->show(message);
    if (message.text.find(text_) != std::string::npos) kill(getpid(), sig_);
  }

 private:
  std::string text_;
  int sig_;
  LogSink* previous_;
};

// A terminal closed while vektool writes its output (SIGHUP), or a scheduler's SIGTERM, stops the
// run as "Abort Regrid" does before vektool ends by that signal: a CLASS file appended to is as
// it was, no cube and no temporary file is left, and the log says why vektool ended. The run is
// made in a process of its own (the death test's), in the folder of this one.
TEST_F(RegridRunTest, SignalThatEndsVektoolStopsTheRunFirst) {
  // The death test's process runs this test again in a working folder of its own.
  const char* const kFolder = "VEK_TEST_SIGNAL_FOLDER";
  if (getenv(kFolder) == nullptr) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    setenv(kFolder, here, 1);
  }
  const std::string folder = getenv(kFolder);
  fill(2, "30", "sky.lis", "sky.class");
  press_compute();
  ASSERT_EQ(windows_titled("Done!").size(), 1u);
  const std::string appended_to = read_file("sky.class");
  const struct {
    int type;
    const char* output;
    const char* line;  // the writer's first line
    int sig;
  } cases[] = {{2, "sky.class", "Initializing CLASS file", SIGHUP},
               {1, "cube.fits", "Writing FITS Headers", SIGHUP},
               {2, "sky.class", "Initializing CLASS file", SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + ", " + strsignal(c.sig));
    EXPECT_EXIT(
        {
          if (chdir(folder.c_str()) != 0) std::exit(2);
          fill(c.type, "30", "sky.lis", c.output);
          SignalAtLogLine signal(c.line, c.sig);
          press_compute();
          std::exit(0);
        },
        testing::KilledBySignal(c.sig), "");
    EXPECT_EQ(read_file("sky.class"), appended_to);
    EXPECT_FALSE(exists("cube.fits"));
    DIR* dir = opendir(".");
    while (dirent* e = readdir(dir)) {
      EXPECT_EQ(std::string(e->d_name).rfind("vektool-tmp-", 0), std::string::npos) << e->d_name;
    }
    closedir(dir);
    const std::string log = read_file("vektool.log");
    EXPECT_NE(log.find("Regridding stopped by " +
                       std::string(c.sig == SIGHUP ? "SIGHUP" : "SIGTERM") + ": vektool ends\n"),
              std::string::npos)
        << log;
  }
  unsetenv(kFolder);
}

TEST_F(RegridRunTest, FailedRunsRestoreThePage) {
  ASSERT_TRUE(write_file("gone.lis", "row0.dat\nno-such-scan.dat\n"));
  // A scan whose map spectra are all blank maps nothing.
  scangen::ScanSpec dead = sky_row(301, 0.0f);
  dead.sample = [](int d, int, int) { return d == 0 || d == kDumps - 1 ? 100.0f : 1.0e35f; };
  ASSERT_TRUE(scangen::write_scan("dead.dat", dead));
  ASSERT_TRUE(write_file("dead.lis", "dead.dat\n"));
  const struct {
    const char* what;
    const char* cell;
    const char* list;
    const char* log_line;
    double room;  // bytes the process may take, by the run's reader; negative: the system's
  } cases[] = {
      {"a scan that cannot be opened", "30", "gone.lis", nullptr, -1.0},
      {"a grid over the size limit", "0.5", "sky.lis", nullptr, -1.0},
      {"an empty list", "30", "empty.lis", "lists no scans", -1.0},
      {"a run that maps nothing", "30", "dead.lis", "No spectrum reached the grid", -1.0},
      {"a grid whose sums do not fit the memory", "30", "sky.lis",
       "(MemAvailable and free swap): no regridding\n", 4096.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fill(1, c.cell, c.list, "failed.fits");
    LogRecorder log;
    bool started = false;
    during_run([&] { started = vekgui->abortdialog != nullptr; });
    MemoryRoom room;
    room.available = c.room;
    const MemoryRoomReader system =
        c.room < 0 ? nullptr : set_memory_room_reader([room] { return room; });
    press_compute();
    if (c.room >= 0) set_memory_room_reader(system);
    EXPECT_TRUE(started);
    if (c.log_line != nullptr) {
      EXPECT_TRUE(log.contains(c.log_line)) << log.text();
    }
    EXPECT_FALSE(log.contains("Regridding done"));
    EXPECT_TRUE(windows_titled("Done!").empty());
    EXPECT_FALSE(exists("failed.fits"));
    if (c.room >= 0) {
      EXPECT_TRUE(log.contains("Error in Regridding\n"));
    }
    take_error_dialogs();
    expect_restored();
  }
}

// A cube whose last block does not fit within the file size limit, as on a disk that fills
// while the cube is closed: red lines, "Error in Regridding", no "Done!", and no file left, under
// the cube's name or a temporary one.
TEST_F(RegridRunTest, CubeThatDoesNotFitIsAFailure) {
  fill(1, "30", "sky.lis", "whole.fits");
  press_compute();
  ASSERT_EQ(windows_titled("Done!").size(), 1u);
  for (GtkWidget* w : windows_titled("Done!")) gtk_widget_destroy(w);
  const size_t whole = read_file("whole.fits").size();
  ASSERT_EQ(whole % 2880, 0u);

  fill(1, "30", "sky.lis", "cut.fits");
  LogRecorder log;
  {
    FileSizeLimit limit(whole - 100);
    ASSERT_TRUE(limit.ok());
    press_compute();
  }
  const LogMessage* line = log.find("\nFITS file: cut.fits\n");
  ASSERT_NE(line, nullptr) << log.text();
  EXPECT_EQ(line->fg, kRed);
  EXPECT_TRUE(log.contains("Error in Regridding\n"));
  EXPECT_FALSE(log.contains("Regridding done"));
  EXPECT_TRUE(windows_titled("Done!").empty());
  EXPECT_FALSE(exists("cut.fits"));
  DIR* d = opendir(".");
  while (dirent* e = readdir(d))
    EXPECT_NE(std::string(e->d_name).rfind("vektool-tmp-", 0), 0u) << e->d_name;
  closedir(d);
  take_error_dialogs();
  expect_restored();
}

TEST_F(RegridRunTest, KernelCodeOutsideOneToFourIsRefusedBeforeTheRun) {
  fill(1, "30", "sky.lis", "kernel.fits");
  kopt = 7;  // as a defaults file may hold
  infile = {"untouched"};
  nfiles = 1;
  press_compute();
  EXPECT_EQ(
      sorted_errors(),
      std::vector<std::string>{
          "Convolution kernel code 7 is not one of 1 to 4: choose a Spatial Filtering Kernel"});
  EXPECT_EQ(infile, std::vector<std::string>{"untouched"});
  EXPECT_FALSE(exists("kernel.fits"));
  expect_restored();
}

// What cannot give the map asked for is refused with its reason before any scan is worked,
// whether it comes from the page, a defaults file or the command line (the calibration file):
// the page is restored and nothing is written. A window partly outside the band is cut to it
// with a line, and the run goes on. The scans have 2 horns and 8 channels.
TEST_F(RegridRunTest, SettingsThatCannotGiveTheMapAreRefusedBeforeTheRun) {
  const std::string unset =
      " is not set: set it with Edit (Windows) before a run that removes baselines or measures "
      "noise";
  // Window 1 over channels lo to hi, and a baseline removal with it.
  const auto windows_over = [](float lo, float hi) {
    return [lo, hi] {
      W1[0] = w1[0] = lo;
      W2[0] = w2[0] = hi;
    };
  };
  const auto baseline_over = [windows_over](float lo, float hi) {
    return [set = windows_over(lo, hi)] {
      base = 1;
      set();
    };
  };
  const auto baseline = baseline_over(2.0f, 4.0f);
  const auto saved = [](const std::string& rows) {
    return [rows] {
      ASSERT_TRUE(write_file("bad.sav", rows));
      ASSERT_EQ(config_parse("bad.sav"), 0);
    };
  };
  // Extension files giving rows 0 and 1 their own windows, and row 2 one numbered last_scan
  // (the reader takes it only when that is the scan's own number, 203).
  const auto own_windows = [](short last_scan) {
    return [last_scan] {
      for (short i = 0; i < 3; ++i) {
        ASSERT_TRUE(write_extension_masking("row" + std::to_string(i) + ".dat",
                                            i < 2 ? 201 + i : last_scan, {}, 1, {{2, 4}}));
      }
    };
  };
  const struct {
    const char* what;
    std::function<void()> before_page;  // settings the page is built from
    std::function<void()> after_page;   // settings changed on the page
    std::string output;
    std::string threshold;
    std::string dialog;    // "" when the run is done
    std::string log_line;  // a line the run logs instead
  } cases[] = {
      {"order 6 in the defaults file", saved("ORDER = 6\nBASELINESPEC = 1\n"), baseline, "p.fits",
       "1e35", "Baseline order 6 is not one of 0 to 5", ""},
      {"order 6 in the defaults file, with a threshold", saved("ORDER = 6\n"),
       windows_over(2.0f, 4.0f), "p.fits", "0.3", "Baseline order 6 is not one of 0 to 5", ""},
      {"order -1 in the defaults file", saved("ORDER = -1\nBASELINESPEC = 1\n"), baseline,
       "p.fits", "1e35", "Baseline order -1 is not one of 0 to 5", ""},
      {"six windows in the defaults file", saved("NWIND = 6\nBASELINESPEC = 1\n"), baseline,
       "p.fits", "1e35", "Number of baseline windows 6 is not one of 1 to 5", ""},
      {"baselines saved on, no window set since the start", [] { base = 1; }, nullptr, "p.fits",
       "1e35", "Baseline window 1" + unset, ""},
      {"a second window never set",
       [] { NWIND = 2; },
       baseline, "p.fits", "1e35", "Baseline window 2" + unset, ""},
      {"a threshold without windows", nullptr, nullptr, "p.fits", "0.3",
       "Baseline window 1" + unset, ""},
      {"every scan with its own windows", own_windows(203), [] { base = 1; }, "p.fits", "1e35",
       "", "Processing: row2.dat\n"},
      {"a scan whose own windows are refused", own_windows(999), [] { base = 1; }, "p.fits",
       "1e35",
       "Baseline window 1" + unset +
           ". eXtension file row2.dat.X is refused: it belongs to scan 999, not to scan 203; its "
           "masks and baseline settings are not used",
       ""},
      {"no horn in the mask", nullptr,
       [this] {
         gtk_button_clicked(GTK_BUTTON(button("Set Horn Mask")));
         pump();
         const std::vector<GtkWidget*> mask_window = windows_titled("Set Horn Mask");
         ASSERT_EQ(mask_window.size(), 1u);
         gtk_button_clicked(GTK_BUTTON(find_button(mask_window[0], "Deselect All Horns")));
         gtk_widget_destroy(mask_window[0]);
         pump();
       },
       "p.fits", "1e35",
       "The horn mask selects no horn: nothing would be regridded", ""},
      {"a horn the scans lack", nullptr, [] { CmdLineMASK = 0x4; }, "p.fits", "1e35",
       "The horn mask selects horn 3, which the scans do not have: they have 2 horns", ""},
      {"a missing calibration file", nullptr, [] { calfile = "absent.cal"; }, "p.fits", "1e35",
       "Cannot open calfile file absent.cal :No such file or directory", ""},
      {"an output folder that does not exist", nullptr, nullptr, "nofolder/p.fits", "1e35",
       "Output file nofolder/p.fits: its folder nofolder cannot be reached (No such file or "
       "directory)",
       ""},
      {"a window outside the band", nullptr, baseline_over(20.0f, 30.0f), "p.fits", "1e35", "Baseline window 1 (20, 30) has no channel inside the band (channels 0 to 7)",
       ""},
      {"a window partly outside the band", nullptr, baseline_over(5.0f, 12.0f), "p.fits", "1e35",
       "",
       "Baseline window 1 (5, 12) reaches beyond the band: it is cut to channels 5 to 7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // As after a start of the program: no scan read, no window set.
    main_scan_context = ScanContext{};
    for (int i = 0; i < 5; ++i) W1[i] = W2[i] = kUnsetWindow;
    base = 0;
    ORDER = 1;
    NWIND = 1;
    wind_type = 1;
    CmdLineMASK = -1;
    calfile.clear();
    if (c.before_page) c.before_page();
    fill(1, "30", "sky.lis", c.output, "CO", c.threshold);
    if (c.after_page) c.after_page();
    LogRecorder log;
    press_compute();
    if (c.dialog.empty()) {
      EXPECT_TRUE(take_error_dialogs().empty());
      EXPECT_EQ(windows_titled("Done!").size(), 1u) << log.text();
      EXPECT_NE(log.text().find("\n" + c.log_line), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(sorted_errors(), std::vector<std::string>{c.dialog});
      // On a line of its own, also after the grid's description.
      EXPECT_NE(log.text().find("\n" + c.dialog + "\n"), std::string::npos) << log.text();
      EXPECT_FALSE(log.contains("Processing:")) << "refused before any scan is worked";
      EXPECT_FALSE(log.contains("Regridding consumed"));
      EXPECT_FALSE(exists(c.output));
    }
    expect_restored();
    // What a case left, were it run against its expectation, is not the next one's.
    for (GtkWidget* w : windows_titled("Done!")) gtk_widget_destroy(w);
    unlink(c.output.c_str());
    for (int i = 0; i < 3; ++i) unlink(("row" + std::to_string(i) + ".dat.X").c_str());
  }
}

// The page's horn mask starts with all 32 horns on. Narrowed to the scans' horns one horn at a
// time, it names none of the horns above theirs, which the user never chose; horns above
// theirs that the user turned on are named, and the run goes on. The scans have 2 horns.
TEST_F(RegridRunTest, HornMaskNamesOnlyTheHornsAboveTheScansThatWereChosen) {
  const struct {
    std::vector<int> off;  // horns turned off in the mask window, from all on
    std::vector<int> on;   // horns turned on after "Deselect All Horns" (when off is empty)
    std::string note;      // "" for no note on the mask
  } cases[] = {
      {{2}, {}, ""},
      {{1}, {}, ""},
      {{}, {1, 5}, "Horn 5 of the horn mask is not in the scans: they have 2 horns"},
      {{}, {2, 5, 20}, "Horns 5, 20 of the horn mask are not in the scans: they have 2 horns"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string output = "mask" + std::to_string(n++) + ".fits";
    SCOPED_TRACE(output);
    fill(1, "30", "sky.lis", output);
    gtk_button_clicked(GTK_BUTTON(button("Set Horn Mask")));
    pump();
    const std::vector<GtkWidget*> mask_window = windows_titled("Set Horn Mask");
    ASSERT_EQ(mask_window.size(), 1u);
    gtk_button_clicked(GTK_BUTTON(find_button(
        mask_window[0], c.off.empty() ? "Deselect All Horns" : "Select All Horns")));
    for (const int horn : c.off) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(vekgui->maskbtn[horn - 1]), FALSE);
    }
    for (const int horn : c.on) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(vekgui->maskbtn[horn - 1]), TRUE);
    }
    gtk_widget_destroy(mask_window[0]);
    pump();
    LogRecorder log;
    press_compute();
    ASSERT_EQ(windows_titled("Done!").size(), 1u) << log.text();
    for (GtkWidget* w : windows_titled("Done!")) gtk_widget_destroy(w);
    if (c.note.empty()) {
      EXPECT_FALSE(log.contains("of the horn mask")) << log.text();
    } else {
      EXPECT_TRUE(log.contains(c.note)) << log.text();
    }
  }
}

// Noise weighting by Tsys chosen on the page, over scans calibrated by a calibration dump whose
// horn 2 has a header Tsys of 0: that horn is left out with one line per scan (weighted 1
// against the others' 1/Tsys^2 it would outweigh them all). A coefficient file line that is not
// a horn label and a coefficient ends the coefficients with a line that names it.
TEST_F(RegridRunTest, TsysWeightAndCoefficientLinesChosenOnThePage) {
  std::string list;
  for (int i = 0; i < 3; ++i) {
    scangen::ScanSpec spec = sky_row(static_cast<short>(301 + i), -1.5f + 1.5f * i);
    const std::array<short, 32> tsys = spec.tsys;
    const auto position = spec.position;
    const auto sample = spec.sample;
    // Dump 0 the calibration dump (the horn's Tsys), dump 1 the first reference.
    spec.caltype = 1;
    spec.position = [position](int d) {
      return d == 1 ? scangen::DumpPosition{0.0f, 25000.0f, 25000.0f} : position(d);
    };
    spec.sample = [sample, tsys](int d, int h, int c) {
      if (d == 0) return static_cast<float>(tsys[h]);
      return d == 1 ? 100.0f : sample(d, h, c);
    };
    spec.tsys[1] = 0;
    const std::string name = "tsys" + std::to_string(i) + ".dat";
    ASSERT_TRUE(scangen::write_scan(name, spec));
    list += name + "\n";
  }
  ASSERT_TRUE(write_file("tsys.lis", list));
  ASSERT_TRUE(write_file("c.txt", "1 1.0\n2 1.0 7.5\n"));
  calfile = "c.txt";
  fill(1, "30", "tsys.lis", "tsys.fits");
  gtk_button_clicked(GTK_BUTTON(switch_of("Noise Weighting")));
  gtk_button_clicked(GTK_BUTTON(button("TSYS")));
  pump();
  ASSERT_EQ(noise_weight, 1);
  ASSERT_EQ(tsysweight, 1);
  LogRecorder log;
  press_compute();
  ASSERT_EQ(windows_titled("Done!").size(), 1u) << log.text();
  int lines = 0;
  for (const LogMessage& m : log.messages()) {
    if (m.text.find("Tsys of horn") == std::string::npos) continue;
    EXPECT_EQ(m.text, "\n Tsys of horn 2 is 0 in tsys" + std::to_string(lines) +
                          ".dat: its spectra are left out of the Tsys-weighted map\n");
    ++lines;
  }
  EXPECT_EQ(lines, 3);
  EXPECT_TRUE(log.contains("Calibration file c.txt: line 2 is not a horn label and a "
                           "coefficient; the coefficients end before line 2\n"))
      << log.text();
  const CubeRead cube = read_with_astropy("tsys.fits");
  ASSERT_TRUE(cube.read);
  EXPECT_NEAR(cube.values.max, kSky, 1e-4);
}

namespace {

// The output's bytes, a cube's creation date blanked: the one card two runs may differ in.
std::string cube_without_date(const std::string& path) {
  std::string bytes = read_file(path);
  if (bytes.compare(0, 6, "SIMPLE") != 0) return bytes;
  for (size_t card = 0; card + 80 <= bytes.size() && card < 2880 * 10; card += 80) {
    if (bytes.compare(card, 8, "DATE    ") == 0) bytes.replace(card, 80, std::string(80, ' '));
    if (bytes.compare(card, 8, "END     ") == 0) break;
  }
  return bytes;
}

}  // namespace

// The page set as a user sets it gives vekmap's output for the same options, to the byte: a
// cube of kernel, reference weighting, baselines with two velocity windows over a line at
// negative velocities, RMS weighting, a threshold and a coefficient file; a CLASS file of
// Tsys weighting, flat field, ramps, a channel window given from its end and a horn mask.
TEST_F(RegridRunTest, PageGivesVekmapsOutputForTheSameSettings) {
  constexpr short kLineChannels = 64;
  std::string list;
  for (int i = 0; i < 3; ++i) {
    scangen::ScanSpec spec = sky_row(static_cast<short>(401 + i), -1.5f + 1.5f * i);
    spec.nhorns = 3;
    spec.nchan = kLineChannels;
    spec.xvel1 = -75.0;
    spec.dveldin = 0.5;
    const auto position = spec.position;
    const std::array<short, 32> tsys = spec.tsys;
    spec.sample = [position, tsys, i](int d, int h, int c) {
      const scangen::DumpPosition p = position(d);
      if (p.xoff > 21600.0f) return 100.0f;  // the references
      // A line at -60 km/s brightest at the map's centre, a sloping baseline and a ripple that
      // stands for noise, different in every spectrum.
      const double v = -75.0 + 0.5 * c;
      const double line = 3.0 * std::exp(-(p.xoff * p.xoff + p.yoff * p.yoff) / 20.0) *
                          std::exp(-(v + 60.0) * (v + 60.0) / 8.0);
      const double sky = line + 0.2 + 0.004 * c +
                         0.15 * std::sin(0.7 * c + 1.3 * d + 2.1 * h + 0.9 * i);
      return static_cast<float>(100.0 * (1.0 + sky / tsys[h]));
    };
    const std::string name = "line" + std::to_string(i) + ".dat";
    ASSERT_TRUE(scangen::write_scan(name, spec));
    list += name + "\n";
  }
  ASSERT_TRUE(write_file("line.lis", list));
  ASSERT_TRUE(write_file("c.txt", "1 1.0\n2 0.9\n3 1.1\n"));
  calfile = "c.txt";
  // The velocity axis of the scans, as reading one on the assessment page leaves it.
  H.xvel1 = -75.0;
  H.dveldin = 0.5;

  // The windows dialog filled with the pairs of texts (start, end) in unit.
  auto set_windows = [this](const char* unit, const std::vector<const char*>& texts) {
    gtk_button_clicked(GTK_BUTTON(find_button(vekgui->basewin, "Edit")));
    pump();
    GtkWidget* dialog = windows_dialog();
    ASSERT_NE(dialog, nullptr);
    choose(find_widgets(dialog, GTK_TYPE_COMBO_BOX_TEXT).at(0), unit);
    const std::vector<GtkWidget*> edges = find_widgets(dialog, GTK_TYPE_ENTRY);
    ASSERT_EQ(edges.size(), 10u);
    for (size_t k = 0; k < texts.size(); ++k) gtk_entry_set_text(GTK_ENTRY(edges[k]), texts[k]);
    gtk_button_clicked(GTK_BUTTON(find_button(dialog, "Set")));
    pump();
    ASSERT_EQ(windows_dialog(), nullptr);
  };
  const struct {
    int type;
    const char* cell;
    const char* output;
    const char* threshold;
    std::function<void()> set;  // the page's other settings, by its widgets
    const char* vekmap;         // vekmap's options for the same
  } cases[] = {
      {1, "20", "page.fits", "0.8",
       [&] {
         choose(combo_offering("jinc*gaussian"), "gaussian");
         choose(combo_offering("Biased"), "Biased");
         gtk_button_clicked(GTK_BUTTON(switch_of("Remove Baselines")));
         gtk_button_clicked(GTK_BUTTON(switch_of("Noise Weighting")));
         gtk_button_clicked(GTK_BUTTON(button("RMS")));
         choose(baselinewgt->order, "1");
         choose(baselinewgt->nwindow, "2");
         set_windows("Velocity", {"-66", "-54", "-48", "-44"});
       },
       "-t fits -cell 20 -wt biased -kopt 4 -base yes -order 1 -windtype velocity "
       "-wind -66:-54,-48:-44 -rmsweight yes -rmsthreshold 0.8 -calfile c.txt"},
      {2, "25", "page.class", "1e35",
       [&] {
         choose(combo_offering("jinc*gaussian"), "sinc");
         choose(combo_offering("Biased"), "Equal");
         gtk_button_clicked(GTK_BUTTON(switch_of("Remove Baselines")));
         gtk_button_clicked(GTK_BUTTON(switch_of("Noise Weighting")));
         gtk_button_clicked(GTK_BUTTON(button("TSYS")));
         gtk_button_clicked(GTK_BUTTON(switch_of("Flat Field")));
         gtk_button_clicked(GTK_BUTTON(switch_of("Include Ramps ?")));
         choose(baselinewgt->order, "2");
         choose(baselinewgt->nwindow, "2");
         set_windows("Channels", {"40", "25", "50", "63"});
         gtk_button_clicked(GTK_BUTTON(button("Set Horn Mask")));
         pump();
         const std::vector<GtkWidget*> mask_window = windows_titled("Set Horn Mask");
         ASSERT_EQ(mask_window.size(), 1u);
         gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(vekgui->maskbtn[1]), FALSE);
         gtk_widget_destroy(mask_window[0]);
         pump();
       },
       "-t class -cell 25 -wt equal -kopt 3 -base yes -order 2 -windtype channel "
       "-wind 40:25,50:63 -tsysweight yes -flatfield yes -includemargin yes -mask 1,3 "
       "-calfile c.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // The start-up settings: the switches off, RMS the noise method, every horn.
    base = noise_weight = tsysweight = flatfield = include_margin = 0;
    rmsweight = 1;
    CmdLineMASK = -1;
    fill(c.type, c.cell, "line.lis", c.output, "CO", c.threshold);
    c.set();
    LogRecorder log;
    press_compute();
    ASSERT_EQ(windows_titled("Done!").size(), 1u) << log.text();
    for (GtkWidget* w : windows_titled("Done!")) gtk_widget_destroy(w);

    const std::string theirs = std::string("vekmap.") + (c.type == 1 ? "fits" : "class");
    const std::string command = std::string(VEKMAP) + " -f line.lis -o " + theirs + " " +
                                c.vekmap + " -l CO 2>vekmap.err";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file("vekmap.err");
    const std::string page_output = cube_without_date(c.output);
    ASSERT_GT(page_output.size(), 2880u * 2);
    EXPECT_TRUE(page_output == cube_without_date(theirs));
  }
}

// The driver's own checks of the five entries, in order: a refusal stops before anything
// starts, except a threshold that is not a number, after which the run goes on (here it ends
// at the empty list).
TEST_F(RegridRunTest, DriverChecksTheEntriesInOrder) {
  const std::string no_scans = "Input List file empty.lis lists no scans: nothing to regrid";
  const struct {
    std::vector<std::string> entries;  // cell, list, output, line, threshold
    std::vector<std::string> dialogs;  // sorted
    bool started;
  } cases[] = {
      {{"abc", "", "", "", ""}, {"Invalid Entry for Cell Size"}, false},
      {{"nan", "empty.lis", "o.fits", "CO", "1"}, {"Invalid Entry for Cell Size"}, false},
      {{"0", "empty.lis", "o.fits", "CO", "1"}, {"Cell Size should be greater than 0"}, false},
      {{"30", "", "o.fits", "CO", "1"}, {"Invalid Entry for Input List file"}, false},
      {{"30", "nope.lis", "o.fits", "CO", "1"},
       {"Input List file:No such file or directory"},
       false},
      {{"30", "empty.lis", " ", "CO", "1"}, {"Invalid Entry for Output file"}, false},
      {{"30", "empty.lis", "o.fits", "ABCDEFGHIJKLM", "1"},
       {"Linename can only be 12 characters long"},
       false},
      {{"30", "empty.lis", "o.fits", "CO", "-1"},
       {"RMS Threshold value should be greater than 0"},
       false},
      {{"30", "empty.lis", "o.fits", "CO", "abc"},
       {"Input List file empty.lis lists no scans: nothing to regrid",
        "Invalid Entry for rms threshold value"},
       true},
      {{"30", "empty.lis", "o.fits", "ABCDEFGHIJKL", "0.5"}, {no_scans}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries[0] + "|" + c.entries[1] + "|" + c.entries[2] + "|" + c.entries[3] + "|" +
                 c.entries[4]);
    fill(1, c.entries[0], c.entries[1], c.entries[2], c.entries[3], c.entries[4]);
    rmsthreshold = 2.0f;
    LogRecorder log;
    press_compute();
    EXPECT_EQ(sorted_errors(), c.dialogs);
    EXPECT_EQ(log.contains("lists no scans"), c.started);
    expect_restored();
  }
  // The last run logged every parameter it took.
  EXPECT_EQ(rmsthreshold, 0.5f);
  EXPECT_EQ(linename, "ABCDEFGHIJKL");
}

// The cell and the threshold of the defaults file (which holds what the user typed) are shown
// so that the run reads them back unchanged: shown to six digits, a cell of 7.333333 became
// 7.33333, a grid other than the session's before and than vekmap's for the same numbers.
TEST_F(RegridRunTest, RunTakesTheStoredCellAndThresholdAsTheyAre) {
  const struct {
    float cell;
    float threshold;
  } cases[] = {{7.333333f, 0.1234567f}, {30.0f, 1e35f}, {2.345678f, 0.0123456f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cell) + " " + std::to_string(c.threshold));
    THETA_N = c.cell;
    rmsthreshold = c.threshold;
    open_page();
    gtk_entry_set_text(GTK_ENTRY(vekgui->entry[1]), "empty.lis");
    gtk_entry_set_text(GTK_ENTRY(vekgui->entry[2]), "o.fits");
    LogRecorder log;
    press_compute();
    take_error_dialogs();
    ASSERT_TRUE(log.contains("lists no scans")) << log.text();
    EXPECT_EQ(THETA_N, c.cell);
    EXPECT_EQ(rmsthreshold, c.threshold);
  }
}

TEST_F(RegridRunTest, DriverLogsTheParametersItTakes) {
  fill(1, "30", "empty.lis", "o.fits", "CO", "0.5");
  LogRecorder log;
  press_compute();
  take_error_dialogs();
  std::vector<std::string> lines;
  for (const LogMessage& m : log.messages()) {
    if (m.text.find("Regrid\n") != std::string::npos) {
      lines.push_back(m.text);
      EXPECT_EQ(m.fg, kBlack);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Using Cell Size of 30 for Regrid\n",
                                             "Using input list file empty.lis for Regrid\n",
                                             "Will write to output file o.fits for Regrid\n",
                                             "Will use linename CO for Regrid\n",
                                             "Using rms threshold of 0.5 for Regrid\n"}));
  // A refused threshold is not taken: a run after an entry that is no number goes on with the
  // last one taken and says which.
  fill(1, "30", "empty.lis", "o.fits", "CO", "-1");
  press_compute();
  EXPECT_EQ(take_error_dialogs(),
            std::vector<std::string>{"RMS Threshold value should be greater than 0"});
  EXPECT_EQ(rmsthreshold, 0.5f);
  for (const char* text : {"NaN", "abc"}) {
    fill(1, "30", "empty.lis", "o.fits", "CO", text);
    log.clear();
    press_compute();
    take_error_dialogs();
    EXPECT_TRUE(log.contains("Using rms threshold of 0.5 for Regrid\n")) << text;
  }
  // An empty line name leaves the name in use and logs nothing about it.
  fill(1, "30", "empty.lis", "o.fits", "", "0.5");
  log.clear();
  press_compute();
  take_error_dialogs();
  EXPECT_FALSE(log.contains("linename"));
  EXPECT_EQ(linename, "CO");
}
