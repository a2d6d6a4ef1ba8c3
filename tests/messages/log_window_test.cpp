/*
 * Drives the log area of a real GTK window: messages go in through append_log, and the tests
 * compare what the text view shows with what the log file holds. The fixture builds a new window
 * for each test, while the log file and the time-stamp memory outlive it, so tests that read the
 * file remove it first. The save dialog is reached through the Save Log button, which opens and
 * closes it in turn, and its OK handler is called directly.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "messages/gtk/log_window.h"
#include "messages/log.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/temp_dir.h"
#include "vektool.h"

namespace {

// A main window with the log area, as start-up builds it.
class LogWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    vek_gui_reset();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The box is in place before vektool_setup_logging gets vekgui; nothing here adds the returned
    // frame to the window.
    vekgui->vertbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), vekgui->vertbox);
    vekgui->logwin = vektool_setup_logging(vekgui);
    gtk_widget_show_all(window_);
    pump();
    // This has to come after the set-up call, which fills vekgui->logtext.
    buffer_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(vekgui->logtext));
    // With the memory at zero, the first message of a test gets no time stamp, whatever the test
    // before it logged last.
    last_append_terminated = 0;
  }

  // Names a file in the save dialog the way a user does: folder, then name.
  static void choose(GtkWidget* dialog, const std::string& folder, const char* name) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name);
    // The file chooser loads its folder while the event loop runs, so the name may not be readable
    // at once. Waiting until the full path comes back keeps the save from starting with no name or
    // the wrong one.
    pump_until([&] {
      gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      bool ready = chosen != nullptr && std::string(chosen) == folder + "/" + name;
      g_free(chosen);
      return ready;
    });
  }
  void TearDown() override {
    // The dialog is a window apart from window_ and would outlive it. Left open, it would make the
    // next test's first press of Save Log close it instead of opening one.
    if (save_log_dialog() != nullptr) gtk_widget_destroy(save_log_dialog());
    gtk_widget_destroy(window_);
    pump();
  }

  // Whether the text at character offset carries the tag of that name.
  bool has_tag(int offset, const char* name) {
    // Tag names can be null, which counts as carrying no tag; the table lookup needs a real name.
    if (name == nullptr) return false;
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_offset(buffer_, &at, offset);
    GtkTextTag* tag = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer_), name);
    return tag != nullptr && gtk_text_iter_has_tag(&at, tag);
  }
  std::string text() { return text_view_text(vekgui->logtext); }

  GtkWidget* window_ = nullptr;
  // Borrowed from the text view: it is not released here, and must not be used once window_ is
  // destroyed.
  GtkTextBuffer* buffer_ = nullptr;
};

TEST_F(LogWindowTest, BuildsTheLogFrameAndFillsItsSlot) {
  ASSERT_NE(vekgui->logtext, nullptr);
  EXPECT_TRUE(GTK_IS_TEXT_VIEW(vekgui->logtext));
  EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(vekgui->logtext)));
  EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(vekgui->logwin)), "Log");
  EXPECT_NE(find_button(vekgui->logwin, "Save Log"), nullptr);
  EXPECT_NE(find_button(vekgui->logwin, "Clear Log"), nullptr);
  gtk_widget_destroy(window_);
  window_ = nullptr;
  EXPECT_EQ(vekgui->logtext, nullptr) << "the slot is cleared with its widget";
  // TearDown destroys window_, so it needs a live window again.
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
}

TEST_F(LogWindowTest, ColoursAndFontsBecomeTagsOfTheInsertedText) {
  struct Case {
    short fg, bg, font;
    const char* fg_tag;
    const char* bg_tag;
    const char* font_tag;
  } cases[] = {
      {kRed, kWhite, kMedium, "vek-fg-2", "vek-bg-1", "vek-font-1"},
      {kBlack, kYellow, kBold, "vek-fg-0", "vek-bg-7", "vek-font-2"},
      {8, -1, 0, nullptr, nullptr, nullptr},  // out of the table: the widget's defaults
  };
  // Each message is the five characters of "word ", so the cases start at offsets 0, 5 and 10, and
  // offset + 1 looks at the second letter: 1, 6 and 11.
  int offset = 0;
  for (const Case& c : cases) {
    append_log(c.fg, c.bg, c.font, vekgui->logtext, "%s", "word ");
    SCOPED_TRACE(offset);
    // Goes through all eight colour codes, so a tag set besides the expected one fails too, as
    // does any tag at all in the case whose codes are out of the table.
    for (int code = 0; code < 8; ++code) {
      EXPECT_EQ(has_tag(offset + 1, colour_tag_name(true, code)),
                c.fg_tag != nullptr && std::string(c.fg_tag) == colour_tag_name(true, code));
      EXPECT_EQ(has_tag(offset + 1, colour_tag_name(false, code)),
                c.bg_tag != nullptr && std::string(c.bg_tag) == colour_tag_name(false, code));
    }
    for (int font = 1; font <= 2; ++font) {
      EXPECT_EQ(has_tag(offset + 1, font_tag_name(font)),
                c.font_tag != nullptr && std::string(c.font_tag) == font_tag_name(font));
    }
    offset += 5;
  }
  EXPECT_EQ(text(), "word word word ");

  // The red tag really is red.
  GtkTextTag* red =
      gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer_), colour_tag_name(true, 2));
  // For a boxed property g_object_get hands out a copy, which the caller frees.
  GdkRGBA* rgba = nullptr;
  g_object_get(red, "foreground-rgba", &rgba, nullptr);
  ASSERT_NE(rgba, nullptr);
  EXPECT_DOUBLE_EQ(rgba->red, 1.0);
  EXPECT_DOUBLE_EQ(rgba->green, 0.0);
  gdk_rgba_free(rgba);
}

TEST_F(LogWindowTest, InvalidUtf8IsShownSanitisedAndKeptWholeInTheFile) {
  std::remove(kLogFileName);
  // Neither byte is valid UTF-8 here: \xe9 would need continuation bytes but is followed by "s",
  // and \xff occurs in no UTF-8 text. A text buffer takes valid UTF-8 only, while the file can
  // hold the bytes as given.
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "scan %s\n", "r\xe9sum\xff.dat");
  EXPECT_NE(text().find("scan r"), std::string::npos) << "the line is not dropped";
  EXPECT_TRUE(g_utf8_validate(text().c_str(), -1, nullptr));
  EXPECT_NE(read_file(kLogFileName).find("r\xe9sum\xff.dat"), std::string::npos);
}

TEST_F(LogWindowTest, ClearLogEmptiesTheWindowButNotTheLogFile) {
  std::remove(kLogFileName);
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "first\n");
  gtk_button_clicked(GTK_BUTTON(find_button(vekgui->logwin, "Clear Log")));
  EXPECT_EQ(text(), "");
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "second\n");
  EXPECT_EQ(text(), "second\n");
  std::string log = read_file(kLogFileName);
  // The file must begin with the first message, but the second is searched for anywhere, since a
  // time stamp comes between them.
  EXPECT_EQ(log.rfind("first\n", 0), 0u);
  EXPECT_NE(log.find("second\n"), std::string::npos);
}

// A message without a target, or with one that is no widget, reaches only the log file: the log
// window keeps its text while the file grows.
TEST_F(LogWindowTest, MessageWithoutAWidgetReachesOnlyTheLogFile) {
  std::remove(kLogFileName);
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "shown\n");
  // A text buffer is a GObject but not a widget, so its type can be examined although it is no
  // target for text.
  GtkTextBuffer* not_a_widget = gtk_text_buffer_new(nullptr);
  append_log(kRed, kWhite, kMedium, nullptr, "no target\n");
  append_log(kRed, kWhite, kMedium, reinterpret_cast<GtkWidget*>(not_a_widget), "no widget\n");
  pump();
  g_object_unref(not_a_widget);
  EXPECT_EQ(text(), "shown\n");
  const std::string log = read_file(kLogFileName);
  EXPECT_EQ(log.rfind("shown\n", 0), 0u);
  // "shown\n" ended its line, so a time stamp ending in "  :" precedes the next message, and
  // likewise the one after. Searching on from first also checks their order.
  const size_t first = log.find("  :no target\n");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("  :no widget\n", first), std::string::npos) << log;
}

TEST_F(LogWindowTest, SaveLogOpensAndClosesAndOkWritesTheWindowText) {
  GtkWidget* save = find_button(vekgui->logwin, "Save Log");
  gtk_button_clicked(GTK_BUTTON(save));
  ASSERT_NE(save_log_dialog(), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(save_log_dialog()));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(save_log_dialog())), "Save Log to File");
  gtk_button_clicked(GTK_BUTTON(save));
  EXPECT_EQ(save_log_dialog(), nullptr) << "a second press closes the dialog";

  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", "line one\nline two\n");
  // Taken before saving, because a successful save adds "Saved log file" to the window: the copy
  // must hold the text without that line.
  std::string before = text();
  TempDir dir;
  gtk_button_clicked(GTK_BUTTON(save));
  GtkWidget* dialog = save_log_dialog();
  choose(dialog, dir.path(), "copy.log");
  file_ok_save_log(dialog, dialog);
  EXPECT_EQ(read_file(dir.file("copy.log")), before);
  EXPECT_EQ(save_log_dialog(), nullptr);
  EXPECT_EQ(text(), before + "Saved log file\n");
}

TEST_F(LogWindowTest, SaveLogFailureIsReportedAndTheDialogStays) {
  gtk_button_clicked(GTK_BUTTON(find_button(vekgui->logwin, "Save Log")));
  GtkWidget* dialog = save_log_dialog();
  TempDir dir;
  choose(dialog, dir.path(), "copy.log");
  ASSERT_EQ(mkdir(dir.file("copy.log").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(dir.file("copy.log/x"), "x"));  // a folder cannot be replaced
  // The failure is reported twice: a fixed line on stderr, caught here, and the path with the
  // reason in the log window.
  testing::internal::CaptureStderr();
  file_ok_save_log(dialog, dialog);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n Can not open file\n");
  // The fixed line, then why.
  EXPECT_NE(
      text().find("Cannot Open File\n" + dir.file("copy.log") + ": not a plain file (a folder)\n"),
      std::string::npos)
      << text();
  // The same dialog is still open, so another name can be chosen; TearDown closes it.
  EXPECT_EQ(save_log_dialog(), dialog);
}

}  // namespace
