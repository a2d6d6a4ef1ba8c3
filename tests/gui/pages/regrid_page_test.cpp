// The "Regrid Data" page driven through its real widgets: what a build logs and shows, the
// sensitivity of the baseline and noise frames, the combos and switches, the parameter entries'
// checks, the horn-mask window, the "Set Windows" dialog and the file choosers.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/pages/baseline_frame.h"
#include "gui/pages/file_choosers.h"
#include "gui/pages/hornmask.h"
#include "gui/pages/regrid_settings.h"
#include "gui/shell/busy_guard.h"
#include "messages/log.h"
#include "tests/gui/pages/regrid_page_fixture.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "vek.h"
#include "vektool.h"

namespace {

// One logged message as the tests compare it: its text and its colour. A line on screen may take
// several of these, such as "Output format set to " in black followed by "CLASS\n" in red.
struct Line {
  std::string text;
  short fg;
};

// The messages logged, without the notebook's page-switch line.
std::vector<Line> lines_of(const LogRecorder& log) {
  std::vector<Line> lines;
  for (const LogMessage& m : log.messages()) {
    // With start position 0, rfind can match at the very beginning alone, so a message that has
    // these words further on is kept.
    if (m.text.rfind("Switching to", 0) == 0) continue;
    lines.push_back({m.text, m.fg});
  }
  return lines;
}

void expect_lines(const LogRecorder& log, const std::vector<Line>& expected) {
  const std::vector<Line> got = lines_of(log);
  // The counts must agree before the loop indexes expected by the size of got. A mismatch leaves
  // this helper but not the calling test, which runs on with the failure recorded.
  ASSERT_EQ(got.size(), expected.size()) << log.text();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].text, expected[i].text) << "line " << i;
    EXPECT_EQ(got[i].fg, expected[i].fg) << "colour of " << expected[i].text;
  }
}

std::string entry_text(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

bool sensitive(GtkWidget* w) { return gtk_widget_get_sensitive(w); }

std::string label_of(GtkWidget* button) { return gtk_button_get_label(GTK_BUTTON(button)); }

}  // namespace

TEST_F(RegridPageTest, BuildWithStartValuesLogsFormatWeightingKernelAndFrameOnly) {
  log_mode = 1;  // the start-up value: the frame's combos log in the verbose mode
  LogRecorder log;
  open_page();
  expect_lines(log, {{"Output format set to ", kBlack},
                     {"CLASS\n", kRed},
                     {"Weight mode changed to ", kBlack},
                     {"Equal\n", kRed},
                     {"Convolution Kernel set to ", kBlack},
                     {"jinc*gaussian\n", kRed},
                     {"Baseline number of windows changed to 1\n", kBlack},
                     {"Baseline order changed to 1\n", kBlack}});
  EXPECT_EQ(notebookmode, 2);
  EXPECT_EQ(entry_text(vekgui->entry[0]), "");
  EXPECT_EQ(entry_text(vekgui->entry[4]), "1e+35");
  EXPECT_EQ(entry_text(vekgui->entry[1]), "");
  // SetUp cleared base and noise_weight, and the two frames follow those switches, so both start
  // insensitive.
  EXPECT_FALSE(sensitive(vekgui->basewin));
  EXPECT_FALSE(sensitive(vekgui->noisewin));
  for (const char* row : {"Flat Field", "Remove Baselines", "Noise Weighting", "Include Ramps ?"}) {
    GtkWidget* check = switch_of(row);
    ASSERT_NE(check, nullptr) << row;
    EXPECT_EQ(label_of(check), "No") << row;
  }
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(vekgui->hornmasklabel[0]))),
            "1111111111111111 1111111111111111");
  ASSERT_NE(baselinewgt->window, nullptr);
  // No scan read and no window set: the window is unset, not one of channel 0.
  EXPECT_EQ(entry_text(baselinewgt->window), "Channels: (unset)");
  // The build leaves the stored edges at the unset mark too, so the text in the entry and the
  // values behind it agree.
  EXPECT_EQ(W1[0], kUnsetWindow);
  EXPECT_EQ(W2[0], kUnsetWindow);
}

TEST_F(RegridPageTest, BuildWithEverySwitchOnLogsTheirLinesAndDerivesTheSettings) {
  out_type = 1;
  weight_mode = 1;
  // Set to disagree with weight_mode on purpose: the build has to derive the name from the code,
  // so code 1 turns "equal" into "biased".
  WTmode = "equal";
  kopt = 3;
  tsysweight = 1;
  rmsweight = 0;
  flatfield = base = noise_weight = include_margin = 1;
  THETA_N = 30.0f;
  vekfile = "survey.lis";
  outfile = "map.fits";
  linename = "CO10";
  ORDER = 3;
  NWIND = 2;
  LogRecorder log;
  open_page();
  // There is no output format message here, since out_type 1 shows FITS, and none for the flat
  // field although it is on. The baseline order and window count are absent as well, because
  // log_mode is 0 after SetUp.
  expect_lines(log, {{"Weight mode changed to ", kBlack},
                     {"Biased\n", kRed},
                     {"Convolution Kernel set to ", kBlack},
                     {"sinc\n", kRed},
                     {"Noise weight by Tsys\n", kBlack},
                     {"Baselines will be removed \n", kBlack},
                     {"Data will be weighted by its noise before regridding \n", kBlack},
                     {"Ramp Margins will be included. \n", kBlack}});
  EXPECT_EQ(WTmode, "biased");
  EXPECT_EQ(kopt, 3);
  EXPECT_EQ(flatfield, 1);
  EXPECT_EQ(label_of(switch_of("Flat Field")), "Yes");
  EXPECT_EQ(label_of(switch_of("Include Ramps ?")), "Yes");
  EXPECT_EQ(entry_text(vekgui->entry[0]), "30");
  EXPECT_EQ(entry_text(vekgui->entry[1]), "survey.lis");
  EXPECT_EQ(entry_text(vekgui->entry[2]), "map.fits");
  EXPECT_EQ(entry_text(vekgui->entry[3]), "CO10");
  EXPECT_TRUE(sensitive(vekgui->basewin));
  EXPECT_TRUE(sensitive(vekgui->noisewin));
  // GTK hands back a newly allocated copy of the active text, so both strings are released with
  // g_free after the comparison.
  gchar* shown_order = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(baselinewgt->order));
  gchar* shown_count = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(baselinewgt->nwindow));
  EXPECT_STREQ(shown_order, "3");
  EXPECT_STREQ(shown_count, "2");
  g_free(shown_order);
  g_free(shown_count);
}

