// The plot adapter: the plot-owner guard and its devices, drawn into PostScript files and onto
// an X window of the test display.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dirent.h>

#include <cmath>

#include <atomic>
#include <map>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plot/plot.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// Top-level X windows that the plot library shows (it names them "giza" unless titled).
int plot_windows_on_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      char* name = nullptr;
      if (XFetchName(display, children[i], &name) && name != nullptr) {
        count += std::string(name) == "giza";
        XFree(name);
      }
    }
    XFree(children);
  }
  XCloseDisplay(display);
  return count;
}

// Horizontal positions (points) of the unrotated texts of a PostScript file as the cairo
// surface writes them: "a 0 0 d e f Tm" places a text run at e, "dx dy Td" moves it by a dx.
std::map<std::string, double> text_positions(const std::string& ps) {
  std::map<std::string, double> at;
  std::istringstream in(ps);
  std::vector<std::string> tokens;
  std::string token;
  double x = 0, scale = 0;
  while (in >> token) {
    tokens.push_back(token);
    size_t n = tokens.size();
    if (token == "Tm" && n >= 7) {
      scale = std::stod(tokens[n - 7]);
      bool upright = std::stod(tokens[n - 6]) == 0 && std::fabs(scale) > 1e-3;
      x = std::stod(tokens[n - 3]);
      if (!upright) scale = 0;
    } else if (token == "Td" && n >= 3) {
      x += std::stod(tokens[n - 3]) * scale;
    } else if (token.size() > 3 && token.front() == '(' &&
               token.compare(token.size() - 3, 3, ")Tj") == 0) {
      if (scale != 0) at.emplace(token.substr(1, token.size() - 4), x);
    }
  }
  return at;
}

// A frame with labels and one line, on the selected device.
void draw_frame(const char* x_label, const char* y_label, const char* title) {
  vekplot::env(0, 10, -1, 1, 0, 0);
  vekplot::label(x_label, y_label, title);
  float x[3] = {1, 5, 9};
  float y[3] = {-0.5f, 0.5f, 0};
  vekplot::line(3, x, y);
  vekplot::points(3, x, y, 1);
}

TEST(PlotOwnerTest, OneOwnerAtATimeAndAnOpenWindowRefusesOthers) {
  ASSERT_FALSE(vekplot::plot_window_in_use());
  {
    auto owner = vekplot::PlotOwner::try_claim();
    ASSERT_NE(owner, nullptr);
    EXPECT_TRUE(vekplot::plot_window_in_use());
    EXPECT_EQ(vekplot::PlotOwner::try_claim(), nullptr);
  }
  EXPECT_FALSE(vekplot::plot_window_in_use());

  // An identifier left in id1 (a window another user keeps open) refuses too, but the editor's
  // waiting claim does not test it.
  id1 = 7;
  EXPECT_TRUE(vekplot::plot_window_in_use());
  EXPECT_EQ(vekplot::PlotOwner::try_claim(), nullptr);
  EXPECT_NE(vekplot::PlotOwner::claim(), nullptr);
  id1 = 0;
  EXPECT_NE(vekplot::PlotOwner::try_claim(), nullptr);
}

