// The "Data Assessment" page: the scans of the current list file in a one-column file list, and
// the assessment actions on one scan or on all of them (header listing, scan editor, batch
// baselining with noise statistics, position plots), reached through the list's pop-up menu and
// the buttons below the parameters. All handlers run in the main thread.
#ifndef VEK_GUI_PAGES_ASSESSMENT_PAGE_H
#define VEK_GUI_PAGES_ASSESSMENT_PAGE_H

#include <gtk/gtk.h>

#include <string>

#include "vektool.h"

// Builds the page into the notebook's page box vbox from the settings and fills the slots of
// vekg: entry[1], entry[4], clist, hornmasklabel[0], basewin. Sets notebookmode to 1 and
// assess_mode from its combo, and loads the list file into the file list when vekfile is set.
void vektool_setup_vekedit(vek_gui* vekg, GtkWidget* vbox);

// Loads the list file named by the first word of entry[1] into the scan list and refills the
// file list data (a GtkTreeView): one row per scan, text the base name, row data the directory
// part. Refusals open the "Error!" dialog; a list that cannot be read leaves the rows.
void attach_list(GtkWidget* data);

// The row text (base name, after the last "/") and row data (directory part, as dirname gives
// it: "." for a bare name) of a scan path. The scan of a row is opened as data + "/" + text.
std::string row_text_of(const std::string& path);
std::string row_data_of(const std::string& path);

// Number of rows of the file list (0 when the page does not exist).
int file_list_rows();
// The path of row row: row data, "/", row text ("" when there is no such row).
std::string row_path(int row);

// "changed" of the file list's selection: reads the header of the newly selected row's scan
// and logs its source name.
void vekfile_selection_made(GtkTreeSelection* selection, gpointer data);

// Press on the file list (widget): a single press over a row builds a fresh pop-up menu bound
// to that row and pops it up for button 2 or 3. 1 for every single press over a row, else 0.
gint clist_button_pressed(GtkWidget* widget, GdkEventButton* event);
// The pop-up menu built last (destroyed when the next one is built), or null.
GtkWidget* file_list_menu();

// Appends an item to menu and shows it: text "SEPARATOR" gives a separator item, any other
// text an item labelled with it. The caller connects its "activate".
GtkWidget* make_menu_item(GtkWidget* menu, const char* text);

// Row actions (row: index in the file list).
void header_activate(int row);    // header listing of the row's scan
void examine_activate(int row);   // starts the scan editor on the row's scan
void baseline_activate(int row);  // batch baselining of the row's scan, statistics window
void plotpos_x11_activate(int row);
void plotpos_ps_activate(int row);
// List actions (the argument is not used).
void plotpos_all_x11_activate(int row);
void plotpos_all_ps_activate(int row);

// Button handlers: "Edit Selected", "Baseline Selected", "Baseline All" (also the pop-up
// entry "Baseline All").
void edit_selected(GtkWidget* widget, gpointer data);
void baseline_selected(GtkWidget* widget, gpointer data);
void baseline_all(GtkWidget* widget, gpointer data);

// "changed" of the assessment-mode combo: "RMS" sets assess_mode to 0.
void assessment_change(GtkComboBox* widget, gpointer data);

// A thread routine that draws a test picture on the screen device (a box with axes around five
// markers); the process ends with status 1 when the device cannot be opened. Nothing starts it.
void* pgwindow(void* args);

#endif  // VEK_GUI_PAGES_ASSESSMENT_PAGE_H
