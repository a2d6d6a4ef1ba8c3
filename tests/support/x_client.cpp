#include "tests/support/x_client.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tests/support/gui_helpers.h"

namespace {

int ignore_error(Display*, XErrorEvent*) { return 0; }

// Errors of requests about windows that may be gone meanwhile (the program closes its windows
// while the test looks) are ignored while it exists, instead of ending the process.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(ignore_error);
  }
  ~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }

 private:
  Display* display_;
  XErrorHandler previous_;
};

}  // namespace

long WindowPixels::count_not_white() const {
  long n = 0;
  for (uint32_t p : rgb) n += p != 0xffffff;
  return n;
}

XClient::XClient() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) {
    fprintf(stderr, "The test cannot connect to the X display\n");
    abort();
  }
}

XClient::~XClient() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<Window> XClient::viewable_top_windows() {
  ErrorTrap trap(display_);
  std::vector<Window> windows;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n) == 0) {
    return windows;
  }
  for (unsigned int i = 0; i < n; ++i) {
    if (viewable(children[i])) windows.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return windows;
}

std::string XClient::title(Window window) {
  ErrorTrap trap(display_);
  char* name = nullptr;
  std::string text;
  if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
    text = name;
    XFree(name);
  }
  return text;
}

bool XClient::viewable(Window window) {
  ErrorTrap trap(display_);
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

WindowPixels XClient::pixels(Window window) {
  ErrorTrap trap(display_);
  WindowPixels out;
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return out;
  }
  XImage* image =
      XGetImage(display_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  out.width = attributes.width;
  out.height = attributes.height;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      out.rgb[static_cast<size_t>(y) * out.width + x] =
          static_cast<uint32_t>(XGetPixel(image, x, y) & 0xffffff);
    }
  }
  XDestroyImage(image);
  return out;
}

void XClient::origin(Window window, int* x, int* y) {
  Window child = 0;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, x, y, &child);
}

bool XClient::min_size(Window window, int* width, int* height) {
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(display_, window, &hints, &supplied) == 0) return false;
  if ((hints.flags & PMinSize) == 0) return false;
  *width = hints.min_width;
  *height = hints.min_height;
  return true;
}

void XClient::raise(Window window) {
  XRaiseWindow(display_, window);
  sync();
}

void XClient::focus(Window window) {
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  sync();
}

void XClient::unmap(Window window) {
  XUnmapWindow(display_, window);
  sync();
}

void XClient::map(Window window) {
  XMapWindow(display_, window);
  sync();
}

void XClient::resize(Window window, int width, int height) {
  XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  sync();
}

void XClient::request_close(Window window) {
  ::request_close(display_, window);
  sync();
}

Window XClient::cover(Window window) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display_, window, &attributes);
  int x = 0, y = 0;
  origin(window, &x, &y);
  XSetWindowAttributes set;
  set.override_redirect = True;
  set.background_pixel = BlackPixel(display_, DefaultScreen(display_));
  Window cover = XCreateWindow(display_, DefaultRootWindow(display_), x, y,
                               static_cast<unsigned>(attributes.width),
                               static_cast<unsigned>(attributes.height), 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &set);
  XMapRaised(display_, cover);
  sync();
  return cover;
}

void XClient::destroy(Window window) {
  XDestroyWindow(display_, window);
  sync();
}

void XClient::move_pointer(Window window, int x, int y) {
  int left = 0, top = 0;
  origin(window, &left, &top);
  XTestFakeMotionEvent(display_, DefaultScreen(display_), left + x, top + y, CurrentTime);
  sync();
}

bool XClient::type_key(char key) {
  const char name[2] = {key, '\0'};
  return type_named_key(name);
}

bool XClient::type_named_key(const char* name) {
  const KeySym symbol = XStringToKeysym(name);
  if (symbol == NoSymbol) return false;
  const KeyCode code = XKeysymToKeycode(display_, symbol);
  if (code == 0) return false;
  // Upper-case letters need the shift key, as the user's fingers do.
  const bool shift = XkbKeycodeToKeysym(display_, code, 0, 0) != symbol;
  const KeyCode shift_code = XKeysymToKeycode(display_, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(display_, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shift_code, False, CurrentTime);
  sync();
  return true;
}

void XClient::turn_wheel(Window window, int x, int y, unsigned button) {
  move_pointer(window, x, y);
  XTestFakeButtonEvent(display_, button, True, CurrentTime);
  XTestFakeButtonEvent(display_, button, False, CurrentTime);
  sync();
}

void XClient::sync() { XSync(display_, False); }

void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

Window new_top_window(XClient& x, const std::vector<Window>& before, int timeout_ms) {
  Window found = 0;
  pump_until(
      [&] {
        for (Window w : x.viewable_top_windows()) {
          if (std::find(before.begin(), before.end(), w) == before.end()) found = w;
        }
        return found != 0;
      },
      timeout_ms);
  return found;
}

Window window_titled(XClient& x, const std::string& title, const std::function<bool()>& also,
                     int timeout_ms) {
  Window found = 0;
  pump_until(
      [&] {
        for (Window w : x.viewable_top_windows()) {
          if (x.title(w) == title) found = w;
        }
        return found != 0 && also();
      },
      timeout_ms);
  return found != 0 && also() ? found : 0;
}

namespace {

// The part of now that lies where a picture of was's size sits in its middle.
WindowPixels middle(const WindowPixels& now, int width, int height) {
  WindowPixels part;
  if (now.width < width || now.height < height) return part;
  part.width = width;
  part.height = height;
  const int left = (now.width - width) / 2;
  const int top = (now.height - height) / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) part.rgb.push_back(now.at(left + x, top + y));
  }
  return part;
}

