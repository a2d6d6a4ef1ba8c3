/*
 * Builds the scan editor's control window with its help text, status text and baseline controls,
 * and the dialogs that set the windows and ask about saving. PrintGtkHelp comes first: it keeps
 * the velocity axis and fills the vekgui slots that the handlers read. The controls do not hold
 * the scan; they read and write the record given to attach_vekedit_record through
 * with_vekedit_record, under a mutex, and change nothing in it when none is attached.
 * save_baseline works on a copy of the values instead, and "Yes" puts that copy into the global
 * baseline settings.
 */
#include "gui/editor/control_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "gui/editor/scan_editor.h"
#include "gui/pages/baseline_frame.h"
#include "gui/shell/busy_guard.h"
#include "gui/pages/regrid_settings.h"
#include "messages/gtk/gui_slots.h"
#include "messages/log.h"
#include "vektool.h"

namespace {

std::mutex g_record_mutex;
XHEADER* g_record = nullptr;  // guarded by g_record_mutex

// The velocity axis of the scan on view (main thread: set when the window is built, inside the
// GDK lock, and read only by the handlers).
double g_xvel1 = 0.0;
// Velocity step per channel. With g_xvel1 as the velocity at channel 0, an edge at channel c lies
// at g_xvel1 + g_dveldin * c.
double g_dveldin = 0.0;

// The widgets of one "Set Windows" dialog, kept on the dialog.
struct WindowsDialog {
  GtkWidget* unit = nullptr;
  GtkWidget* message = nullptr;
  // start[i] and end[i] are the two entries of window i + 1; both lists grow together, up to five.
  std::vector<GtkWidget*> start;
  std::vector<GtkWidget*> end;
};
constexpr const char* kDialogKey = "vekedit-windows";
constexpr const char* kQueryKey = "vekedit-baseline";

WindowsDialog* dialog_widgets(GtkWidget* dialog) {
  return static_cast<WindowsDialog*>(g_object_get_data(G_OBJECT(dialog), kDialogKey));
}

void status_line(const char* text) {
  append_log(kBlack, kWhite, kMedium, vekgui->vekeditstatus, "%s", text);
}

// The number a combo shows, read as base 10; 0 when it shows none.
int combo_number(GtkWidget* combo) {
  // A missing combo, an empty one and one that shows "0" all give 0, so the change handlers test
  // for empty text before they store the number.
  if (combo == nullptr) return 0;
  return static_cast<int>(strtol(combo_text(GTK_COMBO_BOX(combo)).c_str(), nullptr, 10));
}

// Shows value in a combo of the numbers first..first+count-1; nothing shown for another value.
void show_number(GtkWidget* combo, int value, int first, int count) {
  if (combo == nullptr) return;
  // For the window counts, with first 1 and count 5, the value 3 gives index 2, while 0 and 6 give
  // -1, which clears the combo. first and count must match the texts the combo was made with.
  const int index = value >= first && value < first + count ? value - first : -1;
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), index);
}

// A number that fills the whole entry (blanks around it allowed).
bool read_number(GtkWidget* entry, double* value) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
  char* end = nullptr;
  *value = strtod(text, &end);
  // Without any number, as in an empty entry, strtod leaves end at the start. "12 " passes and
  // gives 12; "12 x" stops at the x and is refused.
  if (end == text) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0';
}

GtkWidget* scrolled_text(int width, int height, GtkWidget** view) {
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
  gtk_widget_set_size_request(scroll, width, height);
  *view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(*view), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(*view), GTK_WRAP_WORD);
  gtk_container_add(GTK_CONTAINER(scroll), *view);
  return scroll;
}

// The cursor commands: the first line is the headline (red, bold); the others black, medium.
const char* const kHelpLines[] = {
    "\n b -- Subtract baseline from the current horn's data",
    "\n k -- Plot run of RMS values",
    "\n l -- Plot a spectrum",
    "\n m -- Mask a line/section",
    "\n n -- Next Horn",
    "\n r -- Reset Mask for Current Horn",
    "\n s -- Show Current Parameters",
    "\n u -- Unmask a line/section",
    "\n w -- Set Window for baseline subtraction",
    "\n R -- Reset Mask for ALL Horns",
};

}  // namespace

void attach_vekedit_record(XHEADER* record) {
  // with_vekedit_record holds the same mutex while its callback runs, so this waits for a callback
  // in progress. Once null is attached, the functions here no longer reach the old record.
  std::lock_guard<std::mutex> lock(g_record_mutex);
  g_record = record;
}

