// The statistics window: the exact table for known statistics, its colours and layout rules,
// the replacement of an open window, and the noise plot on the screen, into a chosen
// PostScript file and refused while the plot window is in use.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "gui/viewers/noise_plot.h"
#include "gui/viewers/statistics_window.h"
#include "plot/picture_window.h"
#include "plot/plot.h"
#include "tests/gui/viewers/viewer_test_util.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/ps_reader.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_client.h"
#include "vek.h"
#include "vektool.h"

namespace {

std::string sp(int n) { return std::string(n, ' '); }
std::string repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

GtkWidget* text_of(GtkWidget* window) {
  auto views = find_widgets(window, GTK_TYPE_TEXT_VIEW);
  return views.empty() ? nullptr : views.front();
}

class StatsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&rmsstat, 0, sizeof rmsstat);
    infile = {"zero.dat", "scanA.dat", "scanBB.dat"};
    nfiles = 3;
    H.nhorns = 4;
    id1 = 0;
    // Statistics of list rows 1 and 2 (four horns; the other columns hold 0).
    const float ave1[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    for (int p = 0; p < 4; ++p) {
      rmsstat.ave[1][p] = ave1[p];
      rmsstat.sd[1][p] = 0.01f;
      rmsstat.ave[2][p] = 1.5f;
      rmsstat.sd[2][p] = 0.05f;
      rmsstat.horn_ave[p] = 0.8f;
      rmsstat.horn_sd[p] = 0.7f;
    }
    rmsstat.file_ave[1] = 0.25f;
    rmsstat.file_sd[1] = 0.13f;
    rmsstat.file_ave[2] = 1.5f;
    rmsstat.file_sd[2] = 0.0f;
    rmsstat.AVE = 0.86f;
    rmsstat.SD = 0.62f;
  }
  void TearDown() override {
    EXPECT_TRUE(pump_until([] { return stat_plots_running() == 0; }, 10000));
    pump();
    if (stats_window() != nullptr) gtk_widget_destroy(stats_window());
    if (stats_psfile_chooser() != nullptr) gtk_widget_destroy(stats_psfile_chooser());
    for (GtkWidget* w : windows_titled("Error!")) gtk_widget_destroy(w);
    infile.clear();
    if (vekplot::plot_picture_window() != nullptr)
      gtk_widget_destroy(vekplot::plot_picture_window());
    nfiles = 0;
  }

  static void click(const char* label) {
    GtkWidget* button = find_button(stats_window(), label);
    ASSERT_NE(button, nullptr) << label;
    gtk_button_clicked(GTK_BUTTON(button));
  }
  static bool plots_done() { return stat_plots_running() == 0; }

  // Plots the range of the statistics window on view into the PostScript file name and returns
  // the file's content once the plot has ended.
  static std::string plot_into(const char* name) {
    statplot.mode = 1;
    statplot.postscript_file = name;
    start_stat_plot();
    EXPECT_TRUE(pump_until(plots_done, 10000));
    return read_file(name);
  }
  // Opens the statistics window for rows 1 and 2 with the global average and deviation given,
  // plots it into the PostScript file name and reads back its one page.
  static PsPage plotted_page(const char* name, float AVE, float SD, int files = 2) {
    rmsstat.AVE = AVE;
    rmsstat.SD = SD;
    PrintGtkSTATS(1, files);
    const std::vector<PsPage> pages = read_postscript(plot_into(name));
    EXPECT_EQ(pages.size(), 1u);
    return pages.empty() ? PsPage() : pages[0];
  }
};

