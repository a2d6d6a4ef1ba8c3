// The test display seen from outside the program under test: a connection of the test's own, as
// a window manager or the user's desktop has, that reads windows' pixels back, unmaps, maps,
// covers and resizes them, and moves the pointer and types keys through the XTEST extension.
// Include it after the test framework's header (Xlib defines names that the framework uses).
#ifndef VEK_TESTS_SUPPORT_X_CLIENT_H
#define VEK_TESTS_SUPPORT_X_CLIENT_H

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A window's pixels as 0xRRGGBB, row by row from the top.
struct WindowPixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
  bool empty() const { return rgb.empty(); }
  // Pixels that are not white.
  long count_not_white() const;
};

class XClient {
 public:
  XClient();  // connects to $DISPLAY; aborts when it cannot
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  Display* display() const { return display_; }

  // The root window's children that are mapped, from the bottom of the stack to the top. The
  // queries below answer "none" for a window that is gone.
  std::vector<Window> viewable_top_windows();
  // The title (WM_NAME) of a window, "" without one.
  std::string title(Window window);
  bool viewable(Window window);
  // The whole window's pixels as the screen shows them; empty when it is not viewable.
  WindowPixels pixels(Window window);
  // The window's position on the screen (its top-left corner).
  void origin(Window window, int* x, int* y);
  // The smallest size that the window asks the window manager for (its WM_NORMAL_HINTS); false
  // when it asks for none.
  bool min_size(Window window, int* width, int* height);

  void raise(Window window);
  // Gives window the keyboard, as a click into it does under a window manager.
  void focus(Window window);
  void unmap(Window window);
  void map(Window window);
  void resize(Window window, int width, int height);
  // Asks the window's program to close it, as a window manager's close button does (the
  // WM_DELETE_WINDOW message of the window's WM_PROTOCOLS).
  void request_close(Window window);
  // A black window of the same place and size over window, shown at once (no window manager
  // moves it); destroy it to uncover window again.
  Window cover(Window window);
  void destroy(Window window);

  // XTEST: the pointer to (x, y) of window; a key pressed and released where the pointer is
  // (false when the keyboard has no such key).
  void move_pointer(Window window, int x, int y);
  bool type_key(char key);
  // XTEST: the key of the key symbol named name ("End", "Down", "Home") pressed and released.
  bool type_named_key(const char* name);
  // XTEST: the pointer to (x, y) of window and one turn of the wheel there: button 4 up, 5 down,
  // 6 left, 7 right (a wheel tilted, or the wheel turned with the shift key held).
  void turn_wheel(Window window, int x, int y, unsigned button);

  // Sends every request made so far and waits until the server has handled them.
  void sync();

 private:
  Display* display_ = nullptr;
};

// Asks the program of window, on display, to close it, as a window manager's close button does
// (the WM_DELETE_WINDOW message of the window's WM_PROTOCOLS); flushes the request.
void request_close(Display* display, Window window);

// The window of the root's viewable children that is not in before (the last one created, the
// top of the stack), or 0; waits up to timeout_ms for it, processing the program's events.
Window new_top_window(XClient& x, const std::vector<Window>& before, int timeout_ms = 5000);

// The viewable top window titled title once also() holds as well (the program's windows built),
// or 0; waits up to timeout_ms, processing the program's events.
Window window_titled(XClient& x, const std::string& title, const std::function<bool()>& also,
                     int timeout_ms = 20000);

// Whether window keeps what it shows: its pixels, as the program draws them once a black cover
// over the window has gone (a plot on white paper: not blank, mostly white), are the same again
// after it has been unmapped and mapped and after another window has covered it and gone; made
// smaller than its picture, it shows the whole picture made smaller (not its middle part); made
// larger again, it shows the picture where it was before (the middle part, as a window that
// centres its picture shows it). Processes the program's events while it waits, at most
// timeout_ms for each step. On failure *why says which step failed.
bool keeps_its_picture(XClient& x, Window window, std::string* why, int timeout_ms = 3000);

#endif  // VEK_TESTS_SUPPORT_X_CLIENT_H
