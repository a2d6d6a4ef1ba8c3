/*
 * Opens message dialogs through error_mes and inspects the resulting GTK windows, which are found
 * by their title. The event loop is pumped after each opening and closing so that the windows are
 * up to date. Dialogs are closed before the next ones open, because a leftover window of the same
 * title would upset the counts.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "messages/gtk/dialog.h"
#include "tests/support/gui_helpers.h"

namespace {

void close_all(const char* title) {
  for (GtkWidget* w : windows_titled(title)) gtk_widget_destroy(w);
  pump();
}

TEST(DialogTest, TwoDialogsOpenAndCloseIndependently) {
  error_mes("Error!", "first problem");
  error_mes("Error!", "second problem");
  pump();
  auto open = windows_titled("Error!");
  ASSERT_EQ(open.size(), 2u);
  // The order in which windows_titled lists the dialogs is not relied on: the first is told by its
  // text.
  GtkWidget* first = find_label(open[0], "first problem") ? open[0] : open[1];
  GtkWidget* second = first == open[0] ? open[1] : open[0];
  EXPECT_STREQ(gtk_widget_get_name(first), "aux window");

  gtk_button_clicked(GTK_BUTTON(find_button(first, "OK")));
  pump();
  auto left = windows_titled("Error!");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], second);
  EXPECT_NE(find_label(second, "second problem"), nullptr);
  close_all("Error!");
}

// A message longer than a screen is wide wraps between its words, whole: the dialog keeps to a
// readable width (it grew with the text, cutting off both ends beyond the screen's edges).
TEST(DialogTest, LongMessageWrapsWithinAReadableWidth) {
  // 28 characters, and each added piece has 21: after 27 pieces the text has 595, so a 28th makes
  // it 616.
  std::string text = "Baseline window 1 is not set";
  while (text.size() < 600) text += " and a reason follows";
  for (const std::string& message : {std::string("short"), text}) {
    error_mes("Error!", message.c_str());
    pump();
    auto open = windows_titled("Error!");
    ASSERT_EQ(open.size(), 1u);
    GtkWidget* label = find_label(open[0], message);
    ASSERT_NE(label, nullptr) << "the whole text";
    int minimum = 0;
    int width = 0;
    gtk_widget_get_preferred_width(open[0], &minimum, &width);
    EXPECT_LT(width, 1000) << message.size() << " characters";
    EXPECT_GT(width, 0);
    close_all("Error!");
  }
}

TEST(DialogTest, LogoOnlyForTheExactTitleAbout) {
  struct Case {
    const char* title;
    bool logo;
  } cases[] = {{"About", true}, {"about", false}, {"About ", false}, {"Done!", false}};
  for (const Case& c : cases) {
    error_mes(c.title, "vektool");
    pump();
    auto open = windows_titled(c.title);
    ASSERT_EQ(open.size(), 1u) << c.title;
    auto images = find_widgets(open[0], GTK_TYPE_IMAGE);
    bool has_logo = false;
    for (GtkWidget* image : images) {
      // An image without a pixbuf is passed over, and the logo is told from other pictures by its
      // size.
      GdkPixbuf* pixbuf = gtk_image_get_pixbuf(GTK_IMAGE(image));
      if (pixbuf != nullptr && gdk_pixbuf_get_width(pixbuf) == 321 &&
          gdk_pixbuf_get_height(pixbuf) == 317) {
        has_logo = true;
      }
    }
    EXPECT_EQ(has_logo, c.logo) << '"' << c.title << '"';
    close_all(c.title);
  }
}

}  // namespace
