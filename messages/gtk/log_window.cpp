#include "messages/gtk/log_window.h"

#include <cstdio>
#include <string>

#include "messages/gtk/gui_slots.h"
#include "messages/log.h"
#include "messages/safe_file.h"

namespace {

struct TextColour {
  guint16 red, green, blue;
  const char* name;
};

const TextColour text_colors[8] = {{0, 0, 0, "black"},           {65535, 65535, 65535, "white"},
                                   {65535, 0, 0, "red"},         {0, 65535, 0, "green"},
                                   {0, 0, 65535, "blue"},        {0, 65535, 65535, "cyan"},
                                   {65535, 0, 65535, "magenta"}, {65535, 65535, 0, "yellow"}};

GtkWidget* g_save_dialog = nullptr;
GtkWidget* g_save_text = nullptr;

// The tag for a colour or font code, created in the buffer's table on first use.
GtkTextTag* colour_tag(GtkTextBuffer* buffer, bool foreground, int code) {
  const char* name = colour_tag_name(foreground, code);
  GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
  if (GtkTextTag* tag = gtk_text_tag_table_lookup(table, name)) return tag;
  const TextColour& c = text_colors[code];
  GdkRGBA rgba{c.red / 65535.0, c.green / 65535.0, c.blue / 65535.0, 1.0};
  return gtk_text_buffer_create_tag(
      buffer, name, foreground ? "foreground-rgba" : "background-rgba", &rgba, nullptr);
}

GtkTextTag* font_tag(GtkTextBuffer* buffer, int code) {
  const char* name = font_tag_name(code);
  GtkTextTagTable* table = gtk_text_buffer_get_tag_table(buffer);
  if (GtkTextTag* tag = gtk_text_tag_table_lookup(table, name)) return tag;
  return gtk_text_buffer_create_tag(buffer, name, "family", "Helvetica", "size-points", 12.0,
                                    "weight", code == 2 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL,
                                    "style", PANGO_STYLE_NORMAL, nullptr);
}

void insert_message(GtkTextView* view, const LogMessage& message) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextTag* tags[3] = {nullptr, nullptr, nullptr};
  int n = 0;
  if (message.font == 1 || message.font == 2) tags[n++] = font_tag(buffer, message.font);
  // Codes are compared as unsigned 16-bit values, so negative codes are defaults too.
  if (static_cast<unsigned short>(message.fg) <= 7)
    tags[n++] = colour_tag(buffer, true, message.fg);
  if (static_cast<unsigned short>(message.bg) <= 7)
    tags[n++] = colour_tag(buffer, false, message.bg);

  std::string text = widget_text(message.text);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  GtkTextMark* start_mark = gtk_text_buffer_create_mark(buffer, nullptr, &end, TRUE);
  gtk_text_buffer_insert(buffer, &end, text.data(), static_cast<gint>(text.size()));
  GtkTextIter start;
  gtk_text_buffer_get_iter_at_mark(buffer, &start, start_mark);
  gtk_text_buffer_get_end_iter(buffer, &end);
  for (int i = 0; i < n; ++i) gtk_text_buffer_apply_tag(buffer, tags[i], &start, &end);
  gtk_text_buffer_delete_mark(buffer, start_mark);

  // The cursor goes to the end so that the view follows the newest text.
  gtk_text_buffer_place_cursor(buffer, &end);
  gtk_text_view_scroll_mark_onscreen(view, gtk_text_buffer_get_insert(buffer));
}

class WidgetLogSink : public LogSink {
 public:
  void show(const LogMessage& message) override {
    if (message.target == nullptr || !GTK_IS_WIDGET(message.target)) return;
    if (GTK_IS_TEXT_VIEW(message.target)) insert_message(GTK_TEXT_VIEW(message.target), message);
  }
};

std::string whole_text(GtkWidget* text) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* chars = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string result(chars);
  g_free(chars);
  return result;
}

void on_save_response(GtkDialog* dialog, gint response, gpointer) {
  if (response == GTK_RESPONSE_ACCEPT) {
    file_ok_save_log(GTK_WIDGET(dialog), GTK_WIDGET(dialog));
  } else {
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
}

// The log follows its newest line: whenever the view's layout changes (lines measured, lines
// added, another height of the log area at a page switch), a view whose cursor stands at the
// end, as after every message, is scrolled to its end. GTK keeps a resized view's top line, and
// scrolls to a new line by heights that it may still be estimating, so the newest lines could
// stay out of view. A user who puts the cursor elsewhere keeps the view where it is.
void follow_newest_line(GtkAdjustment* vertical, gpointer view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter cursor;
  gtk_text_buffer_get_iter_at_mark(buffer, &cursor, gtk_text_buffer_get_insert(buffer));
  if (!gtk_text_iter_is_end(&cursor)) return;
  gtk_adjustment_set_value(
      vertical, gtk_adjustment_get_upper(vertical) - gtk_adjustment_get_page_size(vertical));
}

}  // namespace

