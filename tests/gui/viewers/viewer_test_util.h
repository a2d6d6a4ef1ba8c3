// Helpers of the viewer tests: generated scans read into the main thread's scan records, and
// the colour and font of the text that a viewer shows.
#ifndef VEK_TESTS_GUI_VIEWERS_VIEWER_TEST_UTIL_H
#define VEK_TESTS_GUI_VIEWERS_VIEWER_TEST_UTIL_H

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "messages/gtk/log_window.h"
#include "scan/raw_scan.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/scan_generator.h"
#include "vek.h"

// Writes the scan to path, then reads its header into H, VEKPOS, XPOS and YPOS as a caller of
// the viewers does (open on vekfp, ReadHEADER, close).
inline void read_generated_scan(const scangen::ScanSpec& spec, const std::string& path) {
  ASSERT_TRUE(scangen::write_scan(path, spec)) << path;
  vekfp = fopen(path.c_str(), "rb");
  ASSERT_NE(vekfp, nullptr) << path;
  EXPECT_EQ(ReadHEADER(), 0) << path;
  fclose(vekfp);
  vekfp = nullptr;
}

constexpr double kTestPi = 3.141592653589793;

// Degrees in radians.
inline double radians(double degrees) { return degrees * kTestPi / 180.0; }

// Colour and font codes of the text at the first occurrence of piece in a text view, as the log
// call's tags show them (-1 where no tag of that kind is set or the piece is missing).
struct TextStyle {
  int fg = -1;
  int bg = -1;
  int font = -1;
};
inline TextStyle style_of(GtkWidget* view, const std::string& piece, size_t from = 0) {
  TextStyle style;
  size_t offset = text_view_text(view).find(piece, from);
  if (offset == std::string::npos) return style;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_offset(buffer, &at, static_cast<gint>(offset));
  auto has = [&](const char* name) {
    GtkTextTag* tag = name ? gtk_text_tag_table_lookup(table, name) : nullptr;
    return tag != nullptr && gtk_text_iter_has_tag(&at, tag);
  };
  for (int code = 0; code < 8; ++code) {
    if (has(colour_tag_name(true, code))) style.fg = code;
    if (has(colour_tag_name(false, code))) style.bg = code;
  }
  for (int code = 1; code <= 2; ++code) {
    if (has(font_tag_name(code))) style.font = code;
  }
  return style;
}

#endif  // VEK_TESTS_GUI_VIEWERS_VIEWER_TEST_UTIL_H
