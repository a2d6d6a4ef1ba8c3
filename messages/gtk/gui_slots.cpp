/*
 * Ties stored widget pointers to GTK's destroy signal, drains the event queue and makes text
 * displayable as valid UTF-8.
 */
#include "messages/gtk/gui_slots.h"

namespace {
void clear_slot(GtkWidget* widget, gpointer data) {
  auto** slot = static_cast<GtkWidget**>(data);
  if (*slot == widget) *slot = nullptr;
}
}  // namespace

void hold_slot(GtkWidget** slot, GtkWidget* widget) {
  *slot = widget;
  if (widget != nullptr) g_signal_connect(widget, "destroy", G_CALLBACK(clear_slot), slot);
}

void gui_catchup() {
  while (gtk_events_pending()) gtk_main_iteration();
}

std::string widget_text(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  // The repaired text is a new allocation, so it is copied before being freed.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}
