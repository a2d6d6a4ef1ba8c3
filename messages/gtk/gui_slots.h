// GUI-record slots follow the life of their widgets.
#ifndef VEK_MESSAGES_GTK_GUI_SLOTS_H
#define VEK_MESSAGES_GTK_GUI_SLOTS_H

#include <gtk/gtk.h>

#include <string>

// Stores widget in *slot and clears the slot when the widget is destroyed (unless the slot
// has meanwhile been given another widget). slot must outlive the widget (a GUI-record field
// or a static).
void hold_slot(GtkWidget** slot, GtkWidget* widget);

// Processes all pending events of the interface.
void gui_catchup();

// Sanitises text for a widget: GTK drops text that is not valid UTF-8, so invalid bytes are
// replaced; the log file keeps the original bytes.
std::string widget_text(const std::string& text);

#endif  // VEK_MESSAGES_GTK_GUI_SLOTS_H
