#include "plot/plot.h"

#include <X11/Xlib.h>
#include <cpgplot.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>

#include "messages/safe_file.h"

std::atomic<int> id1{0};
std::atomic<int> id2{0};
std::atomic<short> vekedit_exit{1};

namespace vekplot {

namespace {

// The plot-owner guard: whether someone holds the devices, under one mutex.
std::mutex owner_mutex;
std::condition_variable owner_freed;
bool owner_held = false;

// A file of the library's own naming beside prefix, created empty so that its folder is known
// to be writable: prefix + six random characters + suffix. Empty when none can be made.
std::string make_temp_file(std::string prefix, const std::string& suffix) {
  std::string name = prefix + "XXXXXX" + suffix;
  const int fd = mkstemps(&name[0], static_cast<int>(suffix.size()));
  if (fd < 0) return "";
  ::close(fd);
  return name;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The folder of the image devices' working files: the library names the pages of a device
// that draws several after the text before the first dot of the whole path, so that folder's
// path must hold no dot.
std::string picture_folder() {
  const char* tmp = getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0' && strchr(tmp, '.') == nullptr) return tmp;
  return "/tmp";
}

// The pages an image device wrote for the file name path ("x.png", no other dot): one page
// goes to path itself, several to "x_0000.png", "x_0001.png", ... (path then stays as we
// created it).
std::vector<std::string> image_pages(const std::string& path) {
  const std::string stem = path.substr(0, path.find('.'));
  std::vector<std::string> pages;
  for (int n = 0;; ++n) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "_%04d.png", n);
    if (!file_exists(stem + suffix)) break;
    pages.push_back(stem + suffix);
  }
  return pages;
}

}  // namespace

struct PlotOwner::Device {
  enum Kind { kScreen, kFile, kPicture };
  int id;
  Kind kind;
  std::string path;       // file written by a file device; empty otherwise
  std::string temp_path;  // the file the library writes until the device is closed
};

Picture::Picture(cairo_surface_t* surface) : surface_(surface) {}
Picture::~Picture() {
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
}
Picture::Picture(const Picture& other)
    : surface_(other.surface_ != nullptr ? cairo_surface_reference(other.surface_) : nullptr) {}
Picture& Picture::operator=(Picture other) {
  std::swap(surface_, other.surface_);
  return *this;
}
int Picture::width() const {
  return surface_ != nullptr ? cairo_image_surface_get_width(surface_) : 0;
}
int Picture::height() const {
  return surface_ != nullptr ? cairo_image_surface_get_height(surface_) : 0;
}

bool plot_window_in_use() {
  std::lock_guard<std::mutex> lock(owner_mutex);
  return owner_held || id1 != 0;
}

std::unique_ptr<PlotOwner> PlotOwner::try_claim() {
  {
    std::lock_guard<std::mutex> lock(owner_mutex);
    if (owner_held || id1 != 0) return nullptr;
    owner_held = true;
  }
  return std::unique_ptr<PlotOwner>(new PlotOwner);
}

std::unique_ptr<PlotOwner> PlotOwner::claim() {
  {
    std::unique_lock<std::mutex> lock(owner_mutex);
    owner_freed.wait(lock, [] { return !owner_held; });
    owner_held = true;
  }
  return std::unique_ptr<PlotOwner>(new PlotOwner);
}