// The smallest rectangle holding every pixel that is not white: left, top, right, bottom
// (inclusive); all -1 for a white window.
struct Ink {
  int left = -1, top = -1, right = -1, bottom = -1;
};
Ink ink_of(const WindowPixels& p) {
  Ink ink;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (p.at(x, y) == 0xffffff) continue;
      if (ink.left < 0 || x < ink.left) ink.left = x;
      if (ink.right < x) ink.right = x;
      if (ink.top < 0) ink.top = y;
      ink.bottom = y;
    }
  }
  return ink;
}

// Whether now shows all of was, made smaller by the same factor in both directions, in its
// middle: the inked part of was, scaled about the middle, is where now has ink (to a few pixels,
// the scaled lines being spread over neighbouring pixels).
bool shows_whole_smaller(const WindowPixels& was, const WindowPixels& now, std::string* seen) {
  if (now.empty()) return false;
  const double scale = std::min(static_cast<double>(now.width) / was.width,
                                static_cast<double>(now.height) / was.height);
  const Ink a = ink_of(was);
  const Ink b = ink_of(now);
  auto at = [scale](int v, int size, int new_size) {
    return new_size / 2.0 + (v + 0.5 - size / 2.0) * scale;
  };
  const double want[4] = {at(a.left, was.width, now.width), at(a.top, was.height, now.height),
                          at(a.right, was.width, now.width), at(a.bottom, was.height, now.height)};
  const int got[4] = {b.left, b.top, b.right, b.bottom};
  *seen = "ink from (" + std::to_string(b.left) + ", " + std::to_string(b.top) + ") to (" +
          std::to_string(b.right) + ", " + std::to_string(b.bottom) + ") of " +
          std::to_string(now.width) + " x " + std::to_string(now.height) +
          ", the picture's from (" + std::to_string(std::lround(want[0])) + ", " +
          std::to_string(std::lround(want[1])) + ") to (" + std::to_string(std::lround(want[2])) +
          ", " + std::to_string(std::lround(want[3])) + ")";
  for (int i = 0; i < 4; ++i) {
    if (std::fabs(got[i] - want[i]) > 3.0) return false;
  }
  return true;
}

}  // namespace

bool keeps_its_picture(XClient& x, Window window, std::string* why, int timeout_ms) {
  // A window that its program has not drawn yet shows whatever lay beneath it, which can be
  // another window's plot (the scan editor's spectrum window opens over its image window), and
  // that stays the same on every read until the program gets round to drawing. A black cover
  // put over the window and taken away first leaves it black until the program draws it again,
  // so that what is read below is the program's own drawing.
  x.destroy(x.cover(window));
  // Drawn: a plot on white paper, not blank, and the same on two reads in a row.
  WindowPixels drawn;
  const bool settled = pump_until(
      [&] {
        WindowPixels now = x.pixels(window);
        const long ink = now.count_not_white();
        const bool same = !now.empty() && ink > 1000 &&
                          ink < static_cast<long>(now.rgb.size()) / 2 && now.rgb == drawn.rgb;
        drawn = std::move(now);
        return same;
      },
      timeout_ms);
  if (!settled) {
    *why = "the window shows no picture once a cover over it has gone";
    return false;
  }
  auto shows_again = [&](const char* after) {
    if (pump_until(
            [&] { return middle(x.pixels(window), drawn.width, drawn.height).rgb == drawn.rgb; },
            timeout_ms)) {
      return true;
    }
    const WindowPixels now = x.pixels(window);
    *why = std::string("after ") + after + " the window shows another picture (" +
           std::to_string(now.count_not_white()) + " pixels not white, " +
           std::to_string(drawn.count_not_white()) + " before)";
    return false;
  };

  x.unmap(window);
  pump_until([&] { return !x.viewable(window); }, timeout_ms);
  x.map(window);
  if (!shows_again("an unmap and a map")) return false;
  const Window cover = x.cover(window);
  pump();
  x.destroy(cover);
  if (!shows_again("being covered")) return false;
  // Made smaller than its picture, the window shows the whole picture made smaller, not its
  // middle part.
  x.resize(window, drawn.width * 3 / 5, drawn.height / 2);
  std::string seen;
  if (!pump_until([&] { return shows_whole_smaller(drawn, x.pixels(window), &seen); },
                  timeout_ms)) {
    *why = "made smaller, the window does not show the whole picture made smaller: " + seen;
    return false;
  }
  x.resize(window, drawn.width + 200, drawn.height + 100);
  return shows_again("a resize");
}
