// The body of the main window: the notebook whose page on view is the only one built, and the
// menu bar with the File, Options and Help menus and their callbacks (the units
// vektool_setup_body, vektool_setup_menu and callback_general).
#ifndef VEK_GUI_SHELL_MAIN_WINDOW_H
#define VEK_GUI_SHELL_MAIN_WINDOW_H

#include <gtk/gtk.h>

#include <string>

#include "vektool.h"

// Builds the content of a notebook page into its content box vbox, filling the GUI record's
// slots of the page's widgets.
using PageBuilder = void (*)(vek_gui* vekg, GtkWidget* vbox);

// A notebook page, by page number: 0 data selection, 1 assessment, 2 regrid.
struct NotebookPage {
  const char* tab;             // tab label
  PageBuilder build;           // the page's builder
  const char* switch_message;  // logged when the page is switched to
  // Run by the start-up once the settings and the raw-data root are set, before the main window
  // is built (null: nothing to do).
  void (*at_startup)();
};
constexpr int kNotebookPageCount = 3;

// The shell does not know the pages: the program registers them (gui/vektool_pages.h) before
// the start-up. n: 0 to kNotebookPageCount - 1.
void register_notebook_page(int n, const NotebookPage& page);
// Runs the at_startup step of every registered page, in page order.
void notebook_pages_at_startup();

// Builds the notebook below the menu bar and page 0 ("Data File Selection") on view.
void vektool_setup_body(vek_gui* vekg);

// The notebook's "switch_page": builds page page_num and then destroys the page left.
void turn_page(GtkNotebook* widget, GtkWidget* page, guint page_num, gpointer vekg);

// A menu callback: the callback data (the main window's box), the entry's action, the item.
using MenuCallback = void (*)(gpointer callback_data, guint callback_action, GtkWidget* widget);

// One entry of the menu bar: path (an underscore marks the mnemonic), accelerator, callback,
// action and item type ("" plain, "<Branch>", "<LastBranch>", "<Separator>", "<RadioItem>",
// "<CheckItem>", or the path of the radio item whose group the entry joins).
struct MenuEntry {
  const char* path;
  const char* accelerator;
  MenuCallback callback;
  guint callback_action;
  const char* item_type;
};
constexpr int kMenuItemCount = 22;
extern const MenuEntry menu_items[kMenuItemCount];

// Builds the menu bar, packs it at the start of vekg->vertbox and returns it.
GtkWidget* vektool_setup_menu(vek_gui* vekg);
// Creates the items of menu_items in *menubar, with their accelerators attached to window.
void make_main_menu(GtkWidget* window, GtkWidget* parent, GtkWidget** menubar);

// The menu item of a path of menu_items, underscores left out ("/File/Load"), or null.
GtkWidget* main_menu_item(const char* path);

// Menu callbacks.
void loadCB(gpointer data, guint action, GtkWidget* widget);
void saveCB(gpointer data, guint action, GtkWidget* widget);
void saveasCB(gpointer data, guint action, GtkWidget* widget);
void loggingCB(gpointer data, guint action, GtkWidget* widget);
void statusCB(gpointer data, guint action, GtkWidget* widget);
void logwindowCB(gpointer data, guint action, GtkWidget* widget);
void helpCB(gpointer data, guint action, GtkWidget* widget);
void aboutCB(gpointer data, guint action, GtkWidget* widget);

// OK of the Load dialog: loads the chosen file and rebuilds the page on view.
void fileload_ok_sel_inp(GtkWidget* button, GtkWidget* dialog);
// OK of the Save As dialog: saves the settings to the chosen file.
void filesave_ok_sel_inp(GtkWidget* button, GtkWidget* dialog);

// The Load and Save As dialogs while they exist, else null.
GtkWidget* load_dialog();
GtkWidget* saveas_dialog();

// Opens the keyword help page; logs the problem line when that fails.
void keywordshelp(GtkWidget* parent);

// The help page URL of a Help entry's action 0 to 7: "http://", help_host and the page path.
std::string help_url(guint action);

// The environment variable that names the help server.
constexpr const char* kHelpHostVariable = "VEKTOOL_HELP_HOST";
// Sets help_host from the value of kHelpHostVariable when it names a host: a host name or IPv4
// address, or an IPv6 address in brackets, each with an optional ":port". Nothing else is
// taken (the URL goes to the browser inside a remote command): false then, and help_host keeps
// its value. Null or empty (the variable unset or empty) changes nothing and is no failure.
bool set_help_host(const char* value);

#endif  // VEK_GUI_SHELL_MAIN_WINDOW_H