// A settings file that chooses neither noise weighting method (RMSWEIGHT and TSYSWEIGHT 0) is
// shown with "RMS" on, the first of the pair: the run weights by RMS as the page shows, not by
// nothing. One that chooses both is shown and run with "TSYS". An output type neither FITS nor
// CLASS is shown as "FITS" and run so, not as a CLASS file of no observation under the name.
TEST_F(RegridPageTest, RadioButtonsShownAreWhatTheRunUses) {
  // Type 2 is left out because it is the valid code for CLASS. Code 1 is what the values here must
  // become: the build writes the choice it shows back into the setting, so -1 goes in and 1 comes
  // out.
  for (const int type : {0, 3, 7, -1}) {
    SCOPED_TRACE(type);
    out_type = type;
    open_page();
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button("FITS"))));
    EXPECT_EQ(out_type, 1);
  }

  const struct {
    short rms, tsys;
    const char* shown;
    short rms_after, tsys_after;
  } cases[] = {{0, 0, "RMS", 1, 0}, {1, 1, "TSYS", 0, 1}, {0, 1, "TSYS", 0, 1}, {1, 0, "RMS", 1, 0}};
  // Each case rebuilds the page, since the pair is settled during the build. For {0, 0} the page
  // shows "RMS" and the flags become 1 and 0; for {1, 1} it shows "TSYS" and they become 0 and 1.
  // The last two cases are already consistent and must pass through unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rms) + " " + std::to_string(c.tsys));
    noise_weight = 1;
    rmsweight = c.rms;
    tsysweight = c.tsys;
    open_page();
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button(c.shown))));
    EXPECT_EQ(rmsweight, c.rms_after);
    EXPECT_EQ(tsysweight, c.tsys_after);
    // The baseline frame, where RMS weighting measures its noise, takes input with it.
    EXPECT_EQ(sensitive(vekgui->basewin), c.rms_after == 1);
  }
}

TEST_F(RegridPageTest, FrameCombosOfferExactlyTheirNumbers) {
  open_page();
  const struct {
    GtkWidget* combo;
    std::vector<std::string> items;
  } cases[] = {{baselinewgt->order, {"0", "1", "2", "3", "4", "5"}},
               {baselinewgt->nwindow, {"1", "2", "3", "4", "5"}}};
  // Comparing whole lists catches a missing, added or reordered item. The order list starts at 0
  // and the window list at 1.
  for (const auto& c : cases) EXPECT_EQ(combo_items(c.combo), c.items);
  choose(baselinewgt->order, "4");
  // Item "3" stands at index 2 of this list, so NWIND must come from the number shown and not from
  // the bare index. For the order combo the two happen to be equal.
  choose(baselinewgt->nwindow, "3");
  EXPECT_EQ(ORDER, 4);
  EXPECT_EQ(NWIND, 3);
}

// Every combination of the two switches and the method, reached from every other one by one
// click of a real widget: the baseline frame is sensitive exactly when baselines are removed or
// noise weighting is on with RMS, the method frame exactly when noise weighting is on.
TEST_F(RegridPageTest, FrameSensitivityFollowsTheSwitchesInEveryCombination) {
  // The state packs three choices into bits: bit 0 is base, bit 1 is noise weighting, and bit 2
  // set means TSYS. State 5 (binary 101), for example, has baselines on, noise weighting off and
  // TSYS chosen. Of the 24 combinations with an action, 4 are skipped: the method click in the
  // states without noise weighting.
  for (int state = 0; state < 8; ++state) {
    for (int action = 0; action < 3; ++action) {
      const short start_base = state & 1;
      const short start_noise = (state >> 1) & 1;
      const bool start_rms = ((state >> 2) & 1) == 0;
      base = start_base;
      noise_weight = start_noise;
      rmsweight = start_rms ? 1 : 0;
      tsysweight = start_rms ? 0 : 1;
      open_page();
      SCOPED_TRACE("base " + std::to_string(base) + " noise " + std::to_string(noise_weight) +
                   (start_rms ? " RMS" : " TSYS") + ", action " + std::to_string(action));
      // The lambda reads the global settings when it is called, so the same rule is checked on the
      // fresh build and again after the click. In state 2 (noise on with RMS) action 2 clicks
      // "TSYS": rmsweight becomes 0, and the baseline frame must lose its sensitivity while the
      // method frame keeps it.
      auto check = [&] {
        const bool want_base = base == 1 || (noise_weight == 1 && rmsweight == 1);
        EXPECT_EQ(sensitive(vekgui->basewin), want_base);
        EXPECT_EQ(sensitive(vekgui->noisewin), noise_weight == 1);
      };
      check();
      if (action == 0) {
        gtk_button_clicked(GTK_BUTTON(switch_of("Remove Baselines")));
        EXPECT_EQ(base, 1 - start_base);
      } else if (action == 1) {
        gtk_button_clicked(GTK_BUTTON(switch_of("Noise Weighting")));
        EXPECT_EQ(noise_weight, 1 - start_noise);
      } else {
        if (start_noise == 0) continue;  // the method frame takes no click while insensitive
        // Clicks the method that is currently off. Clicking the radio button that is already on
        // would change nothing.
        gtk_button_clicked(GTK_BUTTON(find_button(vekgui->noisewin, start_rms ? "TSYS" : "RMS")));
        EXPECT_EQ(rmsweight, start_rms ? 0 : 1);
        EXPECT_EQ(tsysweight, start_rms ? 1 : 0);
      }
      pump();
      check();
    }
  }
}