bool with_vekedit_record(const std::function<void(XHEADER&)>& f) {
  // The lock is held during f and is not recursive: f must not call this function again, attach a
  // record, or set a combo whose "changed" handler comes back here. When the result is false f has
  // not run, so callers give their results a start value first.
  std::lock_guard<std::mutex> lock(g_record_mutex);
  if (g_record == nullptr) return false;
  f(*g_record);
  return true;
}

void PrintGtkHelp(const std::string& scanfile, const VEKHeader_t& header) {
  // Kept for the "Set Windows" dialog, which converts between channels and velocities later, when
  // header is no longer at hand.
  g_xvel1 = header.xvel1;
  g_dveldin = header.dveldin;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  hold_slot(&vekgui->vekedithelp, window);
  const std::string title = "VekEdit File " + scanfile;
  gtk_window_set_title(GTK_WINDOW(window), widget_text(title).c_str());
  gtk_container_set_border_width(GTK_CONTAINER(window), 5);
  g_signal_connect(window, "delete-event", G_CALLBACK(vekedit_exit_cb), nullptr);

  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(window), vbox);

  GtkWidget* help = nullptr;
  GtkWidget* help_scroll = scrolled_text(375, 400, &help);
  hold_slot(&vekgui->vekedithelpwin, help_scroll);
  gtk_box_pack_start(GTK_BOX(vbox), help_scroll, TRUE, TRUE, 0);
  gtk_widget_set_can_focus(help, TRUE);
  gtk_widget_grab_focus(help);

  GtkWidget* hbox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(vbox), hbox, FALSE, FALSE, 0);

  GtkWidget* status_frame = gtk_frame_new("VekEdit Status");
  gtk_box_pack_start(GTK_BOX(vbox), status_frame, TRUE, TRUE, 0);
  GtkWidget* status = nullptr;
  gtk_container_add(GTK_CONTAINER(status_frame), scrolled_text(375, 100, &status));
  // This slot has to be filled before the baseline controls are built, because their handlers may
  // write to the status text as soon as the first values are set.
  hold_slot(&vekgui->vekeditstatus, status);
  gtk_widget_grab_focus(status);

  append_log(kRed, kWhite, kBold, vekgui->vekeditstatus, "Starting VEK Edit for VEK Scan %d\n",
             header.iscan);

  append_log(kRed, kWhite, kBold, help, "\n      VEK EDIT Cursor Commands\n ");
  append_log(kBlack, kWhite, kMedium, help,
             "\n In the PGPLOT window, the following cursor commands are available:\n");
  for (const char* line : kHelpLines) append_log(kBlack, kWhite, kMedium, help, "%s", line);
  append_log(kBlack, kWhite, kMedium, help, "\n q -- to exit from VekEdit ");

  gtk_box_pack_start(GTK_BOX(hbox), vekedit_setup_baseline(), TRUE, TRUE, 0);
  vekedit_settext_baselines();
  gtk_widget_show_all(window);
}

void PrintHelp() {
  printf("\n \n      VEK EDIT Cursor Commands\n ");
  printf("\n In the PGPLOT window, the following cursor commands are available:\n");
  for (const char* line : kHelpLines) {
    printf("%s", line);
    // kHelpLines[4] is the "n" line, so "o" is printed between "n" and "r". The test compares
    // addresses, not texts; a line added before it needs a new index here.
    if (line == kHelpLines[4]) printf("\n o -- Set order of baseline polynomial");
  }
  printf("\n q -- to exit");
  printf("\n ? -- to print this help menu");
  printf("\n \n");
}

gboolean vekedit_exit_cb(GtkWidget*, GdkEvent*, gpointer) {
  status_line(kUseQToExit);
  // TRUE stops GTK from destroying the window, so a click on its close button leaves just this
  // message.
  return TRUE;
}

