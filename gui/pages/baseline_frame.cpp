/*
 * Builds the frame that sets baseline order, window count and windows, and the dialog that edits
 * the window edges. Each window has two forms: w1/w2 hold channels, and W1/W2 hold the same edges
 * in the unit wind_type for display. Refreshes and unit changes derive W1/W2 from w1/w2; Set goes
 * the other way, turning typed velocities into channels through xvel1 and dveldin of the header H.
 * setup_baseline creates the widgets, and settext_baselines then fills them from the settings.
 * Edit opens the dialog, whose Set stores the edges, rewrites the frame's summary and closes the
 * dialog.
 */
#include "gui/pages/baseline_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/pages/entry_checks.h"
#include "gui/pages/regrid_settings.h"
#include "gui/shell/busy_guard.h"
#include "messages/gtk/gui_slots.h"
#include "messages/log.h"
#include "messages/text.h"
#include "vek.h"
#include "vektool.h"

namespace {

BaseLineWidget g_frame_record{};

// The "Set Windows" dialog of the pages and its widgets while it exists.
GtkWidget* g_dialog = nullptr;
// Indexed by window, then edge: 0 is the start, 1 the end.
GtkWidget* g_winentry[5][2] = {};
GtkWidget* g_winlabel = nullptr;
GtkWidget* g_unit_combo = nullptr;

// Windows in use: NWIND held to what the window arrays hold (a defaults file may say more).
int windows_in_use() { return std::clamp<int>(NWIND, 0, 5); }

std::string unit_prefix() {
  if (wind_type == 1) return "Channels: ";
  if (wind_type == 2) return "Velocity: ";
  return "";
}

// One unset edge is enough to make the whole window count as unset.
bool window_unset(float start, float end) { return start == kUnsetWindow || end == kUnsetWindow; }

// Windows must be appended in index order, since the separator depends on i: a window 10 to 50
// followed by an unset one gives "(10, 50) ; (unset)".
void append_window(std::string* text, int i) {
  char pair[64];
  if (window_unset(W1[i], W2[i])) {
    snprintf(pair, sizeof pair, "(unset)");
  } else {
    snprintf(pair, sizeof pair, "(%g, %g)", W1[i], W2[i]);
  }
  if (i > 0) *text += " ; ";
  *text += pair;
}

// With xvel1 = -10 and dveldin = 0.5, channel 30 gives velocity 5; window_channel is the inverse.
float channel_velocity(float channel) { return static_cast<float>(H.xvel1 + H.dveldin * channel); }

// Page-form window i from the working form in the unit wind_type (1 channels, 2 velocity; other
// units leave it alone): an unset window stays unset in either unit.
void page_window_from_working(int i) {
  // Tested before any conversion: put through the velocity formula, the unset marker would become
  // an ordinary number that window_unset no longer recognises.
  if (window_unset(w1[i], w2[i])) {
    W1[i] = W2[i] = kUnsetWindow;
  } else if (wind_type == 1) {
    W1[i] = w1[i];
    W2[i] = w2[i];
  } else if (wind_type == 2) {
    W1[i] = channel_velocity(w1[i]);
    W2[i] = channel_velocity(w2[i]);
  }
}

// The page form of the windows in use from the working form, in the unit wind_type.
void page_form_from_working() {
  for (int i = 0; i < windows_in_use(); ++i) page_window_from_working(i);
}

// Velocities need the channel step of a scan read; without one the unit falls back to
// channels, and the dialog's unit combo with it.
void refuse_velocity() {
  append_log(kRed, kWhite, kMedium, vekgui->logtext,
             "VLSR or velocity resolution unknown. No files read yet?\n");
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "Resetting to Channels\n");
  // The unit has to change before the page form is derived, because page_window_from_working
  // converts according to wind_type.
  wind_type = 1;
  page_form_from_working();
}

// Shows value in a combo of the numbers first..first+count-1 (nothing for other values).
void show_number(GtkWidget* combo, int value, int first, int count) {
  // A value outside the range leaves the selection as it is. The row is the distance from first: 3
  // selects row 2 in a combo starting at 1, but row 3 in one starting at 0.
  if (combo == nullptr || value < first || value >= first + count) return;
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), value - first);
}

GtkWidget* row_box(GtkWidget* vbox) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 0);
  return row;
}

