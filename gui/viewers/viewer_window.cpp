/*
 * Nests a scrolled, read-only text view in a box in a new window and returns the handles, leaving
 * text, buttons and showing to the caller.
 */
#include "gui/viewers/viewer_window.h"

#include "messages/gtk/gui_slots.h"

ViewerWindow make_viewer_window(const std::string& title, GtkWrapMode wrap) {
  ViewerWindow v;
  v.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(v.window), widget_text(title).c_str());
  gtk_container_set_border_width(GTK_CONTAINER(v.window), 5);
  v.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(v.window), v.box);

  v.scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  // With no horizontal scrolling, the text's width sets the window's minimum width, so unwrapped
  // long lines widen it.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(v.scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_ALWAYS);
  gtk_box_pack_start(GTK_BOX(v.box), v.scrolled, TRUE, TRUE, 0);
  v.text = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(v.text), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(v.text), wrap);
  gtk_container_add(GTK_CONTAINER(v.scrolled), v.text);
  gtk_widget_set_can_focus(v.text, TRUE);
  // Comes after the packing, since focus can only be recorded in an enclosing top-level window.
  gtk_widget_grab_focus(v.text);
  return v;
}