TEST_F(RegridPageTest, SwitchesLogTheirStateAndRelabelThemselves) {
  open_page();
  // The table holds pointers to the settings, so one loop can check a different global for each
  // row. The loop expects the three switches to start off: the first click has to give 1 and the
  // second 0.
  const struct {
    const char* row;
    short* setting;
    const char* on_line;
    const char* off_line;
  } cases[] = {
      {"Remove Baselines", &base, "Baselines will be removed \n",
       "Baselines will not be removed \n"},
      {"Noise Weighting", &noise_weight, "Data will be weighted by its noise before regridding \n",
       "No noise weighting \n"},
      {"Include Ramps ?", &include_margin, "Ramp Margins will be included. \n",
       "Ramp Margins will NOT be included. \n"},
  };
  for (const auto& c : cases) {
    GtkWidget* check = switch_of(c.row);
    // Declared inside the loop so that each row's two messages are compared without those of the
    // rows before it.
    LogRecorder log;
    gtk_button_clicked(GTK_BUTTON(check));
    EXPECT_EQ(*c.setting, 1) << c.row;
    EXPECT_EQ(label_of(check), "Yes");
    gtk_button_clicked(GTK_BUTTON(check));
    EXPECT_EQ(*c.setting, 0) << c.row;
    EXPECT_EQ(label_of(check), "No");
    expect_lines(log, {{c.on_line, kBlack}, {c.off_line, kBlack}});
  }
  LogRecorder log;
  // Flat field is checked apart from the table because it logs two pieces in two colours, where
  // the other switches log a single black message.
  gtk_button_clicked(GTK_BUTTON(switch_of("Flat Field")));
  EXPECT_EQ(flatfield, 1);
  expect_lines(log, {{"Flat fielding turned", kBlack}, {" ON\n", kRed}});
}

TEST_F(RegridPageTest, CombosAndOutputTypeSetTheirSettings) {
  open_page();
  LogRecorder log;
  // The lookup compares whole items, so "sinc" does not stop at "sinc*gaussian".
  choose(combo_offering("sinc"), "sinc");
  EXPECT_EQ(kopt, 3);
  choose(combo_offering("Biased"), "Biased");
  EXPECT_EQ(weight_mode, 1);
  EXPECT_EQ(WTmode, "biased");
  // CLASS is the start value, so FITS comes first to make both clicks real changes. GTK emits
  // "toggled" for the button that goes off as well as for the one that goes on, and the handler
  // must log just one of the two.
  gtk_button_clicked(GTK_BUTTON(button("FITS")));
  EXPECT_EQ(out_type, 1);
  gtk_button_clicked(GTK_BUTTON(button("CLASS")));
  EXPECT_EQ(out_type, 2);
  // One output-format line per switch, none for the button switched off.
  expect_lines(log, {{"Convolution Kernel set to ", kBlack},
                     {"sinc\n", kRed},
                     {"Weight mode changed to ", kBlack},
                     {"Biased\n", kRed},
                     {"Output format set to ", kBlack},
                     {"FITS\n", kRed},
                     {"Output format set to ", kBlack},
                     {"CLASS\n", kRed}});

  const struct {
    const char* text;
    int code;
  } kernels[] = {{"jinc*gaussian", 1}, {"sinc*gaussian", 2}, {"sinc", 3}, {"gaussian", 4},
                 {"Sinc", -1},         {"sinc ", -1},        {"", -1},    {"jinc", -1}};
  // The lookup is exact: a different case, a trailing space, an empty text or a mere beginning of
  // a name all give -1, and no nearest match is taken.
  for (const auto& k : kernels) EXPECT_EQ(setkopt(k.text), k.code) << "'" << k.text << "'";
}

TEST_F(RegridPageTest, KernelCodeOutsideTheListShowsNoKernelAndGivesMinusOne) {
  kopt = 7;  // as a defaults file may hold
  open_page();
  // The codes for the listed kernels run from 1 to 4, so 7 selects no item. The build writes the
  // result back, and the setting ends as -1 instead of keeping 7.
  EXPECT_EQ(kopt, -1);
}

// ---- Entry checks on Enter -------------------------------------------------------------------