GtkWidget* build_dialog() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_title(GTK_WINDOW(window), "Set Windows");
  gtk_container_set_border_width(GTK_CONTAINER(window), 0);
  hold_slot(&g_dialog, window);
  // Its Set would change the windows between two scans' fits of a long operation.
  block_while_busy(window);

  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(window), vbox);
  gtk_box_pack_start(GTK_BOX(vbox), gtk_label_new("Windows"), FALSE, FALSE, 0);

  GtkWidget* unit_row = row_box(vbox);
  gtk_box_pack_start(GTK_BOX(unit_row), gtk_label_new("Windows Units"), FALSE, FALSE, 0);
  GtkWidget* unit = fixed_combo({"Channels", "Velocity"}, -1);
  hold_slot(&g_unit_combo, unit);
  gtk_box_pack_start(GTK_BOX(unit_row), unit, FALSE, FALSE, 0);
  // The unit shown first, the handler after: opening the dialog converts nothing.
  gtk_combo_box_set_active(GTK_COMBO_BOX(unit), wind_type == 1 ? 0 : 1);
  g_signal_connect(unit, "changed", G_CALLBACK(window_unit_change), nullptr);

  for (int i = 0; i < 5; ++i) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 0);
    char label[16];
    snprintf(label, sizeof label, "Window %1d", i + 1);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new(label), FALSE, FALSE, 0);
    for (int edge = 0; edge < 2; ++edge) {
      GtkWidget* entry = gtk_entry_new();
      gtk_entry_set_width_chars(GTK_ENTRY(entry), 8);
      gtk_widget_set_size_request(entry, 75, -1);
      gtk_widget_set_sensitive(entry, i < windows_in_use());
      gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
      hold_slot(&g_winentry[i][edge], entry);
    }
  }
  // Has to follow the loop, since it writes through the entry slots filled there.
  settext_winentry();

  GtkWidget* message = gtk_label_new("");
  hold_slot(&g_winlabel, message);
  gtk_box_pack_start(GTK_BOX(vbox), message, FALSE, FALSE, 0);

  GtkWidget* actions = row_box(vbox);
  GtkWidget* set = gtk_button_new_with_label("Set");
  g_signal_connect(set, "clicked", G_CALLBACK(set_windows), window);
  gtk_box_pack_start(GTK_BOX(actions), set, TRUE, TRUE, 0);
  GtkWidget* cancel = gtk_button_new_with_label("Cancel");
  // Typed edges reach the window arrays through set_windows, so destroying the window is enough to
  // drop them.
  g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(gtk_widget_destroy), window);
  gtk_box_pack_start(GTK_BOX(actions), cancel, TRUE, TRUE, 0);

  // Shows the contents only; edit_windows shows the window itself.
  gtk_widget_show_all(vbox);
  return window;
}

}  // namespace

// The slots are null until setup_baseline fills them, hence the null tests before they are used.
BaseLineWidget* baselinewgt = &g_frame_record;

