#include "gui/pages/assessment_page.h"

#include <libgen.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "baseline/statistics.h"
#include "gui/editor/scan_editor.h"
#include "gui/pages/baseline_frame.h"
#include "gui/pages/entry_checks.h"
#include "gui/pages/file_choosers.h"
#include "gui/pages/hornmask.h"
#include "gui/pages/regrid_settings.h"
#include "gui/shell/busy_guard.h"
#include "gui/viewers/header_listing.h"
#include "gui/viewers/position_plot.h"
#include "gui/viewers/statistics_window.h"
#include "messages/fatal.h"
#include "messages/gtk/dialog.h"
#include "messages/gtk/gui_slots.h"
#include "messages/gtk/status_window.h"
#include "messages/log.h"
#include "messages/text.h"
#include "plot/plot.h"
#include "regrid/run_checks.h"
#include "scan/raw_scan.h"
#include "scan/scan_list.h"
#include "vek.h"

namespace {

// Columns of the file list's store: the text shown (made valid UTF-8), the row text (base name
// as in the list file) and the row data (directory part).
enum FileListColumn { kShownColumn, kTextColumn, kDataColumn, kColumnCount };

GtkWidget* g_popup_menu = nullptr;

void log_black(const char* fmt, const std::string& text) {
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, fmt, text.c_str());
}

void log_red(const char* text) { append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s", text); }

void refuse(const char* text) { error_mes("Error!", text); }

GtkListStore* file_store() {
  if (vekgui->clist == nullptr) return nullptr;
  return GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(vekgui->clist)));
}

// A column of row row of the file list ("" when there is no such row).
std::string row_column(int row, FileListColumn column) {
  GtkListStore* store = file_store();
  GtkTreeIter iter;
  if (store == nullptr || row < 0 ||
      !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, row)) {
    return std::string();
  }
  gchar* value = nullptr;
  gtk_tree_model_get(GTK_TREE_MODEL(store), &iter, column, &value, -1);
  std::string text = value != nullptr ? value : "";
  g_free(value);
  return text;
}

std::string row_text(int row) { return row_column(row, kTextColumn); }

// The selected row of the file list, or -1.
int selected_row() {
  if (vekgui->clist == nullptr) return -1;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(vekgui->clist));
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(selection, &model, &iter)) return -1;
  GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
  const int row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  return row;
}

// The scan-list entry of a row, for the texts of the plots, statistics and progress.
std::string list_entry(int row) {
  return row >= 0 && row < nfiles && row < static_cast<int>(infile.size()) ? infile[row]
                                                                           : std::string();
}

// Opens the scan of row on vekfp; when it cannot be opened, says so in the dialog.
bool open_row_scan(int row) {
  const std::string path = row_path(row);
  vekfp = std::fopen(path.c_str(), "rb");
  if (vekfp != nullptr) return true;
  const std::string message = "Input VEK file: " + path + std::strerror(errno);
  refuse(message.c_str());
  return false;
}

void close_scan() {
  if (vekfp != nullptr) std::fclose(vekfp);
  vekfp = nullptr;
}

// True when the pages' windows serve the fits (batch baselining works with them), said in the
// dialog when they cannot: no window (a defaults file may say 0), or one left unset, would keep
// the line in the fit.
bool windows_serve() {
  std::string refusal = window_count_refusal();
  if (refusal.empty()) refusal = unset_window_refusal();
  if (!refusal.empty()) refuse(refusal.c_str());
  return refusal.empty();
}

// Reload of the file list after the list-file entry took a new name (Enter, or the chooser).
void reload_file_list() { attach_list(vekgui->clist); }

// ---- Pop-up menu -------------------------------------------------------------------------------

struct PopupEntry {
  const char* text;
  void (*action)(int row);  // null for a separator
};

void baseline_all_entry(int) { baseline_all(nullptr, nullptr); }

