#include "gui/shell/main_window.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <string>

#include "config/config.h"
#include "gui/shell/browser_help.h"
#include "gui/shell/startup.h"
#include "messages/gtk/dialog.h"
#include "messages/gtk/gui_slots.h"
#include "messages/log.h"

std::string help_host = "localhost";

namespace {

NotebookPage g_pages[kNotebookPageCount] = {};  // as registered

void quit_from_menu(gpointer data, guint, GtkWidget* widget) {
  if (!quit_must_wait()) destroy(widget, data);
}

void log_line(const char* text) {
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", text);
}

// Compact buttons, entries, combos and check buttons on the pages, and compact notebook tabs and
// log buttons, so that every page shows whole in the main window's default size (the toolkit's
// theme makes buttons and entries 34 pixels high: the Regrid Data page's 13 rows of them made
// the window 847 pixels high, and the Data File Selection page's list-file row lay below its
// edge).
void use_compact_style(GtkWidget* page) {
  static GtkCssProvider* css = nullptr;
  if (css == nullptr) {
    css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "#notebook-page button, #main\\ window frame button "
                                    "{ min-height: 16px; padding: 1px 6px; }\n"
                                    // A combo's text has padding of its own already.
                                    "#notebook-page combobox button { padding-top: 0; "
                                    "padding-bottom: 0; }\n"
                                    "#notebook-page entry { min-height: 16px; padding-top: 1px; "
                                    "padding-bottom: 1px; }\n"
                                    "#main\\ window notebook > header > tabs > tab { "
                                    "min-height: 20px; padding-top: 1px; padding-bottom: 1px; }\n"
                                    "#notebook-page checkbutton, #notebook-page radiobutton { "
                                    "padding-top: 0; padding-bottom: 0; }\n",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_widget_set_name(page, "notebook-page");
}

// Creates the content box of page n in its outer box and builds the page into it. The page
// scrolls, with scroll bars that show, when the window is made smaller than the page, instead of
// making the window larger again.
void build_page(vek_gui* vekg, int n) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  hold_slot(&vekg->page[n], box);
  gtk_box_pack_start(GTK_BOX(vekg->vbox[n]), box, FALSE, FALSE, 0);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  use_compact_style(content);
  gtk_container_add(GTK_CONTAINER(scroller), content);
  gtk_widget_show_all(box);
  if (g_pages[n].build != nullptr) g_pages[n].build(vekg, content);
}

constexpr double kVersion = 2.2;
constexpr const char* kCredits = "  The vektool developers\n";

const char* const kHelpPaths[8] = {"/vektool/vek.html",
                                   "/vektool/vek.html#keywords",
                                   "/vektool/vek.html#vektool_general",
                                   "/vektool/vek.html#datasel",
                                   "/vektool/vek.html#data_assesment",
                                   "/vektool/vek.html#data_editing",
                                   "/vektool/vek.html#data_regrid",
                                   "/vektool/ChangeLog"};

// Menu items by their path without underscores; a slot clears when its item goes. Entries are
// only ever overwritten, never erased, so a slot outlives its item.
std::map<std::string, GtkWidget*> g_menu_widgets;

GtkWidget* g_load_dialog = nullptr;
GtkWidget* g_saveas_dialog = nullptr;

std::string without_underscores(const char* path) {
  std::string result;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c != '_') result += *c;
  }
  return result;
}

struct MenuAction {
  MenuCallback callback;
  guint action;
  gpointer data;
};

void run_menu_action(GtkWidget* item, gpointer data) {
  const auto* action = static_cast<const MenuAction*>(data);
  action->callback(action->data, action->action, item);
}

void free_menu_action(gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); }

using ChooserOk = void (*)(GtkWidget* button, GtkWidget* dialog);

// OK runs the dialog's OK handler; Cancel and closing destroy the dialog.
void respond(GtkDialog* dialog, gint response, ChooserOk ok) {
  if (response == GTK_RESPONSE_ACCEPT) {
    ok(GTK_WIDGET(dialog), GTK_WIDGET(dialog));
  } else {
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
}
void load_response(GtkDialog* dialog, gint response, gpointer) {
  respond(dialog, response, fileload_ok_sel_inp);
}
void saveas_response(GtkDialog* dialog, gint response, gpointer) {
  respond(dialog, response, filesave_ok_sel_inp);
}

// A file chooser of the Load and Save As entries; its "destroy" clears *handle.
GtkWidget* make_defaults_chooser(GtkWidget** handle, const char* title, GtkFileChooserAction mode,
                                 GCallback on_response) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title, nullptr, mode, "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_widget_set_name(dialog, "aux window");
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  // The working folder holds the defaults file (without a folder the chooser opens on its
  // recently used files, where no defaults file is listed).
  gchar* cwd = g_get_current_dir();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), cwd);
  g_free(cwd);
  GtkFileFilter* filter_sav = gtk_file_filter_new();
  gtk_file_filter_set_name(filter_sav, "*.sav");
  gtk_file_filter_add_pattern(filter_sav, "*.sav");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter_sav);
  if (mode == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  }
  g_signal_connect(dialog, "response", on_response, nullptr);
  hold_slot(handle, dialog);
  return dialog;
}

