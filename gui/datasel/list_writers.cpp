#include "gui/datasel/list_writers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gui/datasel/list_actions.h"
#include "gui/pages/entry_checks.h"
#include "messages/gtk/dialog.h"
#include "messages/gtk/gui_slots.h"
#include "messages/log.h"
#include "messages/safe_file.h"
#include "scan/scan_list.h"
#include "vektool.h"

namespace {

int savemode = 0;                        // button of the file-exists dialog
GtkWidget* g_restore_chooser = nullptr;  // the restore-list chooser

void restore_response(GtkDialog* dialog, gint response, gpointer) {
  if (response == GTK_RESPONSE_ACCEPT) {
    file_ok_save_restore(GTK_WIDGET(dialog), GTK_WIDGET(dialog));
  } else {
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
}

}  // namespace

// ---- List file ----

void alert_action(GtkWidget*, gpointer data) {
  savemode = GPOINTER_TO_INT(data);
  printf("S = %d\n", savemode);
  fflush(stdout);
}

int alert_window() {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_widget_set_name(dialog, "aux window");
  gtk_window_set_title(GTK_WINDOW(dialog), "Warning!");
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_MOUSE);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 0);
  GtkWidget* label = gtk_label_new("Warning! File Exists");
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label, TRUE, TRUE,
                     10);
  const char* const kButtons[3] = {"Overwrite", "Append", "Cancel"};
  for (int i = 0; i < 3; ++i) {
    GtkWidget* button = gtk_button_new_with_label(kButtons[i]);
    gtk_widget_set_can_default(button, TRUE);  // else "Overwrite" cannot be the default button
    g_signal_connect(button, "clicked", G_CALLBACK(alert_action), GINT_TO_POINTER(i));
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, i);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  gtk_widget_show_all(dialog);
  // Closing through the window manager counts as Cancel.
  savemode = 2;
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return savemode;
}

namespace {

// The chosen list's paths that the list file can hold, in list order; each other row is left
// out with a red line: a row without a file name (its path would be its folder), and a path
// with white space, which the list reader would take for two.
std::vector<std::string> paths_for_the_list_file(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    if (path.back() == '/') {
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "A row of the vek list without a file name (in %s) is left out of the list "
                 "file\n",
                 path.c_str());
    } else if (!reads_back_as_one_path(path)) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "%s is left out of the list file: a blank, a tab or a line break in it would "
                 "split it in two\n",
                 path.c_str());
    } else {
      kept.push_back(path);
    }
  }
  return kept;
}

void log_reason(const std::string& reason) {
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s\n", reason.c_str());
}

}  // namespace

void save_list_file(GtkWidget*, gpointer) {
  GtkWidget* entry = vekgui->entry[1];
  const std::string name = entry != nullptr ? first_word(entry_file_name(entry)) : "";
  if (name.empty()) {
    error_mes("Error!", "Invalid Entry for Input List file");
    return;
  }
  vekfile = name;
  const std::vector<std::string> chosen = chosen_paths();
  if (chosen.empty()) {
    error_mes("Error!", "No files in vek list");
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", "No files in vek list");
    return;
  }
  const std::vector<std::string> paths = paths_for_the_list_file(chosen);
  if (paths.empty()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "No row of the vek list can be written; %s is left as it was\n", name.c_str());
    return;
  }
  std::string text;
  struct stat st;
  if (stat(name.c_str(), &st) == 0) {
    // Neither asked about nor read: a pipe would hold the window until someone writes to it.
    if (!S_ISREG(st.st_mode)) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s is %s; nothing is written\n",
                 name.c_str(), not_a_plain_file(st.st_mode).c_str());
      return;
    }
    const int mode = alert_window();
    printf("%d\n", mode);
    fflush(stdout);
    if (mode == 2) return;
    if (mode == 1) {
      // Appending keeps the earlier lines: they are read and written again with the new ones,
      // so that a failed write loses nothing.
      std::string refusal;
      FILE* old = open_plain_file(name, &refusal);
      if (old == nullptr) {
        log_reason(refusal);
        return;
      }
      char buffer[4096];
      size_t got = 0;
      while ((got = fread(buffer, 1, sizeof buffer, old)) > 0) text.append(buffer, got);
      const bool read_failed = ferror(old) != 0;
      fclose(old);
      if (read_failed) {
        log_reason(strerror(EIO));
        return;
      }
      // A last line left without its line break (as many editors leave it) is ended first:
      // else the first new path would be joined to it.
      if (!text.empty() && text.back() != '\n') text += '\n';
    }
  }
  for (const std::string& path : paths) text += path + "\n";
  std::string error;
  if (!write_file_safely(name, text, &error)) {
    const size_t colon = error.rfind(": ");
    log_reason(colon == std::string::npos ? error : error.substr(colon + 2));
    return;
  }
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "Wrote veklist to file %s\n", name.c_str());
}

// ---- Restore list ----

GtkWidget* restore_chooser() { return g_restore_chooser; }

void restore_list(GtkWidget*, gpointer) {
  if (g_restore_chooser != nullptr && gtk_widget_get_visible(g_restore_chooser)) {
    gtk_widget_destroy(g_restore_chooser);
    return;
  }
  if (g_restore_chooser == nullptr) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "Restore List File selection", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
        GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_widget_set_name(dialog, "aux window");
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "vektool.restore");
    g_signal_connect(dialog, "response", G_CALLBACK(restore_response), nullptr);
    hold_slot(&g_restore_chooser, dialog);
  }
  gtk_widget_show(g_restore_chooser);
}

std::string restore_list_text() {
  std::string text;
  GtkListStore* store = filtered_store();
  if (store == nullptr) return text;
  GtkTreeModel* model = GTK_TREE_MODEL(store);
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
       ok = gtk_tree_model_iter_next(model, &it)) {
    if (get_string(model, &it, kColOnDisk) == "N") {
      text += pathname + "/" + get_string(model, &it, kColRawName) + "\n";
    }
  }
  return text;
}

void file_ok_save_restore(GtkWidget*, GtkWidget* chooser) {
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
  std::string error;
  const bool written = name != nullptr && write_file_safely(name, restore_list_text(), &error);
  if (!written) {
    fprintf(stderr, "\n Can not open file\n");
    append_log(kMagenta, kWhite, kMedium, vekgui->logtext, "%s",
               "Cannot Open File for restore list\n");
    if (!error.empty()) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s: %s\n", name, error.c_str());
    }
  }
  g_free(name);
  if (written) gtk_widget_destroy(chooser);
}