// Mode 0 adds the weighting row; other modes leave it out. The order and window count combos are
// not set from ORDER and NWIND here, so settext_baselines has to follow.
GtkWidget* setup_baseline(int mode) {
  GtkWidget* frame = gtk_frame_new(nullptr);
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(frame), vbox);

  if (mode == 0) {
    GtkWidget* row = row_box(vbox);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Reference Weighting Scheme"), FALSE, FALSE, 0);
    GtkWidget* weighting = fixed_combo({"Equal", "Biased"}, 80);
    gtk_box_pack_start(GTK_BOX(row), weighting, FALSE, FALSE, 0);
    // Connected first: showing the current weighting runs the handler once.
    g_signal_connect(weighting, "changed", G_CALLBACK(weight_combo_change), nullptr);
    const std::string current = get_weight_string();
    if (current == "Equal") gtk_combo_box_set_active(GTK_COMBO_BOX(weighting), 0);
    if (current == "Biased") gtk_combo_box_set_active(GTK_COMBO_BOX(weighting), 1);
  }

  GtkWidget* order_row = row_box(vbox);
  gtk_box_pack_start(GTK_BOX(order_row), gtk_label_new("Baseline Order"), FALSE, FALSE, 0);
  // The texts must stay consecutive numbers from 0 to 5, and those of the count combo from 1 to 5:
  // settext_baselines turns a value into a row by its distance from the first.
  GtkWidget* order_combo = fixed_combo({"0", "1", "2", "3", "4", "5"}, 50);
  g_signal_connect(order_combo, "changed", G_CALLBACK(order_change), nullptr);
  gtk_box_pack_start(GTK_BOX(order_row), order_combo, FALSE, FALSE, 0);
  hold_slot(&baselinewgt->order, order_combo);
  GtkWidget* count_combo = fixed_combo({"1", "2", "3", "4", "5"}, 40);
  g_signal_connect(count_combo, "changed", G_CALLBACK(nwindow_change), nullptr);
  gtk_box_pack_end(GTK_BOX(order_row), count_combo, FALSE, FALSE, 0);
  hold_slot(&baselinewgt->nwindow, count_combo);
  GtkWidget* count_label = gtk_label_new("# Windows");
  gtk_widget_set_tooltip_text(count_label, "Number of baseline windows");
  gtk_box_pack_end(GTK_BOX(order_row), count_label, FALSE, FALSE, 0);

  GtkWidget* window_row = row_box(vbox);
  GtkWidget* windows_label = gtk_label_new("Windows:");
  gtk_label_set_xalign(GTK_LABEL(windows_label), 1.0f);
  gtk_widget_set_tooltip_text(windows_label, "Comma-separated Channel pairs; use Edit to set");
  gtk_box_pack_start(GTK_BOX(window_row), windows_label, FALSE, FALSE, 0);
  GtkWidget* edit = gtk_button_new_with_label("Edit");
  g_signal_connect(edit, "clicked", G_CALLBACK(edit_windows), nullptr);
  gtk_box_pack_start(GTK_BOX(window_row), edit, FALSE, FALSE, 0);
  GtkWidget* summary = gtk_entry_new();
  // Read-only because the text is never parsed back; the edges are changed through the dialog.
  gtk_editable_set_editable(GTK_EDITABLE(summary), FALSE);
  gtk_widget_set_size_request(summary, 300, -1);
  gtk_box_pack_start(GTK_BOX(window_row), summary, FALSE, FALSE, 0);
  hold_slot(&baselinewgt->window, summary);

  // The dialog belongs to the frame and goes with it.
  g_signal_connect(frame, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     // The dialog exists only once Edit has been pressed, so the frame may go
                     // without one.
                     if (g_dialog != nullptr) gtk_widget_destroy(g_dialog);
                   }),
                   nullptr);
  gtk_widget_show_all(vbox);
  return frame;
}

// Derives the page form afresh from the channels before showing it, so the text follows the
// current unit and header. Two windows in channels read "Channels: (10, 50) ; (200, 240)".
void settext_baselines() {
  std::string text = unit_prefix();
  for (int i = 0; i < windows_in_use(); ++i) {
    page_window_from_working(i);
    append_window(&text, i);
  }
  if (baselinewgt->window != nullptr) {
    gtk_entry_set_text(GTK_ENTRY(baselinewgt->window), text.c_str());
  }
  // A selection that changes here runs nwindow_change or order_change, which store the same number
  // again.
  show_number(baselinewgt->nwindow, NWIND, 1, 5);
  show_number(baselinewgt->order, ORDER, 0, 6);
}

void set_order(int num) { ORDER = static_cast<short>(num); }
void set_nwind(int num) { NWIND = static_cast<short>(num); }
int get_order() { return ORDER; }
int get_nwind() { return NWIND; }

void order_change(GtkComboBox* widget, gpointer) {
  const std::string text = combo_text(widget);
  // Without this return, strtol would read the empty text as 0 and overwrite the order.
  if (text.empty()) return;
  set_order(static_cast<int>(strtol(text.c_str(), nullptr, 10)));
  if (log_mode == 1) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Baseline order changed to %d\n",
               get_order());
  }
}

void nwindow_change(GtkComboBox* widget, gpointer) {
  const std::string text = combo_text(widget);
  if (text.empty()) return;
  // Only the count changes here; the edges and the summary text are not touched.
  set_nwind(static_cast<int>(strtol(text.c_str(), nullptr, 10)));
  if (log_mode == 1) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext,
               "Baseline number of windows changed to %d\n", get_nwind());
  }
}

void edit_windows(GtkWidget*, gpointer) {
  if (g_dialog == nullptr) {
    gtk_widget_show(build_dialog());
  } else if (gtk_widget_get_visible(g_dialog)) {
    // A second press of Edit closes the dialog and drops edges typed but not set.
    gtk_widget_destroy(g_dialog);
  } else {
    gtk_widget_show(g_dialog);
  }
}

