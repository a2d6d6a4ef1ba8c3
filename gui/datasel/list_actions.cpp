/*
 * Carries raw files from the list that the catalogue queries fill to the list the user gathers,
 * and runs header listings and position plots on the gathered rows. add_filtered_row settles the
 * directory a file is to be read from, move_selected copies it with the name, and chosen_paths
 * joins the two into the paths used from then on. The rows live in the list stores, fetched anew
 * through filtered_store and chosen_store, which give null when there is no list. Menu items carry
 * the row number to the action they start.
 */
#include "gui/datasel/list_actions.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "gui/datasel/catalogue.h"
#include "gui/pages/assessment_page.h"
#include "gui/viewers/header_listing.h"
#include "gui/viewers/position_plot.h"
#include "messages/fatal.h"
#include "messages/gtk/dialog.h"
#include "messages/gtk/gui_slots.h"
#include "messages/log.h"
#include "scan/raw_scan.h"
#include "vektool.h"

std::string restore_area = "/home/restore";

PlotposFn datasel_plotpos = plotpos;

namespace {

GtkWidget* g_popup = nullptr;        // the pop-up menu of the last press
std::vector<std::string> g_veklist;  // the position plot's list while a plot is made

// The directory part of a path, as dirname gives it: "." without a "/", "/" for "/x".
std::string dir_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The part of a path after its last "/" (the whole path when it has none).
std::string base_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The row paths of a list's selection, in list order, as row references that survive removals.
std::vector<GtkTreeRowReference*> selected_rows(GtkWidget* view) {
  GtkTreeModel* model = nullptr;
  GList* rows = gtk_tree_selection_get_selected_rows(
      gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model);
  std::vector<GtkTreeRowReference*> refs;
  for (GList* l = rows; l != nullptr; l = l->next) {
    // Removing a row moves the later ones up: with rows 1 and 3 selected, the old row 3 is row 2
    // once row 1 is gone. A reference follows it, a plain path would not. The caller frees each
    // reference.
    refs.push_back(gtk_tree_row_reference_new(model, static_cast<GtkTreePath*>(l->data)));
  }
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return refs;
}

using RowAction = void (*)(int row);

// The signal passes one pointer, which here is the action, so the row number travels as data on
// the menu item, stored in the pointer itself, -1 included.
void run_row_action(GtkWidget* item, gpointer action) {
  const int row = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "row"));
  reinterpret_cast<RowAction>(action)(row);
}

void add_action(GtkWidget* menu, const char* text, RowAction action, int row) {
  GtkWidget* item = make_menu_item(menu, text);
  g_object_set_data(G_OBJECT(item), "row", GINT_TO_POINTER(row));
  g_signal_connect(item, "activate", G_CALLBACK(run_row_action),
                   reinterpret_cast<gpointer>(action));
}

// An idle callback is called again until it returns G_SOURCE_REMOVE; a second call would get a
// widget that is already destroyed.
gboolean destroy_later(gpointer widget) {
  gtk_widget_destroy(GTK_WIDGET(widget));
  return G_SOURCE_REMOVE;
}

// A popped-up menu goes after its item's action has run.
void popup_done(GtkWidget* menu, gpointer) { gdk_threads_add_idle(destroy_later, menu); }

void plot_and_release(int row, int plotdev) {
  const int n = plotpos_datasel(row);
  if (n < 0) return;
  datasel_plotpos(0, n, g_veklist, plotdev);
  g_veklist.clear();
}

}  // namespace

// ---- The lists ----

GtkListStore* filtered_store() {
  if (vekgui->clistfilt[0] == nullptr) return nullptr;
  return GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(vekgui->clistfilt[0])));
}

GtkListStore* chosen_store() {
  if (vekgui->clistfilt[1] == nullptr) return nullptr;
  return GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(vekgui->clistfilt[1])));
}

