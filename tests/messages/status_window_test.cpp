/*
 * Checks the progress rows of the GTK status window through real widgets: how many are created,
 * how updates reach them, and what remains once their box is destroyed. The fixture resets the
 * global vekgui and builds a fresh top-level window around it for each test, so slots filled by
 * one test don't leak into the next. Tests then call the progress functions and read the results
 * back from vekgui's slot arrays.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "messages/gtk/gui_slots.h"
#include "messages/gtk/status_window.h"
#include "messages/progress.h"
#include "tests/support/gui_helpers.h"
#include "vektool.h"

namespace {

class StatusWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    vek_gui_reset();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    vekgui->vertbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), vekgui->vertbox);
    vekgui->statuswin = vektool_setup_status(vekgui);
    gtk_widget_show_all(window_);
    pump();
  }
  void TearDown() override {
    // Destroying the top-level window also destroys the widgets packed inside it, vertbox
    // included.
    gtk_widget_destroy(window_);
    pump();
  }
  GtkWidget* window_ = nullptr;
};

TEST_F(StatusWindowTest, RowsAreLimitedToTwoAndClearedWithTheirBox) {
  EXPECT_STREQ(gtk_frame_get_label(GTK_FRAME(vekgui->statuswin)), "Status Window");
  struct Case {
    int num, rows;
  } cases[] = {{0, 0}, {1, 1}, {3, 2}};
  for (const Case& c : cases) {
    GtkWidget* rows = start_progressbar(c.num);
    SCOPED_TRACE(c.num);
    EXPECT_EQ(find_widgets(rows, GTK_TYPE_PROGRESS_BAR).size(), static_cast<size_t>(c.rows));
    EXPECT_EQ(find_widgets(rows, GTK_TYPE_LABEL).size(), static_cast<size_t>(2 * c.rows));
    // Row r uses bar r and labels 2r and 2r+1, so asking for 3 rows fills two bars and labels 0 to
    // 3.
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(vekgui->progressbar[r] != nullptr, r < c.rows);
      EXPECT_EQ(vekgui->progresslabel[2 * r] != nullptr, r < c.rows);
      EXPECT_EQ(vekgui->progresslabel[2 * r + 1] != nullptr, r < c.rows);
    }
    if (c.rows > 0) {
      EXPECT_STREQ(gtk_widget_get_name(vekgui->progressbar[0]), "progress-bar");
    }
    // Destroying the box must null every slot, or later updates could reach freed widgets.
    gtk_widget_destroy(rows);
    for (GtkWidget* slot : vekgui->progressbar) EXPECT_EQ(slot, nullptr);
    for (GtkWidget* slot : vekgui->progresslabel) EXPECT_EQ(slot, nullptr);
  }
}

TEST_F(StatusWindowTest, UpdatesSetTheRowAndHandlePendingEvents) {
  GtkWidget* rows = start_progressbar(2);
  GtkWidget* button = gtk_button_new_with_label("Abort");
  gtk_box_pack_start(GTK_BOX(vekgui->vertbox), button, FALSE, FALSE, 0);
  gtk_widget_show(button);
  pump();
  bool clicked = false;
  g_signal_connect(button, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                   &clicked);

  // A click queued as an idle event is handled inside the update, before it returns.
  g_idle_add(
      +[](gpointer b) -> gboolean {
        gtk_button_clicked(GTK_BUTTON(b));
        return G_SOURCE_REMOVE;
      },
      button);
  update_progressbar(1, 50.0f);
  // Nothing else between queuing and this check runs the main loop, so a true flag shows the
  // update did.
  EXPECT_TRUE(clicked);
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(vekgui->progressbar[1])), 0.5);

  // Label 3 is the second label of row 1 (2 * 1 + 1).
  update_plabel(3, "file 2 of 7");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(vekgui->progresslabel[3])), "file 2 of 7");
  gtk_widget_destroy(rows);
}

TEST_F(StatusWindowTest, UpdatingAMissingBarWarnsAndChangesNothing) {
  GtkWidget* rows = start_progressbar(1);
  // The expectation must be registered before the call; only row 0 exists, so index 1 hits an
  // empty slot.
  g_test_expect_message(nullptr, G_LOG_LEVEL_CRITICAL, "*vektool_progressbar*");
  update_progressbar(1, 30.0f);
  g_test_assert_expected_messages();
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(vekgui->progressbar[0])), 0.0);
  gtk_widget_destroy(rows);
}

}  // namespace