const char* colour_tag_name(bool foreground, int code) {
  static const char* const fg[8] = {"vek-fg-0", "vek-fg-1", "vek-fg-2", "vek-fg-3",
                                    "vek-fg-4", "vek-fg-5", "vek-fg-6", "vek-fg-7"};
  static const char* const bg[8] = {"vek-bg-0", "vek-bg-1", "vek-bg-2", "vek-bg-3",
                                    "vek-bg-4", "vek-bg-5", "vek-bg-6", "vek-bg-7"};
  if (code < 0 || code > 7) return nullptr;
  return foreground ? fg[code] : bg[code];
}

const char* font_tag_name(int code) {
  return code == 1 ? "vek-font-1" : code == 2 ? "vek-font-2" : nullptr;
}

void install_widget_log_sink() {
  static WidgetLogSink sink;
  set_log_sink(&sink);
}

GtkWidget* vektool_setup_logging(vek_gui* vekg) {
  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_box_pack_end(GTK_BOX(vekg->vertbox), outer, TRUE, TRUE, 0);

  GtkWidget* frame = gtk_frame_new("Log");
  gtk_box_pack_start(GTK_BOX(outer), frame, TRUE, TRUE, 0);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(frame), box);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  // The lines wrap at the window's width rather than widen it: a text view asks for the width of
  // its widest line as wrapped so far, so that under a horizontal policy of "never" one long line
  // kept the main window from being made narrower again.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_EXTERNAL,
                                 GTK_POLICY_ALWAYS);
  gtk_widget_set_size_request(scrolled, -1, 60);
  gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);

  GtkWidget* text = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD);
  gtk_container_add(GTK_CONTAINER(scrolled), text);
  g_signal_connect_object(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(text)), "changed",
                          G_CALLBACK(follow_newest_line), text, static_cast<GConnectFlags>(0));
  gtk_widget_set_can_focus(text, TRUE);
  gtk_widget_grab_focus(text);
  hold_slot(&vekg->logtext, text);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  GtkWidget* save = gtk_button_new_with_label("Save Log");
  gtk_widget_set_tooltip_text(save, "Save Log");
  g_signal_connect(save, "clicked", G_CALLBACK(save_log), text);
  gtk_box_pack_start(GTK_BOX(buttons), save, FALSE, FALSE, 0);
  GtkWidget* clear = gtk_button_new_with_label("Clear Log");
  gtk_widget_set_tooltip_text(clear, "Clear Log text in window");
  g_signal_connect(clear, "clicked", G_CALLBACK(clear_log), text);
  gtk_box_pack_start(GTK_BOX(buttons), clear, FALSE, FALSE, 0);

  gtk_widget_show_all(outer);
  return frame;
}

GtkWidget* save_log_dialog() { return g_save_dialog; }

void save_log(GtkWidget*, gpointer text) {
  g_save_text = GTK_WIDGET(text);
  if (g_save_dialog == nullptr) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "Save Log to File", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
        "_OK", GTK_RESPONSE_ACCEPT, nullptr);
    // The proposed name is the live log file: ask before replacing any existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), kLogFileName);
    g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), nullptr);
    hold_slot(&g_save_dialog, dialog);
  }
  if (gtk_widget_get_visible(g_save_dialog)) {
    gtk_widget_destroy(g_save_dialog);
  } else {
    gtk_widget_show(g_save_dialog);
  }
}

void file_ok_save_log(GtkWidget*, GtkWidget* fs) {
  GtkWidget* text = g_save_text != nullptr ? g_save_text : vekgui->logtext;
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(fs));
  bool saved = false;
  std::string error;
  if (name != nullptr && text != nullptr) {
    saved = write_file_safely(name, whole_text(text), &error);
  }
  if (saved) {
    append_log(kBlack, kWhite, kMedium, text, "Saved log file\n");
    gtk_widget_destroy(fs);
  } else {
    fprintf(stderr, "\n Can not open file\n");
    append_log(kMagenta, kWhite, kMedium, text, "Cannot Open File\n");
    if (!error.empty()) append_log(kRed, kWhite, kMedium, text, "%s: %s\n", name, error.c_str());
  }
  g_free(name);
}

void clear_log(GtkWidget*, gpointer text) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gtk_text_buffer_delete(buffer, &start, &end);
  gtk_text_buffer_place_cursor(buffer, &start);
}