const PopupEntry kPopupEntries[] = {
    {"File Header", header_activate},
    {"File Examine", examine_activate},
    {"File Baseline", baseline_activate},
    {"SEPARATOR", nullptr},
    {"Baseline All", baseline_all_entry},
    {"SEPARATOR", nullptr},
    {"File Position Plot", plotpos_x11_activate},
    {"File Position Plot postscript", plotpos_ps_activate},
    {"SEPARATOR", nullptr},
    {"Position Plot All", plotpos_all_x11_activate},
    {"Position Plot All postscript", plotpos_all_ps_activate},
};

void run_popup_entry(GtkMenuItem* item, gpointer data) {
  const int row = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "row"));
  static_cast<const PopupEntry*>(data)->action(row);
}

// "button_press_event" of the file list. A press that popped the menu up is consumed, so that
// buttons 2 and 3 do not select; button 1 goes on to the list, which selects the row.
gboolean file_list_pressed(GtkWidget* widget, GdkEventButton* event, gpointer) {
  return clist_button_pressed(widget, event) == 1 && (event->button == 2 || event->button == 3);
}

// ---- Page layout -------------------------------------------------------------------------------

// A label at (column, row) of table, inside an event box carrying its tooltip.
void tipped_label(GtkWidget* table, int column, int row, const char* text, const char* tooltip) {
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new(text));
  gtk_widget_set_tooltip_text(box, tooltip);
  gtk_grid_attach(GTK_GRID(table), box, column, row, 1, 1);
}

// A parameter entry at (column, row) of table.
void attach_entry(vek_gui* vekg, GtkWidget* table, int column, int row, EntryIndex index,
                  const std::string& text) {
  gtk_grid_attach(GTK_GRID(table), parameter_entry(vekg, index, text), column, row, 1, 1);
}

GtkWidget* button(const char* text, const char* tooltip, GCallback clicked) {
  GtkWidget* widget = gtk_button_new_with_label(text);
  if (tooltip != nullptr) gtk_widget_set_tooltip_text(widget, tooltip);
  g_signal_connect(widget, "clicked", clicked, nullptr);
  return widget;
}

// The frame "Required Parameters": list file, assessment mode, RMS threshold, baseline frame.
GtkWidget* required_parameters(vek_gui* vekg) {
  GtkWidget* frame = gtk_frame_new("Required Parameters");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(frame), box);

  GtkWidget* list_row = equal_table();
  gtk_box_pack_start(GTK_BOX(box), list_row, FALSE, FALSE, 0);
  tipped_label(list_row, 0, 0, "Input list file", "Input file containing list of raw vek files");
  attach_entry(vekg, list_row, 1, 0, kListFileEntry, vekfile);
  gtk_grid_attach(GTK_GRID(list_row), button("Browse", nullptr, G_CALLBACK(filesel_inp)), 2, 0, 1,
                  1);
  gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);

  GtkWidget* lower = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(box), lower, TRUE, TRUE, 0);
  GtkWidget* left = equal_table();
  gtk_widget_set_valign(left, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(lower), left, TRUE, TRUE, 0);

  gtk_grid_attach(GTK_GRID(left), gtk_label_new("Assessment Mode"), 0, 0, 1, 1);
  GtkWidget* mode = fixed_combo({"RMS"}, 70);
  // Connected before "RMS" is shown, so the handler runs at the build.
  g_signal_connect(mode, "changed", G_CALLBACK(assessment_change), nullptr);
  gtk_combo_box_set_active(GTK_COMBO_BOX(mode), 0);
  gtk_grid_attach(GTK_GRID(left), mode, 1, 0, 1, 1);

  tipped_label(left, 0, 1, "RMS Threshold",
               "Spectra with RMS above this value will not be included in baseline statistics");
  attach_entry(vekg, left, 1, 1, kRmsThresholdEntry, float_text(rmsthreshold));

  if (assess_mode == 0) {
    GtkWidget* basewin = setup_baseline(0);
    hold_slot(&vekg->basewin, basewin);
    gtk_box_pack_start(GTK_BOX(lower), basewin, FALSE, FALSE, 0);
    settext_baselines();
  }
  return frame;
}