TEST_F(RegridPageTest, EntryChecksOnEnter) {
  // The check on entry 1 looks for the file, so the case that is to be accepted needs one that
  // exists.
  ASSERT_TRUE(write_file("a.lis", "scan1\n"));
  open_page();
  // The labels of accepted entries are logged in the verbose mode. With the 0 from SetUp the
  // accepted cases would have no message to compare.
  log_mode = 1;
  struct Case {
    int index;
    std::string text;
    std::string dialog;  // "" = taken
    std::string label;   // verbose label of a taken entry
  };
  // Several cases pin down how the text is read. A number may have blanks before it and words
  // after it, so " 12.5 arcsec" is accepted; "1e400" is too large to give a finite value and is
  // refused like plain text. For file names the first word counts, so "a.lis b.lis" passes
  // although no b.lis was written. The line name is accepted at 12 characters and refused at 13.
  const Case cases[] = {
      {0, "abc", "Invalid Entry for Cell Size", ""},
      {0, "nan", "Invalid Entry for Cell Size", ""},
      {0, "inf", "Invalid Entry for Cell Size", ""},
      {0, "1e400", "Invalid Entry for Cell Size", ""},
      {0, "0", "Cell Size should be greater than 0", ""},
      {0, "-5", "Cell Size should be greater than 0", ""},
      {0, "30", "", "Output Cell Size set to "},
      {0, " 12.5 arcsec", "", "Output Cell Size set to "},
      {1, "", "Invalid Entry for Input List file", ""},
      {1, "missing.lis", "Input List file:No such file or directory", ""},
      {1, "a.lis b.lis", "", "Input List File set to "},
      {2, "   ", "Invalid Entry for Output file", ""},
      {2, " out.fits extra", "", "Output file set to "},
      {3, "ABCDEFGHIJKL", "", "Linename set to "},
      {3, "ABCDEFGHIJKLM", "Linename can only be 12 characters long", ""},
      {3, "", "", "Linename set to "},
      {4, "abc", "Invalid Entry for RMS Threshold", ""},
      {4, "-inf", "Invalid Entry for RMS Threshold", ""},
      {4, "0", "RMS Threshold should be greater than 0", ""},
      {4, "1e35", "", "RMS Threshold Set to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("entry " + std::to_string(c.index) + " '" + c.text + "'");
    LogRecorder log;
    enter(c.index, c.text);
    // Also closes the dialogs, so one refused entry cannot show up in the result of the next case.
    const std::vector<std::string> dialogs = take_error_dialogs();
    if (c.dialog.empty()) {
      EXPECT_TRUE(dialogs.empty());
      // The log repeats the entry as typed, not the part that was used: " out.fits extra" is
      // logged whole, blanks included, while the output file is set to "out.fits".
      expect_lines(log, {{c.label, kBlack}, {c.text + "\n", kRed}});
    } else {
      // Comparing with a vector of one text also demands exactly one dialog for a refused entry.
      EXPECT_EQ(dialogs, std::vector<std::string>{c.dialog});
      EXPECT_TRUE(log.messages().empty()) << log.text();
    }
  }
}

TEST_F(RegridPageTest, EntryChecksWriteOrKeepTheirSettings) {
  ASSERT_TRUE(write_file("a.lis", "scan1\n"));
  open_page();
  // The before step plants a known value so that "kept" can be told from "written". Refused
  // numbers and a line name that is too long leave it alone, as do an empty list name and a blank
  // line name. A list file that does not exist is different: its name is stored even though a
  // dialog reports it.
  const struct {
    int index;
    const char* text;
    std::function<void()> before;
    std::function<void()> check;
  } cases[] = {
      {0, "abc", [] { THETA_N = 7.0f; }, [] { EXPECT_EQ(THETA_N, 7.0f); }},
      {0, "1e400", [] { THETA_N = 7.0f; }, [] { EXPECT_EQ(THETA_N, 7.0f); }},
      // A refused value is not taken: the last accepted one stays (and is what gets saved).
      {0, "-5", [] { THETA_N = 7.0f; }, [] { EXPECT_EQ(THETA_N, 7.0f); }},
      {0, "0", [] { THETA_N = 7.0f; }, [] { EXPECT_EQ(THETA_N, 7.0f); }},
      {0, "12.5 arcsec", [] {}, [] { EXPECT_EQ(THETA_N, 12.5f); }},
      {1, "missing.lis", [] { vekfile = "old.lis"; }, [] { EXPECT_EQ(vekfile, "missing.lis"); }},
      {1, " a.lis b.lis", [] {}, [] { EXPECT_EQ(vekfile, "a.lis"); }},
      {1, "", [] { vekfile = "old.lis"; }, [] { EXPECT_EQ(vekfile, "old.lis"); }},
      {2, " out.fits extra", [] {}, [] { EXPECT_EQ(outfile, "out.fits"); }},
      {3, "ABCDEFGHIJKL", [] {}, [] { EXPECT_EQ(linename, "ABCDEFGHIJKL"); }},
      {3, "ABCDEFGHIJKLM", [] { linename = "CO"; }, [] { EXPECT_EQ(linename, "CO"); }},
      {3, "  ", [] { linename = "CO"; }, [] { EXPECT_EQ(linename, "CO"); }},
      {4, "abc", [] { rmsthreshold = 0.5f; }, [] { EXPECT_EQ(rmsthreshold, 0.5f); }},
      {4, "0", [] { rmsthreshold = 0.5f; }, [] { EXPECT_EQ(rmsthreshold, 0.5f); }},
      {4, "-1", [] { rmsthreshold = 0.5f; }, [] { EXPECT_EQ(rmsthreshold, 0.5f); }},
      {4, "NaN", [] { rmsthreshold = 0.5f; }, [] { EXPECT_EQ(rmsthreshold, 0.5f); }},
      {4, "1e35", [] {}, [] { EXPECT_EQ(rmsthreshold, 1.0e35f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("entry " + std::to_string(c.index) + " '" + c.text + "'");
    c.before();
    enter(c.index, c.text);
    // The texts are checked in the test above; here the call just clears the dialogs before the
    // next case.
    take_error_dialogs();
    c.check();
  }
}

// ---- Horn mask -------------------------------------------------------------------------------

TEST(HornMaskLabel, BinaryFormOfTheWord) {
  // The label shows the low 32 bits, highest first, as two groups of 16. ~4L clears bit 2, so the
  // third digit from the right is 0. In 0x00010000 bit 16 is set, which is the last digit of the
  // left group.
  const struct {
    long word;
    const char* label;
  } cases[] = {
      {-1, "1111111111111111 1111111111111111"},  {1, "0000000000000000 0000000000000001"},
      {0, "0000000000000000 0000000000000000"},   {0x7FFFFFFF, "0111111111111111 1111111111111111"},
      {~4L, "1111111111111111 1111111111111011"}, {0x00010000, "0000000000000001 0000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(bin_prnt_int(c.word), c.label) << c.word;
  // Bits above the 16th are dropped: 0x12345 is printed as 0x2345, that is 0010 0011 0100 0101.
  EXPECT_EQ(bin_prnt_2byte(0x12345), "0010001101000101");
}

TEST_F(RegridPageTest, HornMaskWindowSetsWordFlagsAndLabel) {
  open_page();
  LogRecorder log;
  gtk_button_clicked(GTK_BUTTON(button("Set Horn Mask")));
  pump();
  GtkWidget* window = hornmask_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(windows_titled("Set Horn Mask").size(), 1u);
  EXPECT_TRUE(log.messages().empty()) << log.text();
  for (int h = 0; h < 32; ++h) {
    ASSERT_NE(vekgui->maskbtn[h], nullptr);
    char number[8];
    // The number is padded to two places, so the button for horn 3 reads " 3". The log prints it
    // the same way.
    snprintf(number, sizeof number, "%2d", h + 1);
    EXPECT_EQ(label_of(vekgui->maskbtn[h]), number);
  }

  gtk_button_clicked(GTK_BUTTON(vekgui->maskbtn[2]));  // horn 3 off
  expect_lines(log, {{"Horn ", kBlack}, {" 3", kRed}, {" turned OFF\n", kBlack}});
  // Button index 2 stands for horn 3 and bit 2 of the word. Clearing that bit (value 4) in a word
  // of all ones leaves ~4, and the flag and the label on the page must follow in the same click.
  EXPECT_EQ(CmdLineMASK, ~4L);
  EXPECT_EQ(horn_is_active[2], 0);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(vekgui->hornmasklabel[0]))),
            "1111111111111111 1111111111111011");

  log.clear();
  // The verbose mode adds two messages with the resulting mask to the three that report the horn
  // itself.
  log_mode = 1;
  gtk_button_clicked(GTK_BUTTON(vekgui->maskbtn[2]));  // on again
  expect_lines(log, {{"Horn ", kBlack},
                     {" 3", kRed},
                     {" turned ON\n", kBlack},
                     {"Horn Mask being set to ", kBlack},
                     {"1111111111111111 1111111111111111\n", kRed}});
  EXPECT_EQ(CmdLineMASK, -1);

  log.clear();
  log_mode = 0;
  gtk_button_clicked(GTK_BUTTON(find_button(window, "Select All Horns")));
  // All horns are already on, so no button changes state and no message may appear.
  EXPECT_TRUE(log.messages().empty());
  gtk_button_clicked(GTK_BUTTON(find_button(window, "Deselect All Horns")));
  // Each of the 32 buttons reports its own change in three pieces: "Horn ", the number and "
  // turned OFF\n", which makes 96 messages.
  EXPECT_EQ(log.messages().size(), 3u * 32u);
  EXPECT_EQ(CmdLineMASK, 0);
  for (short flag : horn_is_active) EXPECT_EQ(flag, 0);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(vekgui->hornmasklabel[0]))),
            "0000000000000000 0000000000000000");
  gtk_button_clicked(GTK_BUTTON(find_button(window, "Select All Horns")));
  EXPECT_EQ(CmdLineMASK, -1);

  // The button closes the window again; the handle and the button slots are cleared.
  gtk_button_clicked(GTK_BUTTON(button("Set Horn Mask")));
  pump();
  EXPECT_EQ(hornmask_window(), nullptr);
  EXPECT_EQ(vekgui->maskbtn[0], nullptr);
}

