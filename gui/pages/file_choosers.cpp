#include "gui/pages/file_choosers.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "gui/pages/entry_checks.h"
#include "gui/shell/busy_guard.h"
#include "messages/gtk/gui_slots.h"
#include "messages/log.h"
#include "vektool.h"

namespace {

GtkWidget* g_filew = nullptr;
GtkWidget* g_filew_out = nullptr;
GtkWidget* g_file_filter_entry = nullptr;
std::string g_file_filter_text = "*.lis";

gboolean matches_pattern(const GtkFileFilterInfo* info, gpointer pattern) {
  const auto* text = static_cast<const char*>(pattern);
  if (text[0] == '\0' || info->display_name == nullptr) return TRUE;
  return fnmatch(text, info->display_name, 0) == 0;
}

// Lists the chooser's folder through the current pattern. A new filter object each time: the
// chooser filters its list again only when its filter changes. Folders are always listed.
void apply_file_filter(GtkWidget* dialog) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, g_file_filter_text.c_str());
  gtk_file_filter_add_custom(filter, GTK_FILE_FILTER_DISPLAY_NAME, matches_pattern,
                             g_strdup(g_file_filter_text.c_str()), g_free);
  gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
}

std::string working_folder() {
  gchar* folder = g_get_current_dir();
  std::string result = folder;
  g_free(folder);
  return result;
}

using ChooserOk = void (*)(GtkWidget* w, GtkWidget* fs);

void respond(GtkDialog* dialog, gint response, gpointer ok) {
  if (response == GTK_RESPONSE_ACCEPT) {
    reinterpret_cast<ChooserOk>(ok)(GTK_WIDGET(dialog), GTK_WIDGET(dialog));
  } else {
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
}

GtkWidget* new_chooser(GtkWidget** handle, const char* title, GtkFileChooserAction action,
                       ChooserOk ok) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title, nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT, nullptr);
  hold_slot(handle, dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(respond), reinterpret_cast<gpointer>(ok));
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), working_folder().c_str());
  return dialog;
}

// Open-or-close of a chooser button.
void toggle(GtkWidget** handle, GtkWidget* (*build)()) {
  if (*handle == nullptr) {
    gtk_widget_show(build());
  } else if (gtk_widget_get_visible(*handle)) {
    gtk_widget_destroy(*handle);
  } else {
    gtk_widget_show(*handle);
  }
}

GtkWidget* build_list_chooser() {
  GtkWidget* dialog = new_chooser(&g_filew, "Input List File selection",
                                  GTK_FILE_CHOOSER_ACTION_OPEN, file_ok_sel_inp);
  gtk_widget_set_name(dialog, "aux window");
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  // Its OK would store a new name into the page's entry and, on the assessment page, read the
  // list again while a long operation walks it.
  block_while_busy(dialog);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("File Filter:"), FALSE, FALSE, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), g_file_filter_text.c_str());
  g_signal_connect(entry, "key_press_event", G_CALLBACK(file_selection_filter_key_press), dialog);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  hold_slot(&g_file_filter_entry, entry);
  gtk_widget_show_all(box);
  gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(dialog), box);

  apply_file_filter(dialog);
  // The usual list file is chosen when it is there.
  struct stat status;
  if (stat("vek.lis", &status) == 0) {
    const std::string path = working_folder() + "/vek.lis";
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), path.c_str());
  }
  return dialog;
}

GtkWidget* build_output_chooser() {
  GtkWidget* dialog = new_chooser(&g_filew_out, "Output File selection",
                                  GTK_FILE_CHOOSER_ACTION_SAVE, file_ok_sel_out);
  // Its OK would store a new name into the page's entry while a regrid runs.
  block_while_busy(dialog);
  return dialog;
}

// The OK of both choosers: the chosen path into setting, logged, into the page's entry.
void take_chosen_file(GtkWidget* fs, std::string* setting, const char* memory_message,
                      const char* label, GtkWidget* entry) {
  gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(fs));
  if (chosen == nullptr) return;
  const std::string path = chosen;
  g_free(chosen);
  try {
    *setting = path;
  } catch (const std::bad_alloc&) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s", memory_message);
    return;
  }
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", label);
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s \n", path.c_str());
  if (entry != nullptr) {
    show_file_name(entry, path);
    // The page's entry check stores and checks the name again.
    g_signal_emit_by_name(entry, "activate");
  }
  gtk_widget_destroy(fs);
}

}  // namespace

void filesel_inp(GtkWidget*, gpointer) { toggle(&g_filew, build_list_chooser); }

void file_ok_sel_inp(GtkWidget*, GtkWidget* fs) {
  take_chosen_file(fs, &vekfile, "memory allocation error vekfile\n", "Input List file set to ",
                   vekgui->entry[kListFileEntry]);
}

gboolean file_selection_filter_key_press(GtkWidget* widget, GdkEventKey* event, gpointer dialog) {
  guint key = event->keyval;
  if (key == GDK_KEY_KP_Enter) key = GDK_KEY_Return;
  if (key == GDK_KEY_Tab || key == GDK_KEY_Return) {
    g_file_filter_text = gtk_entry_get_text(GTK_ENTRY(widget));
    apply_file_filter(GTK_WIDGET(dialog));
  }
  return FALSE;
}

const std::string& file_filter_text() { return g_file_filter_text; }

void filesel_out(GtkWidget*, gpointer) { toggle(&g_filew_out, build_output_chooser); }

void file_ok_sel_out(GtkWidget*, GtkWidget* fs) {
  take_chosen_file(fs, &outfile, "Realloc error in outfile\n", "Output file set to ",
                   vekgui->entry[kOutputFileEntry]);
}

GtkWidget* list_file_chooser() { return g_filew; }
GtkWidget* output_file_chooser() { return g_filew_out; }
GtkWidget* file_filter_entry() { return g_file_filter_entry; }