GtkWidget* vekedit_setup_baseline() {
  GtkWidget* frame = gtk_frame_new("Baseline Parameters");
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(frame), vbox);

  GtkWidget* row1 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(vbox), row1, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row1), gtk_label_new("Baseline Order"), FALSE, FALSE, 0);
  GtkWidget* order_combo = fixed_combo({"0", "1", "2", "3", "4", "5"}, 50);
  hold_slot(&vekgui->vekeditorder, order_combo);
  gtk_box_pack_start(GTK_BOX(row1), order_combo, FALSE, FALSE, 0);
  GtkWidget* nwind_combo = fixed_combo({"1", "2", "3", "4", "5"}, 40);
  hold_slot(&vekgui->vekeditnwindow, nwind_combo);
  gtk_box_pack_end(GTK_BOX(row1), nwind_combo, FALSE, FALSE, 0);
  GtkWidget* nwind_label = gtk_label_new("# Windows");
  gtk_widget_set_tooltip_text(nwind_label, "Number of baseline windows");
  gtk_box_pack_end(GTK_BOX(row1), nwind_label, FALSE, FALSE, 0);

  GtkWidget* row2 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(vbox), row2, FALSE, FALSE, 0);
  GtkWidget* windows_label = gtk_label_new("Windows:");
  gtk_label_set_xalign(GTK_LABEL(windows_label), 1.0f);
  gtk_widget_set_tooltip_text(
      windows_label,
      "Comma-separated Channel pairs; use Edit to set or use 'w' in the pgplot window");
  gtk_box_pack_start(GTK_BOX(row2), windows_label, FALSE, FALSE, 0);
  GtkWidget* edit = gtk_button_new_with_label("Edit");
  g_signal_connect(edit, "clicked", G_CALLBACK(vekedit_edit_windows), nullptr);
  // Its dialog sets the window unit of the pages: not while a long operation reads it.
  block_while_busy(edit);
  gtk_box_pack_start(GTK_BOX(row2), edit, FALSE, FALSE, 0);
  GtkWidget* summary = gtk_entry_new();
  gtk_widget_set_size_request(summary, 300, -1);
  gtk_editable_set_editable(GTK_EDITABLE(summary), FALSE);
  hold_slot(&vekgui->vekeditwindow, summary);
  gtk_box_pack_start(GTK_BOX(row2), summary, TRUE, TRUE, 0);

  // Connected before the first texts are set, so that those pass through the handlers.
  g_signal_connect(order_combo, "changed", G_CALLBACK(vekedit_order_change), nullptr);
  g_signal_connect(nwind_combo, "changed", G_CALLBACK(vekedit_nwindow_change), nullptr);
  // The handlers write back the value just read, so the record keeps it. A value outside the list
  // shows nothing and is not overwritten, as the handlers ignore empty text.
  show_number(order_combo, vekedit_get_order(), 0, 6);
  show_number(nwind_combo, vekedit_get_nwind(), 1, 5);
  return frame;
}

void vekedit_settext_baselines() {
  EditorBaseline b;
  // Copies the values and lets go of the lock before any widget is touched: show_number can emit
  // "changed", whose handler locks the same mutex, and doing that inside the callback would hang.
  with_vekedit_record([&b](XHEADER& x) {
    b.order = x.order;
    b.nwind = x.nwind;
    std::copy(x.w1, x.w1 + 5, b.w1);
    std::copy(x.w2, x.w2 + 5, b.w2);
  });
  std::string text = "Channels: ";
  // The clamp keeps i within the five windows whatever count the record holds. Two windows may
  // give "Channels: (10, 50) ; (200, 240)".
  for (int i = 0; i < std::clamp<int>(b.nwind, 0, 5); ++i) {
    char pair[48];
    snprintf(pair, sizeof pair, "(%d, %d)", b.w1[i], b.w2[i]);
    if (i > 0) text += " ; ";
    text += pair;
  }
  if (vekgui->vekeditwindow != nullptr) {
    gtk_entry_set_text(GTK_ENTRY(vekgui->vekeditwindow), text.c_str());
  }
  show_number(vekgui->vekeditnwindow, b.nwind, 1, 5);
  show_number(vekgui->vekeditorder, b.order, 0, 6);
}

void vekedit_set_order(int num) {
  with_vekedit_record([num](XHEADER& x) { x.order = static_cast<short>(num); });
}
void vekedit_set_nwind(int num) {
  with_vekedit_record([num](XHEADER& x) { x.nwind = static_cast<short>(num); });
}
int vekedit_get_order() {
  int value = 0;
  with_vekedit_record([&value](XHEADER& x) { value = x.order; });
  return value;
}
// 0 also stands for no attached record; the count combo then shows nothing, as its list begins at
// 1.
int vekedit_get_nwind() {
  int value = 0;
  with_vekedit_record([&value](XHEADER& x) { value = x.nwind; });
  return value;
}

void vekedit_order_change(GtkComboBox* widget, gpointer) {
  // A combo that shows nothing (a count the list does not hold) changes nothing.
  if (combo_text(widget).empty()) return;
  vekedit_set_order(combo_number(GTK_WIDGET(widget)));
  if (log_mode == 1) {
    append_log(kBlack, kWhite, kMedium, vekgui->vekeditstatus, "Order changed to %d \n",
               vekedit_get_order());
  }
}

