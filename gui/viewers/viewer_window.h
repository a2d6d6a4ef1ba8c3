// The window frame shared by the header listing and the statistics window: a titled top-level
// window holding a read-only text widget with a vertical scroll bar, above room for buttons.
#ifndef VEK_GUI_VIEWERS_VIEWER_WINDOW_H
#define VEK_GUI_VIEWERS_VIEWER_WINDOW_H

#include <gtk/gtk.h>

#include <string>

struct ViewerWindow {
  GtkWidget* window;    // top-level window, border width 5
  GtkWidget* box;       // its vertical box (spacing 5); the caller packs buttons below
  GtkWidget* scrolled;  // expanding scrolled window, vertical scroll bar always shown
  GtkWidget* text;      // the text widget, not editable, holding the keyboard focus
};

// Builds the frame (not yet shown).
ViewerWindow make_viewer_window(const std::string& title, GtkWrapMode wrap);

#endif  // VEK_GUI_VIEWERS_VIEWER_WINDOW_H