TEST_F(StatsWindowTest, TableOfTwoFilesWithExactTextAndColours) {
  GtkWidget* window = PrintGtkSTATS(1, 2);
  EXPECT_EQ(statplot.fileno, 1);
  EXPECT_EQ(statplot.NFILES, 2);
  EXPECT_EQ(statplot.mode, 0);
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(window)), std::string("Statistics for file scanA.dat"));
  GtkWidget* view = text_of(window);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(gtk_text_view_get_wrap_mode(GTK_TEXT_VIEW(view)), GTK_WRAP_NONE);
  EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(view)));

  // Paths of 9 (first) and 10 (last) characters, four horns: worked by hand.
  const std::string zeros = repeat("  0.00", 12);
  const std::string rule = repeat("_", 24);
  const std::string want = sp(18) + " P I X E L S \n" + "\n" + sp(15) +
                           "     1      2      3      4      5      6      7      8"
                           "      9     10     11     12     13     14     15     16 " +
                           "    File Average " + "\n " + sp(17) + rule + "\n\n" +
                           // scanA.dat
                           "scanA.dat" + sp(3) + "  0.10  0.20  0.30  0.40" + zeros + "      0.25" +
                           "\n" + "+/-" + sp(11) + repeat("  0.01", 4) + zeros + "      0.13\n" +
                           // scanBB.dat
                           "scanBB.dat" + sp(3) + repeat("  1.50", 4) + zeros + "      1.50" +
                           "\n" + "+/-" + sp(12) + repeat("  0.05", 4) + zeros + "      0.00\n" +
                           // pixel averages
                           sp(18) + rule + "\n\n" + "Pixel Avg" + sp(4) + repeat("  0.80", 4) +
                           zeros + "\n" + "+/-" + sp(12) + repeat("  0.70", 4) + zeros + "\n" +
                           sp(18) + rule + "\n" + "\n" + sp(15) +
                           "Global Average: 0.86 +/- 0.62 K\n\n";
  EXPECT_EQ(text_view_text(view), want);

  struct Piece {
    const char* text;
    int fg;
    int font;
  } pieces[] = {{" P I X E L S", kRed, kBold},
                {"     1      2", kBlue, kMedium},
                {"    File Average", kRed, kMedium},
                {"scanA.dat", kBlue, kMedium},
                {"+/-", kBlue, kMedium},
                {"  0.10  0.20", kBlack, kMedium},
                {"      0.25", kRed, kMedium},
                {"      0.13\n", kRed, kMedium},
                {"Pixel Avg", kRed, kMedium},
                {" 0.80", kBlack, kMedium},
                {"Global Average", kRed, kMedium},
                {"____", kBlack, kMedium}};
  for (const Piece& p : pieces) {
    TextStyle style = style_of(view, p.text);
    EXPECT_EQ(style.fg, p.fg) << p.text;
    EXPECT_EQ(style.bg, kWhite) << p.text;
    EXPECT_EQ(style.font, p.font) << p.text;
  }
  EXPECT_NE(read_file(kLogFileName).find("Global Average: 0.86 +/- 0.62 K"), std::string::npos);
}

// A mean or deviation that is not a measurement (1.0e35: a dead horn, a horn with one value, a
// file or a survey without values) is shown as "--" in the width of its column, so that the
// columns after it stay in place; in the window, in the log file and on standard output.
TEST_F(StatsWindowTest, UndefinedValuesAreMarkedInTheirColumns) {
  rmsstat.ave[1][1] = kBlankSample;  // horn 2 of scanA.dat dead
  rmsstat.sd[1][1] = kBlankSample;
  rmsstat.sd[1][2] = kBlankSample;  // horn 3 of scanA.dat with one value
  rmsstat.file_sd[2] = kBlankSample;
  rmsstat.horn_ave[1] = kBlankSample;
  rmsstat.horn_sd[1] = kBlankSample;
  rmsstat.SD = kBlankSample;
  std::string text = text_view_text(text_of(PrintGtkSTATS(1, 2)));
  const std::string zeros = repeat("  0.00", 12);
  for (const std::string& row :
       {"scanA.dat" + sp(3) + "  0.10    --  0.30  0.40" + zeros + "      0.25\n",
        "+/-" + sp(11) + "  0.01    --    --  0.01" + zeros + "      0.13\n",
        "+/-" + sp(12) + repeat("  0.05", 4) + zeros + "        --\n",
        "Pixel Avg" + sp(4) + "  0.80    --  0.80  0.80" + zeros + "\n",
        "+/-" + sp(12) + "  0.70    --  0.70  0.70" + zeros + "\n",
        sp(15) + "Global Average: 0.86 +/-   -- K\n\n"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row << "\nin\n" << text;
  }
  EXPECT_EQ(text.find("e+"), std::string::npos);
  EXPECT_EQ(text.find("100000"), std::string::npos);
  const std::string log = read_file(kLogFileName);
  EXPECT_NE(log.find("  0.10    --  0.30"), std::string::npos);
  EXPECT_EQ(log.find("100000"), std::string::npos);

  ::testing::internal::CaptureStdout();
  PrintSTATS(1, 2);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("  0.10    --  0.30  0.40"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Global Average: 0.86 +/-   -- K"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("100000"), std::string::npos);
}

TEST_F(StatsWindowTest, SixteenColumnsWhateverTheHornCount) {
  struct Case {
    int nhorns;
    int first_blanks;
    int rule;
  } cases[] = {{32, 20 + 128 - 7, 164}, {16, 20 + 64 - 7, 84}, {1, 20 + 4 - 7, 9}};
  infile = {"/data/vek/scan01.dat"};  // 20 characters
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nhorns);
    H.nhorns = c.nhorns;
    std::string text = text_view_text(text_of(PrintGtkSTATS(0, 1)));
    EXPECT_EQ(text.find(" P I X E L S"), static_cast<size_t>(c.first_blanks));
    size_t rule_at = text.find('_');
    ASSERT_NE(rule_at, std::string::npos);
    EXPECT_EQ(text.find_first_not_of('_', rule_at) - rule_at, static_cast<size_t>(c.rule));
    EXPECT_NE(text.find("    16     File Average"), std::string::npos);
    EXPECT_EQ(text.find("    17 "), std::string::npos);
  }
}