TEST_F(RegridPageTest, HornMaskWindowShowsTheFlagsNotTheWord) {
  // As after the scan editor put the word back to all horns.
  horn_is_active[4] = 0;
  // Flag and word now disagree about horn 5: its flag is off while the word has all bits set. The
  // window must show the flag.
  CmdLineMASK = -1;
  open_page();
  LogRecorder log;
  hornmask_win(nullptr, nullptr);
  pump();
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(vekgui->maskbtn[4])));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(vekgui->maskbtn[3])));
  // Opening the window must not count as switching a horn. If setting the buttons up ran their
  // click handling, the word would lose a bit and messages would appear.
  EXPECT_EQ(CmdLineMASK, -1);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(vekgui->hornmasklabel[0]))),
            "1111111111111111 1111111111111111");
  // Dismiss closes it.
  gtk_button_clicked(GTK_BUTTON(find_button(hornmask_window(), "Dismiss")));
  pump();
  EXPECT_EQ(hornmask_window(), nullptr);
}

// ---- Set Windows dialog ----------------------------------------------------------------------

namespace {

// The start and end entries of window row i (0 to 4) of the dialog.
std::vector<GtkWidget*> row_entries(GtkWidget* dialog, int i) {
  std::vector<GtkWidget*> entries = find_widgets(dialog, GTK_TYPE_ENTRY);
  // Row 1, for instance, is entries 2 and 3. The result stays empty when the dialog does not hold
  // exactly ten entries, so that a changed layout does not yield the wrong pair.
  std::vector<GtkWidget*> row;
  // The unit combo has no entry: the entries are the five rows' pairs in order.
  if (entries.size() == 10) row = {entries[2 * i], entries[2 * i + 1]};
  return row;
}

// Puts text into the two entries and nothing more. The window settings change when "Set" is
// pressed.
void fill_window(GtkWidget* dialog, int i, const char* start, const char* end) {
  std::vector<GtkWidget*> row = row_entries(dialog, i);
  ASSERT_EQ(row.size(), 2u);
  gtk_entry_set_text(GTK_ENTRY(row[0]), start);
  gtk_entry_set_text(GTK_ENTRY(row[1]), end);
}

// Edge 0 is the start of the window and edge 1 its end, in the order of row_entries.
std::string shown(GtkWidget* dialog, int i, int edge) {
  return gtk_entry_get_text(GTK_ENTRY(row_entries(dialog, i)[edge]));
}

// Finds the message label by its content: it is empty until an entry is refused and then reads
// "Invalid Entries". Labels with other texts, such as captions, are passed over.
GtkWidget* message_label(GtkWidget* dialog) {
  std::vector<GtkWidget*> labels = find_widgets(dialog, GTK_TYPE_LABEL);
  for (GtkWidget* l : labels) {
    const std::string t = gtk_label_get_text(GTK_LABEL(l));
    if (t.empty() || t == "Invalid Entries") return l;
  }
  return nullptr;
}

GtkWidget* unit_combo(GtkWidget* dialog) {
  // Takes the first text combo below the dialog. at() throws if there is none, which fails the
  // test instead of reading past the end.
  return find_widgets(dialog, GTK_TYPE_COMBO_BOX_TEXT).at(0);
}

}  // namespace

TEST_F(RegridPageTest, WindowsDialogInChannels) {
  // Set before the build, since the count decides how many of the five rows accept input: rows 0
  // and 1 here, with rows 2 to 4 insensitive.
  NWIND = 2;
  base = 1;
  open_page();
  gtk_button_clicked(GTK_BUTTON(find_button(vekgui->basewin, "Edit")));
  pump();
  GtkWidget* dialog = windows_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "Set Windows");
  for (int i = 0; i < 5; ++i) {
    for (GtkWidget* e : row_entries(dialog, i)) EXPECT_EQ(sensitive(e), i < 2) << "row " << i;
  }
  // An entry that is not a number: the dialog stays with its message, the first window is
  // already stored.
  fill_window(dialog, 0, "100", "200");
  fill_window(dialog, 1, "300", "abc");
  fill_window(dialog, 2, "junk", "junk");  // rows from NWIND on are not read
  gtk_button_clicked(GTK_BUTTON(find_button(dialog, "Set")));
  pump();
  // The same dialog has to survive the refusal, so that the typed text is still there to be
  // corrected.
  ASSERT_EQ(windows_dialog(), dialog);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(message_label(dialog)))), "Invalid Entries");
  EXPECT_EQ(W1[0], 100.0f);
  // Windows never set show so, not as windows of channel 0.
  EXPECT_EQ(entry_text(baselinewgt->window), "Channels: (unset) ; (unset)");

  // Just the refused row is filled again. Row 0 still holds 100 and 200 from the first attempt and
  // is read once more.
  fill_window(dialog, 1, "300", "400.5");
  LogRecorder log;
  gtk_button_clicked(GTK_BUTTON(find_button(dialog, "Set")));
  pump();
  EXPECT_EQ(windows_dialog(), nullptr);
  EXPECT_EQ(entry_text(baselinewgt->window), "Channels: (100, 200) ; (300, 400.5)");
  expect_lines(log, {{"Setting baseline window to Channels: (100, 200) ; (300, 400.5)\n", kBlack}});
  // W1 and W2 hold the edges in the unit shown on the page, w1 and w2 hold them in channels. With
  // channels as the unit the two forms must be equal, and 400.5 shows that fractions are kept.
  const float page_form[4] = {W1[0], W2[0], W1[1], W2[1]};
  const float working[4] = {w1[0], w2[0], w1[1], w2[1]};
  const float expected[4] = {100.0f, 200.0f, 300.0f, 400.5f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(page_form[k], expected[k]);
    EXPECT_EQ(working[k], expected[k]);
  }
  // Row 2 lies beyond NWIND, so its "junk" was neither refused nor stored, and the edge still has
  // the unset value.
  EXPECT_EQ(W1[2], -1000.0f);

  // "Edit" twice: open, then closed again.
  gtk_button_clicked(GTK_BUTTON(find_button(vekgui->basewin, "Edit")));
  pump();
  ASSERT_NE(windows_dialog(), nullptr);
  EXPECT_EQ(shown(windows_dialog(), 1, 1), "400.5");
  gtk_button_clicked(GTK_BUTTON(find_button(vekgui->basewin, "Edit")));
  pump();
  EXPECT_EQ(windows_dialog(), nullptr);
}

TEST_F(RegridPageTest, WindowsDialogInVelocity) {
  H.xvel1 = -40.5;
  H.dveldin = 0.5;
  // The lower-case arrays are the working form in channels. The page derives the text it shows
  // from them, so they are set before the build.
  w1[0] = 100.0f;
  w2[0] = 200.0f;
  base = 1;
  open_page();
  EXPECT_EQ(entry_text(baselinewgt->window), "Channels: (100, 200)");
  edit_windows(nullptr, nullptr);
  pump();
  GtkWidget* dialog = windows_dialog();
  ASSERT_NE(dialog, nullptr);
  choose(unit_combo(dialog), "Velocity");
  // Choosing a unit takes effect at once: the type changes and the entries are rewritten without
  // pressing "Set". On this axis channel 100 becomes 9.5 and channel 200 becomes 59.5.
  EXPECT_EQ(wind_type, 2);
  // -40.5 + 0.5 x channel
  EXPECT_EQ(shown(dialog, 0, 0), "9.5");
  EXPECT_EQ(shown(dialog, 0, 1), "59.5");

  fill_window(dialog, 0, "-10", "20.25");
  gtk_button_clicked(GTK_BUTTON(find_button(dialog, "Set")));
  pump();
  EXPECT_EQ(entry_text(baselinewgt->window), "Velocity: (-10, 20.25)");
  EXPECT_EQ(W1[0], -10.0f);
  EXPECT_EQ(W2[0], 20.25f);
  // "Set" stores the typed velocities as they are and converts them for the working form. The end
  // edge gives (20.25 + 40.5) / 0.5 = 121.5, a fractional channel that is not rounded.
  EXPECT_EQ(w1[0], 61.0f);  // (-10 + 40.5) / 0.5
  EXPECT_EQ(w2[0], 121.5f);

  // Back to channels: the working form's windows.
  edit_windows(nullptr, nullptr);
  pump();
  // Switching back converts nothing that was typed: the entries are filled from w1 and w2, hence
  // 61 and 121.5.
  choose(unit_combo(windows_dialog()), "Channels");
  EXPECT_EQ(wind_type, 1);
  EXPECT_EQ(shown(windows_dialog(), 0, 0), "61");
  EXPECT_EQ(shown(windows_dialog(), 0, 1), "121.5");
}

