// The position plot and its limit search: observed and requested limits worked by hand,
// the consistency checks between scans, the refusals and the PostScript output.
#include <gtest/gtest.h>
// Xlib's names after the test framework's, which uses some of them.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/viewers/position_plot.h"
#include "plot/picture_window.h"
#include "plot/plot.h"
#include "tests/gui/viewers/viewer_test_util.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/ps_reader.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_client.h"
#include "vektool.h"

namespace {

// Two horns, horn 1 offset by 500 and -1000 ten-thousandths of a degree (3 and -6 arcminutes)
// from horn 0; array angle 0 and mapping mode 2, so horn h sits at (X - dx, Y + dy): horn 0 at
// the dump's offsets, horn 1 at (X - 3, Y - 6). Dumps: 0 calibration, 1 and 5 references,
// 2 to 4 map dumps at (2, 1), (-3, 4), (5, -2).
scangen::ScanSpec two_horn_scan() {
  scangen::ScanSpec spec;
  spec.nhorns = 2;
  spec.nsample = 6;
  spec.caltype = 1;
  spec.kmap = 2;
  spec.telcoord = 0;
  spec.khorn = 1;
  spec.DXHORNS = {0, 500};
  spec.DYHORNS = {0, -1000};
  spec.rotang = 0;
  spec.dveldin = 1.25;
  spec.xvel1 = -40.5;
  spec.position = [](int d) -> scangen::DumpPosition {
    static const float map[3][2] = {{2, 1}, {-3, 4}, {5, -2}};
    if (d == 0) return {0, 30000, 30000};
    if (d == 1 || d == 5) return {0, 25000, 25000};
    return {0, map[d - 2][0], map[d - 2][1]};
  };
  return spec;
}

struct Limits {
  float xmin, xmax, ymin, ymax;
};

class PositionPlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (short& flag : horn_is_active) flag = 1;
    id1 = 0;
    remove(kPositionPlotFile);
  }
  void TearDown() override {
    for (GtkWidget* w : windows_titled("Error!")) gtk_widget_destroy(w);
    for (short& flag : horn_is_active) flag = 1;
    if (vekplot::plot_picture_window() != nullptr)
      gtk_widget_destroy(vekplot::plot_picture_window());
  }

  // Writes the scans under the given names and returns the list of their paths.
  std::vector<std::string> write_list(const std::vector<scangen::ScanSpec>& specs) {
    std::vector<std::string> list;
    for (size_t i = 0; i < specs.size(); ++i) {
      list.push_back(dir_.file("scan" + std::to_string(i) + ".dat"));
      EXPECT_TRUE(scangen::write_scan(list.back(), specs[i]));
    }
    return list;
  }

  static int limits(const std::vector<std::string>& list, short ramp, Limits* out, int first = 0,
                    int count = -1) {
    if (count < 0) count = static_cast<int>(list.size()) - first;
    return findxylimits(first, count, ramp, list, &out->xmin, &out->xmax, &out->ymin, &out->ymax);
  }

  static std::string dialog_text() {
    std::vector<GtkWidget*> dialogs = windows_titled("Error!");
    if (dialogs.empty()) return "<no dialog>";
    std::vector<GtkWidget*> labels = find_widgets(dialogs.back(), GTK_TYPE_LABEL);
    for (GtkWidget* label : labels) {
      std::string text = gtk_label_get_text(GTK_LABEL(label));
      if (text != "OK") return text;
    }
    return "<no text>";
  }

  TempDir dir_;
};

void expect_limits(const Limits& got, const Limits& want) {
  EXPECT_NEAR(got.xmin, want.xmin, 1e-5);
  EXPECT_NEAR(got.xmax, want.xmax, 1e-5);
  EXPECT_NEAR(got.ymin, want.ymin, 1e-5);
  EXPECT_NEAR(got.ymax, want.ymax, 1e-5);
}

