/*
 * Plays the browser's side of a conversation held through window properties. The constructor sets
 * up a window and starts a thread that watches it: a new command is removed and recorded together
 * with the lock text of that moment, then the script's first answer is written, and each deletion
 * of an answer brings the next. The test's thread steers it through atomic flags and reads the
 * records under a mutex. The connection has no lock of its own, so set-up must end before the
 * thread starts, and clean-up must wait until it has been joined.
 */
#include "tests/gui/shell/fake_browser.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cstdio>

namespace {

std::string take_property(Display* dpy, Window window, Atom atom, bool remove) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text = "<none>";
  if (XGetWindowProperty(dpy, window, atom, 0, 16384, remove ? True : False, XA_STRING, &type,
                         &format, &items, &after, &data) == Success &&
      type != None) {
    text.assign(reinterpret_cast<const char*>(data), items);
  }
  if (data != nullptr) XFree(data);
  return text;
}

// Empty text still creates the property and notifies the client, which is how the empty answer is
// sent.
void put_property(Display* dpy, Window window, Atom atom, const std::string& text) {
  XChangeProperty(dpy, window, atom, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
}

}  // namespace

FakeBrowser::FakeBrowser(Script script) : script_(std::move(script)) {
  // Opened and closed on the test's thread; the serving thread only uses the connection.
  dpy_ = XOpenDisplay(nullptr);
  if (dpy_ == nullptr) return;
  window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 40, 30, 0, 0, 0);
  lock_atom_ = XInternAtom(dpy_, "_MOZILLA_LOCK", False);
  command_atom_ = XInternAtom(dpy_, "_MOZILLA_COMMAND", False);
  response_atom_ = XInternAtom(dpy_, "_MOZILLA_RESPONSE", False);
  XSelectInput(dpy_, window_, PropertyChangeMask);
  put_property(dpy_, window_, XInternAtom(dpy_, "_MOZILLA_VERSION", False), "5.0");
  if (!script_.held_lock.empty()) put_property(dpy_, window_, lock_atom_, script_.held_lock);
  // Waits until the server has handled the set-up, so a client on another connection finds the
  // window and its properties at once.
  XSync(dpy_, False);
  thread_ = std::thread(&FakeBrowser::serve, this);
}

FakeBrowser::~FakeBrowser() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (dpy_ == nullptr) return;
  // A second destroy of the same window would raise a BadWindow error.
  if (!destroyed_) XDestroyWindow(dpy_, window_);
  XSync(dpy_, False);
  XCloseDisplay(dpy_);
}

std::string FakeBrowser::window_hex() const {
  char text[32];
  // Window 29360131 gives "0x1c00003".
  snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(window_));
  return text;
}

std::vector<std::string> FakeBrowser::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<std::string> FakeBrowser::locks_at_command() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return locks_;
}

// With three answers, the command triggers the first and two deletions the others; the third
// deletion finds the index at 3 and ends the exchange.
void FakeBrowser::answer_next() {
  if (next_answer_ < script_.answers.size()) {
    put_property(dpy_, window_, response_atom_, script_.answers[next_answer_++]);
  } else {
    answering_ = false;
  }
}

void FakeBrowser::serve() {
  while (!stop_) {
    // The exchange clears the request as it reads it, so each is carried out once.
    if (free_lock_.exchange(false)) XDeleteProperty(dpy_, window_, lock_atom_);
    if (destroy_.exchange(false) && !destroyed_) {
      XDestroyWindow(dpy_, window_);
      destroyed_ = true;
    }
    // Sends a destroy request made just above; the loop below is then skipped, and with it the
    // flush in XPending.
    XFlush(dpy_);
    while (!destroyed_ && XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      if (event.type != PropertyNotify || event.xproperty.window != window_) continue;
      const XPropertyEvent& change = event.xproperty;
      // Removing the command raises an event of its own, with state PropertyDelete, which this
      // test ignores.
      if (change.atom == command_atom_ && change.state == PropertyNewValue) {
        const std::string command = take_property(dpy_, window_, command_atom_, true);
        const std::string lock = take_property(dpy_, window_, lock_atom_, false);
        {
          // Recorded before the answer is written, so a client that has its answer finds the
          // command in the list.
          std::lock_guard<std::mutex> guard(mutex_);
          commands_.push_back(command);
          locks_.push_back(lock);
        }
        if (script_.destroy_on_command) {
          XDestroyWindow(dpy_, window_);
          destroyed_ = true;
        } else {
          next_answer_ = 0;
          answering_ = true;
          answer_next();
        }
      } else if (change.atom == response_atom_ && change.state == PropertyDelete && answering_) {
        answer_next();
      }
      XFlush(dpy_);
    }
    pollfd connection{ConnectionNumber(dpy_), POLLIN, 0};
    // Waits at most 10 ms, so the flags are noticed even when no event arrives.
    poll(&connection, 1, 10);
  }
}

// Uses its own connection because the serving thread owns the other. The window must still exist,
// or the read raises BadWindow.
std::string read_text_property(Window window, const char* name) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return "<no display>";
  const std::string text = take_property(dpy, window, XInternAtom(dpy, name, False), false);
  XCloseDisplay(dpy);
  return text;
}
