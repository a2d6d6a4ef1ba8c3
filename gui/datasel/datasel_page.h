// The "Data File Selection" page (the unit vektool_setup_datasel): its builder, the filter
// criteria with the IF, bandwidth and observer fields, the UT date calendar and the catalogue
// queries that fill the filtered list. The two lists and what acts on them are in
// gui/datasel/list_actions.h, the writers of the list file and of the restore list in
// gui/datasel/list_writers.h. Main thread only.
#ifndef VEK_GUI_DATASEL_DATASEL_PAGE_H
#define VEK_GUI_DATASEL_DATASEL_PAGE_H

#include <gtk/gtk.h>

#include "vektool.h"

// Builds the page into vbox and fills the page's slots of vekg (filter_entry, clistfilt,
// restorebtn, entry[1]). Runs the IF change action once, which queries the observer list.
void vektool_setup_datasel(vek_gui* vekg, GtkWidget* vbox);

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
// Refills the observer field from the catalogue table of the IF choice. While the catalogue is
// awaited (at most its deadline) the window handles its events under the busy guard.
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

// ---- UT date calendar ----

// "Set UT Date Interval": opens a new calendar window.
void calendar_popup(GtkWidget* widget, gpointer data);
// Calendar buttons: the selected date becomes start_tm / end_tm, shown and marked.
void set_start_time(GtkWidget* widget, gpointer calendar);
void set_end_time(GtkWidget* widget, gpointer calendar);
// The calendar window opened last, or null.
GtkWidget* calendar_window();

#endif  // VEK_GUI_DATASEL_DATASEL_PAGE_H
