// The message dialog: a title, a text and "OK". It does not wait for the user.
#ifndef VEK_MESSAGES_GTK_DIALOG_H
#define VEK_MESSAGES_GTK_DIALOG_H

#include <gtk/gtk.h>

// Opens a dialog titled dtype ("Error!", "Done!", "About") showing text; the exact title
// "About" also shows the logo. Returns at once.
void error_mes(const char* dtype, const char* text);

// "OK": destroys the dialog window given as data.
void dialog_ok(GtkWidget* widget, gpointer window);
// Ends the toolkit's main loop (kept for callers that want a closing dialog).
void dialog_exit_ok(GtkWidget* widget, gpointer window);

#endif  // VEK_MESSAGES_GTK_DIALOG_H