// Open-or-close: builds the dialog when none exists, shows it when hidden, destroys it when
// shown.
void toggle_dialog(GtkWidget** handle, const char* title, GtkFileChooserAction mode,
                   GCallback on_response) {
  if (*handle == nullptr) make_defaults_chooser(handle, title, mode, on_response);
  if (gtk_widget_get_visible(*handle)) {
    gtk_widget_destroy(*handle);
  } else {
    gtk_widget_show(*handle);
  }
}

// File/Load's accelerator pressed in the Load dialog chooses File/Load again, which closes the
// dialog, as when the main window has the keyboard (the dialog's file chooser took it for its
// location field).
gboolean repeat_load_choice(GtkWidget*, GdkEventKey* event, gpointer) {
  const MenuEntry* load = nullptr;
  for (const MenuEntry& entry : menu_items) {
    if (entry.callback == loadCB) load = &entry;
  }
  if (load == nullptr || load->accelerator == nullptr) return FALSE;
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(load->accelerator, &key, &mods);
  const guint state = event->state & gtk_accelerator_get_default_mod_mask();
  if (gdk_keyval_to_lower(event->keyval) != key || state != mods) return FALSE;
  loadCB(nullptr, load->callback_action, main_menu_item("/File/Load"));
  return TRUE;
}

// Shows or hides a frame of the main window and flips its flag.
void toggle_window(short* flag, GtkWidget* frame) {
  *flag = *flag == 1 ? 0 : 1;
  if (frame == nullptr) return;
  if (*flag == 1) {
    gtk_widget_show(frame);
  } else {
    gtk_widget_hide(frame);
  }
}

}  // namespace

void register_notebook_page(int n, const NotebookPage& page) {
  if (n >= 0 && n < kNotebookPageCount) g_pages[n] = page;
}

void notebook_pages_at_startup() {
  for (const NotebookPage& page : g_pages) {
    if (page.at_startup != nullptr) page.at_startup();
  }
}

const MenuEntry menu_items[kMenuItemCount] = {
    {"/_File", nullptr, nullptr, 0, "<Branch>"},
    {"/File/_Load", "<control>L", loadCB, 0, ""},
    {"/File/_Save", "<control>S", saveCB, 0, ""},
    {"/File/Save _As", nullptr, saveasCB, 0, ""},
    {"/File/sep1", nullptr, nullptr, 0, "<Separator>"},
    {"/File/_Quit", "<control>Q", quit_from_menu, 0, ""},
    {"/_Options", nullptr, nullptr, 0, "<Branch>"},
    {"/_Options/_Logging", nullptr, nullptr, 0, "<Branch>"},
    {"/_Options/Logging/Verbose", nullptr, loggingCB, 1, "<RadioItem>"},
    {"/_Options/Logging/Terse", nullptr, loggingCB, 0, "/Options/Logging/Verbose"},
    {"/_Options/Status Window", nullptr, statusCB, 0, "<CheckItem>"},
    {"/_Options/Logging Window", nullptr, logwindowCB, 0, "<CheckItem>"},
    {"/_Help", nullptr, nullptr, 0, "<LastBranch>"},
    {"/_Help/_VEK Memo", "F1", helpCB, 0, ""},
    {"/_Help/VEK Keywords", nullptr, helpCB, 1, ""},
    {"/_Help/Vektool General", nullptr, helpCB, 2, ""},
    {"/_Help/Data Filtering", nullptr, helpCB, 3, ""},
    {"/_Help/Data Assessment", nullptr, helpCB, 4, ""},
    {"/_Help/Data Editing", nullptr, helpCB, 5, ""},
    {"/_Help/Data Regriding", nullptr, helpCB, 6, ""},
    {"/_Help/Recent Changes", nullptr, helpCB, 7, ""},
    {"/_Help/About Vektool", nullptr, aboutCB, 0, ""},
};

