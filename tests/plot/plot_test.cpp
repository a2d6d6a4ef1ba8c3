// The plot adapter: the plot-owner guard and its devices, drawn into PostScript files and onto
// an X window of the test display.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cpgplot.h>
#include <dirent.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plot/picture_window.h"
#include "plot/plot.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/ps_reader.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_client.h"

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
  // Without ".ps" too: the library itself would add it. A name of the longest length a file
  // system takes leaves no room for a temporary name made from it.
  const std::string longest = std::string(252, 'n') + ".ps";
  for (const std::string& name : {std::string("noise.ps"), std::string("noise_plot"), longest}) {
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
    EXPECT_EQ(ps.rfind("%!PS", 0), 0u) << name.size() << "-byte name " << name.substr(0, 20);
    EXPECT_NE(ps.find("(Horn)"), std::string::npos);
    EXPECT_NE(ps.find("(rms)"), std::string::npos);
    EXPECT_NE(ps.find("(Average rms for all dumps)"), std::string::npos);
  }
  std::vector<std::string> names = names_in(dir.path());
  EXPECT_EQ(names.size(), 3u) << "temporary files left behind";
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

// The plot library waits for a key with XWindowEvent, which the adapter takes over so that a
// window manager's close request reaches the handler set. It takes the events of the mask as the
// X library's own does, the NoExpose that each copy of the library's picture onto its window
// brings among them (left in the queue, they piled up there at every redraw), hands the close
// request to the handler, and leaves the others queued.
TEST(PlotScreenTest, KeyWaitTakesTheEventsOfItsMaskAndHandsOnACloseRequest) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const int screen = DefaultScreen(display);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 40, 30, 0, 0, 0);
  const long mask = KeyPressMask | ButtonPressMask | PointerMotionMask | ExposureMask;
  XSelectInput(display, window, mask);
  int closes = 0;
  vekplot::on_close_request([&closes] { ++closes; });

  // In the queue, in this order: a NoExpose (the library's copy of its picture with the
  // screen's default context), an Expose, a button release (not in the mask), a close request
  // and two key presses (the second one stays: a wait that skipped an event takes it instead of
  // waiting for ever).
  const Pixmap pixmap = XCreatePixmap(display, window, 40, 30, DefaultDepth(display, screen));
  XCopyArea(display, pixmap, window, DefaultGC(display, screen), 0, 0, 40, 30, 0, 0);
  auto send = [&](int type) {
    XEvent event{};
    event.type = type;
    event.xany.window = window;
    XSendEvent(display, window, False, NoEventMask, &event);
  };
  send(Expose);
  send(ButtonRelease);
  request_close(display, window);
  send(KeyPress);
  send(KeyPress);
  XSync(display, False);

  std::vector<int> taken;
  for (int i = 0; i < 3; ++i) {
    XEvent event;
    XWindowEvent(display, window, mask, &event);
    taken.push_back(event.type);
  }
  EXPECT_EQ(taken, (std::vector<int>{NoExpose, Expose, KeyPress}));
  EXPECT_EQ(closes, 1);
  std::vector<int> left;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    left.push_back(event.type);
  }
  EXPECT_EQ(left, (std::vector<int>{ButtonRelease, KeyPress}));

  vekplot::on_close_request(nullptr);
  XFreePixmap(display, pixmap);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

