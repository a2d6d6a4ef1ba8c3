// Start-up and shutdown of vektool (the unit vektool): the toolkit and its lock, the command line,
// the settings and the defaults file, the raw-data root, the main window, and the main loop.
#ifndef VEK_GUI_SHELL_STARTUP_H
#define VEK_GUI_SHELL_STARTUP_H

#include <gtk/gtk.h>

#include <string>

// Folder of the installed resources and the style sheet in it (GTK 3 reads CSS, not rc files).
constexpr const char* kResourceDir = "/usr/local/share/vektool";
constexpr const char* kResourceFile = "/usr/local/share/vektool/vektool.css";

// The style sheet the program uses: the installed one, else, for a program run where it was
// built, the one in its sources; kResourceFile when there is neither.
std::string default_style_sheet();

struct ShellOptions {
  std::string resource_file = default_style_sheet();  // style sheet loaded when it exists
};

// Start-up up to the main loop: initialises the toolkit (removing its options from argc/argv),
// reads "-calfile", gives every setting its start value, reads the defaults file, derives the
// raw-data root and directory, builds the main window, empties the log file and logs
// "Finished setting up vektool". Tests call it in-process and drive the window without the
// main loop.
void vektool_startup(int* argc, char*** argv, const ShellOptions& options = {});

// Runs the main loop until the shutdown ends it. The main thread holds the GDK lock, taken by
// vektool_startup; the loop releases it only while it waits for events. Returns 0.
int vektool_run();

// Every request to end vektool (the main window's close, File/Quit and its Control-Q) asks this
// first: true when the request has to wait, which it then does with a line in the log window,
// and is carried out later (carry_out_waiting_quit): while a long operation runs (until it has
// ended), or while the scan editor holds edits that are not saved yet (until the user has ended
// it with "q", which saves them, and answered its closing question; the editor's status says
// so too). False when vektool may end now.
bool quit_must_wait();
// A quit that waited: ends vektool as a close of the main window does, unless it has to wait
// again.
void carry_out_waiting_quit();

// The main window's "delete_event": FALSE, so the close destroys the window, unless
// quit_must_wait() (TRUE now, the window is closed afterwards).
gboolean delete_event(GtkWidget* widget, GdkEvent* event, gpointer data);

// Shutdown, from the main window's "destroy" and File/Quit: keeps the window size, the filter's
// source name and the line name in the settings, writes the defaults file and ends the main
// loop. Runs once per start-up.
void destroy(GtkWidget* widget, gpointer data);

// The file named by "-calfile" in the arguments left after the toolkit's options: its first
// blank-delimited word when argv[1] is exactly "-calfile" and argv[2] exists, else "".
std::string calfile_argument(int argc, char** argv);

// The raw-data root for the value of RAWPATH (null when unset: "/raw"); one trailing '/' is
// removed.
std::string raw_base_path(const char* rawpath);

#endif  // VEK_GUI_SHELL_STARTUP_H