void vektool_setup_body(vek_gui* vekg) {
  for (int n = 0; n < 3; ++n) {
    hold_slot(&vekg->vbox[n], gtk_box_new(GTK_ORIENTATION_VERTICAL, 5));
  }
  GtkWidget* notebook = gtk_notebook_new();
  hold_slot(&vekg->notebook, notebook);
  gtk_notebook_set_tab_pos(GTK_NOTEBOOK(notebook), GTK_POS_TOP);
  gtk_box_pack_start(GTK_BOX(vekg->vertbox), notebook, FALSE, FALSE, 0);
  // Neither expanding nor filling, whatever the pages hold: a page's expanding cells would
  // otherwise make the notebook take a share of a tall window and float in its middle, and the
  // log area below change its size with every page switch.
  gtk_widget_set_vexpand(notebook, FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(notebook), 10);
  for (int n = 0; n < 3; ++n) {
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), vekg->vbox[n], gtk_label_new(g_pages[n].tab));
    gtk_widget_show(vekg->vbox[n]);
  }
  gtk_widget_show(notebook);
  build_page(vekg, 0);
  g_signal_connect(notebook, "switch_page", G_CALLBACK(turn_page), vekg);
}

void turn_page(GtkNotebook* widget, GtkWidget*, guint page_num, gpointer data) {
  auto* vekg = static_cast<vek_gui*>(data);
  const int left = gtk_notebook_get_current_page(widget);
  if (left < 0 || left > 2 || page_num > 2) return;
  // The new page is complete before the old one goes.
  build_page(vekg, static_cast<int>(page_num));
  if (g_pages[page_num].switch_message != nullptr) log_line(g_pages[page_num].switch_message);
  if (vekg->page[left] != nullptr) gtk_widget_destroy(vekg->page[left]);
}

GtkWidget* vektool_setup_menu(vek_gui* vekg) {
  GtkWidget* menubar = nullptr;
  make_main_menu(vekg->mainwindow, vekg->vertbox, &menubar);
  gtk_box_pack_start(GTK_BOX(vekg->vertbox), menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(menubar);
  return menubar;
}

void make_main_menu(GtkWidget* window, GtkWidget* parent, GtkWidget** menubar) {
  GtkAccelGroup* accel_group = gtk_accel_group_new();
  *menubar = gtk_menu_bar_new();
  std::map<std::string, GtkWidget*> submenus{{"", *menubar}};

  for (const MenuEntry& entry : menu_items) {
    const std::string key = without_underscores(entry.path);
    const std::string raw_path = entry.path;
    const std::string label = raw_path.substr(raw_path.rfind('/') + 1);
    const std::string parent_key = key.substr(0, key.rfind('/'));
    const std::string type = entry.item_type;

    GtkWidget* item = nullptr;
    if (type == "<Separator>") {
      item = gtk_separator_menu_item_new();
    } else if (type == "<CheckItem>") {
      item = gtk_check_menu_item_new_with_mnemonic(label.c_str());
    } else if (type == "<RadioItem>") {
      item = gtk_radio_menu_item_new_with_mnemonic(nullptr, label.c_str());
    } else if (!type.empty() && type[0] == '/') {
      GtkWidget* group_item = g_menu_widgets[without_underscores(type.c_str())];
      item = gtk_radio_menu_item_new_with_mnemonic_from_widget(GTK_RADIO_MENU_ITEM(group_item),
                                                               label.c_str());
    } else {
      item = gtk_menu_item_new_with_mnemonic(label.c_str());
    }

    if (type == "<Branch>" || type == "<LastBranch>") {
      GtkWidget* submenu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      submenus[key] = submenu;
      // Help stands at the right end of the bar: the menu bar's layout places only
      // right-justified items there (it ignores alignment and expansion).
      if (type == "<LastBranch>") g_object_set(item, "right-justified", TRUE, nullptr);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(submenus[parent_key]), item);
    hold_slot(&g_menu_widgets[key], item);

    if (entry.accelerator != nullptr) {
      guint accel_key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(entry.accelerator, &accel_key, &mods);
      gtk_widget_add_accelerator(item, "activate", accel_group, accel_key, mods, GTK_ACCEL_VISIBLE);
    }
    if (entry.callback != nullptr) {
      g_signal_connect_data(item, "activate", G_CALLBACK(run_menu_action),
                            new MenuAction{entry.callback, entry.callback_action, parent},
                            free_menu_action, GConnectFlags{});
    }
  }
  gtk_window_add_accel_group(GTK_WINDOW(window), accel_group);
  g_object_unref(accel_group);

  // Turning the check items on runs their callbacks once: both windows shown, both flags 1.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(main_menu_item("/Options/Status Window")),
                                 TRUE);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(main_menu_item("/Options/Logging Window")),
                                 TRUE);
}