PlotOwner::~PlotOwner() {
  // Devices left open on a way out are closed, so the next owner starts with none; a plot
  // left unfinished does not replace a file.
  for (const Device& device : devices_) {
    cpgslct(device.id);
    cpgclos();
    if (device.kind == Device::kPicture) {
      for (const std::string& page : image_pages(device.temp_path)) unlink(page.c_str());
    }
    if (!device.temp_path.empty()) unlink(device.temp_path.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(owner_mutex);
    owner_held = false;
  }
  owner_freed.notify_all();
}

int PlotOwner::open_screen(const std::string& title) {
  // The library titles the window with the text before the device type; a "/" would end it.
  std::string device = title;
  std::replace(device.begin(), device.end(), '/', ' ');
  int id = cpgopen((device + kScreenDevice).c_str());
  if (id <= 0) return id;
  cpgask(0);
  devices_.push_back({id, Device::kScreen, "", ""});
  return id;
}

int PlotOwner::open_picture() {
  // The image device draws the X device's picture: the same page size (the library's default
  // for both) and colours, into a file of ours that close_picture reads back.
  return open_written(make_temp_file(picture_folder() + "/vekplot-", ".png"), "/png",
                      Device::kPicture, "");
}

int PlotOwner::open_file(const std::string& path) {
  // The library writes a name of our choosing beside the target: one that already ends in
  // ".ps" (so the library adds nothing) and that we could create, so an unwritable folder is
  // found here rather than when the library fails silently at the close. It is of fixed length,
  // so that any name that is legal for the target leaves room for it.
  return open_written(make_temp_file(folder_of(path) + "vektool-tmp-", ".ps"), "/ps", Device::kFile,
                      path);
}

int PlotOwner::open_written(const std::string& temp, const char* type, int kind,
                            const std::string& path) {
  if (temp.empty()) return 0;
  int id = cpgopen((temp + type).c_str());
  if (id <= 0) {
    unlink(temp.c_str());
    return 0;
  }
  cpgask(0);
  devices_.push_back({id, static_cast<Device::Kind>(kind), path, temp});
  return id;
}

bool PlotOwner::close(int id) {
  auto it =
      std::find_if(devices_.begin(), devices_.end(), [id](const Device& d) { return d.id == id; });
  if (it == devices_.end()) return false;
  if (it->kind == Device::kPicture) return static_cast<bool>(close_picture(id));
  Device device = *it;
  devices_.erase(it);
  cpgslct(device.id);
  cpgclos();
  if (device.kind == Device::kScreen) return true;

  // The library reports no write failure, so a file is taken only when it holds a complete
  // document; it then reaches its name through the checked, safe writer.
  std::string content;
  {
    std::ifstream in(device.temp_path, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  unlink(device.temp_path.c_str());
  if (content.find("%%EOF") == std::string::npos) return false;
  return write_file_safely(device.path, content);
}

Picture PlotOwner::close_picture(int id) {
  auto it = std::find_if(devices_.begin(), devices_.end(), [id](const Device& d) {
    return d.id == id && d.kind == Device::kPicture;
  });
  if (it == devices_.end()) return Picture();
  const std::string temp = it->temp_path;
  devices_.erase(it);
  cpgslct(id);
  cpgclos();

  const std::vector<std::string> pages = image_pages(temp);
  cairo_surface_t* surface =
      cairo_image_surface_create_from_png(pages.empty() ? temp.c_str() : pages.back().c_str());
  for (const std::string& page : pages) unlink(page.c_str());
  unlink(temp.c_str());
  // No page drawn leaves our empty file, which is no image.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return Picture();
  }
  return Picture(surface);
}

namespace {
std::mutex close_mutex;
std::function<void()> close_handler;  // guarded by close_mutex
}  // namespace

void on_close_request(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(close_mutex);
  close_handler = std::move(handler);
}

}  // namespace vekplot

// The library waits for a key in its X window with XWindowEvent, which takes only the events of
// the mask it is given and so never the window manager's close request (a client message): the
// request stayed queued, unanswered. This definition, part of the program, takes the place of
// the X library's for the plot library: it waits alike, and hands every close request of the
// window waited on to the handler set. The wait is the X library's own (XIfEvent with a
// predicate): an event that it reads into the queue while it looks is never missed.
namespace {

// The event mask that selects an event of each core type, as the X library matches
// XWindowEvent's mask.
long mask_of_event(int type) {
  switch (type) {
    case KeyPress:
      return KeyPressMask;
    case KeyRelease:
      return KeyReleaseMask;
    case ButtonPress:
      return ButtonPressMask;
    case ButtonRelease:
      return ButtonReleaseMask;
    case MotionNotify:
      return PointerMotionMask | PointerMotionHintMask | Button1MotionMask | Button2MotionMask |
             Button3MotionMask | Button4MotionMask | Button5MotionMask | ButtonMotionMask;
    case EnterNotify:
      return EnterWindowMask;
    case LeaveNotify:
      return LeaveWindowMask;
    case FocusIn:
    case FocusOut:
      return FocusChangeMask;
    case KeymapNotify:
      return KeymapStateMask;
    case Expose:
    case GraphicsExpose:
    case NoExpose:
      return ExposureMask;
    case VisibilityNotify:
      return VisibilityChangeMask;
    case CreateNotify:
      return SubstructureNotifyMask;
    case DestroyNotify:
    case UnmapNotify:
    case MapNotify:
    case ReparentNotify:
    case ConfigureNotify:
    case GravityNotify:
    case CirculateNotify:
      return StructureNotifyMask | SubstructureNotifyMask;
    case MapRequest:
    case ConfigureRequest:
    case CirculateRequest:
      return SubstructureRedirectMask;
    case ResizeRequest:
      return ResizeRedirectMask;
    case PropertyNotify:
      return PropertyChangeMask;
    case ColormapNotify:
      return ColormapChangeMask;
    default:
      return 0;
  }
}

struct WindowWait {
  Window window;
  long mask;
  Atom protocols;      // WM_PROTOCOLS, None when the server has no such atom yet
  Atom delete_window;  // WM_DELETE_WINDOW, likewise
};

bool is_close_request(const XEvent& event, const WindowWait& wait) {
  return event.type == ClientMessage && wait.protocols != None &&
         event.xclient.message_type == wait.protocols && event.xclient.format == 32 &&
         static_cast<Atom>(event.xclient.data.l[0]) == wait.delete_window;
}

// Runs under the X library's lock: it may call no X function.
Bool window_event_or_close(Display*, XEvent* event, XPointer arg) {
  const auto& wait = *reinterpret_cast<const WindowWait*>(arg);
  if (event->xany.window != wait.window) return False;
  return (mask_of_event(event->type) & wait.mask) != 0 || is_close_request(*event, wait);
}

}  // namespace

extern "C" int XWindowEvent(Display* display, Window window, long mask, XEvent* event) {
  WindowWait wait{window, mask, XInternAtom(display, "WM_PROTOCOLS", True),
                  XInternAtom(display, "WM_DELETE_WINDOW", True)};
  for (;;) {
    XIfEvent(display, event, window_event_or_close, reinterpret_cast<XPointer>(&wait));
    if (!is_close_request(*event, wait)) return 0;
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(vekplot::close_mutex);
      handler = vekplot::close_handler;
    }
    if (handler) handler();
  }
}