TEST_F(PositionPlotTest, ObservedLimitsCoverMapDumpsOfAdmittedHornsOnly) {
  std::vector<std::string> list = write_list({two_horn_scan()});
  Limits got;
  ASSERT_EQ(limits(list, 1, &got), 0);
  expect_limits(got, {-6, 5, -8, 4});

  horn_is_active[1] = 0;
  ASSERT_EQ(limits(list, 1, &got), 0);
  expect_limits(got, {-3, 5, -2, 4});
}

TEST_F(PositionPlotTest, RequestedLimitsAreTheTurnedCornersOfTheRequestedArea) {
  // Requested area: X from 1 - 5 to 1 + 5, Y from -2 - 3 to -2 + 3.
  scangen::ScanSpec spec = two_horn_scan();
  spec.XOFFMAP = 1;
  spec.XSIZE = 10;
  spec.YOFFMAP = -2;
  spec.YSIZE = 6;
  struct Case {
    float rotang;
    Limits want;
  } cases[] = {
      {0, {-4, 6, -5, 1}},
      // X' = y, Y' = -x.
      {90, {-5, 1, -6, 4}},
      // X' = -x, Y' = -y.
      {180, {-6, 4, -1, 5}},
  };
  for (const Case& c : cases) {
    spec.rotang = c.rotang;
    std::vector<std::string> list = write_list({spec});
    Limits got;
    ASSERT_EQ(limits(list, 0, &got), 0);
    SCOPED_TRACE(c.rotang);
    expect_limits(got, c.want);
  }
  // The horn flags do not change the requested box.
  horn_is_active[0] = 0;
  horn_is_active[1] = 0;
  spec.rotang = 0;
  Limits got;
  ASSERT_EQ(limits(write_list({spec}), 0, &got), 0);
  expect_limits(got, {-4, 6, -5, 1});
}