// The whole table can be read on small screens (1020 x 658, 1280 x 800): the window fits them
// and, narrower than the table's lines (about 1,550 pixels for 16 horns, 2,400 for 32 horns
// after a long path), shows a horizontal scroll bar; End on a file's row brings its last column
// on view and Home its path, with real key presses. Without the bar only horns 1 to 6 of the
// 16-horn sample survey were on view, and End did not reach the others.
TEST_F(StatsWindowTest, TheWholeTableCanBeReadOnSmallScreens) {
  struct Case {
    int nhorns;
    std::string path;
    int screen_width, screen_height;
  } cases[] = {
      {16, "/home/observer/sample/survey/vek00001.raw", 1020, 658},
      {16, "/home/observer/sample/survey/vek00001.raw", 1280, 800},
      {32, "/data/vek/2004-11-23/orion-bar/" + std::string(22, 'x') + "scan01.dat", 1020, 658}};
  XClient x;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nhorns) + " horns, " + std::to_string(c.screen_width));
    infile = {c.path};
    H.nhorns = c.nhorns;
    GtkWidget* window = PrintGtkSTATS(0, 1);
    GtkWidget* scrolled = find_widgets(window, GTK_TYPE_SCROLLED_WINDOW).at(0);
    GtkWidget* view = text_of(window);
    const Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
    ASSERT_TRUE(pump_until([&] { return x.viewable(xid); }));
    // Room for the window manager's frame.
    int min_width = 0, min_height = 0;
    ASSERT_TRUE(x.min_size(xid, &min_width, &min_height));
    EXPECT_LE(min_width, c.screen_width - 20);
    EXPECT_LE(min_height, c.screen_height - 60);
    const int width = c.screen_width - 20, height = c.screen_height - 60;
    x.resize(xid, width, height);
    GtkAdjustment* across = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scrolled));
    ASSERT_TRUE(pump_until([&] {
      return gtk_widget_get_allocated_width(window) == width &&
             gtk_adjustment_get_page_size(across) < width &&
             gtk_adjustment_get_upper(across) > gtk_adjustment_get_page_size(across);
    })) << gtk_widget_get_allocated_width(window);

    // The bar is there, inside the window, and spans the lines.
    GtkWidget* bar = gtk_scrolled_window_get_hscrollbar(GTK_SCROLLED_WINDOW(scrolled));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(gtk_widget_is_drawable(bar));
    EXPECT_TRUE(gtk_widget_get_child_visible(bar));
    GtkAllocation bar_at;
    gtk_widget_get_allocation(bar, &bar_at);
    int bar_x = 0, bar_y = 0;
    gtk_widget_translate_coordinates(bar, window, 0, 0, &bar_x, &bar_y);
    EXPECT_GT(bar_at.height, 0);
    EXPECT_LE(bar_y + bar_at.height, height);
    // So are the buttons.
    GtkWidget* dismiss = find_button(window, "Dismiss");
    int dismiss_x = 0, dismiss_y = 0;
    gtk_widget_translate_coordinates(dismiss, window, 0, 0, &dismiss_x, &dismiss_y);
    EXPECT_LE(dismiss_y + gtk_widget_get_allocated_height(dismiss), height);

    // The user goes down to the file's row (the sixth line) and presses End, then Home.
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter row_start;
    gtk_text_buffer_get_iter_at_line(buffer, &row_start, 5);
    GtkTextIter row_end = row_start;
    gtk_text_iter_forward_to_line_end(&row_end);
    gchar* row = gtk_text_iter_get_text(&row_start, &row_end);
    EXPECT_EQ(std::string(row).rfind(c.path, 0), 0u) << row;
    g_free(row);
    auto on_view = [&](const GtkTextIter& at) {
      GdkRectangle where, shown;
      gtk_text_view_get_iter_location(GTK_TEXT_VIEW(view), &at, &where);
      gtk_text_view_get_visible_rect(GTK_TEXT_VIEW(view), &shown);
      return where.x >= shown.x && where.x <= shown.x + shown.width;
    };
    EXPECT_TRUE(on_view(row_start));
    EXPECT_FALSE(on_view(row_end));
    x.raise(xid);
    x.focus(xid);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(x.type_named_key("Down"));
    ASSERT_TRUE(x.type_named_key("End"));
    EXPECT_TRUE(pump_until([&] { return on_view(row_end); }))
        << gtk_adjustment_get_value(across) << " of " << gtk_adjustment_get_upper(across);
    ASSERT_TRUE(x.type_named_key("Home"));
    EXPECT_TRUE(pump_until([&] { return on_view(row_start) && !on_view(row_end); }))
        << gtk_adjustment_get_value(across) << " of " << gtk_adjustment_get_upper(across);
  }
}

