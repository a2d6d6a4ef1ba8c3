/*
 * Sends one openURL command to a running browser by changing X properties on its window and turns
 * the answer into a result code. show_mozilla_url opens a private X connection, and
 * talk_to_browser then runs the steps in order: intern the atoms, find the window, take the lock,
 * send the command, release the lock. Both waits, for the lock and for the answer, go through
 * next_event, which blocks the caller until an event or a deadline. Atoms, lock text, virtual
 * root, timeouts and the error trap are process-wide variables without locking.
 */
#include "gui/shell/browser_help.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xmu/WinUtil.h>
#include <glib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Zero means not interned yet. Atoms belong to the X server, not to a connection, so the values
// stay usable after show_mozilla_url closes its display.
Atom XA_MOZILLA_VERSION = 0;
Atom XA_MOZILLA_LOCK = 0;
Atom XA_MOZILLA_COMMAND = 0;
Atom XA_MOZILLA_RESPONSE = 0;

// "pid<number>@<host>", built on first use.
std::string lock_data;
constexpr size_t kMaxHostName = 100;

// Non-zero: open the page in a new browser window.
const short use_new_browser = 1;

// Reads ask for at most 16384 32-bit units (65536 bytes).
constexpr long kMaxPropertyUnits = 16384;

Screen* g_vroot_screen = nullptr;
Window g_vroot = 0;

int g_lock_timeout_ms = kMozillaLockTimeoutMs;
int g_response_timeout_ms = kMozillaResponseTimeoutMs;

void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void warn(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  g_logv(nullptr, G_LOG_LEVEL_WARNING, fmt, args);
  va_end(args);
}

// A property of window as text: its bytes and whether the read succeeded and found it.
struct Property {
  // Starts as an error code, so a Property that was never filled in cannot pass for a successful
  // read.
  int status = BadImplementation;
  bool exists = false;
  std::string text;
  bool has_data = false;  // the server returned a value (possibly empty)
};

Property read_property(Display* dpy, Window window, Atom atom, bool remove) {
  Property result;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  // With remove set, reading and deleting are one request, so no other client can act between
  // them.
  result.status = XGetWindowProperty(dpy, window, atom, 0, kMaxPropertyUnits, remove ? True : False,
                                     XA_STRING, &type, &format, &items, &bytes_after, &data);
  // The type comes back as None only for an absent property. One of a type other than XA_STRING
  // therefore still counts as existing, though its bytes are not returned.
  if (result.status == Success) result.exists = type != None;
  // Xlib adds a zero byte after the returned value, so reading it as a C string stays within the
  // buffer.
  if (data != nullptr) {
    result.has_data = true;
    // The value ends at its first NUL, as the browser's C strings do.
    result.text = reinterpret_cast<const char*>(data);
    XFree(data);
  }
  return result;
}