TEST_F(PositionPlotTest, LaterScansAreCheckedAgainstTheFirst) {
  struct Case {
    const char* what;
    std::function<void(scangen::ScanSpec&)> change;
    const char* error;  // null: the search succeeds
  } cases[] = {
      {"same", [](scangen::ScanSpec&) {}, nullptr},
      // 0.2 channel steps of 1.25 km/s: exactly 0.25 passes.
      {"aligned at the bound", [](scangen::ScanSpec& s) { s.xvel1 += 0.25; }, nullptr},
      {"misaligned", [](scangen::ScanSpec& s) { s.xvel1 += 0.5; },
       "ERROR: the spectroscopic axes are not aligned\n"},
      {"sampled otherwise", [](scangen::ScanSpec& s) { s.dveldin = 1.27; },
       "ERROR: the spectroscopic axes are not sampled the same\n"},
      {"centre X apart", [](scangen::ScanSpec& s) { s.XCEN += 2.0e-5; },
       "ERROR: the central coordindates are not consistent\n"},
      {"centre Y apart", [](scangen::ScanSpec& s) { s.YCEN += 2.0e-5; },
       "ERROR: the central coordindates are not consistent\n"},
      {"centre within", [](scangen::ScanSpec& s) { s.YCEN += 0.5e-5; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scangen::ScanSpec second = two_horn_scan();
    c.change(second);
    std::vector<std::string> list = write_list({two_horn_scan(), second});
    LogRecorder log;
    Limits got;
    int status = limits(list, 1, &got);
    if (c.error == nullptr) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(log.messages().size(), 0u) << log.text();
    } else {
      EXPECT_EQ(status, -1);
      ASSERT_EQ(log.messages().size(), 1u) << log.text();
      EXPECT_EQ(log.messages()[0].text, c.error);
      EXPECT_EQ(log.messages()[0].fg, kBlack);
    }
  }
}

TEST_F(PositionPlotTest, OtherSourceNamesOnlyWarnOncePerFile) {
  scangen::ScanSpec other = two_horn_scan();
  other.name = "ELSEWHERE";
  std::vector<std::string> list = write_list({two_horn_scan(), other, two_horn_scan(), other});
  LogRecorder log;
  ASSERT_EQ(plotpos(0, 4, list, 1), 0);
  std::vector<std::string> warnings;
  for (const LogMessage& m : log.messages()) {
    if (m.text.rfind("WARNING", 0) == 0) warnings.push_back(m.text);
  }
  // Two searches (observed, requested), each warning for files 1 and 3.
  const std::string first = "WARNING: source names are not consistent in file " + list[1] + "\n";
  const std::string second = "WARNING: source names are not consistent in file " + list[3] + "\n";
  const std::vector<std::string> want = {first, second, first, second};
  EXPECT_EQ(warnings, want);
}

TEST_F(PositionPlotTest, PlotsIntoThePostScriptFileAndFreesThePlotWindow) {
  scangen::ScanSpec spec = two_horn_scan();
  spec.rotang = 30;
  std::vector<std::string> list = write_list({spec, spec});
  LogRecorder log;
  ASSERT_EQ(plotpos(0, 2, list, 1), 0);
  EXPECT_EQ(id1, 0);
  EXPECT_FALSE(vekplot::plot_window_in_use());
  const LogMessage* limits_line = log.find("Plot limits:");
  ASSERT_NE(limits_line, nullptr);
  // xmax, xmin, ymin, ymax of the observed positions.
  EXPECT_EQ(limits_line->text, "Plot limits:   5.00  -6.00  -8.00   4.00\n");
  EXPECT_EQ(limits_line->fg, kBlack);
  std::string ps = read_file(kPositionPlotFile);
  EXPECT_EQ(ps.rfind("%!PS", 0), 0u);
  EXPECT_NE(ps.find("(Positions)"), std::string::npos);
  EXPECT_NE(ps.find("(X \\(arcmin\\))"), std::string::npos);
  EXPECT_NE(ps.find("(Y \\(arcmin\\))"), std::string::npos);
  // The requested box: red (colour index 2) and dashed (line style 2).
  EXPECT_NE(ps.find("0.933 0.173 0.173 rg"), std::string::npos);
  EXPECT_NE(ps.find("\n[ "), std::string::npos) << "no dash pattern";
  // After the plot H holds the last file's header.
  EXPECT_EQ(H.nhorns, 2);
}

// The drawing of the PostScript file, checked against the window worked by hand. A third horn
// sits at (X - 1.5, Y - 3), inside the others' positions, so the window is the same whether it
// is admitted or not: X from 5 (the largest observed X, at the left) to -6, Y from -8 to 4,
// equal scales. The requested area, X from -2 to 4 and Y from -6 to 2 turned by 90 degrees, has
// the limits X' = Y in [-6, 2] and Y' = -X in [-4, 2]; turned back, its box is the area itself.
TEST_F(PositionPlotTest, FileShowsTheDotsOfAdmittedHornsAndTheRequestedBoxWhereTheyLie) {
  scangen::ScanSpec spec = two_horn_scan();
  spec.nhorns = 3;
  spec.DXHORNS = {0, 500, 250};
  spec.DYHORNS = {0, -1000, -500};
  spec.rotang = 90;
  spec.XOFFMAP = 1;
  spec.XSIZE = 6;
  spec.YOFFMAP = -2;
  spec.YSIZE = 8;
  const std::vector<std::string> list = write_list({spec});
  const std::vector<PsPoint> horns01 = {{2, 1}, {-1, -5}, {-3, 4}, {-6, -2}, {5, -2}, {2, -8}};
  const std::vector<PsPoint> all = {{2, 1},    {-1, -5}, {0.5, -2}, {-3, 4},  {-6, -2},
                                    {-4.5, 1}, {5, -2},  {2, -8},   {3.5, -5}};
  struct Case {
    bool horn2;
    std::vector<PsPoint> dots;  // world coordinates, dump by dump and horn by horn
  } cases[] = {{true, all}, {false, horns01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.horn2 ? "all horns" : "horn 2 off");
    horn_is_active[2] = c.horn2;
    remove(kPositionPlotFile);
    ASSERT_EQ(plotpos(0, 1, list, 1), 0);
    const std::vector<PsPage> pages = read_postscript(read_file(kPositionPlotFile));
    ASSERT_EQ(pages.size(), 1u);
    const PsPage& page = pages[0];
    const PsFrame frame = find_frame(page);
    const WorldToPage at{frame, 5, -6, -8, 4};
    EXPECT_NEAR((frame.right - frame.left) / 11, (frame.top - frame.bottom) / 12, 0.01)
        << "equal scales";

    // Dots: small filled discs inside the frame, one per admitted horn and map dump.
    std::vector<PsPoint> dots;
    for (const PsPath& fill : page.fills) {
      const PsPoint centre = fill.centre();
      // Dots on the frame itself count (the extreme positions lie there).
      if (fill.right() - fill.left() > 3 || centre.x < frame.left - 1 ||
          centre.x > frame.right + 1 || centre.y < frame.bottom - 1 || centre.y > frame.top + 1) {
        continue;
      }
      EXPECT_TRUE(fill.colour.near(0, 0, 0));
      dots.push_back(centre);
    }
    ASSERT_EQ(dots.size(), c.dots.size());
    for (size_t i = 0; i < dots.size(); ++i) {
      const PsPoint want = at(c.dots[i].x, c.dots[i].y);
      EXPECT_NEAR(dots[i].x, want.x, 0.05) << "dot " << i;
      EXPECT_NEAR(dots[i].y, want.y, 0.05) << "dot " << i;
    }

    // The box: red, dashed, three times the frame's width, through the area's corners.
    const PsStroke* box = nullptr;
    double frame_width = 0;
    for (const PsStroke& s : page.strokes) {
      if (!s.dash.empty()) box = &s;
      if (s.dash.empty() && frame_width == 0) frame_width = s.width;
    }
    ASSERT_NE(box, nullptr);
    EXPECT_GT(box->colour.r, 0.9);
    EXPECT_LT(box->colour.g, 0.2);
    EXPECT_NEAR(box->width, 3 * frame_width, 1e-6);
    const PsPoint corner_low = at(4, -6);
    const PsPoint corner_high = at(-2, 2);
    EXPECT_NEAR(box->left(), corner_low.x, 0.05);
    EXPECT_NEAR(box->right(), corner_high.x, 0.05);
    EXPECT_NEAR(box->bottom(), corner_low.y, 0.05);
    EXPECT_NEAR(box->top(), corner_high.y, 0.05);
    for (const auto& sub : box->subpaths) {
      for (const PsPoint& p : sub) {
        const bool on_side =
            std::fabs(p.x - corner_low.x) < 0.05 || std::fabs(p.x - corner_high.x) < 0.05;
        const bool on_end =
            std::fabs(p.y - corner_low.y) < 0.05 || std::fabs(p.y - corner_high.y) < 0.05;
        EXPECT_TRUE(on_side && on_end) << "a point of the box off its corners";
      }
    }

    // Labels below and left of the frame, the title above it; X numbered from right to left.
    std::string why;
    EXPECT_TRUE(labels_frame(page, frame, "X (arcmin)", "Y (arcmin)", "Positions", &why)) << why;
    // The X axis's numbers stand below their places (centred there).
    for (const char* number : {"5", "-5"}) {
      const PsText* text = nullptr;
      for (const PsText& t : page.texts) {
        if (t.placed && t.text == number && t.angle == 0) text = &t;
      }
      ASSERT_NE(text, nullptr) << number;
      EXPECT_NEAR(text->at.x, at(atof(number), 0).x, 8) << number;
      EXPECT_LT(text->at.y, frame.bottom);
    }
  }
}

TEST_F(PositionPlotTest, ScreenPlotStaysOnViewThroughUnmapMapCoverAndResize) {
  std::vector<std::string> list = write_list({two_horn_scan()});
  XClient x;
  const std::vector<Window> before = x.viewable_top_windows();
  EXPECT_EQ(plotpos(0, 1, list, 0), 0);
  EXPECT_EQ(id1, 0);
  EXPECT_FALSE(vekplot::plot_window_in_use());
  const Window window = new_top_window(x, before);
  ASSERT_NE(window, 0u) << "no plot window";
  std::string why;
  EXPECT_TRUE(keeps_its_picture(x, window, &why)) << why;
  // A second plot replaces the picture in the same window.
  EXPECT_EQ(plotpos(0, 1, list, 0), 0);
  GtkWidget* shown = vekplot::plot_picture_window();
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(shown); }));
  EXPECT_EQ(gdk_x11_window_get_xid(gtk_widget_get_window(shown)), window);
}

