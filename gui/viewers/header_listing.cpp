/*
 * Turns a scan header into readable text in two ways: a coloured listing in its own GTK window,
 * and a plain dump on standard output. The window path formats the values into label and value
 * rows, then appends them in order to the text view, with the map centre going through the
 * sexagesimal conversion. The dump works on the shared H, VEKPOS, XPOS and YPOS instead, so a scan
 * has to be read into them first.
 */
#include "gui/viewers/header_listing.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "gui/viewers/viewer_window.h"
#include "messages/log.h"
#include "messages/text.h"
#include "scan/raw_scan.h"

namespace {

// printf into a string (the listing's values go through append_log as "%s" pieces).

// Whole units, minutes and seconds of value (hours or degrees). The minutes are truncated and
// the seconds not carried into them, so 59.9995 seconds or more read 60.000. The sign stays
// with the units alone; when the units truncate to 0 the sign is still shown ("-0").
std::string sexagesimal(double value) {
  // The cast truncates toward zero, so the fraction and the minutes keep the sign of value: -1.5
  // gives units -1, fraction -0.5 and minutes -30.
  int units = static_cast<int>(value);
  double fraction = value - units;
  int minutes = static_cast<int>(fraction * 60.0);
  // What the whole minutes leave over, in seconds: 12.5125 has fraction 0.5125 and 30 minutes,
  // leaving 0.0125 * 3600 = 45, so the text is "12:30:45.000".
  float seconds = static_cast<float>((fraction - minutes / 60.0) * 3600.0);
  // An integer 0 has no sign, so -0.5 would otherwise read like +0.5. The width of two counts the
  // minus: 5 gives "05" but -5 gives "-5".
  std::string lead = (value < 0 && units == 0) ? "-0" : format_text("%02d", units);
  // Minutes and seconds are printed as magnitudes because both are negative for a negative value.
  // The width of six pads the seconds to two digits before the point, as in "05.250".
  return format_text("%s:%02d:%06.3f", lead.c_str(), std::abs(minutes), std::fabs(seconds));
}

// One line piece of the listing: a red label (none for nullptr) and its black value.
struct Row {
  const char* label;
  std::string value;
};

void list_header(GtkWidget* view, const std::string& text, const VEKHeader_t& h) {
  // The months of a struct tm count from 0 and its years from 1900, hence the + 1 and + 1900 in
  // the date row.
  const struct tm* date = caldate(h.utd);
  // Array order is display order. A label starting with a newline opens a new line, while one
  // without it, such as nchannels, continues the line before.
  const Row rows[] = {
      {"\n VEKDataREV: ", format_text("%s ", field_text(h.veklab).c_str())},
      {"\n floatopt: ", format_text(" %s ", field_text(h.floatopt).c_str())},
      {"\n observerID: ", format_text(" %s ", field_text(h.observer).c_str())},
      {"\n UT Date: ", format_text("  %12.7f  (%d/%d/%d) ", h.utd, date->tm_mon + 1, date->tm_mday,
                                   date->tm_year + 1900)},
      {"\n LST: ", format_text("%12.7f ", h.tsid)},
      {"\n Scan: ", format_text(" %5d", h.iscan)},
      {"\n Source: ", format_text(" %s ", field_text(h.name).c_str())},
      {"\n nhorns: ", format_text("%2d ", h.nhorns)},
      {"   nchannels: ", format_text(" %4d ", h.nchan)},
      {"\n nsample: ", format_text(" %3d ", h.nsample)},
      {"\n tdump: ", format_text("%4.2f secs ", h.tdump)},
      {"   nos: ", format_text("%4.1f ", h.NOS)},
      {"\n Antenna Rate: ", format_text("%4.1f arcmin/min", h.telrate)},
      {"\n ctype1: ", format_text("%s ", field_text(h.vlabel).c_str())},
      {"\n ctype2: ", field_text(h.xlabel)},
      {"  ctype3: ", format_text("%s ", field_text(h.ylabel).c_str())},
      {"\n  Center Position: ",
       format_text("(%s, %s)", radtoRA(h.XCEN).c_str(), radtoDEC(h.YCEN).c_str())},
      {"\n  AZ,EL: ", format_text("%8.3f, %8.3f", h.azs * 180.0 / kPi, h.els * 180.0 / kPi)},
      {"\n  Requested Map Size: ", format_text("%5.1f, %5.1f", h.XSIZE, h.YSIZE)},
      {"\n  Requested Map Offsets: ", format_text("%5.2f, %5.2f", h.XOFFMAP, h.YOFFMAP)},
      {"\n  Ramp Size: ", format_text("%5.2f, %5.2f", h.XRAMP, h.YRAMP)},
      {"\n  Map Angle: ", format_text("%5.2f deg", h.rotang)},
      {nullptr, "\n "},
      {"\n VLSR: ", format_text("%g km/s", h.vlsr)},
      {"\n Vel. Res: ", format_text("%g km/s", h.dveldin)},
      {"\n Line Freq: ", format_text("%g GHz", h.f0)},
      {"\n Sky  Freq: ", format_text("%g GHz", h.fsky)},
  };
  append_log(kRed, kWhite, kBold, view, "\n Header Information for file %s \n", text.c_str());
  for (const Row& row : rows) {
    if (row.label != nullptr) append_log(kRed, kWhite, kMedium, view, "%s", row.label);
    // The value is passed as an argument, never as the format, so a percent sign in a header field
    // prints as it stands.
    append_log(kBlack, kWhite, kMedium, view, "%s", row.value.c_str());
  }
}

}  // namespace

