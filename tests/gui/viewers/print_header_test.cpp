// The header listing window: its exact text for a generated scan, the colours and fonts of its
// pieces, its copy in the log file, and the angle formatters.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "gui/viewers/header_listing.h"
#include "messages/log.h"
#include "tests/gui/viewers/viewer_test_util.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/temp_dir.h"

namespace {

// Builds GTK header listings from generated scans and compares them with text worked out by hand.
// A test adjusts the common scan description, passes it with a file name to read_generated_scan,
// then opens the listing under the same name and reads its text view. A changed value here needs
// the matching change in the expected text. The window tests close what they open, because windows
// are looked up and counted by title. The angle formatters are called directly, without a window.
scangen::ScanSpec listed_scan() {
  scangen::ScanSpec spec;
  spec.name = "W3OH";
  spec.utd = 2004.5;  // day 183 of a leap year: 2 July
  // A quarter turn is 90 degrees, or 6 hours at 15 degrees an hour, hence 06:00:00.000 in the
  // listing.
  spec.XCEN = kTestPi / 2;
  spec.YCEN = radians(-30.25);
  spec.azs = kTestPi;
  spec.els = kTestPi / 4;
  return spec;
}

// Worked by hand from listed_scan() and the generator's defaults.
const char kListedText[] =
    "\n Header Information for file A.dat \n"
    "\n VEKDataREV: VEK REV 2.2 "
    "\n floatopt:  EEEI "
    "\n observerID:  abc "
    "\n UT Date:   2004.5000000  (7/2/2004) "
    "\n LST:    1.7500000 "
    "\n Scan:   4321"
    "\n Source:  W3OH "
    "\n nhorns:  4    nchannels:    16 "
    "\n nsample:   12 "
    "\n tdump: 0.40 secs    nos:  3.0 "
    "\n Antenna Rate: 12.5 arcmin/min"
    "\n ctype1: VELO-LSR "
    "\n ctype2: RA---SFL  ctype3: DEC--SFL "
    "\n  Center Position: (06:00:00.000, -30:15:00.000)"
    "\n  AZ,EL:  180.000,   45.000"
    "\n  Requested Map Size:  10.0,   6.0"
    "\n  Requested Map Offsets:  1.00, -2.00"
    "\n  Ramp Size:  0.75,  0.25"
    "\n  Map Angle: 15.00 deg"
    "\n "
    "\n VLSR: 8.5 km/s"
    "\n Vel. Res: 0.35 km/s"
    "\n Line Freq: 110.201 GHz"
    "\n Sky  Freq: 110.196 GHz";

// Takes the first text view found in the window and gives null if there is none, so a caller can
// assert on the result before using it.
GtkWidget* text_of(GtkWidget* window) {
  auto views = find_widgets(window, GTK_TYPE_TEXT_VIEW);
  return views.empty() ? nullptr : views.front();
}

TEST(HeaderListingTest, ListsTheHeaderWithExactTextTitleAndColours) {
  read_generated_scan(listed_scan(), "A.dat");
  GtkWidget* window = GtkPrintHEADER("A.dat");
  ASSERT_NE(window, nullptr);
  pump();
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(window)), std::string("Header for A.dat"));
  GtkWidget* view = text_of(window);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(text_view_text(view), kListedText);
  EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(view)));
  EXPECT_EQ(gtk_text_view_get_wrap_mode(GTK_TEXT_VIEW(view)), GTK_WRAP_WORD);
  // This asks for the focus widget within its own window, so the check does not depend on the
  // window manager activating that window.
  EXPECT_TRUE(gtk_widget_is_focus(view));

  // Headline red and bold, labels red, values black, all on white.
  struct Piece {
    // Labels and values are separate entries because the colour changes within a line: "nchannels:
    // " is red, while "   16 ", with its padding, is black.
    const char* text;
    int fg;
    int font;
  } pieces[] = {{"Header Information", kRed, kBold},
                {"Center Position: ", kRed, kMedium},
                {"(06:00:00.000, -30:15:00.000)", kBlack, kMedium},
                {"nchannels: ", kRed, kMedium},
                {"   16 ", kBlack, kMedium},
                {"2004.5000000", kBlack, kMedium},
                {"(7/2/2004)", kBlack, kMedium},
                {"Sky  Freq: ", kRed, kMedium},
                {"110.196 GHz", kBlack, kMedium}};
  for (const Piece& p : pieces) {
    TextStyle style = style_of(view, p.text);
    EXPECT_EQ(style.fg, p.fg) << p.text;
    EXPECT_EQ(style.bg, kWhite) << p.text;
    EXPECT_EQ(style.font, p.font) << p.text;
  }
  // The log file holds the listing too, its pieces after their time stamps.
  std::string file = read_file(kLogFileName);
  for (const char* piece :
       {" Header Information for file A.dat \n", " Sky  Freq: ", "110.196 GHz"}) {
    EXPECT_NE(file.find(piece), std::string::npos) << piece;
  }

  gtk_button_clicked(GTK_BUTTON(find_button(window, "Dismiss")));
  // The main loop runs until no window has this title, so the next test can open A.dat again and
  // count exactly one.
  EXPECT_TRUE(pump_until([] { return windows_titled("Header for A.dat").empty(); }));
}