// Set without an edit in velocity gives the same channels back (shown with six digits, the
// velocity of channel 4 of this axis read back as channel 3.99999..., which the fit cut to 3).
TEST_F(RegridPageTest, WindowsSetInVelocityWithoutAnEditKeepTheChannels) {
  H.xvel1 = -40.5;
  // Unlike 0.5, a step of 0.35 has no exact binary form, so going from channel to velocity and
  // back can miss the whole number. Channel 4 is shown as about -39.1 here.
  H.dveldin = 0.35;
  NWIND = 2;
  const float channels[4] = {4, 9, 13, 29};
  w1[0] = channels[0];
  w2[0] = channels[1];
  w1[1] = channels[2];
  w2[1] = channels[3];
  base = 1;
  open_page();
  edit_windows(nullptr, nullptr);
  pump();
  choose(unit_combo(windows_dialog()), "Velocity");
  gtk_button_clicked(GTK_BUTTON(find_button(windows_dialog(), "Set")));
  pump();
  EXPECT_EQ(windows_dialog(), nullptr);
  const float working[4] = {w1[0], w2[0], w1[1], w2[1]};
  // Compared for exact equality on purpose. A result just below a whole channel would pass a
  // tolerance but lose a channel where the fraction is cut off.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(working[k], channels[k]) << k;
}

TEST_F(RegridPageTest, VelocityWithoutChannelStepIsRefused) {
  base = 1;
  w1[0] = 5.0f;
  w2[0] = 9.0f;
  open_page();
  // Choosing "Velocity" before any scan was read.
  edit_windows(nullptr, nullptr);
  pump();
  LogRecorder log;
  choose(unit_combo(windows_dialog()), "Velocity");
  // The choice is undone: both the setting and the combo are back at channels, so the unit on view
  // matches the one in use.
  EXPECT_EQ(wind_type, 1);
  gchar* unit =
      gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(unit_combo(windows_dialog())));
  EXPECT_STREQ(unit, "Channels");
  g_free(unit);
  // At least two, not exactly two: the checks below concern the first two messages, and resetting
  // the unit may log more.
  ASSERT_GE(log.messages().size(), 2u);
  EXPECT_EQ(log.messages()[0].text, "VLSR or velocity resolution unknown. No files read yet?\n");
  EXPECT_EQ(log.messages()[0].fg, kRed);
  EXPECT_EQ(log.messages()[1].text, "Resetting to Channels\n");
  EXPECT_EQ(log.messages()[1].fg, kRed);
  // Closed by hand because edit_windows closes a dialog that is open. Without this the next call
  // would not bring up a new one.
  gtk_widget_destroy(windows_dialog());
  pump();

  // Velocity windows from a defaults file, Set without a channel step: refused, no division.
  wind_type = 2;
  edit_windows(nullptr, nullptr);
  pump();
  fill_window(windows_dialog(), 0, "3", "4");
  log.clear();
  gtk_button_clicked(GTK_BUTTON(find_button(windows_dialog(), "Set")));
  pump();
  EXPECT_TRUE(log.contains("VLSR or velocity resolution unknown. No files read yet?\n"));
  EXPECT_FALSE(log.contains("Setting baseline window"));
  EXPECT_EQ(wind_type, 1);
  // The working edges must be those from before. Converting 3 and 4 with a step of zero would have
  // put infinities here.
  EXPECT_EQ(w1[0], 5.0f);
  EXPECT_EQ(w2[0], 9.0f);
  EXPECT_TRUE(std::isfinite(w1[0]));
  ASSERT_NE(windows_dialog(), nullptr);
  // The dialog stays open and is back in channels: it shows the stored edge 5, not the 3 that was
  // typed as a velocity.
  EXPECT_EQ(shown(windows_dialog(), 0, 0), "5");
}

// ---- File choosers ---------------------------------------------------------------------------

namespace {

bool filter_lists(GtkWidget* chooser, const char* name) {
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(chooser));
  // A chooser without a filter shows all files, so a missing filter counts as a match.
  if (filter == nullptr) return true;
  GtkFileFilterInfo info{};
  // Tells GTK which fields of the structure are filled in. The filter is asked about the display
  // name alone, so the file need not be looked up on disk.
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = name;
  return gtk_file_filter_filter(filter, &info);
}

std::string chosen_file(GtkWidget* chooser) {
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
  // The name is null while nothing is chosen, and it becomes an empty string here. A name that is
  // returned belongs to the caller and is freed after the copy.
  std::string result = name != nullptr ? name : "";
  g_free(name);
  return result;
}