// The box around the pixels that are not white, in pixels: left, top, right, bottom.
struct InkBox {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
InkBox ink_box(int width, int height, const std::function<uint32_t(int, int)>& rgb) {
  InkBox box;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (rgb(x, y) == 0xffffff) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

uint32_t picture_rgb(const vekplot::Picture& picture, int x, int y) {
  cairo_surface_t* surface = picture.surface();
  cairo_surface_flush(surface);
  const unsigned char* row =
      cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const uint32_t*>(row)[x] & 0xffffff;
}

// The plot library's X window on the display (the one it titles "giza").
Window plot_window(XClient& x) {
  for (Window w : x.viewable_top_windows()) {
    if (x.title(w) == "giza") return w;
  }
  return 0;
}

// A folder for the pictures' working files (TMPDIR) while it exists; its path holds no dot,
// as the adapter needs.
struct TmpDirForPictures {
  std::string path;
  TmpDirForPictures() {
    char name[] = "/tmp/vekpicturesXXXXXX";
    path = mkdtemp(name);
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TmpDirForPictures() {
    unsetenv("TMPDIR");
    rmdir(path.c_str());
  }
};

TEST(PlotPictureTest, PictureIsTheScreenDevicesPageAndLeavesNoFiles) {
  TmpDirForPictures tmp;
  XClient x;
  auto owner = vekplot::PlotOwner::try_claim();
  ASSERT_NE(owner, nullptr);
  const int screen = owner->open_screen();
  draw_frame("Horn", "rms (K)", "Average rms for all dumps");
  vekplot::update();
  const int picture_id = owner->open_picture();
  ASSERT_GT(picture_id, 0);
  draw_frame("Horn", "rms (K)", "Average rms for all dumps");
  const vekplot::Picture picture = owner->close_picture(picture_id);
  ASSERT_TRUE(picture);

  // The same page as the X window's: its size, and the drawing at the same place (the window
  // shows the page inside a margin of 20 pixels).
  float x1, x2, y1, y2;
  cpgslct(screen);
  cpgqvsz(3, &x1, &x2, &y1, &y2);
  EXPECT_EQ(picture.width(), std::lround(x2 - x1));
  EXPECT_EQ(picture.height(), std::lround(y2 - y1));
  ASSERT_TRUE(pump_until([&] { return plot_window(x) != 0; }));
  const InkBox got = ink_box(picture.width(), picture.height(),
                             [&](int i, int j) { return picture_rgb(picture, i, j); });
  // The library only flushes its requests: the server may draw them after it has answered ours.
  InkBox want;
  pump_until(
      [&] {
        const WindowPixels on_screen = x.pixels(plot_window(x));
        want = ink_box(on_screen.width, on_screen.height,
                       [&](int i, int j) { return on_screen.at(i, j); });
        return std::abs(got.left + 20 - want.left) <= 1 &&
               std::abs(got.right + 20 - want.right) <= 1 &&
               std::abs(got.top + 20 - want.top) <= 1 &&
               std::abs(got.bottom + 20 - want.bottom) <= 1;
      },
      5000);
  EXPECT_NEAR(got.left + 20, want.left, 1);
  EXPECT_NEAR(got.right + 20, want.right, 1);
  EXPECT_NEAR(got.top + 20, want.top, 1);
  EXPECT_NEAR(got.bottom + 20, want.bottom, 1);
  EXPECT_TRUE(owner->close(screen));

  // Of several pages the last is the picture; without a page there is none.
  int id = owner->open_picture();
  vekplot::set_colour(1);
  vekplot::set_fill_style(1);
  vekplot::viewport(0, 1, 0, 1);
  vekplot::window(0, 1, 0, 1);
  vekplot::rect(0, 1, 0, 1);
  draw_frame("Horn", "rms (K)", "second page");
  const vekplot::Picture last = owner->close_picture(id);
  ASSERT_TRUE(last);
  EXPECT_EQ(picture_rgb(last, 5, 5), 0xffffffu);
  id = owner->open_picture();
  EXPECT_FALSE(owner->close_picture(id));
  EXPECT_FALSE(owner->close_picture(id)) << "closed twice";
  EXPECT_TRUE(names_in(tmp.path).empty()) << "working files left behind";
}

// True when window shows picture in its middle, white around it.
bool shows_picture(XClient& x, Window window, const vekplot::Picture& picture) {
  const WindowPixels shown = x.pixels(window);
  if (shown.empty()) return false;
  const int left = (shown.width - picture.width()) / 2;
  const int top = (shown.height - picture.height()) / 2;
  for (int j = 0; j < shown.height; ++j) {
    for (int i = 0; i < shown.width; ++i) {
      const bool inside =
          i >= left && i < left + picture.width() && j >= top && j < top + picture.height();
      const uint32_t want = inside ? picture_rgb(picture, i - left, j - top) : 0xffffff;
      if (shown.at(i, j) != want) return false;
    }
  }
  return true;
}

// A frame with labels drawn into a picture.
vekplot::Picture framed_picture(const char* title) {
  auto owner = vekplot::PlotOwner::try_claim();
  const int id = owner->open_picture();
  draw_frame("X (arcmin)", "Y (arcmin)", title);
  return owner->close_picture(id);
}

TEST(PlotPictureTest, WindowKeepsThePictureThroughUnmapMapCoverAndResize) {
  const vekplot::Picture picture = framed_picture("Positions");
  ASSERT_TRUE(picture);
  EXPECT_FALSE(vekplot::plot_window_in_use());
  GtkWidget* window = nullptr;
  vekplot::show_picture(&window, picture, "Positions");
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Positions");

  XClient x;
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
  const Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
  EXPECT_TRUE(pump_until([&] { return shows_picture(x, xid, picture); }, 5000));
  std::string why;
  EXPECT_TRUE(keeps_its_picture(x, xid, &why)) << why;
  EXPECT_TRUE(shows_picture(x, xid, picture)) << "in the middle of the larger window";

  // A new picture replaces the one shown, in the same window.
  const vekplot::Picture second = framed_picture("Average rms for all dumps");
  EXPECT_EQ(vekplot::show_picture(&window, second, "Average rms"), window);
  EXPECT_TRUE(pump_until([&] { return shows_picture(x, xid, second); }, 5000));
  gtk_widget_destroy(window);
  EXPECT_EQ(window, nullptr);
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
    std::map<std::string, double> at;
    const std::vector<PsPage> pages = read_postscript(read_file(path));
    for (const PsText& t : pages.at(0).texts) {
      if (t.placed && t.angle == 0) at.emplace(t.text, t.at.x);
    }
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

// A range of no width (the velocity axis of one channel, a flat spectrum) is framed about its
// value, numbered on both axes, where the library alone would refuse the window and draw no
// frame.
TEST(PlotFileTest, RangeOfNoWidthIsFramedAboutItsValue) {
  TempDir dir;
  const struct {
    float xmin, xmax, ymin, ymax;
    // A number of the X axis and one of the Y axis: the value of a range of no width; on an
    // axis of width, "" for any (the library picks its steps).
    const char* x_number;
    const char* y_number;
  } cases[] = {{8.5f, 8.5f, -8.0f, 4.0f, "8.5", ""},
               {-6.0f, 5.0f, 2.0f, 2.0f, "", "2"},
               {0.0f, 0.0f, 0.0f, 0.0f, "0", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x_number);
    std::string path = dir.file("flat.ps");
    auto owner = vekplot::PlotOwner::try_claim();
    int id = owner->open_file(path);
    vekplot::env(c.xmin, c.xmax, c.ymin, c.ymax, 0, 0);
    ASSERT_TRUE(owner->close(id));
    std::map<std::string, int> numbers;  // placed texts: +1 upright (X axis), +2 turned (Y)
    const std::vector<PsPage> pages = read_postscript(read_file(path));
    ASSERT_FALSE(pages.empty());
    for (const PsText& t : pages[0].texts) {
      if (t.placed) numbers[t.text] |= t.angle == 0 ? 1 : 2;
    }
    auto numbered = [&numbers](const std::string& number, int axis) {
      if (!number.empty()) return (numbers[number] & axis) != 0;
      for (const auto& placed : numbers) {
        if (placed.second & axis) return true;
      }
      return false;
    };
    EXPECT_TRUE(numbered(c.x_number, 1)) << c.x_number;
    EXPECT_TRUE(numbered(c.y_number, 2)) << c.y_number;
  }
}

// A file device's page is 8.5 by 6.375 inches, 612 by 459 points; the viewport's fractions of
// it and the world window give every place below by hand.
TEST(PlotFileTest, DrawingLandsWhereTheViewportAndWindowPutIt) {
  TempDir dir;
  const std::string path = dir.file("placed.ps");
  auto owner = vekplot::PlotOwner::try_claim();
  int id = owner->open_file(path);
  vekplot::page();
  vekplot::viewport(0.25f, 0.75f, 0.2f, 0.8f);
  vekplot::window(0, 10, -1, 1);
  vekplot::box("BC", 0, 0, "BC", 0, 0);
  const float x[3] = {1, 5, 9};
  const float y[3] = {-0.5f, 0.5f, 0};
  vekplot::line(3, x, y);
  vekplot::points(1, x + 1, y + 1, 1);
  vekplot::set_colour(2);
  vekplot::set_line_style(2);
  vekplot::set_line_width(3);
  vekplot::move(2, -1);
  vekplot::draw(2, 1);
  vekplot::set_colour(1);
  vekplot::text(5, 0, "here");
  ASSERT_TRUE(owner->close(id));

  const std::vector<PsPage> pages = read_postscript(read_file(path));
  ASSERT_EQ(pages.size(), 1u);
  const PsPage& p = pages[0];
  EXPECT_EQ(p.width, 612);
  EXPECT_EQ(p.height, 459);
  const PsFrame frame = find_frame(p);
  EXPECT_NEAR(frame.left, 153, 0.1);
  EXPECT_NEAR(frame.right, 459, 0.1);
  EXPECT_NEAR(frame.bottom, 91.8, 0.1);
  EXPECT_NEAR(frame.top, 367.2, 0.1);

  // The polyline through (183.6, 160.65), (306, 298.35) and (428.4, 229.5).
  const PsStroke* polyline = nullptr;
  const PsStroke* dashed = nullptr;
  for (const PsStroke& s : p.strokes) {
    if (s.subpaths.size() == 1 && s.subpaths[0].size() == 3) polyline = &s;
    if (!s.dash.empty()) dashed = &s;
  }
  ASSERT_NE(polyline, nullptr);
  const double want[3][2] = {{183.6, 160.65}, {306, 298.35}, {428.4, 229.5}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(polyline->subpaths[0][i].x, want[i][0], 0.05) << i;
    EXPECT_NEAR(polyline->subpaths[0][i].y, want[i][1], 0.05) << i;
  }
  EXPECT_TRUE(polyline->colour.near(0, 0, 0));
  // The dot: a small filled disc around (306, 298.35).
  ASSERT_EQ(p.fills.size(), 2u) << "the page's white and the dot";
  EXPECT_NEAR(p.fills[1].centre().x, 306, 0.05);
  EXPECT_NEAR(p.fills[1].centre().y, 298.35, 0.05);
  EXPECT_LT(p.fills[1].right() - p.fills[1].left(), 3);
  // The dashed line: red, three times as wide as the full one, from y -1 to 1 at x 2.
  ASSERT_NE(dashed, nullptr);
  EXPECT_GT(dashed->colour.r, 0.9);
  EXPECT_LT(dashed->colour.g, 0.2);
  EXPECT_NEAR(dashed->width, 3 * polyline->width, 1e-6);
  EXPECT_NEAR(dashed->left(), 214.2, 0.05);
  EXPECT_NEAR(dashed->bottom(), 91.8, 0.05);
  EXPECT_NEAR(dashed->top(), 367.2, 0.05);
  const PsText* here = p.text("here");
  ASSERT_NE(here, nullptr);
  EXPECT_NEAR(here->at.x, 306, 0.05);
  EXPECT_NEAR(here->at.y, 229.5, 0.05);
  EXPECT_NEAR(here->angle, 0, 1e-6);
}

TEST(PlotFileTest, GreyImageSamplesSitOnTheirElements) {
  TempDir dir;
  const std::string path = dir.file("grey.ps");
  auto owner = vekplot::PlotOwner::try_claim();
  int id = owner->open_file(path);
  vekplot::page();
  vekplot::viewport(0.1f, 0.9f, 0.1f, 0.9f);
  vekplot::window(0, 4, 0, 3);
  // Element (i, j), from 1, centred at (i - 0.5, j - 0.5); value 4 (j - 1) + i - 1.
  const float tr[6] = {-0.5f, 1, 0, -0.5f, 0, 1};
  float a[12];
  for (int k = 0; k < 12; ++k) a[k] = static_cast<float>(k);
  // 0 in the foreground colour (black on paper), 11 in the background colour (white).
  vekplot::gray(a, 4, 3, 1, 4, 1, 3, 0, 11, tr);
  ASSERT_TRUE(owner->close(id));

  const std::vector<PsPage> pages = read_postscript(read_file(path));
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].images.size(), 1u);
  const PsImage& image = pages[0].images[0];
  // The viewport: x from 61.2 to 550.8 points, y from 45.9 to 413.1.
  int checked = 0;
  for (int j = 0; j < image.height; ++j) {
    for (int i = 0; i < image.width; ++i) {
      const PsPoint c = image.centre(i, j);
      const double wx = (c.x - 61.2) / (550.8 - 61.2) * 4;
      const double wy = (c.y - 45.9) / (413.1 - 45.9) * 3;
      const int value = 4 * static_cast<int>(wy) + static_cast<int>(wx);
      EXPECT_NEAR(image.value(i, j), 255.0 * value / 11, 1.0) << "sample " << i << ", " << j;
      ++checked;
    }
  }
  EXPECT_GE(checked, 12);
}

}  // namespace