void vekedit_nwindow_change(GtkComboBox* widget, gpointer) {
  if (combo_text(widget).empty()) return;
  vekedit_set_nwind(combo_number(GTK_WIDGET(widget)));
  if (log_mode == 1) {
    append_log(kBlack, kWhite, kMedium, vekgui->vekeditstatus,
               "Baseline number of windows changed to %d\n", vekedit_get_nwind());
  }
}

void vekedit_edit_windows(GtkWidget*, gpointer) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Set Windows");
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 0);
  // The dialog goes with the control window, so that its "Set" never reaches controls or a
  // record that are gone.
  if (vekgui->vekedithelp != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(vekgui->vekedithelp));
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }
  // The unit list sets the pages' window unit, which a long operation reads scan by scan.
  block_while_busy(dialog);
  auto* widgets = new WindowsDialog;
  // The dialog owns the struct and deletes it when it is destroyed, however it is closed.
  g_object_set_data_full(G_OBJECT(dialog), kDialogKey, widgets,
                         [](gpointer p) { delete static_cast<WindowsDialog*>(p); });

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_pack_start(GTK_BOX(content), gtk_label_new("Windows"), FALSE, FALSE, 0);

  // The number of rows is fixed here; a later change of the count does not add or remove rows,
  // which vekedit_set_windows allows for.
  const int n = std::clamp(combo_number(vekgui->vekeditnwindow), 0, 5);

  GtkWidget* unit_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(content), unit_row, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(unit_row), gtk_label_new("Windows Units"), FALSE, FALSE, 0);
  widgets->unit = fixed_combo({"Channels", "Velocity"}, -1);
  gtk_combo_box_set_active(GTK_COMBO_BOX(widgets->unit), 0);
  // Connected after the first choice is set, so that choice does not run the handler. wind_type is
  // set directly below instead, before vekedit_settext_winentry picks channels or velocities by
  // it.
  g_signal_connect(widgets->unit, "changed", G_CALLBACK(vekedit_window_unit_change), dialog);
  gtk_box_pack_start(GTK_BOX(unit_row), widgets->unit, FALSE, FALSE, 0);
  wind_type = 1;

  for (int i = 0; i < n; ++i) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 0);
    char name[32];
    snprintf(name, sizeof name, "Window %1d", i + 1);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new(name), FALSE, FALSE, 0);
    for (auto* list : {&widgets->start, &widgets->end}) {
      GtkWidget* entry = gtk_entry_new();
      gtk_widget_set_size_request(entry, 75, -1);
      gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
      list->push_back(entry);
    }
  }
  vekedit_settext_winentry(dialog);

  widgets->message = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(content), widgets->message, FALSE, FALSE, 0);

  GtkWidget* set = gtk_dialog_add_button(GTK_DIALOG(dialog), "Set", GTK_RESPONSE_NONE);
  // The "clicked" handler does the work and nothing listens for the dialog's response, so the
  // dialog stays open after an invalid entry.
  g_signal_connect(set, "clicked", G_CALLBACK(vekedit_set_windows), dialog);
  GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_NONE);
  g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(gtk_widget_destroy), dialog);
  gtk_widget_show_all(dialog);
}

void vekedit_settext_winentry(GtkWidget* dialog) {
  WindowsDialog* widgets = dialog_widgets(dialog);
  if (widgets == nullptr) return;
  EditorBaseline b;
  with_vekedit_record([&b](XHEADER& x) {
    std::copy(x.w1, x.w1 + 5, b.w1);
    std::copy(x.w2, x.w2 + 5, b.w2);
  });
  for (size_t i = 0; i < widgets->start.size(); ++i) {
    const short edges[2] = {b.w1[i], b.w2[i]};
    GtkWidget* entries[2] = {widgets->start[i], widgets->end[i]};
    for (int k = 0; k < 2; ++k) {
      // The record holds channels, and a velocity is worked out for display: with g_xvel1 = -50
      // and g_dveldin = 0.5, edge 20 is at -40.
      const std::string text =
          wind_type == 1 ? std::to_string(edges[k])
                         : window_edge_text(static_cast<float>(g_xvel1 + g_dveldin * edges[k]));
      gtk_entry_set_text(GTK_ENTRY(entries[k]), text.c_str());
    }
  }
}

void vekedit_window_unit_change(GtkComboBox* widget, gpointer data) {
  const std::string unit = combo_text(widget);
  wind_type = unit == "Channels" ? 1 : 2;
  // Refills the entries from the record in the new unit: numbers typed but not yet stored with
  // "Set" are lost, not converted.
  vekedit_settext_winentry(GTK_WIDGET(data));
  if (log_mode == 1) {
    append_log(kBlack, kWhite, kMedium, vekgui->vekeditstatus, "Window Unit changed to %s\n",
               unit.c_str());
  }
}

