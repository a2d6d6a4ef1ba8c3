// Helpers of GUI tests: pumping events until an effect arrives, finding widgets.
#ifndef VEK_TESTS_SUPPORT_GUI_HELPERS_H
#define VEK_TESTS_SUPPORT_GUI_HELPERS_H

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

// Processes pending events until done() holds or timeout_ms passes; returns done().
bool pump_until(const std::function<bool()>& done, int timeout_ms = 2000);
// Processes the events pending now.
void pump();

// Every descendant of root (root included) of the given type, depth first.
std::vector<GtkWidget*> find_widgets(GtkWidget* root, GType type);
// The first button below root whose label is text, or null.
GtkWidget* find_button(GtkWidget* root, const std::string& text);
// The first label below root whose text contains part, or null.
GtkWidget* find_label(GtkWidget* root, const std::string& part);
// The toplevel windows whose title is title.
std::vector<GtkWidget*> windows_titled(const std::string& title);

// The whole text of a text view.
std::string text_view_text(GtkWidget* view);
// The texts of a combo box's items, in order ("" for an item without text).
std::vector<std::string> combo_items(GtkWidget* combo);

#endif  // VEK_TESTS_SUPPORT_GUI_HELPERS_H