// The right column: the file list in its scrolled area and "Load File List".
GtkWidget* file_list_column(vek_gui* vekg) {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
  gtk_widget_set_size_request(scrolled, 200, -1);
  gtk_box_pack_start(GTK_BOX(column), scrolled, TRUE, TRUE, 0);

  GtkListStore* store =
      gtk_list_store_new(kColumnCount, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  GtkTreeViewColumn* title = gtk_tree_view_column_new_with_attributes(
      "VEK File List", gtk_cell_renderer_text_new(), "text", kShownColumn, nullptr);
  gtk_tree_view_column_set_sizing(title, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_fixed_width(title, 150);
  gtk_tree_view_append_column(GTK_TREE_VIEW(list), title);
  gtk_tree_view_set_headers_clickable(GTK_TREE_VIEW(list), FALSE);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(list));
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_SINGLE);
  g_signal_connect(selection, "changed", G_CALLBACK(vekfile_selection_made), nullptr);
  g_signal_connect(list, "button_press_event", G_CALLBACK(file_list_pressed), nullptr);
  hold_slot(&vekg->clist, list);
  gtk_container_add(GTK_CONTAINER(scrolled), list);

  gtk_box_pack_start(GTK_BOX(column), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                     0);
  GtkWidget* load = gtk_button_new_with_label("Load File List");
  g_signal_connect_swapped(load, "clicked", G_CALLBACK(attach_list), list);
  gtk_box_pack_start(GTK_BOX(column), load, FALSE, FALSE, 0);
  return column;
}

GtkWidget* optional_parameters() {
  GtkWidget* frame = gtk_frame_new("Optional Parameters");
  GtkWidget* table = equal_table();
  gtk_container_add(GTK_CONTAINER(frame), table);
  gtk_grid_attach(
      GTK_GRID(table),
      button("Set Horn Mask", "Pops up window to select horns to be used for assessment",
             G_CALLBACK(hornmask_win)),
      0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(table), make_hornmask_label(), 1, 0, 2, 1);
  return frame;
}

GtkWidget* action_buttons() {
  GtkWidget* table = equal_table();
  gtk_grid_attach(
      GTK_GRID(table),
      button("Edit Selected", "Edit or Examine the selected VEK File from the list on right",
             G_CALLBACK(edit_selected)),
      0, 0, 1, 1);
  gtk_grid_attach(
      GTK_GRID(table),
      button("Baseline Selected",
             "Baseline all horns and all spectra in selected file from the list on right",
             G_CALLBACK(baseline_selected)),
      1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(table),
                  button("Baseline All",
                         "Baseline all horns and all spectra for all files in the list on right",
                         G_CALLBACK(baseline_all)),
                  2, 0, 1, 1);
  return table;
}

}  // namespace

// ---- Page --------------------------------------------------------------------------------------

void vektool_setup_vekedit(vek_gui* vekg, GtkWidget* vbox) {
  notebookmode = 1;
  set_list_reload(reload_file_list);

  GtkWidget* columns = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(vbox), columns, TRUE, TRUE, 0);
  GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_box_pack_start(GTK_BOX(columns), left, TRUE, TRUE, 0);

  gtk_box_pack_start(GTK_BOX(left), required_parameters(vekg), FALSE, FALSE, 0);
  GtkWidget* right = file_list_column(vekg);
  gtk_box_pack_start(GTK_BOX(columns), right, TRUE, TRUE, 0);
  if (!vekfile.empty()) attach_list(vekg->clist);
  gtk_box_pack_start(GTK_BOX(left), optional_parameters(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(left), action_buttons(), FALSE, FALSE, 0);

  gtk_widget_show_all(vbox);
}

std::string row_text_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string row_data_of(const std::string& path) {
  // dirname edits its argument in place.
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  return dirname(copy.data());
}