TEST_F(StatsWindowTest, ANewWindowReplacesTheOpenOne) {
  GtkWidget* first = PrintGtkSTATS(1, 1);
  g_object_ref(first);
  GtkWidget* second = PrintGtkSTATS(0, 3);
  pump();
  EXPECT_NE(first, second);
  EXPECT_FALSE(gtk_widget_get_visible(first));
  g_object_unref(first);
  EXPECT_EQ(stats_window(), second);
  EXPECT_EQ(windows_titled("Statistics for file scanA.dat").size(), 0u);
  EXPECT_EQ(windows_titled("Statistics for file zero.dat").size(), 1u);
  EXPECT_EQ(statplot.fileno, 0);
  EXPECT_EQ(statplot.NFILES, 3);
  // Three pairs of rows in list order.
  std::string text = text_view_text(text_of(second));
  size_t zero = text.find("\nzero.dat"), a = text.find("\nscanA.dat"),
         b = text.find("\nscanBB.dat");
  EXPECT_LT(zero, a);
  EXPECT_LT(a, b);
  EXPECT_NE(b, std::string::npos);

  gtk_button_clicked(GTK_BUTTON(find_button(second, "Dismiss")));
  EXPECT_TRUE(pump_until([] { return stats_window() == nullptr; }));
}

