// The two lists of the "Data File Selection" page and what acts on them (with
// gui/datasel/datasel_page.h, the unit vektool_setup_datasel): the filtered list that the
// catalogue queries fill, the chosen ("Vek File List") list gathered from it with the arrow and
// "All" / "None" buttons, and the pop-up menu of the chosen list. Main thread only.
#ifndef VEK_GUI_DATASEL_LIST_ACTIONS_H
#define VEK_GUI_DATASEL_LIST_ACTIONS_H

#include <gtk/gtk.h>

#include <string>
#include <vector>

struct CatalogueRow;

// Where a raw file that the catalogue marks as not on disk is looked for: this prefix directly
// followed by the catalogue path. "/home/restore"; tests point it at a folder of their own.
extern std::string restore_area;

// Filtered-list columns: the six shown cells (made valid UTF-8), then the row's directory, its
// foreground colour (null for the default), whether it can be selected, and the file name as
// the catalogue holds it (the shown "File Name" differs when the name is not UTF-8).
enum FilteredColumn {
  kColFileName,
  kColSource,
  kColScan,
  kColUtd,
  kColFreq,
  kColOnDisk,
  kColDirectory,
  kColForeground,
  kColSelectable,
  kColRawName,
  kFilteredColumns
};
// Chosen-list columns: the file name shown, the directory of the row it came from and the file
// name as the catalogue holds it.
enum ChosenColumn { kChosenFileName, kChosenDirectory, kChosenRawName, kChosenColumns };

// Row colours of files not on disk: found in the restore area (blue) or missing (red).
constexpr const char* kRestoredColour = "#0000ff";
constexpr const char* kMissingColour = "#ff0000";

// The rows of the filtered and the chosen list while the page exists, else null.
GtkListStore* filtered_store();
GtkListStore* chosen_store();
// The text of a string column of a row ("" for none).
std::string get_string(GtkTreeModel* model, GtkTreeIter* it, int column);

// Appends a catalogue row to the filtered list. A file not on disk ("N" or "n") makes the
// "Save Restore List" button sensitive and is looked for in the restore area: found, it shows
// "R" in blue with the restore area's directory; missing, it is red and cannot be selected.
void add_filtered_row(const CatalogueRow& row);

// Arrow and "All" / "None" buttons between the two lists.
void move_selected(GtkWidget* widget, gpointer data);
void remove_selected(GtkWidget* widget, gpointer data);
void move_all(GtkWidget* widget, gpointer data);
void remove_all(GtkWidget* widget, gpointer data);

// The paths of the chosen list's rows (directory "/" file name), in list order.
std::vector<std::string> chosen_paths();

// ---- Pop-up menu of the chosen list ----

// "button_press_event" of the chosen list: builds the menu; pops it up for buttons 2 and 3 on
// a row. Returns FALSE so the list still selects rows.
gboolean clistfilt_button_pressed(GtkWidget* widget, GdkEventButton* event, gpointer data);
// The menu built by the last press, while it exists.
GtkWidget* datasel_popup_menu();
// Header listing of chosen-list row row.
void clistfilt_header_activate(int row);
// Position plots of one row or of all rows, on the screen or into "vekplotpos.ps".
void plotpos_datasel_x11(int row);
void plotpos_datasel_ps(int row);
void plotpos_all_datasel_x11(int row);
void plotpos_all_datasel_ps(int row);
// Builds veklist from chosen-list row row, or from all rows for -1; returns its length.
int plotpos_datasel(int row);

// The position plot the pop-up actions call: plotpos (gui/viewers/position_plot.h) unless a test
// replaces it.
using PlotposFn = int (*)(int jfile, int nfiles, const std::vector<std::string>& veklist,
                          int plotdev);
extern PlotposFn datasel_plotpos;

#endif  // VEK_GUI_DATASEL_LIST_ACTIONS_H
