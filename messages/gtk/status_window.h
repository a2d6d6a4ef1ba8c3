// The status window and its progress rows.
#ifndef VEK_MESSAGES_GTK_STATUS_WINDOW_H
#define VEK_MESSAGES_GTK_STATUS_WINDOW_H

#include <gtk/gtk.h>

#include "vektool.h"

// Builds the status area at the end of vekg->vertbox. Returns the "Status Window" frame
// (start-up keeps it as vekg->statuswin).
GtkWidget* vektool_setup_status(vek_gui* vekg);

// Adds min(num, 2) progress rows (label 2r, bar r, label 2r+1) to the status window and
// returns the box that holds them; the caller destroys that box when its operation ends,
// which clears the rows' slots.
GtkWidget* start_progressbar(int num);

// Installs the progress sink that sets the rows' widgets and processes pending events.
void install_widget_progress_sink();

#endif  // VEK_MESSAGES_GTK_STATUS_WINDOW_H