TEST_F(StatsWindowTest, PlotIntoTheChosenPostScriptFile) {
  PrintGtkSTATS(0, 3);
  click("Plot to Postscript file");
  GtkWidget* chooser = stats_psfile_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(chooser)), std::string("Save Plot to Postscript File"));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SAVE);
  // Pressed again while shown: closed; once more: built anew.
  click("Plot to Postscript file");
  EXPECT_EQ(stats_psfile_chooser(), nullptr);
  click("Plot to Postscript file");
  chooser = stats_psfile_chooser();
  ASSERT_NE(chooser, nullptr);
  pump();

  // OK with the suggested name writes vektool.ps in the folder the chooser shows.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // The chooser answers once it has looked the name up.
  ASSERT_TRUE(pump_until([] { return stats_psfile_chooser() == nullptr; }));
  gchar* cwd = g_get_current_dir();
  const std::string path = std::string(cwd) + "/vektool.ps";
  g_free(cwd);
  EXPECT_EQ(statplot.postscript_file, path);
  EXPECT_EQ(statplot.mode, 1);
  ASSERT_TRUE(pump_until(plots_done, 10000));
  std::string ps = read_file(path);
  EXPECT_EQ(ps.rfind("%!PS", 0), 0u);
  EXPECT_NE(ps.find("(Horn)"), std::string::npos);
  EXPECT_NE(ps.find("(rms \\(K\\))"), std::string::npos);
  EXPECT_NE(ps.find("(Average rms for all dumps)"), std::string::npos);
  EXPECT_EQ(id1, 0);
  EXPECT_FALSE(vekplot::plot_window_in_use());
}

TEST_F(StatsWindowTest, PlotOnTheScreenAndOfSevenFiles) {
  XClient x;
  PrintGtkSTATS(1, 2);
  ASSERT_TRUE(pump_until([&] {
    return gtk_widget_get_mapped(stats_window()) &&
           x.viewable(gdk_x11_window_get_xid(gtk_widget_get_window(stats_window())));
  }));
  const std::vector<Window> before = x.viewable_top_windows();
  click("Plot");
  ASSERT_TRUE(pump_until(plots_done, 10000));
  EXPECT_EQ(id1, 0);
  EXPECT_TRUE(windows_titled("Error!").empty());
  // The plot stays on view, whatever happens to its window.
  const Window window = new_top_window(x, before);
  ASSERT_NE(window, 0u) << "no plot window";
  std::string why;
  EXPECT_TRUE(keeps_its_picture(x, window, &why)) << why;

  // Statistics without spread (a flat y range) still give a file.
  rmsstat.SD = 0;
  EXPECT_NE(plot_into("flat.ps").find("(Horn)"), std::string::npos);

  // Seven files: line styles 1 to 5, then 1 and 2 again; colours 1 to 7. The y range, 1 +/- 6,
  // shows every point.
  infile = {"a", "b", "c", "d", "e", "f", "g"};
  rmsstat.AVE = 1;
  rmsstat.SD = 1;
  PrintGtkSTATS(0, 7);
  const std::string ps = plot_into("seven.ps");
  EXPECT_NE(ps.find("(Horn)"), std::string::npos);
  // The dash patterns and fill colours set in the file, in order, repeats run together: the
  // frame and file 1 in style 1 and the foreground colour, then files 2 to 7.
  std::vector<std::string> dashes, colours;
  std::istringstream lines(ps);
  std::string line;
  while (std::getline(lines, line)) {
    auto ends = [&](const char* op) {
      return line.size() > 3 && line.compare(line.size() - strlen(op), strlen(op), op) == 0;
    };
    std::vector<std::string>* into = ends(" d") && line[0] == '[' ? &dashes
                                     : ends(" rg")                ? &colours
                                                                  : nullptr;
    if (into != nullptr && (into->empty() || into->back() != line)) into->push_back(line);
  }
  ASSERT_EQ(dashes.size(), 7u) << ::testing::PrintToString(dashes);
  EXPECT_EQ(dashes[0], "[] 0.0 d");
  EXPECT_EQ(dashes[5], dashes[0]);
  EXPECT_EQ(dashes[6], dashes[1]);
  EXPECT_EQ(std::set<std::string>(dashes.begin(), dashes.begin() + 5).size(), 5u);
  ASSERT_EQ(colours.size(), 6u);
  EXPECT_EQ(colours[0], "0.933 0.173 0.173 rg");  // colour index 2, red
  EXPECT_EQ(std::set<std::string>(colours.begin(), colours.end()).size(), 6u);
}

