// The file choosers of the parameter pages: the list-file chooser behind every "Browse" next to a
// list-file entry, with a "File Filter:" entry that narrows its file list to names matching a
// wildcard pattern, and the output-file chooser of the regrid page. Each button opens its
// chooser when there is none, closes it when it is shown and shows it when it is hidden.
#ifndef VEK_GUI_PAGES_FILE_CHOOSERS_H
#define VEK_GUI_PAGES_FILE_CHOOSERS_H

#include <gtk/gtk.h>

#include <string>

// "clicked" of a list-file "Browse": opens or closes the "Input List File selection" chooser.
void filesel_inp(GtkWidget* widget, gpointer data);
// OK of the list-file chooser fs: vekfile := the chosen path, logged; the list-file entry of the
// page on view shows it and is activated (its entry check runs); the chooser closes.
void file_ok_sel_inp(GtkWidget* w, GtkWidget* fs);

// "key_press_event" of the filter entry: Tab, Return or keypad Enter make the entry's text the
// filter pattern and list the folder again through it. Never consumes the key.
gboolean file_selection_filter_key_press(GtkWidget* widget, GdkEventKey* event, gpointer dialog);
// The filter pattern: shell wildcards matched against whole file names; "" shows every file.
// "*.lis" at start; kept until the program ends.
const std::string& file_filter_text();

// "clicked" of the output-file "Browse": opens or closes the "Output File selection" chooser,
// a chooser for a new file name.
void filesel_out(GtkWidget* widget, gpointer data);
// OK of the output-file chooser fs: outfile := the chosen path, logged; the output-file entry
// shows it and is activated; the chooser closes.
void file_ok_sel_out(GtkWidget* w, GtkWidget* fs);

// The choosers and the filter entry while they exist, else null.
GtkWidget* list_file_chooser();
GtkWidget* output_file_chooser();
GtkWidget* file_filter_entry();

#endif  // VEK_GUI_PAGES_FILE_CHOOSERS_H