void attach_list(GtkWidget* data) {
  GtkWidget* entry = vekgui->entry[kListFileEntry];
  const std::string text = entry != nullptr ? entry_file_name(entry) : "";
  if (!check_list_file(text)) return;
  if (ReadList(vekfile) == -1) {
    refuse("Cannot Read Input List File");
    log_red("Cannot Read Input List File\n");
    return;
  }
  if (data == nullptr) return;

  GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(data)));
  // Emptying the list moves the selection from row to row as the rows go: no user's choice, so
  // no scan is read for it.
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(data));
  g_signal_handlers_block_by_func(selection, reinterpret_cast<gpointer>(vekfile_selection_made),
                                  nullptr);
  gtk_tree_selection_unselect_all(selection);
  gtk_list_store_clear(store);
  g_signal_handlers_unblock_by_func(selection, reinterpret_cast<gpointer>(vekfile_selection_made),
                                    nullptr);
  for (int i = 0; i < nfiles; ++i) {
    std::string base, shown, directory;
    try {
      base = row_text_of(infile[i]);
      shown = widget_text(base);
      directory = row_data_of(infile[i]);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      vek_fatal_errno(kExitNoMemory, "row entry text error: malloc");
    }
    gtk_list_store_insert_with_values(store, nullptr, -1, kShownColumn, shown.c_str(), kTextColumn,
                                      base.c_str(), kDataColumn, directory.c_str(), -1);
  }
}

int file_list_rows() {
  GtkListStore* store = file_store();
  return store != nullptr ? gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr) : 0;
}

std::string row_path(int row) {
  if (row < 0 || row >= file_list_rows()) return std::string();
  return row_column(row, kDataColumn) + "/" + row_text(row);
}

void vekfile_selection_made(GtkTreeSelection*, gpointer) {
  // The selection also changes when a row is unselected; only a selected row is read.
  const int row = selected_row();
  if (row < 0 || !open_row_scan(row)) return;
  // A refused header has logged its reason in red; H still holds the previous scan's header.
  if (ReadHEADER() != 0) {
    close_scan();
    return;
  }
  append_log(kBlack, kWhite, kMedium, vekgui->logtext,
             "Selection Made: Reading file %s for source = %s\n", row_text(row).c_str(),
             field_text(H.name).c_str());
  close_scan();
}

// ---- Pop-up menu -------------------------------------------------------------------------------

GtkWidget* make_menu_item(GtkWidget* menu, const char* text) {
  GtkWidget* item = std::strcmp(text, "SEPARATOR") == 0 ? gtk_separator_menu_item_new()
                                                        : gtk_menu_item_new_with_label(text);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show_all(item);
  return item;
}

gint clist_button_pressed(GtkWidget* widget, GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS) return 0;
  // Presses on the column title carry the title's window and coordinates.
  if (event->window != gtk_tree_view_get_bin_window(GTK_TREE_VIEW(widget))) return 0;
  GtkTreePath* path = nullptr;
  if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(widget), static_cast<gint>(event->x),
                                     static_cast<gint>(event->y), &path, nullptr, nullptr,
                                     nullptr)) {
    return 0;
  }
  const int row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);

  if (g_popup_menu != nullptr) gtk_widget_destroy(g_popup_menu);
  GtkWidget* menu = gtk_menu_new();
  hold_slot(&g_popup_menu, menu);
  // Attached, the menu goes with the list when the page is left.
  gtk_menu_attach_to_widget(GTK_MENU(menu), widget, nullptr);
  for (const PopupEntry& entry : kPopupEntries) {
    GtkWidget* item = make_menu_item(menu, entry.text);
    if (entry.action == nullptr) continue;
    g_object_set_data(G_OBJECT(item), "row", GINT_TO_POINTER(row));
    g_signal_connect(item, "activate", G_CALLBACK(run_popup_entry),
                     const_cast<PopupEntry*>(&entry));
  }
  if (event->button == 2 || event->button == 3) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
  }
  return 1;
}

GtkWidget* file_list_menu() { return g_popup_menu; }

// ---- Row and list actions ----------------------------------------------------------------------

void header_activate(int row) {
  if (!open_row_scan(row)) return;
  const std::string text = row_text(row);
  log_black("Reading file for header listing: %s\n", text);
  const int status = ReadHEADER();
  close_scan();
  // A refused header has logged its reason; listing H would show the previous scan's fields.
  if (status != 0) return;
  GtkPrintHEADER(text);
}