// What the noise plot drew for one file, in its colour: the dots, the lines through them (each
// a list of points) and the vertical error bars inside the frame (bottom, top), and the box of
// everything drawn in that colour.
struct FileDrawing {
  std::vector<PsPoint> dots;
  std::vector<std::vector<PsPoint>> lines;
  std::vector<std::pair<PsPoint, PsPoint>> bars;
  PsBox extent{1e300, -1e300, 1e300, -1e300};
};
template <typename Ours>
FileDrawing drawing_of(const PsPage& page, const PsFrame& frame, Ours ours) {
  FileDrawing d;
  auto extend = [&](const PsPoint& q) {
    d.extent.left = std::min(d.extent.left, q.x);
    d.extent.right = std::max(d.extent.right, q.x);
    d.extent.bottom = std::min(d.extent.bottom, q.y);
    d.extent.top = std::max(d.extent.top, q.y);
  };
  for (const PsPath& fill : page.fills) {
    if (!ours(fill.colour)) continue;
    for (const auto& sub : fill.subpaths)
      for (const PsPoint& q : sub) extend(q);
    if (fill.right() - fill.left() < 3) d.dots.push_back(fill.centre());
  }
  auto inside = [&](const PsPoint& q) {
    return q.x > frame.left + 0.5 && q.x < frame.right - 0.5 && q.y > frame.bottom + 0.5 &&
           q.y < frame.top - 0.5;
  };
  for (const PsStroke& s : page.strokes) {
    if (!ours(s.colour)) continue;
    for (const auto& sub : s.subpaths) {
      for (const PsPoint& q : sub) extend(q);
      if (sub.size() < 2) continue;
      const bool vertical = std::fabs(sub[0].x - sub[1].x) < 0.01;
      const bool horizontal = std::fabs(sub[0].y - sub[1].y) < 0.01;
      if (sub.size() == 2 && vertical && !horizontal) {
        // Inside the frame: the ticks stand on its sides.
        if (inside(sub[0]) && inside(sub[1])) {
          d.bars.emplace_back(sub[0].y < sub[1].y ? sub[0] : sub[1],
                              sub[0].y < sub[1].y ? sub[1] : sub[0]);
        }
      } else if (std::all_of(sub.begin(), sub.end(), inside) && (!horizontal || sub.size() > 2)) {
        d.lines.push_back(sub);
      }
    }
  }
  return d;
}

bool is_red(const PsColour& c) { return c.r > 0.9 && c.g < 0.2; }
bool is_black(const PsColour& c) { return c.near(0, 0, 0); }

// The drawing of the noise plot, against its window worked by hand: horns 1 to 4 on x from 0 to
// 5, y from AVE - 6 SD = 0 to AVE + 6 SD = 3. Each file of the range gets dots at its means, a
// line through them and error bars of one deviation, in its own colour and line style.
TEST_F(StatsWindowTest, PlotFileShowsMeansAndDeviationsOfEachFileInTheirRange) {
  // No three means of a file in a line: the file would join the line's straight runs.
  const float ave[2][4] = {{0.5f, 1.25f, 1.0f, 2.0f}, {2.5f, 2.25f, 0.75f, 1.25f}};
  const float sd[2][4] = {{0.1f, 0.2f, 0.3f, 0.4f}, {0.25f, 0.15f, 0.05f, 0.35f}};
  for (int f = 0; f < 2; ++f) {
    for (int p = 0; p < 4; ++p) {
      rmsstat.ave[1 + f][p] = ave[f][p];
      rmsstat.sd[1 + f][p] = sd[f][p];
    }
  }
  const PsPage page = plotted_page("noise.ps", 1.5f, 0.25f);
  const PsFrame frame = find_frame(page);
  const WorldToPage at{frame, 0, 5, 0, 3};

  // File 1 in the foreground colour (black on paper), file 2 in colour 2 (red), dashed.
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    const FileDrawing d = drawing_of(page, frame, f == 0 ? is_black : is_red);
    ASSERT_EQ(d.dots.size(), 4u);
    const PsStroke* line = nullptr;
    for (const PsStroke& s : page.strokes) {
      if ((f == 0 ? is_black : is_red)(s.colour) && s.subpaths.size() == 1 &&
          s.subpaths[0].size() == 4)
        line = &s;
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->dash.empty(), f == 0);
    ASSERT_EQ(d.bars.size(), 4u);
    for (int p = 0; p < 4; ++p) {
      const PsPoint mean = at(p + 1, ave[f][p]);
      EXPECT_NEAR(d.dots[p].x, mean.x, 0.05) << "horn " << p + 1;
      EXPECT_NEAR(d.dots[p].y, mean.y, 0.05) << "horn " << p + 1;
      EXPECT_NEAR(line->subpaths[0][p].x, mean.x, 0.05);
      EXPECT_NEAR(line->subpaths[0][p].y, mean.y, 0.05);
      EXPECT_NEAR(d.bars[p].first.x, mean.x, 0.05);
      EXPECT_NEAR(d.bars[p].first.y, at(0, ave[f][p] - sd[f][p]).y, 0.05);
      EXPECT_NEAR(d.bars[p].second.y, at(0, ave[f][p] + sd[f][p]).y, 0.05);
    }
  }
  std::string why;
  EXPECT_TRUE(labels_frame(page, frame, "Horn", "rms (K)", "Average rms for all dumps", &why))
      << why;
}

// A horn without a mean (1.0e35: no noise value counted) is left out of the dots, the bars and
// the line, which breaks there; a mean without a deviation (one value) keeps its dot but has no
// bar. Nothing leaves the frame. File 1: horn 3 dead, horn 2 with one value, horns 5 and 6
// dead at the end; file 2: every horn dead.
TEST_F(StatsWindowTest, PlotLeavesOutHornsWithoutAMean) {
  H.nhorns = 6;
  const float ave[6] = {0.5f, 1.25f, kBlankSample, 2.0f, kBlankSample, kBlankSample};
  const float sd[6] = {0.1f, kBlankSample, kBlankSample, 0.4f, kBlankSample, kBlankSample};
  for (int p = 0; p < 6; ++p) {
    rmsstat.ave[1][p] = ave[p];
    rmsstat.sd[1][p] = sd[p];
    rmsstat.ave[2][p] = kBlankSample;
    rmsstat.sd[2][p] = kBlankSample;
  }
  const PsPage page = plotted_page("dead.ps", 1.5f, 0.25f);
  const PsFrame frame = find_frame(page);
  const WorldToPage at{frame, 0, 7, 0, 3};

  const FileDrawing d = drawing_of(page, frame, is_black);
  ASSERT_EQ(d.dots.size(), 3u);
  const int horns[3] = {1, 2, 4};
  for (int i = 0; i < 3; ++i) {
    const PsPoint mean = at(horns[i], ave[horns[i] - 1]);
    EXPECT_NEAR(d.dots[i].x, mean.x, 0.05) << "horn " << horns[i];
    EXPECT_NEAR(d.dots[i].y, mean.y, 0.05) << "horn " << horns[i];
  }
  // One line, from horn 1 to horn 2; horn 4 stands alone.
  ASSERT_EQ(d.lines.size(), 1u) << d.lines.size();
  ASSERT_EQ(d.lines[0].size(), 2u);
  EXPECT_NEAR(d.lines[0][0].x, at(1, 0).x, 0.05);
  EXPECT_NEAR(d.lines[0][1].x, at(2, 0).x, 0.05);
  EXPECT_NEAR(d.lines[0][1].y, at(0, 1.25).y, 0.05);
  // Bars at horns 1 and 4 only.
  ASSERT_EQ(d.bars.size(), 2u);
  EXPECT_NEAR(d.bars[0].first.x, at(1, 0).x, 0.05);
  EXPECT_NEAR(d.bars[1].first.x, at(4, 0).x, 0.05);
  EXPECT_NEAR(d.bars[1].first.y, at(0, 1.6).y, 0.05);
  EXPECT_NEAR(d.bars[1].second.y, at(0, 2.4).y, 0.05);
  // Everything of the file, ticks of the frame included, within the frame.
  EXPECT_GE(d.extent.left, frame.left - 0.5);
  EXPECT_LE(d.extent.right, frame.right + 0.5);
  EXPECT_GE(d.extent.bottom, frame.bottom - 0.5);
  EXPECT_LE(d.extent.top, frame.top + 0.5);
  // The dead file draws nothing.
  const FileDrawing dead = drawing_of(page, frame, is_red);
  EXPECT_TRUE(dead.dots.empty());
  EXPECT_TRUE(dead.lines.empty());
  EXPECT_TRUE(dead.bars.empty());
}