TEST_F(PositionPlotTest, RefusedWhileThePlotWindowIsInUse) {
  std::vector<std::string> list = write_list({two_horn_scan()});
  for (bool by_identifier : {false, true}) {
    SCOPED_TRACE(by_identifier ? "id1 set" : "claimed");
    std::unique_ptr<vekplot::PlotOwner> editor;
    if (by_identifier) {
      id1 = 3;
    } else {
      editor = vekplot::PlotOwner::try_claim();
      ASSERT_NE(editor, nullptr);
    }
    LogRecorder log;
    EXPECT_EQ(plotpos(0, 1, list, 1), -1);
    // The refusal follows the two searches and the limits line.
    ASSERT_GE(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[0].text.rfind("Plot limits:", 0), 0u);
    EXPECT_EQ(log.messages().back().text, "Pgplot window in use. Quit vekedit first\n");
    EXPECT_EQ(log.messages().back().fg, kBlack);
    EXPECT_EQ(dialog_text(), "Pgplot window in use. Quit vekedit first");
    EXPECT_EQ(read_file(kPositionPlotFile), "");
    for (GtkWidget* w : windows_titled("Error!")) gtk_widget_destroy(w);
    id1 = 0;
  }
}

TEST_F(PositionPlotTest, FailedSearchesOpenNoDevice) {
  std::vector<std::string> list = write_list({two_horn_scan()});
  struct Case {
    const char* what;
    std::vector<std::string> list;
  } cases[] = {
      {"missing file", {list[0], dir_.file("missing.dat")}},
      {"short file", {list[0], dir_.file("short.dat")}},
      {"misaligned", {list[0], dir_.file("misaligned.dat")}},
  };
  write_file(dir_.file("short.dat"), "VEK REV 2.2");
  scangen::ScanSpec misaligned = two_horn_scan();
  misaligned.xvel1 += 1;
  scangen::write_scan(dir_.file("misaligned.dat"), misaligned);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogRecorder log;
    EXPECT_EQ(plotpos(0, 2, c.list, 1), -1);
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().back().text, "Problem plotting positions\n");
    EXPECT_EQ(log.messages().back().fg, kRed);
    EXPECT_EQ(log.find("Plot limits:"), nullptr);
    EXPECT_EQ(read_file(kPositionPlotFile), "");
    EXPECT_FALSE(vekplot::plot_window_in_use());
    for (GtkWidget* w : windows_titled("Error!")) gtk_widget_destroy(w);
  }
  // The unopenable file is named in the dialog, followed by the system's reason.
  plotpos(0, 2, cases[0].list, 1);
  EXPECT_EQ(dialog_text(),
            "Input VEK file: " + dir_.file("missing.dat") + "No such file or directory");
  // A range outside the list is refused too.
  EXPECT_EQ(plotpos(0, 3, list, 1), -1);
}

}  // namespace