// Delivers a made-up key press straight to the entry, so the test does not depend on which window
// has the focus. The entry must be realized already, since the event needs its GDK window.
void press_key(GtkWidget* entry, guint key) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  gdk_event_set_device(
      event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(entry))));
  event->key.keyval = key;
  // The event owns a reference to its window, and gdk_event_free drops it. Without the extra
  // reference taken here the entry's window would lose one it still needs.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(entry)));
  event->key.send_event = TRUE;
  gtk_widget_event(entry, event);
  gdk_event_free(event);
  pump();
}

}  // namespace

TEST_F(RegridPageTest, ListFileChooserFiltersAndTakesTheChosenFile) {
  for (const char* name : {"a.lis", "b.txt", "c.lis"}) ASSERT_TRUE(write_file(name, "x\n"));
  open_page();
  gtk_button_clicked(GTK_BUTTON(browse_of(1)));
  pump();
  GtkWidget* chooser = list_file_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(chooser))), "Input List File selection");
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
  ASSERT_NE(file_filter_entry(), nullptr);
  EXPECT_EQ(entry_text(file_filter_entry()), "*.lis");
  EXPECT_TRUE(filter_lists(chooser, "a.lis"));
  EXPECT_TRUE(filter_lists(chooser, "c.lis"));
  EXPECT_FALSE(filter_lists(chooser, "b.txt"));

  // An emptied filter confirmed with Return lists every file; the pattern is kept.
  gtk_entry_set_text(GTK_ENTRY(file_filter_entry()), "");
  press_key(file_filter_entry(), GDK_KEY_Return);
  EXPECT_EQ(file_filter_text(), "");
  EXPECT_TRUE(filter_lists(chooser, "b.txt"));
  gtk_entry_set_text(GTK_ENTRY(file_filter_entry()), "b*");
  // The Enter key of the number pad and, further down, Tab must confirm the pattern just as Return
  // does. "b*" lists b.txt and hides a.lis.
  press_key(file_filter_entry(), GDK_KEY_KP_Enter);
  EXPECT_TRUE(filter_lists(chooser, "b.txt"));
  EXPECT_FALSE(filter_lists(chooser, "a.lis"));
  gtk_entry_set_text(GTK_ENTRY(file_filter_entry()), "*.lis");
  press_key(file_filter_entry(), GDK_KEY_Tab);
  EXPECT_EQ(file_filter_text(), "*.lis");

  // OK: the path into vekfile and the page's entry, whose check runs in the verbose mode.
  log_mode = 1;
  const std::string path = std::string(g_get_current_dir()) + "/c.lis";
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), path.c_str()));
  // The chooser loads its folder in the background, so the selection is not there right after the
  // call. Responding too early could hand the handler no file name.
  ASSERT_TRUE(pump_until([&] { return chosen_file(chooser) == path; }));
  LogRecorder log;
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  pump();
  EXPECT_EQ(list_file_chooser(), nullptr);
  EXPECT_EQ(vekfile, path);
  EXPECT_EQ(entry_text(vekgui->entry[1]), path);
  // Two pairs of messages are expected: the first from the chooser's handler, with a blank before
  // the line end, the second from the check on the page's entry, which runs after the path is put
  // there.
  expect_lines(log, {{"Input List file set to ", kBlack},
                     {path + " \n", kRed},
                     {"Input List File set to ", kBlack},
                     {path + "\n", kRed}});
}

TEST_F(RegridPageTest, BrowseTwiceClosesTheChoosers) {
  open_page();
  const std::vector<GtkWidget*> browse = {browse_of(1), browse_of(2)};
  for (GtkWidget* b : browse) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(label_of(b), "Browse");
  }
  // Index 1 is the button beside entry 2, the output file. The list file chooser is opened in the
  // loop further down.
  gtk_button_clicked(GTK_BUTTON(browse[1]));
  pump();
  GtkWidget* chooser = output_file_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(chooser))), "Output File selection");
  // A chooser that names a new file.
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SAVE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "new.fits");
  const std::string path = std::string(g_get_current_dir()) + "/new.fits";
  // The name typed into a save chooser is joined to its current folder, which may still be
  // loading, so the full path is waited for.
  ASSERT_TRUE(pump_until([&] { return chosen_file(chooser) == path; }));
  LogRecorder log;
  // The chooser's OK handler (the toolkit's own name check of a save chooser is its business).
  file_ok_sel_out(chooser, chooser);
  pump();
  EXPECT_EQ(output_file_chooser(), nullptr);
  EXPECT_EQ(outfile, path);
  EXPECT_EQ(entry_text(vekgui->entry[2]), path);
  EXPECT_TRUE(log.contains("Output file set to "));

  // For each button the first click opens the chooser and the second closes it. The pump between
  // them lets the opening finish. The output chooser takes part again, which shows that it can be
  // reopened after its OK.
  for (GtkWidget* b : browse) {
    gtk_button_clicked(GTK_BUTTON(b));
    pump();
    gtk_button_clicked(GTK_BUTTON(b));
    pump();
  }
  EXPECT_EQ(list_file_chooser(), nullptr);
  EXPECT_EQ(output_file_chooser(), nullptr);
}

// While a regrid runs (a busy guard exists) the output chooser takes no input: its OK would
// store a new name into the page's entry.
TEST_F(RegridPageTest, OutputChooserTakesNoInputWhileALongOperationRuns) {
  open_page();
  gtk_button_clicked(GTK_BUTTON(browse_of(2)));
  pump();
  GtkWidget* chooser = output_file_chooser();
  ASSERT_NE(chooser, nullptr);
  {
    // The inner block sets the lifetime of the guard: input is blocked while it exists and must
    // come back once its destructor has run.
    BusyGuard operation;
    // Asks for the effective state, which takes the parents into account, and not just the
    // widget's own flag as the helper sensitive() does.
    EXPECT_FALSE(gtk_widget_is_sensitive(chooser));
  }
  EXPECT_TRUE(gtk_widget_is_sensitive(chooser));
}