std::string get_string(GtkTreeModel* model, GtkTreeIter* it, int column) {
  gchar* text = nullptr;
  // For a string column GTK hands out a new copy, or null for an unset cell, so the text is freed
  // here once it has been copied.
  gtk_tree_model_get(model, it, column, &text, -1);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// ---- Filtered list ----

void add_filtered_row(const CatalogueRow& row) {
  GtkListStore* rows = filtered_store();
  if (rows == nullptr) return;
  std::string on_disk = row.ondisk;
  std::string directory = dir_part(row.filename);
  const char* colour = nullptr;
  gboolean selectable = TRUE;
  if (row.ondisk == "N" || row.ondisk == "n") {
    if (vekgui->restorebtn != nullptr) gtk_widget_set_sensitive(vekgui->restorebtn, TRUE);
    // A row marked "N" with "/data/a.vek" is looked for at "/home/restore/data/a.vek". Its
    // directory becomes "/home/restore/data" whether the file is found or not.
    const std::string restored = restore_area + row.filename;
    directory = dir_part(restored);
    struct stat st;
    if (stat(restored.c_str(), &st) == 0) {
      colour = kRestoredColour;
      // "R" also keeps the row out of restore_list_text, which takes the rows showing "N".
      on_disk = "R";
    } else {
      colour = kMissingColour;
      selectable = FALSE;
    }
  }
  const std::string name = base_part(row.filename);
  GtkTreeIter it;
  gtk_list_store_append(rows, &it);
  // The cells for display pass through widget_text, but the raw name and the directory are stored
  // unchanged, because chosen_paths builds the path to open from them. A null colour leaves the
  // default.
  gtk_list_store_set(rows, &it, kColFileName, widget_text(name).c_str(), kColRawName, name.c_str(),
                     kColSource, widget_text(row.name).c_str(), kColScan,
                     widget_text(row.iscan).c_str(), kColUtd, widget_text(row.utdate).c_str(),
                     kColFreq, widget_text(row.f0).c_str(), kColOnDisk,
                     widget_text(on_disk).c_str(), kColDirectory, directory.c_str(), kColForeground,
                     colour, kColSelectable, selectable, -1);
}

// ---- Moving rows ----

void move_selected(GtkWidget*, gpointer) {
  GtkListStore* from = filtered_store();
  GtkListStore* to = chosen_store();
  if (from == nullptr || to == nullptr) return;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(vekgui->clistfilt[0]));
  if (gtk_tree_selection_count_selected_rows(selection) == 0) return;

  std::set<std::string> present;
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(to), &it); ok;
       ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(to), &it)) {
    // Rows are matched by the catalogue's name, since the shown name may have been altered to be
    // valid UTF-8.
    present.insert(get_string(GTK_TREE_MODEL(to), &it, kChosenRawName));
  }
  // The paths stay good through the loop because rows are added to the other store only: the
  // filtered list keeps its rows, so this is a copy and not a move.
  GList* rows = gtk_tree_selection_get_selected_rows(selection, nullptr);
  for (GList* l = rows; l != nullptr; l = l->next) {
    GtkTreeIter row;
    if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(from), &row, static_cast<GtkTreePath*>(l->data))) {
      continue;
    }
    const std::string name = get_string(GTK_TREE_MODEL(from), &row, kColRawName);
    if (present.count(name) != 0) continue;
    const std::string shown = get_string(GTK_TREE_MODEL(from), &row, kColFileName);
    const std::string directory = get_string(GTK_TREE_MODEL(from), &row, kColDirectory);
    GtkTreeIter added;
    gtk_list_store_append(to, &added);
    gtk_list_store_set(to, &added, kChosenFileName, shown.c_str(), kChosenDirectory,
                       directory.c_str(), kChosenRawName, name.c_str(), -1);
  }
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  gtk_tree_selection_unselect_all(selection);
}

// Goes through the selection, so that rows the view refuses to select are left out. Selecting all
// needs the view in multiple-selection mode.
void move_all(GtkWidget* widget, gpointer data) {
  if (vekgui->clistfilt[0] == nullptr) return;
  gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(vekgui->clistfilt[0])));
  move_selected(widget, data);
}

void remove_selected(GtkWidget*, gpointer) {
  GtkListStore* store = chosen_store();
  if (store == nullptr) return;
  for (GtkTreeRowReference* ref : selected_rows(vekgui->clistfilt[1])) {
    // Null when the row has gone from the store in the meantime; otherwise a copy of the row's
    // current place, which has to be freed like the reference itself.
    GtkTreePath* path = gtk_tree_row_reference_get_path(ref);
    GtkTreeIter it;
    if (path != nullptr && gtk_tree_model_get_iter(GTK_TREE_MODEL(store), &it, path)) {
      gtk_list_store_remove(store, &it);
    }
    if (path != nullptr) gtk_tree_path_free(path);
    gtk_tree_row_reference_free(ref);
  }
}

void remove_all(GtkWidget* widget, gpointer data) {
  if (vekgui->clistfilt[1] == nullptr) return;
  gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(vekgui->clistfilt[1])));
  remove_selected(widget, data);
}

