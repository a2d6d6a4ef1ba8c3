// The log window of the main window, with "Save Log" and "Clear Log", and the sink that shows
// messages in text widgets.
#ifndef VEK_MESSAGES_GTK_LOG_WINDOW_H
#define VEK_MESSAGES_GTK_LOG_WINDOW_H

#include <gtk/gtk.h>

#include "vektool.h"

// Builds the log area at the end of vekg->vertbox and stores its text as vekg->logtext.
// Returns the "Log" frame (start-up keeps it as vekg->logwin).
GtkWidget* vektool_setup_logging(vek_gui* vekg);

// "Save Log": opens the save dialog, or closes it when it is on view.
void save_log(GtkWidget* widget, gpointer text);
// The save dialog's OK: writes the log window's text to the chosen file.
void file_ok_save_log(GtkWidget* w, GtkWidget* fs);
// "Clear Log": empties the log window (the log file is not touched).
void clear_log(GtkWidget* widget, gpointer text);

// The save dialog while it exists, else null.
GtkWidget* save_log_dialog();

// Installs the log sink that shows messages in their text widget, in their colours and font.
void install_widget_log_sink();

// Names of the text tags that show colour code c and font code f ("vek-fg-2", "vek-font-1").
// Tests read them back at iterators.
const char* colour_tag_name(bool foreground, int code);
const char* font_tag_name(int code);

#endif  // VEK_MESSAGES_GTK_LOG_WINDOW_H