GtkWidget* windows_dialog() { return g_dialog; }

// Shows the page form as it stands, so W1/W2 must already be in the unit wind_type.
void settext_winentry() {
  for (int i = 0; i < windows_in_use(); ++i) {
    const float edges[2] = {W1[i], W2[i]};
    for (int edge = 0; edge < 2; ++edge) {
      if (g_winentry[i][edge] == nullptr) continue;
      // An unset window shows empty entries, to be filled before Set takes them.
      const std::string text =
          window_unset(W1[i], W2[i]) ? std::string() : window_edge_text(edges[edge]);
      gtk_entry_set_text(GTK_ENTRY(g_winentry[i][edge]), text.c_str());
    }
  }
}

void window_unit_change(GtkComboBox* widget, gpointer) {
  std::string unit = combo_text(widget);
  if (unit == "Channels") {
    wind_type = 1;
    // Derived from the channels, not from the previous page form, so switching back and forth adds
    // up no rounding. Edges typed but not set are replaced.
    page_form_from_working();
  } else if (H.dveldin != 0.0) {
    wind_type = 2;
    page_form_from_working();
  } else {
    refuse_velocity();
    // Selecting "Channels" re-enters this handler, which takes the first branch and leaves the
    // combo alone, so the recursion ends there. The outer call then goes on with unit corrected
    // for the log line.
    gtk_combo_box_set_active(widget, 0);
    unit = "Channels";
  }
  settext_winentry();
  if (log_mode == 1) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Window Unit changed to %s\n",
               unit.c_str());
  }
}

// data is the dialog itself, destroyed only when every window in use has been read. A refusal
// returns earlier and leaves it open for correction.
void set_windows(GtkWidget*, gpointer data) {
  GtkWidget* dialog = GTK_WIDGET(data);
  // Velocities become channels through the channel step: none is known before a scan is read.
  if (wind_type != 1 && H.dveldin == 0.0) {
    refuse_velocity();
    // Showing "Channels" refills the entries from the working form.
    if (g_unit_combo != nullptr) gtk_combo_box_set_active(GTK_COMBO_BOX(g_unit_combo), 0);
    return;
  }
  std::string text = unit_prefix();
  for (int i = 0; i < windows_in_use(); ++i) {
    float start = 0.0f;
    float end = 0.0f;
    if (g_winentry[i][0] == nullptr || g_winentry[i][1] == nullptr ||
        !read_entry_number(gtk_entry_get_text(GTK_ENTRY(g_winentry[i][0])), &start) ||
        !read_entry_number(gtk_entry_get_text(GTK_ENTRY(g_winentry[i][1])), &end)) {
      if (g_winlabel != nullptr) gtk_label_set_text(GTK_LABEL(g_winlabel), "Invalid Entries");
      return;
    }
    if (g_winlabel != nullptr) gtk_label_set_text(GTK_LABEL(g_winlabel), "");
    // The page form keeps the numbers as typed, while the working form below takes channels.
    W1[i] = start;
    W2[i] = end;
    append_window(&text, i);
    if (wind_type == 1) {
      w1[i] = start;
      w2[i] = end;
    } else {
      // The conversion uses the header H holds now. The stored channels then stay fixed when
      // another scan is read, and the next refresh derives their velocities from the new header.
      w1[i] = static_cast<float>(window_channel(start, H.xvel1, H.dveldin));
      w2[i] = static_cast<float>(window_channel(end, H.xvel1, H.dveldin));
    }
  }
  if (baselinewgt->window != nullptr) {
    gtk_entry_set_text(GTK_ENTRY(baselinewgt->window), text.c_str());
  }
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Setting baseline window to %s\n",
             text.c_str());
  gtk_widget_destroy(dialog);
}

std::string window_edge_text(float edge) { return float_text(edge); }

// dveldin must not be 0, which set_windows checks first. A velocity that went through float and
// text seldom divides back to an exact channel, so results within 0.01 of a whole channel snap to
// it. With xvel1 = -10 and dveldin = 0.3, velocity -4.9012 gives 16.996 and becomes 17, while
// -4.906 gives 16.98 and stays fractional.
double window_channel(double velocity, double xvel1, double dveldin) {
  const double channel = (velocity - xvel1) / dveldin;
  const double whole = std::round(channel);
  return std::fabs(channel - whole) < 0.01 ? whole : channel;
}