GtkWidget* main_menu_item(const char* path) {
  auto found = g_menu_widgets.find(path);
  return found != g_menu_widgets.end() ? found->second : nullptr;
}

GtkWidget* load_dialog() { return g_load_dialog; }
GtkWidget* saveas_dialog() { return g_saveas_dialog; }

void loadCB(gpointer, guint, GtkWidget*) {
  const bool opening = g_load_dialog == nullptr;
  toggle_dialog(&g_load_dialog, "Load configuration defaults", GTK_FILE_CHOOSER_ACTION_OPEN,
                G_CALLBACK(load_response));
  if (opening && g_load_dialog != nullptr) {
    g_signal_connect(g_load_dialog, "key-press-event", G_CALLBACK(repeat_load_choice), nullptr);
  }
}

void saveCB(gpointer, guint, GtkWidget*) { save_defaults(); }

void saveasCB(gpointer, guint, GtkWidget*) {
  toggle_dialog(&g_saveas_dialog, "Save configuration defaults", GTK_FILE_CHOOSER_ACTION_SAVE,
                G_CALLBACK(saveas_response));
}

void fileload_ok_sel_inp(GtkWidget*, GtkWidget* dialog) {
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  // The parser reports its own failures; the page is rebuilt from whatever was read.
  if (name != nullptr) config_parse(name);
  g_free(name);
  gtk_widget_destroy(dialog);

  if (vekgui->notebook == nullptr) return;
  const int n = gtk_notebook_get_current_page(GTK_NOTEBOOK(vekgui->notebook));
  if (n < 0 || n > 2) return;
  if (vekgui->page[n] != nullptr) gtk_widget_destroy(vekgui->page[n]);
  build_page(vekgui, n);
}

void filesave_ok_sel_inp(GtkWidget*, GtkWidget* dialog) {
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (name != nullptr) save_defaults_as(name);
  g_free(name);
  gtk_widget_destroy(dialog);
}

void loggingCB(gpointer, guint action, GtkWidget* widget) {
  // Choosing one radio item also deactivates the other, which is activated for that: only the
  // item now chosen sets the mode.
  if (widget != nullptr && GTK_IS_CHECK_MENU_ITEM(widget) &&
      !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget))) {
    return;
  }
  log_mode = static_cast<short>(action);
  log_line(action == 1 ? "Logging set to verbose mode\n" : "Logging set to terse mode\n");
}

void statusCB(gpointer, guint, GtkWidget*) { toggle_window(&statusint, vekgui->statuswin); }

void logwindowCB(gpointer, guint, GtkWidget*) { toggle_window(&logint, vekgui->logwin); }

bool set_help_host(const char* value) {
  if (value == nullptr || *value == '\0') return true;
  const std::string text = value;
  // The host: letters, digits, dots and hyphens, or an IPv6 address in brackets.
  size_t end = 0;
  if (!text.empty() && text[0] == '[') {
    end = text.find(']');
    if (end == std::string::npos || end == 1) return false;
    for (size_t i = 1; i < end; ++i) {
      if (!isxdigit(static_cast<unsigned char>(text[i])) && text[i] != ':' && text[i] != '.') {
        return false;
      }
    }
    ++end;
  } else {
    while (end < text.size() && (isalnum(static_cast<unsigned char>(text[end])) ||
                                 text[end] == '.' || text[end] == '-')) {
      ++end;
    }
    if (end == 0) return false;
  }
  // An optional port of one to five digits.
  if (end < text.size()) {
    if (text[end] != ':' || text.size() - end - 1 < 1 || text.size() - end - 1 > 5) return false;
    for (size_t i = end + 1; i < text.size(); ++i) {
      if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
  }
  help_host = text;
  return true;
}

std::string help_url(guint action) {
  return action < 8 ? "http://" + help_host + kHelpPaths[action] : std::string();
}

void helpCB(gpointer, guint action, GtkWidget*) {
  log_line("Launching netscape help - please wait\n");
  if (action > 7) return;
  const int result = show_mozilla_url(help_url(action).c_str());
  if ((result & 0xffff) != 0) log_line("Problem launching netscape help\n");
}

void keywordshelp(GtkWidget*) {
  if ((show_mozilla_url(help_url(1).c_str()) & 0xffff) != 0) {
    log_line("Problem launching netscape help\n");
  }
}

void aboutCB(gpointer, guint, GtkWidget*) {
  char version[64];
  snprintf(version, sizeof version, "VEKTOOL\n Version: (%g) \n\n", kVersion);
  std::string text = std::string(version) + "Authors:\n" + kCredits + "\n";
  error_mes("About", text.c_str());
}
