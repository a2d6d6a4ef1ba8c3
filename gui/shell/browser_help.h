// Browser help (the unit netscape-interface): opens a help page in a web browser already running
// on the X display, through the browser's X-property remote control: the browser's window
// carries "_MOZILLA_VERSION"; a client takes "_MOZILLA_LOCK", writes "_MOZILLA_COMMAND" and reads
// the answer from "_MOZILLA_RESPONSE".
#ifndef VEK_GUI_SHELL_BROWSER_HELP_H
#define VEK_GUI_SHELL_BROWSER_HELP_H

// Xlib's handle types, declared here so that users need not include Xlib and its macros.
typedef struct _XDisplay Display;
typedef unsigned long Window;

// Results of show_mozilla_url and mozilla_remote_command.
constexpr int kMozillaNoBrowser = -1;  // no X display, or no browser window
constexpr int kMozillaOk = 0;          // the browser accepted the command (2xx)
constexpr int kMozillaMoreInfo = 3;    // the browser wants more information (3xx)
constexpr int kMozillaRefused4 = 4;    // the browser refused the command (4xx)
constexpr int kMozillaRefused5 = 5;    // the browser refused the command (5xx)
constexpr int kMozillaFailed = 6;      // window destroyed, no or unreadable answer, odd code
constexpr int kMozillaNoLock = 7;      // the lock was not obtained: nothing was sent

// Opens url in the running browser ("openURL(url, new-window, noraise)"). Returns one of the
// results above; the browser is never started. Warnings go to the GLib log (no domain).
int show_mozilla_url(const char* url);

// Longest waits, in milliseconds, for another client's lock to go and for the browser's final
// answer (each preliminary answer restarts that wait). The window does not respond meanwhile.
constexpr int kMozillaLockTimeoutMs = 5000;
constexpr int kMozillaResponseTimeoutMs = 5000;
void mozilla_remote_set_timeouts(int lock_ms, int response_ms);

// The steps of show_mozilla_url.
// Interns the four property atoms once per process.
void mozilla_remote_init_atoms(Display* dpy);
// The first top-level client window carrying "_MOZILLA_VERSION", or 0.
Window mozilla_remote_find_window(Display* dpy);
// Takes the browser's lock, waiting while another client holds it; true when held.
bool mozilla_remote_obtain_lock(Display* dpy, Window window);
// Deletes the lock; true when it held this process's lock text.
bool mozilla_remote_free_lock(Display* dpy, Window window);
// Sends command and waits for the final answer; the results 0 to 6 above.
int mozilla_remote_command(Display* dpy, Window window, const char* command);

#endif  // VEK_GUI_SHELL_BROWSER_HELP_H