void vekedit_set_windows(GtkWidget*, gpointer data) {
  GtkWidget* dialog = GTK_WIDGET(data);
  WindowsDialog* widgets = dialog_widgets(dialog);
  // The count may have changed since the dialog was opened: with two rows and a count of 4, two
  // windows are read; with a count of 1, just the first.
  const int n = std::min<int>(std::clamp(combo_number(vekgui->vekeditnwindow), 0, 5),
                              static_cast<int>(widgets->start.size()));
  const bool channels = wind_type == 1;
  std::string text = channels ? "Channels: " : (wind_type == 2 ? "Velocity: " : "");
  for (int i = 0; i < n; ++i) {
    double start = 0.0;
    double end = 0.0;
    if (!read_number(widgets->start[i], &start) || !read_number(widgets->end[i], &end)) {
      gtk_label_set_text(GTK_LABEL(widgets->message), "Invalid Entries");
      return;
    }
    gtk_label_set_text(GTK_LABEL(widgets->message), "");
    // Typed velocities become channels before they are stored, by the axis that PrintGtkHelp kept.
    // The summary further down shows the numbers as they were typed, in the unit on view.
    const double first = channels ? start : window_channel(start, g_xvel1, g_dveldin);
    const double last = channels ? end : window_channel(end, g_xvel1, g_dveldin);
    with_vekedit_record([&](XHEADER& x) {
      x.w1[i] = editor_channel(first);
      x.w2[i] = editor_channel(last);
    });
    char pair[64];
    snprintf(pair, sizeof pair, "(%g, %g)", start, end);
    if (i > 0) text += " ; ";
    text += pair;
  }
  if (vekgui->vekeditwindow != nullptr) {
    gtk_entry_set_text(GTK_ENTRY(vekgui->vekeditwindow), text.c_str());
  }
  with_vekedit_record([](XHEADER& x) { x.modified = 1; });
  // Frees widgets along with the dialog, so nothing may use it after this.
  gtk_widget_destroy(dialog);
}

namespace {
int g_open_questions = 0;  // closing questions not answered yet
}  // namespace

int closing_questions_open() { return g_open_questions; }

GtkWidget* save_baseline(const EditorBaseline& b) {
  GtkWidget* dialog = gtk_dialog_new();
  ++g_open_questions;
  // Counting down on "destroy" covers "Yes", "No" and closing the window alike. The plus sign
  // turns the lambda into the plain function pointer that G_CALLBACK casts.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { --g_open_questions; }),
                   nullptr);
  gtk_window_set_title(GTK_WINDOW(dialog), "Query");
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 0);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 150);
  // "Yes" sets the order, the window count and the windows that a long operation reads.
  block_while_busy(dialog);
  // The answer comes after the editor has ended: the dialog keeps its own copy.
  g_object_set_data_full(G_OBJECT(dialog), kQueryKey, new EditorBaseline(b),
                         [](gpointer p) { delete static_cast<EditorBaseline*>(p); });

  GtkWidget* label = gtk_label_new("Save baseline info from vekedit to global values?");
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label, TRUE, TRUE,
                     0);
  GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(dialog), "Yes", GTK_RESPONSE_YES);
  g_signal_connect(yes, "clicked", G_CALLBACK(save_yes), dialog);
  GtkWidget* no = gtk_dialog_add_button(GTK_DIALOG(dialog), "No", GTK_RESPONSE_NO);
  g_signal_connect(no, "clicked", G_CALLBACK(save_no), dialog);
  gtk_widget_set_can_default(yes, TRUE);
  // Works only on a widget that can be the default, hence the line before; Enter then answers
  // "Yes".
  gtk_widget_grab_default(yes);
  gtk_widget_show_all(dialog);
  return dialog;
}

void save_yes(GtkWidget*, gpointer window) {
  const auto* b =
      static_cast<const EditorBaseline*>(g_object_get_data(G_OBJECT(window), kQueryKey));
  if (b != nullptr) {
    ORDER = b->order;
    NWIND = b->nwind;
    // Copies the windows in use, at most five; the global windows beyond them keep their values.
    for (int i = 0; i < std::clamp<int>(b->nwind, 0, 5); ++i) {
      w1[i] = b->w1[i];
      w2[i] = b->w2[i];
    }
    settext_baselines();
  }
  // Deletes the copy b points to as well, so it has to follow the last use of b.
  gtk_widget_destroy(GTK_WIDGET(window));
}

// Leaves the global settings as they are; the destroy drops the copy and lowers the count of open
// questions.
void save_no(GtkWidget*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }
