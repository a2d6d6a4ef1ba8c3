// The writers of the "Data File Selection" page (with gui/datasel/datasel_page.h, the unit
// vektool_setup_datasel): the list file of the chosen list, in the format the list reader takes,
// and the restore list of the filtered list's files that are not on disk. Main thread only.
#ifndef VEK_GUI_DATASEL_LIST_WRITERS_H
#define VEK_GUI_DATASEL_LIST_WRITERS_H

#include <gtk/gtk.h>

#include <string>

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

#endif  // VEK_GUI_DATASEL_LIST_WRITERS_H