// Half a turn is 12 hours, so pi / 2 comes out as 6 hours. The angle is not wrapped into 0 to 24
// hours.
std::string radtoRA(double rad) { return sexagesimal(rad * 12.0 / kPi); }

// Half a turn is 180 degrees; a positive angle gets no plus sign.
std::string radtoDEC(double rad) { return sexagesimal(rad * 180.0 / kPi); }

GtkWidget* GtkPrintHEADER(const std::string& text, const VEKHeader_t& header) {
  ViewerWindow v = make_viewer_window("Header for " + text, GTK_WRAP_WORD);
  gtk_widget_set_size_request(v.scrolled, 400, 600);
  // Everything is turned into text during this call, so the listing does not need header
  // afterwards.
  list_header(v.text, text, header);

  GtkWidget* dismiss = gtk_button_new_with_label("Dismiss");
  // The swapped connection hands the window, not the clicked button, to gtk_widget_destroy.
  g_signal_connect_swapped(dismiss, "clicked", G_CALLBACK(gtk_widget_destroy), v.window);
  gtk_box_pack_start(GTK_BOX(v.box), dismiss, FALSE, FALSE, 0);
  gtk_widget_show_all(v.window);
  return v.window;
}

void PrintHEADER() {
  const VEKHeader_t& h = H;
  printf("\n veklab:   %s", field_text(h.veklab).c_str());
  printf("\n floatopt: %s", field_text(h.floatopt).c_str());
  printf("\n name:     %s", field_text(h.name).c_str());
  printf("\n bunit:    %s", field_text(h.bunit).c_str());
  printf("\n vlabel:   %s", field_text(h.vlabel).c_str());
  printf("\n xlabel:   %s", field_text(h.xlabel).c_str());
  printf("\n ylabel:   %s", field_text(h.ylabel).c_str());
  printf("\n observer: %s", field_text(h.observer).c_str());

  // The tables group the fields by type, so that each loop can use one format for its whole group.
  const std::pair<const char*, double> doubles[] = {
      {"utd", h.utd},   {"f0", h.f0},           {"fsky", h.fsky},     {"azs", h.azs},
      {"els", h.els},   {"XCEN", h.XCEN},       {"YCEN", h.YCEN},     {"xvel1", h.xvel1},
      {"xfr1", h.xfr1}, {"dveldin", h.dveldin}, {"dfrdin", h.dfrdin}, {"fr1", h.fr1},
      {"fr2", h.fr2}};
  for (const auto& d : doubles) printf("\n %-9s %12.7f", d.first, d.second);

  const std::pair<const char*, float> floats[] = {
      {"tsid", h.tsid},   {"utc", h.utc},         {"targetrms", h.targetrms},
      {"tdump", h.tdump}, {"tref", h.tref},       {"telrate", h.telrate},
      {"epoch", h.epoch}, {"bw", h.bw},           {"vlsr", h.vlsr},
      {"vclsr", h.vclsr}, {"vcsun", h.vcsun},     {"NOS", h.NOS},
      {"tau", h.tau},     {"h2omm", h.h2omm},     {"pamb", h.pamb},
      {"tamb", h.tamb},   {"rotang", h.rotang},   {"XSIZE", h.XSIZE},
      {"YSIZE", h.YSIZE}, {"XOFFMAP", h.XOFFMAP}, {"YOFFMAP", h.YOFFMAP},
      {"XRAMP", h.XRAMP}, {"YRAMP", h.YRAMP}};
  for (const auto& f : floats) printf("\n %-9s %12.7f", f.first, f.second);

  const std::pair<const char*, short> shorts[] = {
      {"iscan", h.iscan},       {"nhorns", h.nhorns}, {"nchan", h.nchan},
      {"nsample", h.nsample},   {"nblock", h.nblock}, {"blksize", h.blksize},
      {"telcoord", h.telcoord}, {"khorn", h.khorn},   {"caltype", h.caltype},
      {"kmap", h.kmap},         {"iconf", h.iconf}};
  for (const auto& s : shorts) printf("\n %-9s %5d", s.first, s.second);

  // The count comes from the header, so it is limited to 0 to kMaxHorns before it indexes the
  // per-horn arrays; a negative count prints no horns.
  int nhorns = std::max(0, std::min<int>(h.nhorns, kMaxHorns));
  printf("\n Pixel   HornID  Tsys     GAIN    DXHORNS  DYHORNS ");
  for (int k = 0; k < nhorns; ++k) {
    // Pixels are numbered from 1, the arrays from 0.
    printf("\n %3d %8d %6d %8d %8d %8d", k + 1, h.hornID[k], h.tsys[k], h.gain[k], h.DXHORNS[k],
           h.DYHORNS[k]);
  }

  int nsample = std::max(0, std::min<int>(h.nsample, kMaxDumps));
  // Prints value(0) to value(nsample - 1), 16 to a line, each line led by the index of its first
  // dump: 40 dumps give lines starting at 0, 16 and 32, the last holding 8 values. The parameter
  // is auto because each lambda passed in has its own type.
  auto rows = [nsample](const char* title, auto value) {
    printf("%s", title);
    for (int j = 0; j < nsample; ++j) {
      if (j % 16 == 0) printf("\n %4d ", j);
      printf(" %8.3f", value(j));
    }
  };
  rows("\n ---- X OFF ----- \n ", [](int j) { return VEKPOS.XOFF[j]; });
  rows("\n ---- Y OFF ----- \n ", [](int j) { return VEKPOS.YOFF[j]; });
  rows("\n ---- ANGLES (radians) ---\n ", [](int j) { return VEKPOS.ANGLE[j]; });
  // The headings do not name the horn; the blocks come as X then Y for each horn, in the order of
  // the table above.
  for (int k = 0; k < nhorns; ++k) {
    // Binds one horn of XPOS or YPOS into the index-to-value form that rows expects.
    auto offsets = [k](const HornOffsets& pos) {
      return [&pos, k](int j) {
        // A horn may hold fewer positions than nsample; the remaining dumps print kBlankSample
        // instead of reading past its end.
        return j < static_cast<int>(pos[k].size()) ? pos[k][j] : kBlankSample;
      };
    };
    rows("\n ---- X Positions ----- \n ", offsets(XPOS));
    rows("\n ---- Y Positions ----- \n ", offsets(YPOS));
  }
  // The pieces above begin with a newline rather than end with one, so the last line is closed
  // here.
  printf("\n");
}
