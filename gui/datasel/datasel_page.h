// The "Data File Selection" page (the unit vektool_setup_datasel): the filter criteria with the IF,
// bandwidth and observer fields and the UT date calendar, the filtered list that catalogue queries
// fill, the chosen ("Vek File List") list gathered from it, the writers of the list file and of the
// restore list, and the pop-up menu of the chosen list. Main thread only.
#ifndef VEK_GUI_DATASEL_DATASEL_PAGE_H
#define VEK_GUI_DATASEL_DATASEL_PAGE_H

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "vektool.h"

// Builds the page into vbox and fills the page's slots of vekg (filter_entry, clistfilt,
// restorebtn, entry[1]). Runs the IF change action once, which queries the observer list.
void vektool_setup_datasel(vek_gui* vekg, GtkWidget* vbox);

// Where a raw file that the catalogue marks as not on disk is looked for: this prefix directly
// followed by the catalogue path. "/home/restore"; tests point it at a folder of their own.
extern std::string restore_area;

// Filtered-list columns: the six shown cells, then the row's directory, its foreground colour
// (null for the default) and whether it can be selected.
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
  kFilteredColumns
};
// Chosen-list columns: the file name and the directory of the row it came from.
enum ChosenColumn { kChosenFileName, kChosenDirectory, kChosenColumns };

// Row colours of files not on disk: found in the restore area (blue) or missing (red).
constexpr const char* kRestoredColour = "#0000ff";
constexpr const char* kMissingColour = "#ff0000";

// ---- Catalogue handlers ----

// Applies IF choice Clientdata: setLO, the BW field (insensitive and "Any" for ZUB), the log
// line, and the observer list.
void loCB(int Clientdata);
// "changed" of the IF field: "1", "2", "ZUB" run loCB with 0, 1, 2; other texts are ignored.
void lo_combo_change(GtkWidget* widget, gpointer data);
// Stores bandwidth choice Clientdata and logs it.
void bwCB(int Clientdata);
// "changed" of the BW field: "Any", "50 MHz", "25 MHz" run bwCB with 0, 1, 2.
void bw_combo_change(GtkWidget* widget, gpointer data);
// Refills the observer field from the catalogue table of the IF choice.
void observer_init_set();
// "changed" of the observer field: "None" chooses "-1" (any), other texts that observer.
void observer_combo_change(GtkWidget* widget, gpointer data);
// "activate" of filter entry data (0, 1, 2, 6, 7): stores the field when the text parses.
void filter_entry_changed(GtkWidget* widget, gpointer data);
// Reads the five filter entries, the IF and the bandwidth into filter, logging each step.
void collect_filter();
// Shows filter in the entries (end scan, frequency and delta f only when not 0).
void print_filter();
// "clicked" of the query buttons: data 0 the filtered query, 1 all rows of the table.
void filter_raw_data(GtkWidget* widget, gpointer data);

// ---- Page actions ----

// "Set UT Date Interval": opens a new calendar window.
void calendar_popup(GtkWidget* widget, gpointer data);
// Calendar buttons: the selected date becomes start_tm / end_tm, shown and marked.
void set_start_time(GtkWidget* widget, gpointer calendar);
void set_end_time(GtkWidget* widget, gpointer calendar);
// The calendar window opened last, or null.
GtkWidget* calendar_window();

// Arrow and "All" / "None" buttons between the two lists.
void move_selected(GtkWidget* widget, gpointer data);
void remove_selected(GtkWidget* widget, gpointer data);
void move_all(GtkWidget* widget, gpointer data);
void remove_all(GtkWidget* widget, gpointer data);

// "Save List file": writes the chosen list's paths to the file named in the list-file entry.
void save_list_file(GtkWidget* widget, gpointer data);
// The file-exists dialog: returns the button pressed, 0 Overwrite, 1 Append, 2 Cancel (also
// when the dialog is closed).
int alert_window();
// A button of the file-exists dialog: data is its number.
void alert_action(GtkWidget* widget, gpointer data);

// "Save Restore List": opens or closes the restore-list chooser.
void restore_list(GtkWidget* widget, gpointer data);
// OK of the restore-list chooser: writes the rows not on disk to the chosen file.
void file_ok_save_restore(GtkWidget* widget, GtkWidget* chooser);
// The restore-list chooser while it exists, else null.
GtkWidget* restore_chooser();
// The restore-list lines of the filtered list: pathname "/" file name for OnDisk "N".
std::string restore_list_text();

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

#endif  // VEK_GUI_DATASEL_DATASEL_PAGE_H
