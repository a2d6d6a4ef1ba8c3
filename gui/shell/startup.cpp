#include "gui/shell/startup.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "gui/editor/control_window.h"
#include "gui/editor/scan_editor.h"
#include "gui/shell/busy_guard.h"
#include "gui/shell/gdk_lock.h"
#include "gui/shell/main_window.h"
#include "messages/gtk/gui_slots.h"
#include "messages/gtk/log_window.h"
#include "messages/gtk/status_window.h"
#include "messages/locale.h"
#include "messages/log.h"
#include "messages/safe_file.h"
#include "scan/xheader.h"
#include "vektool.h"

namespace {

// Size of the main window as last seen mapped: when the window closes, "destroy" comes after
// the window has been unmapped.
int g_seen_width = 0;
int g_seen_height = 0;

gboolean remember_size(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_get_size(GTK_WINDOW(widget), &g_seen_width, &g_seen_height);
  return FALSE;
}

void load_style_sheet(const std::string& path) {
  GtkCssProvider* provider = gtk_css_provider_new();
  GError* error = nullptr;
  if (gtk_css_provider_load_from_path(provider, path.c_str(), &error)) {
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  } else {
    fprintf(stderr, "Can't read RC file %s: %s\n", path.c_str(), error->message);
    g_error_free(error);
  }
  g_object_unref(provider);
}

// The toolkit drops a close request of the main window while another window holds the grab
// (the modal "Abort Regrid" dialog of a regrid) before "delete_event" could see it: taken here
// first, the close waits for the operation as any close during one does.
void handle_event(GdkEvent* event, gpointer) {
  if (event->type == GDK_DELETE && vekgui != nullptr && vekgui->mainwindow != nullptr &&
      event->any.window == gtk_widget_get_window(vekgui->mainwindow) &&
      defer_close_while_busy()) {
    return;
  }
  gtk_main_do_event(event);
}

void build_main_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  hold_slot(&vekgui->mainwindow, window);
  gtk_widget_set_name(window, "main window");
  gtk_window_set_title(GTK_WINDOW(window), "vektool");
  g_signal_connect(window, "delete_event", G_CALLBACK(delete_event), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(destroy), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(remember_size), nullptr);
  gtk_container_set_border_width(GTK_CONTAINER(window), 10);
  gtk_window_set_default_size(GTK_WINDOW(window), main_window_width, main_window_height);
  g_seen_width = main_window_width;
  g_seen_height = main_window_height;
  gtk_widget_realize(window);

  GtkWidget* vertbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  hold_slot(&vekgui->vertbox, vertbox);
  gtk_container_add(GTK_CONTAINER(window), vertbox);

  // Both areas are packed from the bottom: the log area ends the window, the status area
  // stands above it.
  hold_slot(&vekgui->logwin, vektool_setup_logging(vekgui));
  hold_slot(&vekgui->statuswin, vektool_setup_status(vekgui));
  hold_slot(&vekgui->menu, vektool_setup_menu(vekgui));
  // Shown before the notebook: its first page asks the catalogue for the observers, and the
  // window is drawn and answers while the catalogue is awaited.
  gtk_widget_show(vertbox);
  gtk_widget_show(window);
  vektool_setup_body(vekgui);
}

}  // namespace

std::string default_style_sheet() {
  struct stat status;
  for (const char* path : {kResourceFile, VEK_SOURCE_STYLE_SHEET}) {
    if (stat(path, &status) == 0) return path;
  }
  return kResourceFile;
}

std::string calfile_argument(int argc, char** argv) {
  if (argc < 3 || strcmp(argv[1], "-calfile") != 0) return "";
  // The first word, as a "%s" conversion reads it: leading white space skipped.
  const char* text = argv[2];
  const char* const kSpace = " \t\n\v\f\r";
  text += strspn(text, kSpace);
  return std::string(text, strcspn(text, kSpace));
}

