/*
 * Keeps the mask word CmdLineMASK and the flags horn_is_active in step with a window of 32 check
 * buttons, and shows the word as binary text on the page. A horn changes in one place,
 * maskbtnToggleCB: the two bulk buttons only set button states and let the "toggled" signal do the
 * rest. The buttons take their first state from the flags while the label is made from the word,
 * so both must be changed together. The window, its buttons and the label are found again through
 * the slots filled by hold_slot.
 */
#include "gui/pages/hornmask.h"

#include <cstdint>
#include <cstdio>

#include "gui/shell/busy_guard.h"
#include "messages/gtk/gui_slots.h"
#include "messages/log.h"
#include "vek.h"
#include "vektool.h"

namespace {

GtkWidget* g_dialog_window = nullptr;

// Both ends are included and the higher bit comes first: word 5 with bits 3 to 0 gives "0101".
// from_bit must stay below 32, since a wider shift of the word is undefined.
std::string binary_digits(uint32_t word, int from_bit, int to_bit) {
  std::string digits;
  for (int bit = from_bit; bit >= to_bit; --bit) digits += (word >> bit) & 1u ? '1' : '0';
  return digits;
}

// GTK emits "toggled" only for a button whose state changes, so a horn already in the wanted state
// is neither stored nor logged again. With three horns off, selecting all runs the handler three
// times.
void set_all_horns(gboolean on) {
  for (GtkWidget* button : vekgui->maskbtn) {
    if (button != nullptr) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), on);
  }
}

GtkWidget* build_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_widget_set_name(window, "aux window");
  gtk_window_set_title(GTK_WINDOW(window), "Set Horn Mask");
  gtk_container_set_border_width(GTK_CONTAINER(window), 0);
  hold_slot(&g_dialog_window, window);
  // Its buttons would change the horns between two scans of a long operation.
  block_while_busy(window);

  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(window), vbox);

  GtkWidget* table = gtk_grid_new();
  gtk_grid_set_row_homogeneous(GTK_GRID(table), TRUE);
  gtk_grid_set_column_homogeneous(GTK_GRID(table), TRUE);
  gtk_widget_set_hexpand(table, TRUE);
  gtk_widget_set_vexpand(table, TRUE);
  gtk_box_pack_start(GTK_BOX(vbox), table, TRUE, TRUE, 0);

  for (int r = 0; r < 4; ++r) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_grid_attach(GTK_GRID(table), row, 1, r, 2, 1);
    // Row r takes eight horns: row 3 holds h 24 to 31, labelled 25 to 32. The index counts from 0,
    // the label from 1.
    for (int h = 8 * r; h < 8 * r + 8; ++h) {
      char label[8];
      snprintf(label, sizeof label, "%2d", h + 1);
      GtkWidget* button = gtk_check_button_new_with_label(label);
      gtk_box_pack_start(GTK_BOX(row), button, TRUE, TRUE, 0);
      // The state first, the handler after: building the window changes no setting.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), horn_is_active[h] != 0);
      // The horn index travels inside the pointer value itself, so the handler needs no storage
      // that outlives this loop.
      g_signal_connect(button, "toggled", G_CALLBACK(maskbtnToggleCB), GINT_TO_POINTER(h));
      hold_slot(&vekgui->maskbtn[h], button);
    }
  }

  GtkWidget* event_box = gtk_event_box_new();
  GtkWidget* label = gtk_label_new("Mask horns");
  gtk_widget_set_size_request(label, 15, -1);
  gtk_container_add(GTK_CONTAINER(event_box), label);
  gtk_widget_set_tooltip_text(event_box, "Horns to be used for regridding");
  // The caption spans rows 1 and 2 of the four, which centres it beside the buttons.
  gtk_grid_attach(GTK_GRID(table), event_box, 0, 1, 1, 2);

  GtkWidget* actions = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(vbox), actions, TRUE, TRUE, 0);
  GtkWidget* dismiss = gtk_button_new_with_label("Dismiss");
  // The swapped form hands the window to gtk_widget_destroy; a plain connect would destroy the
  // button instead.
  g_signal_connect_swapped(dismiss, "clicked", G_CALLBACK(gtk_widget_destroy), window);
  gtk_box_pack_start(GTK_BOX(actions), dismiss, TRUE, TRUE, 0);
  GtkWidget* all = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(actions), all, TRUE, TRUE, 0);
  GtkWidget* select = gtk_button_new_with_label("Select All Horns");
  g_signal_connect(select, "clicked", G_CALLBACK(select_all_horns), nullptr);
  gtk_box_pack_start(GTK_BOX(all), select, TRUE, TRUE, 0);
  GtkWidget* deselect = gtk_button_new_with_label("Deselect All Horns");
  g_signal_connect(deselect, "clicked", G_CALLBACK(deselect_all_horns), nullptr);
  gtk_box_pack_start(GTK_BOX(all), deselect, TRUE, TRUE, 0);

  // Shows the contents only; the window itself is shown by hornmask_win.
  gtk_widget_show_all(vbox);
  return window;
}

}  // namespace

