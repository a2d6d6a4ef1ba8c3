/*
 * Runs GTK's event loop by hand and walks widget trees, so that a test can trigger an action, wait
 * for its effect and read back the text shown. The button and label finders filter the list
 * collected by one recursive walk, so the order of children decides which match comes first.
 */
#include "tests/support/gui_helpers.h"

#include <chrono>

void pump() {
  while (gtk_events_pending()) gtk_main_iteration();
}

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before the clock, so one that already holds gives true even with a
  // timeout of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // One event at a time, so that done() is asked after each. gtk_main_iteration() would block
    // with nothing pending, past the deadline, so an idle loop sleeps 1 ms instead.
    if (gtk_events_pending()) {
      gtk_main_iteration();
    } else {
      g_usleep(1000);
    }
  }
  return true;
}

namespace {
void collect(GtkWidget* widget, GType type, std::vector<GtkWidget*>* out) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) out->push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l != nullptr; l = l->next) {
      collect(GTK_WIDGET(l->data), type, out);
    }
    // The list belongs to the caller but the widgets in it do not, so only the list is freed.
    g_list_free(children);
  }
}
}  // namespace

std::vector<GtkWidget*> find_widgets(GtkWidget* root, GType type) {
  std::vector<GtkWidget*> out;
  if (root != nullptr) collect(root, type, &out);
  return out;
}

GtkWidget* find_button(GtkWidget* root, const std::string& text) {
  for (GtkWidget* w : find_widgets(root, GTK_TYPE_BUTTON)) {
    const gchar* label = gtk_button_get_label(GTK_BUTTON(w));
    if (label != nullptr && text == label) return w;
  }
  return nullptr;
}

GtkWidget* find_label(GtkWidget* root, const std::string& part) {
  for (GtkWidget* w : find_widgets(root, GTK_TYPE_LABEL)) {
    if (std::string(gtk_label_get_text(GTK_LABEL(w))).find(part) != std::string::npos) return w;
  }
  return nullptr;
}

std::vector<GtkWidget*> windows_titled(const std::string& title) {
  std::vector<GtkWidget*> out;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr; l = l->next) {
    const gchar* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t != nullptr && title == t) out.push_back(GTK_WIDGET(l->data));
  }
  g_list_free(tops);
  return out;
}

std::string text_view_text(GtkWidget* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* chars = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string text(chars);
  g_free(chars);
  return text;
}

std::vector<std::string> combo_items(GtkWidget* combo) {
  std::vector<std::string> items;
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
  GtkTreeIter iter;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok;
       ok = gtk_tree_model_iter_next(model, &iter)) {
    gchar* text = nullptr;
    // The model hands out a copy of the string in column 0, which is freed below once the vector
    // has its own.
    gtk_tree_model_get(model, &iter, 0, &text, -1);
    items.push_back(text != nullptr ? text : "");
    g_free(text);
  }
  return items;
}