// Entry i belongs to row i of the list, with no row skipped; the pop-up actions rely on this when
// they use a row number as an index.
std::vector<std::string> chosen_paths() {
  std::vector<std::string> paths;
  GtkListStore* store = chosen_store();
  if (store == nullptr) return paths;
  GtkTreeModel* model = GTK_TREE_MODEL(store);
  GtkTreeIter it;
  try {
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
         ok = gtk_tree_model_iter_next(model, &it)) {
      paths.push_back(get_string(model, &it, kChosenDirectory) + "/" +
                      get_string(model, &it, kChosenRawName));
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    vek_fatal_errno(kExitNoMemory, "veklist1 text error: malloc");
  }
  return paths;
}

// ---- Pop-up menu ----

GtkWidget* datasel_popup_menu() { return g_popup; }

gboolean clistfilt_button_pressed(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (g_popup != nullptr) gtk_widget_destroy(g_popup);
  GtkWidget* menu = gtk_menu_new();
  hold_slot(&g_popup, menu);
  // Stays -1 for a press beside the rows and for the extra event of a double click, whose type is
  // not GDK_BUTTON_PRESS; the menu is then built but not shown.
  int row = -1;
  GtkTreePath* path = nullptr;
  if (event->type == GDK_BUTTON_PRESS &&
      gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(widget), static_cast<gint>(event->x),
                                    static_cast<gint>(event->y), &path, nullptr, nullptr,
                                    nullptr)) {
    row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
  }
  add_action(menu, "Header", clistfilt_header_activate, row);
  add_action(menu, "Plot Positions", plotpos_datasel_x11, row);
  add_action(menu, "Plot Positions PS", plotpos_datasel_ps, row);
  make_menu_item(menu, "SEPARATOR");
  add_action(menu, "Plot Positions All", plotpos_all_datasel_x11, -1);
  add_action(menu, "Plot Positions PS All", plotpos_all_datasel_ps, -1);
  if (row < 0) return FALSE;
  if (event->button == 2 || event->button == 3) {
    // GTK emits "deactivate" before the chosen item's "activate", so popup_done destroys the menu
    // from an idle call, not at once. A menu that was not shown stays until the next press.
    g_signal_connect(menu, "deactivate", G_CALLBACK(popup_done), nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
  }
  // The list's own handling still selects rows.
  return FALSE;
}

void clistfilt_header_activate(int row) {
  const std::vector<std::string> paths = chosen_paths();
  GtkListStore* store = chosen_store();
  GtkTreeIter it;
  // The row number dates from the press, so it is checked against the list as it is now. An absent
  // list gives no paths, and the range test then returns before the null store is used.
  if (row < 0 || row >= static_cast<int>(paths.size()) ||
      !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &it, nullptr, row)) {
    return;
  }
  const std::string& path = paths[row];
  // ReadHEADER takes no argument: the open file reaches it through the global vekfp, which is set
  // back to null after closing so that no later code reads a closed file.
  vekfp = fopen(path.c_str(), "rb");
  if (vekfp == nullptr) {
    const std::string text = "Input VEK file: " + path + strerror(errno);
    error_mes("Error!", text.c_str());
    return;
  }
  // The log line and the listing name the row by its "File Name".
  const std::string name = get_string(GTK_TREE_MODEL(store), &it, kChosenRawName);
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Reading file for header listing: %s\n",
             name.c_str());
  const int status = ReadHEADER();
  fclose(vekfp);
  vekfp = nullptr;
  // A refused header has logged its reason; listing it would show another scan's fields.
  if (status != 0) return;
  GtkPrintHEADER(name);
}

// A negative row takes the whole list; a row past its end gives an empty list and 0. The result
// stays in g_veklist until the caller has plotted it.
int plotpos_datasel(int row) {
  g_veklist.clear();
  const std::vector<std::string> paths = chosen_paths();
  if (row < 0) {
    g_veklist = paths;
  } else if (row < static_cast<int>(paths.size())) {
    g_veklist.push_back(paths[row]);
  }
  return static_cast<int>(g_veklist.size());
}

void plotpos_datasel_x11(int row) { plot_and_release(row, 0); }

void plotpos_datasel_ps(int row) {
  plot_and_release(row, 1);
  // plot_and_release has emptied g_veklist by now, so the path for the log line is read from the
  // list again.
  const std::vector<std::string> paths = chosen_paths();
  if (row >= 0 && row < static_cast<int>(paths.size())) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext,
               "Plotting positions for %s to postscript file vekplotpos.ps\n", paths[row].c_str());
  }
}

void plotpos_all_datasel_x11(int) { plot_and_release(-1, 0); }

void plotpos_all_datasel_ps(int) {
  plot_and_release(-1, 1);
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s",
             "Plotting all positions to postscript file vekplotpos.ps\n");
}