// Both windows are open before either text is read, so a first listing that followed the most
// recently read header would show ORION and fail.
TEST(HeaderListingTest, TwoListingsKeepTheirOwnValues) {
  read_generated_scan(listed_scan(), "A.dat");
  GtkWidget* first = GtkPrintHEADER("A.dat");
  scangen::ScanSpec other = listed_scan();
  other.name = "ORION";
  other.iscan = 77;
  read_generated_scan(other, "B.dat");
  GtkWidget* second = GtkPrintHEADER("B.dat");
  pump();
  EXPECT_EQ(windows_titled("Header for A.dat").size(), 1u);
  EXPECT_EQ(windows_titled("Header for B.dat").size(), 1u);
  std::string a = text_view_text(text_of(first));
  std::string b = text_view_text(text_of(second));
  EXPECT_NE(a.find("\n Source:  W3OH \n"), std::string::npos);
  EXPECT_NE(a.find("\n Scan:   4321\n"), std::string::npos);
  EXPECT_NE(b.find("\n Source:  ORION \n"), std::string::npos);
  // The scan number is right-aligned: 77 gets two more blanks than 4321, and both end in the same
  // column.
  EXPECT_NE(b.find("\n Scan:     77\n"), std::string::npos);
  gtk_widget_destroy(first);
  gtk_widget_destroy(second);
}

// Both names are followed by a blank and a newline in the searched text, so characters picked up
// from beyond a full field would break the match.
TEST(HeaderListingTest, TextFieldsFillingTheirWidthStopThere) {
  scangen::ScanSpec spec = listed_scan();
  spec.name = "SIXTEEN-LETTERS!";  // no terminating NUL in the 16-byte field
  spec.observer = "EIGHTCHR";
  read_generated_scan(spec, "full.dat");
  GtkWidget* window = GtkPrintHEADER("full.dat");
  std::string text = text_view_text(text_of(window));
  EXPECT_NE(text.find("\n observerID:  EIGHTCHR \n"), std::string::npos);
  EXPECT_NE(text.find("\n Source:  SIXTEEN-LETTERS! \n"), std::string::npos);
  gtk_widget_destroy(window);
}

// One angle is checked in both notations: -7.25 degrees is -0.48333 hours, giving -0:29:00.000 as
// right ascension and -7:15:00.000 as declination. A minus sign takes the place of the leading
// zero.
TEST(AngleFormatTest, HoursAndDegrees) {
  struct Case {
    double degrees;
    const char* ra;
    const char* dec;
  } cases[] = {
      {90.0, "06:00:00.000", "90:00:00.000"},
      {45.0, "03:00:00.000", "45:00:00.000"},
      {188.75, "12:34:60.000", "188:44:60.000"},  // seconds not carried into minutes
      {-12.5, "-0:50:00.000", "-12:30:00.000"},
      {-30.25, "-2:00:60.000", "-30:15:00.000"},
      {-7.25, "-0:29:00.000", "-7:15:00.000"},
      {-0.5, "-0:02:00.000", "-0:30:00.000"},  // the sign survives a degree count of 0
      {0.5, "00:02:00.000", "00:30:00.000"},
      {0.0, "00:00:00.000", "00:00:00.000"},
  };
  for (const Case& c : cases) {
    // The table is in degrees for legibility, but both formatters take radians, so the angle is
    // converted first.
    EXPECT_EQ(radtoRA(radians(c.degrees)), c.ra) << c.degrees;
    EXPECT_EQ(radtoDEC(radians(c.degrees)), c.dec) << c.degrees;
  }
}

}  // namespace