void write_property(Display* dpy, Window window, Atom atom, const std::string& text) {
  // The length leaves out the terminating NUL. The request is only queued here, so an error it
  // causes reaches trap_error later, not this caller.
  XChangeProperty(dpy, window, atom, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
}

// X errors on our own connection (the browser's window vanishing between two requests) are
// failures of the exchange, seen in the requests' results; they must never reach a handler
// that ends the process (Xlib's default one does).
Display* g_trap_display = nullptr;
XErrorHandler g_previous_handler = nullptr;

// Xlib has one error handler for the whole process, so errors of other connections, such as the
// toolkit's, must be passed on to the handler that was there before.
int trap_error(Display* dpy, XErrorEvent* error) {
  if (dpy == g_trap_display) return 0;
  return g_previous_handler != nullptr ? g_previous_handler(dpy, error) : 0;
}

// The next event of the connection; false when the deadline passes first.
bool next_event(Display* dpy, XEvent* event, Clock::time_point deadline) {
  for (;;) {
    // XPending comes before poll because it flushes queued requests and sees events Xlib has
    // already read from the socket, which poll would not report.
    if (XPending(dpy) > 0) {
      XNextEvent(dpy, event);
      return true;
    }
    // Rounds down to whole milliseconds: with 0.9 ms left this is 0 and the wait ends.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd connection{ConnectionNumber(dpy), POLLIN, 0};
    // The result is not needed: after input, a timeout or an interrupting signal, the loop checks
    // the queue and the clock again.
    poll(&connection, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
  }
}

bool is_destroy_of(const XEvent& event, Window window) {
  return event.type == DestroyNotify && event.xdestroywindow.window == window;
}

bool is_property_change(const XEvent& event, Window window, Atom atom, int state) {
  return event.type == PropertyNotify && event.xproperty.window == window &&
         event.xproperty.atom == atom && event.xproperty.state == state;
}

Clock::time_point after_ms(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

int talk_to_browser(Display* dpy, const char* url) {
  mozilla_remote_init_atoms(dpy);
  const Window window = mozilla_remote_find_window(dpy);
  if (window == 0) return kMozillaNoBrowser;
  // Events are selected before the lock is first read, so a release that falls between that read
  // and the wait is still queued.
  XSelectInput(dpy, window, PropertyChangeMask | StructureNotifyMask);
  if (!mozilla_remote_obtain_lock(dpy, window)) return kMozillaNoLock;

  const char* format =
      use_new_browser ? "openURL(%s, new-window, noraise)" : "openURL(%s, noraise)";
  gchar* command = g_strdup_printf(format, url);
  const int result = mozilla_remote_command(dpy, window, command);
  g_free(command);
  // Runs whatever the command returned, so a refused or unanswered command does not leave the
  // browser locked for other clients.
  mozilla_remote_free_lock(dpy, window);
  return result;
}

}  // namespace

// The virtual root of screen: the child of its root carrying "__SWM_VROOT", else the root.
Window VirtualRootWindowOfScreen(Screen* screen) {
  if (screen == g_vroot_screen) return g_vroot;
  Display* dpy = DisplayOfScreen(screen);
  Window root = RootWindowOfScreen(screen);
  Window vroot = root;
  const Atom swm_vroot = XInternAtom(dpy, "__SWM_VROOT", False);
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(dpy, root, &root_return, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long bytes_after = 0;
      unsigned char* data = nullptr;
      const int status = XGetWindowProperty(dpy, children[i], swm_vroot, 0, 1, False, XA_WINDOW,
                                            &type, &format, &items, &bytes_after, &data);
      const bool found = status == Success && type == XA_WINDOW && data != nullptr && items > 0;
      // Xlib hands back 32-bit items as C longs, the size of Window, so the cast also holds where
      // long has 64 bits.
      if (found) vroot = *reinterpret_cast<Window*>(data);
      if (data != nullptr) XFree(data);
      if (found) break;
    }
    if (children != nullptr) XFree(children);
  }
  g_vroot_screen = screen;
  g_vroot = vroot;
  return vroot;
}

// Applies to waits that start afterwards. With 0 or less, next_event only takes events already
// pending and never blocks.
void mozilla_remote_set_timeouts(int lock_ms, int response_ms) {
  g_lock_timeout_ms = lock_ms;
  g_response_timeout_ms = response_ms;
}

void mozilla_remote_init_atoms(Display* dpy) {
  if (!XA_MOZILLA_VERSION) XA_MOZILLA_VERSION = XInternAtom(dpy, "_MOZILLA_VERSION", False);
  if (!XA_MOZILLA_LOCK) XA_MOZILLA_LOCK = XInternAtom(dpy, "_MOZILLA_LOCK", False);
  if (!XA_MOZILLA_COMMAND) XA_MOZILLA_COMMAND = XInternAtom(dpy, "_MOZILLA_COMMAND", False);
  if (!XA_MOZILLA_RESPONSE) XA_MOZILLA_RESPONSE = XInternAtom(dpy, "_MOZILLA_RESPONSE", False);
}

Window mozilla_remote_find_window(Display* dpy) {
  const Window root = VirtualRootWindowOfScreen(DefaultScreenOfDisplay(dpy));
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(dpy, root, &root_return, &parent, &children, &count)) return 0;
  Window found = 0;
  if (root_return == root && parent == None) {
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      // A window manager usually wraps a client in a frame window, so the child of the root is
      // often not the browser's own window; XmuClientWindow looks below it for the client.
      const Window client = XmuClientWindow(dpy, children[i]);
      const Property version = read_property(dpy, client, XA_MOZILLA_VERSION, false);
      if (version.status == Success && version.exists) found = client;
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool mozilla_remote_obtain_lock(Display* dpy, Window window) {
  if (lock_data.empty()) {
    std::string host(256, '\0');
    if (gethostname(&host[0], host.size() - 1) != 0) {
      perror("gethostname");
      return false;
    }
    // Cuts the name at its NUL and at 100 characters. Process 4321 on host alpha gets
    // "pid4321@alpha"; the text then stays the same, so mozilla_remote_free_lock can compare
    // against it.
    host.resize(std::min(strlen(host.c_str()), kMaxHostName));
    lock_data = "pid" + std::to_string(getpid()) + "@" + host;
  }

  // One deadline covers all rounds: losing the lock to another waiting client does not extend the
  // wait.
  const auto deadline = after_ms(g_lock_timeout_ms);
  bool waited = false;
  for (;;) {
    // Under the grab no other client can find the property absent at the same time.
    XGrabServer(dpy);
    const Property lock = read_property(dpy, window, XA_MOZILLA_LOCK, false);
    const bool locked = lock.status != Success || !lock.exists;
    if (locked) write_property(dpy, window, XA_MOZILLA_LOCK, lock_data);
    XUngrabServer(dpy);
    // Sends the ungrab out at once, since other clients stay frozen until the server receives it.
    // False keeps the events already queued.
    XSync(dpy, False);
    if (locked) break;

    warn("window is locked, waiting...");
    waited = true;
    for (bool freed = false; !freed;) {
      XEvent event;
      if (!next_event(dpy, &event, deadline)) {
        warn("gave up waiting for the lock of window 0x%x.", static_cast<unsigned>(window));
        return false;
      }
      if (is_destroy_of(event, window)) {
        warn("Window was unexpectedly destroyed!");
        return false;
      }
      // A deletion only ends the inner wait. The outer loop reads the property again under a new
      // grab, because another client may have taken the lock first.
      freed = is_property_change(event, window, XA_MOZILLA_LOCK, PropertyDelete);
    }
  }
  if (waited) warn("Got lock...");
  return true;
}

bool mozilla_remote_free_lock(Display* dpy, Window window) {
  // The deletion is also the event other clients wait for in mozilla_remote_obtain_lock.
  const Property lock = read_property(dpy, window, XA_MOZILLA_LOCK, true);
  return lock.status == Success && lock.exists && lock.text == lock_data;
}

int mozilla_remote_command(Display* dpy, Window window, const char* command) {
  const unsigned id = static_cast<unsigned>(window);
  write_property(dpy, window, XA_MOZILLA_COMMAND, command);
  auto deadline = after_ms(g_response_timeout_ms);
  for (;;) {
    XEvent event;
    if (!next_event(dpy, &event, deadline)) {
      warn("no answer on _MOZILLA_RESPONSE from window 0x%x; giving up.", id);
      return kMozillaFailed;
    }
    if (is_destroy_of(event, window)) {
      warn("window 0x%x unexpectedly destroyed.", id);
      return kMozillaFailed;
    }
    // Skips the events caused by this client's own writes and, because the state must be
    // PropertyNewValue, the one caused by deleting an earlier answer.
    if (!is_property_change(event, window, XA_MOZILLA_RESPONSE, PropertyNewValue)) continue;

    const Property response = read_property(dpy, window, XA_MOZILLA_RESPONSE, true);
    if (response.status != Success) {
      warn("failed reading _MOZILLA_RESPONSE from window 0x%0x.", id);
      return kMozillaFailed;
    }
    if (!response.has_data || response.text.empty()) {
      warn("invalid data on _MOZILLA_RESPONSE property of window 0x%0x.", id);
      return kMozillaFailed;
    }
    const std::string& answer = response.text;
    // The text after the three-digit code and its separator.
    const std::string text = answer.size() > 4 ? answer.substr(4) : std::string();
    // The first digit decides the result: "509 internal error" logs "internal error" and returns
    // 5. A bare "200" has no text, and the size check above keeps substr from throwing on it.
    switch (answer[0]) {
      case '1':
        // A preliminary answer: the final one is still to come.
        warn("%s", text.c_str());
        // Each preliminary answer allows a full new wait, so the total time can exceed the
        // response timeout.
        deadline = after_ms(g_response_timeout_ms);
        continue;
      case '2':
        // Only a plain 200 is silent; another 2xx code, such as 201, logs its text but still
        // counts as success.
        if (answer.compare(0, 3, "200") != 0) warn("%s", text.c_str());
        return kMozillaOk;
      case '3':
        warn("server wants more information?  (%s)", answer.c_str());
        return kMozillaMoreInfo;
      case '4':
        warn("%s", text.c_str());
        return kMozillaRefused4;
      case '5':
        warn("%s", text.c_str());
        return kMozillaRefused5;
      default:
        warn("unrecognised _MOZILLA_RESPONSE from window 0x%x: %s", id, answer.c_str());
        return kMozillaFailed;
    }
  }
}

int show_mozilla_url(const char* url) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return kMozillaNoBrowser;
  g_trap_display = dpy;
  // Installed before the first request of the exchange, as the browser's window can vanish at any
  // step.
  g_previous_handler = XSetErrorHandler(trap_error);
  const int result = talk_to_browser(dpy, url);
  // Closing still sends queued requests and collects their errors, so the trap must stay installed
  // until it is done.
  XCloseDisplay(dpy);
  XSetErrorHandler(g_previous_handler);
  g_trap_display = nullptr;
  return result;
}