void examine_activate(int row) {
  if (vekedit_exit != 1) {
    log_black("%s", "Another VekEdit is already active. Please exit that first\n");
    return;
  }
  if (!open_row_scan(row)) return;
  log_black("Examine activate: Reading file %s\n", row_text(row));
  const int status = ReadHEADER();
  const short last_active = highest_active_horn(H.nhorns);
  close_scan();  // the editor opens the scan itself
  // A refused header has logged its reason; H holds the previous scan's horns.
  if (status != 0) return;
  if (last_active < 0) {
    log_red("All Horns masked off; Nothing to edit\n ");
    return;
  }
  // Admission was tested above; a thread that cannot start is reported by the starter.
  start_VEKEdit(row_path(row), last_active);
}

void baseline_activate(int row) {
  BusyGuard busy;
  GtkWidget* progress = start_progressbar(1);
  if (!open_row_scan(row)) {
    gtk_widget_destroy(progress);
    return;
  }
  baselinemode = 0;
  const int result = Baseline_AllHorns(row);
  close_scan();
  if (result == 0) {
    CompileStats(row, 1);
    PrintGtkSTATS(row, 1);
    log_black("Finished baselining all horns for file %s\n", list_entry(row));
  }
  gtk_widget_destroy(progress);
}

void plotpos_x11_activate(int row) {
  log_black("Plotting positions for %s\n", list_entry(row));
  if (row < nfiles) plotpos(row, 1, infile, 0);
}

void plotpos_ps_activate(int row) {
  log_black("Plotting positions for %s to postscript file vekplotpos.ps\n", list_entry(row));
  if (row < nfiles) plotpos(row, 1, infile, 1);
}

void plotpos_all_x11_activate(int) {
  log_black("%s", "Plotting positions for all files\n");
  plotpos(0, nfiles, infile, 0);
}

void plotpos_all_ps_activate(int) {
  log_black("%s", "Plotting positions for all files to postscript file vekplotpos.ps\n");
  plotpos(0, nfiles, infile, 1);
}

void baseline_all(GtkWidget*, gpointer) {
  if (file_list_rows() == 0) {
    refuse("No files to process");
    return;
  }
  if (!windows_serve()) return;
  BusyGuard busy;
  GtkWidget* progress = start_progressbar(2);
  baselinemode = 1;
  log_black("%s", "Baselining all Horns for all Files\n");
  if (Baseline_All() == 0) {
    CompileStats(0, nfiles);
    PrintGtkSTATS(0, nfiles);
    log_black("%s", "Finished baselining all horns for all files \n");
  }
  gtk_widget_destroy(progress);
}

// ---- Buttons -----------------------------------------------------------------------------------

void edit_selected(GtkWidget*, gpointer) {
  if (vekedit_exit != 1) {
    log_black("%s", "Another VekEdit is already active. Please exit that first\n");
    return;
  }
  const int row = selected_row();
  if (row < 0) return;
  log_black("Editing file %s \n", row_text(row));
  examine_activate(row);
}

void baseline_selected(GtkWidget*, gpointer) {
  const int row = selected_row();
  if (row < 0) {
    refuse("Select a file to Baseline from list on right");
    return;
  }
  if (!windows_serve()) return;
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Baselining file number %d\n", row);
  baseline_activate(row);
}

void assessment_change(GtkComboBox* widget, gpointer) {
  gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(widget));
  if (text == nullptr) return;
  if (std::strcmp(text, "RMS") == 0) assess_mode = 0;
  if (log_mode == 1) log_black("Assessment Mode changed to %s\n", text);
  g_free(text);
}

void* pgwindow(void*) {
  const float x[5] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  const float y[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
  std::unique_ptr<vekplot::PlotOwner> owner = vekplot::PlotOwner::claim();
  const int id = owner->open_screen();
  if (id <= 0) vek_fatal(kExitNumerical, "Error opening pgplot device\n");
  vekplot::window(0.0f, 1.0f, 0.0f, 5.0f);
  vekplot::box("BCNST", 0.0f, 0, "BCNST", 0.0f, 0);
  vekplot::points(5, x, y, 9);
  owner->close(id);
  return nullptr;
}