std::string raw_base_path(const char* rawpath) {
  std::string root = rawpath != nullptr ? rawpath : "/raw";
  if (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

void vektool_startup(int* argc, char*** argv, const ShellOptions& options) {
  gdk_lock_init();
  // A write beyond the file size limit (ulimit -f) is a failed write, which every writer reports
  // and whose file it removes or puts back, rather than the end of the program with a cube's
  // temporary file or a half-saved list left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // The main thread holds the GDK lock from here on: the toolkit's event processing
  // (gtk_main, gtk_events_pending, gtk_main_iteration) releases and retakes it around its
  // waits, so every callback runs inside it. Taken once per process and never released: an
  // exit from a worker thread must not unlock it behind the main thread's back.
  static GdkLock* const main_thread_lock = new GdkLock;
  (void)main_thread_lock;
  // The scan editor's thread writes extension files without the lock; the writer's log line
  // takes it.
  set_xheader_gui_lock(gdk_lock_enter, gdk_lock_leave);

  struct stat status;
  const bool have_style_sheet = stat(options.resource_file.c_str(), &status) == 0;
  if (!have_style_sheet) fprintf(stderr, "Can't locate RC file for vektool\n");

  gdk_set_allowed_backends("x11");
  gtk_init(argc, argv);
  gdk_event_handler_set(handle_event, nullptr, nullptr);
  // No animated scrolling: the log follows its newest line with a scroll that GTK animates, and
  // a text view whose size changes while that runs (the log area at a page switch) keeps its
  // scrolling state for the old size and leaves the rest of its area black until the next
  // change of size.
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  // GTK has set the user's locale; numbers and times are written in the "C" locale.
  use_c_locale_for_numbers();
  if (have_style_sheet) load_style_sheet(options.resource_file);
  install_widget_log_sink();
  install_widget_progress_sink();

  const std::string cal = calfile_argument(*argc, *argv);
  if (!cal.empty()) fprintf(stderr, "Using calfile = %s\n", cal.c_str());

  settings_set_startup_values();
  calfile = cal;

  if (config_parse_defaults() == 0) {
    // The filter's source name and the line name hold at most 11 and 12 characters.
    filter.sname = sname.substr(0, kMaxSourceName);
    linename = linename_sav.substr(0, kMaxLineName);
  }

  vek_gui_reset();

  rawbasepath = raw_base_path(getenv("RAWPATH"));
  const char* help_server = getenv(kHelpHostVariable);
  const bool help_server_taken = set_help_host(help_server);
  // What the pages derive from the settings: the data-selection page its raw-data directory.
  notebook_pages_at_startup();

  build_main_window();

  std::string log_file_refusal;
  if (!empty_log_file(&log_file_refusal)) {
    fprintf(stderr, "\n\n Warning - Can't open %s for writing; no logs will be written out\n",
            kLogFileName);
  }
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", timestring());
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Finished setting up vektool\n");
  if (!log_file_refusal.empty()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "%s cannot be written (%s): the log is kept in this window only\n", kLogFileName,
               log_file_refusal.c_str());
  }
  // A defaults file that could not be read was kept aside: say so where the user looks.
  config_log_startup_note();
  // A save written in place that a kill or a crash cut short left the file's earlier text in a
  // copy: named at every start until the user has dealt with it.
  for (const UnfinishedSave& save : unfinished_saves()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "The save of %s was cut short: its earlier text is kept in %s\n", save.file.c_str(),
               save.copy.c_str());
  }
  if (!help_server_taken) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "%s is not a host name: %s; the help pages come from %s\n", kHelpHostVariable,
               help_server, help_host.c_str());
  }
}

int vektool_run() {
  gtk_main();
  return 0;
}

namespace {

bool g_quit_waits_for_editor = false;
constexpr guint kEditorWatchMs = 200;

// While a quit waits for the scan editor: once the editor has ended and its closing question has
// been answered, the quit is carried out.
gboolean watch_editor(gpointer) {
  if (vekedit_exit == 0 || closing_questions_open() > 0) return G_SOURCE_CONTINUE;
  g_quit_waits_for_editor = false;
  carry_out_waiting_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool quit_must_wait() {
  // A long operation still uses widgets of the window: the quit waits for it, and the busy
  // guard carries it out.
  if (defer_close_while_busy()) return true;
  if (g_quit_waits_for_editor) return true;
  if (!vekedit_holds_edits()) return false;
  g_quit_waits_for_editor = true;
  for (GtkWidget* target : {vekgui->logtext, vekgui->vekeditstatus}) {
    append_log(kRed, kWhite, kMedium, target,
               "\n The quit waits for the scan editor, whose edits are not saved yet: quit it with "
               "q in its image window (and answer its question), and vektool ends\n");
  }
  gdk_threads_add_timeout(kEditorWatchMs, watch_editor, nullptr);
  return true;
}

void carry_out_waiting_quit() {
  if (quit_must_wait()) return;
  // Destroying the window runs the shutdown (without a window, it has run).
  if (vekgui->mainwindow != nullptr) gtk_widget_destroy(vekgui->mainwindow);
}

gboolean delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  if (quit_must_wait()) return TRUE;
  // Still mapped here; by "destroy" the window has been unmapped.
  remember_size(widget, nullptr, nullptr);
  return FALSE;
}

void destroy(GtkWidget*, gpointer) {
  GtkWidget* window = vekgui->mainwindow;
  if (window != nullptr && gtk_widget_get_mapped(window)) {
    gtk_window_get_size(GTK_WINDOW(window), &g_seen_width, &g_seen_height);
  }
  main_window_width = g_seen_width;
  main_window_height = g_seen_height;
  // File/Quit leaves the window in place: its later destruction must not save again.
  if (window != nullptr) {
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(destroy), nullptr);
  }
  sname = filter.sname;
  linename_sav = linename;
  save_defaults();
  if (gtk_main_level() > 0) gtk_main_quit();
}