// Statistics without a spread (every noise value alike, or one value in all) or without any
// value: the library refuses a flat y window and would draw in its own (0 to 1 on both axes,
// where no horn is on view); the plot takes the average plus and minus a tenth of it instead, or
// 0 plus and minus 1, so that the horns' dots stand on view at their means.
TEST_F(StatsWindowTest, PlotWithoutASpreadShowsTheHorns) {
  struct Case {
    float AVE, SD, mean;  // mean: of every horn of the file
    float low, high;      // the y range expected
  } cases[] = {{1.5f, 0.0f, 1.5f, 1.35f, 1.65f},
               {2.0f, kBlankSample, 2.0f, 1.8f, 2.2f},
               {kBlankSample, kBlankSample, kBlankSample, -1.0f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SD);
    for (int p = 0; p < 4; ++p) {
      rmsstat.ave[1][p] = c.mean;
      rmsstat.sd[1][p] = kBlankSample;
    }
    const PsPage page = plotted_page("flat.ps", c.AVE, c.SD, 1);
    const PsFrame frame = find_frame(page);
    const WorldToPage at{frame, 0, 5, c.low, c.high};
    const FileDrawing d = drawing_of(page, frame, is_black);
    ASSERT_EQ(d.dots.size(), stat_defined(c.mean) ? 4u : 0u);
    for (size_t p = 0; p < d.dots.size(); ++p) {
      EXPECT_NEAR(d.dots[p].x, at(p + 1, c.mean).x, 0.05) << "horn " << p + 1;
      EXPECT_NEAR(d.dots[p].y, at(p + 1, c.mean).y, 0.05) << "horn " << p + 1;
    }
    // The numbers left of the frame (the y axis's) lie in the range, and so do their places.
    int numbers = 0;
    for (const PsText& t : page.texts) {
      char* end = nullptr;
      const double value = strtod(t.text.c_str(), &end);
      const bool along_y = std::fabs(t.angle - 90) < 1;
      if (!t.placed || !along_y || t.at.x > frame.left || end == t.text.c_str() || *end != '\0')
        continue;
      ++numbers;
      EXPECT_GE(value, c.low - 1e-4) << t.text;
      EXPECT_LE(value, c.high + 1e-4) << t.text;
    }
    EXPECT_GE(numbers, 2);
  }
}

// Lowers the address-space limit to what the process maps now plus a little, so that a new
// thread cannot get its stack.
void leave_no_room_for_a_thread_stack() {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t now = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE);
  const rlimit limit{now + (2u << 20), now + (2u << 20)};
  setrlimit(RLIMIT_AS, &limit);
}

TEST_F(StatsWindowTest, PlotThreadThatCannotStartIsReportedNotFatal) {
  // A fresh process, so that no stack of an ended thread is waiting to be reused.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LogRecorder log;
        leave_no_room_for_a_thread_stack();
        start_stat_plot();
        const LogMessage* line = log.find("Cannot start the noise plot: ");
        std::_Exit(line != nullptr && line->fg == kRed && stat_plots_running() == 0 ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(StatsWindowTest, PlotRefusedWhileThePlotWindowIsInUse) {
  PrintGtkSTATS(1, 2);
  LogRecorder log;
  {
    auto editor = vekplot::PlotOwner::try_claim();
    ASSERT_NE(editor, nullptr);
    click("Plot");
    ASSERT_TRUE(pump_until([] { return !windows_titled("Error!").empty(); }, 5000));
  }
  const LogMessage* line = log.find("Pgplot window in use");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text, "Pgplot window in use. Quit vekedit first\n");
  EXPECT_EQ(line->fg, kBlack);
  GtkWidget* dialog = windows_titled("Error!").front();
  EXPECT_NE(find_label(dialog, "Pgplot window in use. Quit vekedit first"), nullptr);
  EXPECT_EQ(id1, 0);
}

}  // namespace