TEST(PlotOwnerTest, WaitingClaimGetsTheDevicesOnceTheHolderLetsGo) {
  auto holder = vekplot::PlotOwner::try_claim();
  ASSERT_NE(holder, nullptr);
  std::atomic<bool> claimed{false};
  std::thread waiter([&] {
    auto owner = vekplot::PlotOwner::claim();
    claimed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(claimed);
  holder.reset();
  waiter.join();
  EXPECT_TRUE(claimed);
  EXPECT_FALSE(vekplot::plot_window_in_use());
}

TEST(PlotFileTest, WritesExactlyTheNamedFileWithItsLabels) {
  TempDir dir;
  // Without ".ps" too: the library itself would add it.
  for (const char* name : {"noise.ps", "noise_plot"}) {
    std::string path = dir.file(name);
    auto owner = vekplot::PlotOwner::try_claim();
    ASSERT_NE(owner, nullptr);
    int id = owner->open_file(path);
    ASSERT_GT(id, 0);
    vekplot::select(id);
    draw_frame("Horn", "rms", "Average rms for all dumps");
    // Nothing appears under the name before the close.
    EXPECT_EQ(read_file(path), "");
    EXPECT_TRUE(owner->close(id));
    std::string ps = read_file(path);
    EXPECT_EQ(ps.rfind("%!PS", 0), 0u) << name;
    EXPECT_NE(ps.find("(Horn)"), std::string::npos);
    EXPECT_NE(ps.find("(rms)"), std::string::npos);
    EXPECT_NE(ps.find("(Average rms for all dumps)"), std::string::npos);
  }
  std::vector<std::string> names = names_in(dir.path());
  EXPECT_EQ(names.size(), 2u) << "temporary files left behind";
}

TEST(PlotFileTest, UnwritableFolderRefusesTheOpenAndKeepsNothing) {
  TempDir dir;
  auto owner = vekplot::PlotOwner::try_claim();
  EXPECT_EQ(owner->open_file(dir.file("missing/plot.ps")), 0);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(PlotFileTest, UnfinishedPlotLeftByItsOwnerReplacesNothing) {
  TempDir dir;
  std::string path = dir.file("left_open.ps");
  write_file(path, "earlier plot");
  {
    auto owner = vekplot::PlotOwner::try_claim();
    int id = owner->open_file(path);
    ASSERT_GT(id, 0);
    draw_frame("X (arcmin)", "Y (arcmin)", "Positions");
  }
  EXPECT_EQ(read_file(path), "earlier plot");
  EXPECT_EQ(names_in(dir.path()).size(), 1u) << "temporary files left behind";
  // The device is gone: the next owner draws and writes as usual.
  auto owner = vekplot::PlotOwner::try_claim();
  int id = owner->open_file(path);
  draw_frame("X (arcmin)", "Y (arcmin)", "Positions");
  EXPECT_TRUE(owner->close(id));
  EXPECT_NE(read_file(path).find("(Positions)"), std::string::npos);
}

TEST(PlotScreenTest, TwoWindowsAndAFileAreDrawnInTurn) {
  TempDir dir;
  auto owner = vekplot::PlotOwner::try_claim();
  int image = owner->open_screen();
  int spectrum = owner->open_screen();
  int file = owner->open_file(dir.file("copy.ps"));
  ASSERT_GT(image, 0);
  ASSERT_GT(spectrum, 0);
  ASSERT_GT(file, 0);
  EXPECT_NE(image, spectrum);
  for (int id : {image, spectrum, file}) {
    vekplot::select(id);
    vekplot::erase();
    draw_frame("VELO-LSR", "DUMP", "on screen");
  }
  EXPECT_TRUE(owner->close(spectrum));
  vekplot::select(image);
  float tr[6] = {0, 1, 0, 0, 0, 1};
  float a[4] = {0, 1, 2, 3};
  vekplot::gray(a, 2, 2, 1, 2, 1, 2, 3, 0, tr);
  EXPECT_TRUE(owner->close(image));
  EXPECT_TRUE(owner->close(file));
  EXPECT_FALSE(owner->close(file)) << "closed twice";
  EXPECT_NE(read_file(dir.file("copy.ps")).find("(on screen)"), std::string::npos);
}

TEST(PlotScreenTest, KeptPictureStaysUntilTheNextOwnerArrives) {
  ASSERT_EQ(plot_windows_on_display(), 0);
  {
    auto owner = vekplot::PlotOwner::try_claim();
    int id = owner->open_screen();
    ASSERT_GT(id, 0);
    draw_frame("X (arcmin)", "Y (arcmin)", "Positions");
    EXPECT_TRUE(owner->close(id, true));
  }
  EXPECT_EQ(plot_windows_on_display(), 1);
  EXPECT_FALSE(vekplot::plot_window_in_use());
  {
    auto owner = vekplot::PlotOwner::try_claim();
    EXPECT_EQ(plot_windows_on_display(), 0);
    int id = owner->open_screen();
    EXPECT_EQ(plot_windows_on_display(), 1);
    EXPECT_TRUE(owner->close(id));
    EXPECT_EQ(plot_windows_on_display(), 0);
  }
}

TEST(PlotFileTest, XAxisRunningRightToLeftIsNumberedThatWay) {
  TempDir dir;
  struct Case {
    float left, right;
  } cases[] = {{-6, 5}, {5, -6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    std::string path = dir.file("axis.ps");
    auto owner = vekplot::PlotOwner::try_claim();
    int id = owner->open_file(path);
    vekplot::env(c.left, c.right, -8, 4, 1, 0);
    ASSERT_TRUE(owner->close(id));
    std::map<std::string, double> at = text_positions(read_file(path));
    ASSERT_TRUE(at.count("-5") && at.count("0") && at.count("5"));
    // The numbers stand where their values are: the one nearer the left edge more to the left.
    if (c.left < c.right) {
      EXPECT_LT(at["-5"], at["0"]);
      EXPECT_LT(at["0"], at["5"]);
    } else {
      EXPECT_LT(at["5"], at["0"]);
      EXPECT_LT(at["0"], at["-5"]);
    }
  }
}

}  // namespace
