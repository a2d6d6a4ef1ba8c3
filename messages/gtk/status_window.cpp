/*
 * Builds the status frame, adds progress rows to it and routes progress calls to their widgets.
 * The two sides meet in vekgui's slots: start_progressbar fills them through hold_slot, and the
 * sink looks them up on each call. The frame must already be stored in vekgui->statuswin for new
 * rows to appear inside it. Updates process pending events before returning, so other handlers can
 * run in the middle of the caller's operation.
 */
#include "messages/gtk/status_window.h"

#include <algorithm>

#include "messages/gtk/gui_slots.h"
#include "messages/progress.h"

namespace {

class WidgetProgressSink : public ProgressSink {
 public:
  void label(int num, const std::string& text) override {
    if (num >= 0 && num < 4 && vekgui->progresslabel[num] != nullptr) {
      gtk_label_set_text(GTK_LABEL(vekgui->progresslabel[num]), widget_text(text).c_str());
    }
    gui_catchup();
  }

  void bar(int num, float percent) override {
    GtkWidget* bar = num >= 0 && num < 2 ? vekgui->progressbar[num] : nullptr;
    // A missing bar is reported and ends the call without processing events; a missing label is
    // skipped silently and events still run.
    if (bar == nullptr || !GTK_IS_WIDGET(bar)) {
      g_critical("file vektool_progressbar: update_progressbar: assertion '%s' failed",
                 bar == nullptr ? "progressbar[num] != NULL" : "GTK_IS_WIDGET (progressbar[num])");
      return;
    }
    // GTK takes a fraction from 0 to 1: 45 becomes 0.45, and 130 is held at 1.
    double fraction = std::clamp(static_cast<double>(percent) / 100.0, 0.0, 1.0);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), fraction);
    gui_catchup();
  }

  void events() override { gui_catchup(); }
};

}  // namespace

void install_widget_progress_sink() {
  static WidgetProgressSink sink;
  set_progress_sink(&sink);
}

GtkWidget* vektool_setup_status(vek_gui* vekg) {
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_box_pack_end(GTK_BOX(vekg->vertbox), outer, FALSE, FALSE, 0);
  GtkWidget* frame = gtk_frame_new("Status Window");
  gtk_box_pack_start(GTK_BOX(outer), frame, FALSE, FALSE, 0);
  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_widget_set_size_request(inner, -1, 60);
  gtk_container_add(GTK_CONTAINER(frame), inner);
  gtk_widget_show_all(outer);
  return frame;
}

GtkWidget* start_progressbar(int num) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  GtkWidget* inner =
      vekgui->statuswin != nullptr ? gtk_bin_get_child(GTK_BIN(vekgui->statuswin)) : nullptr;
  // Without a status frame the rows are still built and returned, but they have no parent.
  if (inner != nullptr && GTK_IS_BOX(inner)) gtk_box_pack_start(GTK_BOX(inner), box, TRUE, TRUE, 0);

  // The record is used for two rows at most: 3 becomes 2, and a negative count gives an empty
  // grid.
  num = std::clamp(num, 0, 2);
  GtkWidget* table = gtk_grid_new();
  gtk_grid_set_row_homogeneous(GTK_GRID(table), TRUE);
  gtk_grid_set_column_homogeneous(GTK_GRID(table), TRUE);
  gtk_widget_set_hexpand(table, TRUE);
  gtk_box_pack_start(GTK_BOX(box), table, TRUE, TRUE, 0);

  for (int j = 0; j < num; ++j) {
    GtkWidget* left = gtk_label_new("");
    gtk_grid_attach(GTK_GRID(table), left, 0, j, 1, 1);
    hold_slot(&vekgui->progresslabel[2 * j], left);

    GtkWidget* bar = gtk_progress_bar_new();
    gtk_widget_set_name(bar, "progress-bar");
    gtk_widget_set_halign(bar, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), 0.0);
    gtk_grid_attach(GTK_GRID(table), bar, 1, j, 1, 1);
    hold_slot(&vekgui->progressbar[j], bar);

    GtkWidget* right = gtk_label_new("");
    gtk_grid_attach(GTK_GRID(table), right, 2, j, 1, 1);
    hold_slot(&vekgui->progresslabel[2 * j + 1], right);
  }

  gtk_widget_show_all(box);
  gui_catchup();
  return box;
}