std::string bin_prnt_2byte(long x) { return binary_digits(static_cast<uint32_t>(x), 15, 0); }

std::string bin_prnt_int(long x) {
  const auto word = static_cast<uint32_t>(x);
  // The cast keeps the low 32 bits, so a negative word prints as its two's complement: -2 gives 31
  // ones and a final 0, which is horn 1 off.
  return binary_digits(word, 31, 16) + " " + binary_digits(word, 15, 0);
}

void hornmask_win(GtkWidget*, gpointer) {
  if (g_dialog_window == nullptr) {
    gtk_widget_show(build_window());
  } else if (gtk_widget_get_visible(g_dialog_window)) {
    gtk_widget_destroy(g_dialog_window);
  } else {
    gtk_widget_show(g_dialog_window);
  }
}

GtkWidget* hornmask_window() { return g_dialog_window; }

void maskbtnToggleCB(GtkWidget* widget, gpointer data) {
  const int h = GPOINTER_TO_INT(data);
  // The index serves both as array position and as shift count, so it is checked before either
  // use.
  if (h < 0 || h >= kMaxHorns) return;
  const bool on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
  // The word is a 32-bit one whatever the width of the setting: every horn is -1, none is 0.
  uint32_t word = static_cast<uint32_t>(CmdLineMASK);
  // Turning horn 3 off (h = 2) clears the bit of value 4 and leaves the others. The unsigned 1u
  // keeps the shift valid for horn 32, whose bit is the sign bit.
  word = on ? word | (1u << h) : word & ~(1u << h);
  CmdLineMASK = static_cast<int32_t>(word);
  horn_is_active[h] = on ? 1 : 0;

  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Horn ");
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "%2d", h + 1);
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", on ? " turned ON\n" : " turned OFF\n");

  const std::string label = bin_prnt_int(CmdLineMASK);
  // The mask window is a top-level of its own and can be open while no mask label is held; the
  // setting has been stored by then either way.
  if (vekgui->hornmasklabel[0] != nullptr) {
    gtk_label_set_text(GTK_LABEL(vekgui->hornmasklabel[0]), label.c_str());
  }
  if (log_mode == 1) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Horn Mask being set to ");
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s\n", label.c_str());
  }
}

void select_all_horns(GtkWidget*, gpointer) { set_all_horns(TRUE); }

void deselect_all_horns(GtkWidget*, gpointer) { set_all_horns(FALSE); }

GtkWidget* make_hornmask_label() {
  GtkWidget* event_box = gtk_event_box_new();
  GtkWidget* label = gtk_label_new(bin_prnt_int(CmdLineMASK).c_str());
  hold_slot(&vekgui->hornmasklabel[0], label);
  gtk_container_add(GTK_CONTAINER(event_box), label);
  gtk_widget_set_tooltip_text(event_box, "current horn mask: 1 is ON, 0 is off");
  return event_box;
}