namespace vekplot {

void select(int id) { cpgslct(id); }
void ask(bool prompt) { cpgask(prompt ? 1 : 0); }
void page() { cpgpage(); }
void erase() { cpgeras(); }
void update() { cpgupdt(); }
void begin_batch() { cpgbbuf(); }
void end_batch() { cpgebuf(); }

namespace {

// The round tick interval for an axis of length range: the smallest of 1, 2 and 5 times a
// power of ten that is not below a fifth of the range; nsub minor intervals between ticks.
float round_tick(float range, int* nsub) {
  const double want = 0.2 * std::fabs(range);
  double tick = std::pow(10.0, std::floor(std::log10(want)));
  for (double step : {1.0, 2.0, 5.0, 10.0}) {
    if (step * tick >= want * (1 - 1e-6)) {
      *nsub = step == 2.0 ? 4 : 5;
      tick *= step;
      break;
    }
  }
  return static_cast<float>(tick);
}

// Widens a range of no width (low equal to high) to a tenth of its value on either side, or to
// -1 to 1 about 0.
void widen_if_empty(float* low, float* high) {
  if (*low != *high) return;
  const float half = *low != 0.0f ? std::fabs(*low) * 0.1f : 1.0f;
  *low -= half;
  *high += half;
}

}  // namespace

void env(float xmin, float xmax, float ymin, float ymax, int just, int axis) {
  // The library draws nothing for a range of no width (one channel, one point, a flat
  // spectrum): the range is widened about its value instead.
  widen_if_empty(&xmin, &xmax);
  widen_if_empty(&ymin, &ymax);
  if (xmin <= xmax || axis < 0 || axis > 2 || !(xmin - xmax > 0)) {
    cpgenv(xmin, xmax, ymin, ymax, just, axis);
    return;
  }
  // The library numbers an X axis that runs from right to left as if it ran from left to
  // right, so the numbers of such an axis are written here; frame, ticks and Y numbers are the
  // library's.
  cpgenv(xmin, xmax, ymin, ymax, just, -2);
  std::string options = axis == 0 ? "BCST" : axis == 1 ? "ABCST" : "ABCGST";
  int nsub = 5;
  const float tick = round_tick(xmin - xmax, &nsub);
  cpgbox(options.c_str(), tick, nsub, (options + "N").c_str(), 0.0f, 0);
  for (long k = std::lround(std::ceil(xmax / tick)); k * tick <= xmin + 1e-6 * tick; ++k) {
    char number[32];
    snprintf(number, sizeof number, "%g", static_cast<double>(k * tick) + 0.0);
    cpgmtxt("B", 1.2f, (xmin - k * tick) / (xmin - xmax), 0.5f, number);
  }
}
void viewport(float xleft, float xright, float ybot, float ytop) {
  cpgsvp(xleft, xright, ybot, ytop);
}
void window(float x1, float x2, float y1, float y2) { cpgswin(x1, x2, y1, y2); }
void box(const char* xopt, float xtick, int nxsub, const char* yopt, float ytick, int nysub) {
  cpgbox(xopt, xtick, nxsub, yopt, ytick, nysub);
}
void label(const char* xlbl, const char* ylbl, const char* toplbl) { cpglab(xlbl, ylbl, toplbl); }
void set_colour(int ci) { cpgsci(ci); }
void set_line_style(int ls) { cpgsls(ls); }
void set_line_width(int lw) { cpgslw(lw); }
void set_fill_style(int fs) { cpgsfs(fs); }
void set_char_height(float size) { cpgsch(size); }
void line(int n, const float* x, const float* y) { cpgline(n, x, y); }
void points(int n, const float* x, const float* y, int symbol) { cpgpt(n, x, y, symbol); }
void move(float x, float y) { cpgmove(x, y); }
void draw(float x, float y) { cpgdraw(x, y); }
void rect(float x1, float x2, float y1, float y2) { cpgrect(x1, x2, y1, y2); }
void error_bars_y(int n, const float* x, const float* y1, const float* y2, float t) {
  cpgerry(n, x, y1, y2, t);
}
void text(float x, float y, const char* text) { cpgtext(x, y, text); }
void side_text(const char* side, float disp, float coord, float fjust, const char* text) {
  cpgmtxt(side, disp, coord, fjust, text);
}
void gray(const float* a, int idim, int jdim, int i1, int i2, int j1, int j2, float fg, float bg,
          const float* tr) {
  cpggray(a, idim, jdim, i1, i2, j1, j2, fg, bg, tr);
}
void image(const float* a, int idim, int jdim, int i1, int i2, int j1, int j2, float a1, float a2,
           const float* tr) {
  cpgimag(a, idim, jdim, i1, i2, j1, j2, a1, a2, tr);
}
bool cursor(float* x, float* y, char* ch) { return cpgcurs(x, y, ch) == 0; }
bool band(int mode, int posn, float xref, float yref, float* x, float* y, char* ch) {
  return cpgband(mode, posn, xref, yref, x, y, ch) == 0;
}

}  // namespace vekplot
