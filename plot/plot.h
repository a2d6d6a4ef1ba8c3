// The one adapter over the plot library (giza, called through its PGPLOT-style C binding).
//
// The library keeps one global state and is not thread-safe, yet three users draw from
// different threads: the scan editor (its own thread), the position plot (main thread) and the
// noise plot of the statistics window (a thread of its own). They share one plot window: a user
// first claims the plot devices with PlotOwner, opens its devices through that owner, starts
// every drawing sequence by selecting its own device, and gives the claim back when it is done.
// While anyone holds the claim, or the plot-window identifier id1 is not 0, the other users
// refuse with kPlotWindowInUse.
//
// Library quirks hidden here: every open is followed by cpgask(0) (otherwise closing or paging
// an X device prompts on standard input); the cursor routines report success as true; a file
// device writes exactly the file named (the library would add ".ps") and writes it safely.
//
// The library's X window redraws nothing once its plot has ended: unmapped and mapped again, or
// covered, it is blank. A plot that is to stay on the screen after it ends is therefore drawn
// into a picture (the same drawing, as an image of the X window's size), which a window of the
// toolkit keeps on view (plot/picture_window.h).
#ifndef VEK_PLOT_PLOT_H
#define VEK_PLOT_PLOT_H

#include <cairo.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Identifier of the shared plot window: the scan editor's image window, the position plot's
// or the noise plot's device; 0 when none is open. Set by whoever opens that window and set
// back to 0 when it closes it.
extern std::atomic<int> id1;
// The scan editor's spectrum window: the identifier of the device that drew the picture it shows;
// 0 while it is not open.
extern std::atomic<int> id2;
// Editor-running flag: 1 no editor runs (start value), 0 an editor thread runs. The starter
// clears it before it starts the editor; every end of the editor sets it back to 1.
extern std::atomic<short> vekedit_exit;

namespace vekplot {

// The refusal of a plot while the plot window is held (log line adds "\n").
constexpr const char* kPlotWindowInUse = "Pgplot window in use. Quit vekedit first";

// The X window device. "name/xserve" would title the window name; "/xserv" is unknown.
constexpr const char* kScreenDevice = "/xserve";

// True while someone holds the plot devices or id1 is not 0.
bool plot_window_in_use();

// A finished plot as an image (cairo image surface, shared: copies refer to the same image).
// May be handed from the thread that drew it to the main thread.
class Picture {
 public:
  Picture() = default;  // no picture
  // Takes over one reference to surface (null: no picture).
  explicit Picture(cairo_surface_t* surface);
  ~Picture();
  Picture(const Picture& other);
  Picture& operator=(Picture other);

  explicit operator bool() const { return surface_ != nullptr; }
  cairo_surface_t* surface() const { return surface_; }
  int width() const;   // pixels; 0 without a picture
  int height() const;  // pixels; 0 without a picture

 private:
  cairo_surface_t* surface_ = nullptr;
};

// The right to open devices and draw. At most one exists at a time; it is released when the
// object goes, which closes the devices it opened and has not closed yet (their files are not
// written: an unfinished plot replaces nothing). Use it from the thread that claimed it.
class PlotOwner {
 public:
  // Claims the plot devices when they are free (nobody holds them and id1 is 0); null when
  // they are in use. The test and the claim are one step for every user.
  static std::unique_ptr<PlotOwner> try_claim();
  // Waits until nobody holds the plot devices, then claims them (id1 is not tested: the scan
  // editor drops a value another plot left).
  static std::unique_ptr<PlotOwner> claim();

  ~PlotOwner();
  PlotOwner(const PlotOwner&) = delete;
  PlotOwner& operator=(const PlotOwner&) = delete;

  // Opens an X window (kScreenDevice) titled title (the library's own name "giza" when empty;
  // a "/" in it is shown as a blank) and selects it. Returns its identifier (> 0), or 0 or below
  // when it cannot be opened.
  int open_screen(const std::string& title = "");
  // Opens a device that draws what a screen device would show, into a picture (an image of the
  // screen device's size) that close_picture hands over. Returns its identifier (> 0), or 0
  // when it cannot be opened. The device is selected.
  int open_picture();
  // Opens a PostScript device that writes the file path (exactly that name; the file appears
  // when the device is closed, an earlier file stays until then). Returns its identifier (> 0),
  // or 0 when no file can be written in path's folder.
  int open_file(const std::string& path);
  // Selects and closes a device this owner opened. For a file device: true when the file was
  // written whole, false when it was not (an earlier file of that name is then untouched).
  bool close(int id);
  // Closes a picture device this owner opened and returns what it drew (the last page); no
  // picture when it drew no page or is not a picture device of this owner.
  Picture close_picture(int id);

  struct Device;  // a device opened by this owner

 private:
  PlotOwner() = default;
  // Opens a device of the library's type (for instance "/ps") that writes the file temp (made
  // beforehand; empty: none could be made, 0 returned) and records it as a device of kind
  // (Device::Kind) for the file path.
  int open_written(const std::string& temp, const char* type, int kind, const std::string& path);
  std::vector<Device> devices_;
};

// The handler of a window manager's request to close the X window in which the library waits
// for a key (the library never reads such a request itself, and the close was ignored without a
// word); null for none. It runs in the thread that waits, outside the GDK lock. The window stays.
void on_close_request(std::function<void()> handler);

// Thin wrappers of the drawing calls (PGPLOT semantics: world coordinates, colour indices,
// line styles and marker symbols as PGPLOT numbers them). Call them only while holding a
// PlotOwner, after selecting the device drawn on.
void select(int id);    // cpgslct
void ask(bool prompt);  // cpgask: prompt before a new page
void page();            // cpgpage: new page
void erase();           // cpgeras: erase the view surface
void update();          // cpgupdt: bring the display up to date
void begin_batch();     // cpgbbuf: buffer output
void end_batch();       // cpgebuf: flush buffered output
// cpgenv: new page with a frame from (xmin, ymin) to (xmax, ymax); just 1 equal scales;
// axis 0 the standard box with coordinate labels. xmin above xmax makes X run from right to
// left, numbered correctly (the library alone would number it as if it ran the other way). A
// range of no width (xmin equal to xmax: one channel or point; ymin equal to ymax: a flat
// spectrum) is framed a tenth of its value (or 1 about 0) on either side, where the library
// would draw nothing.
void env(float xmin, float xmax, float ymin, float ymax, int just, int axis);
void viewport(float xleft, float xright, float ybot, float ytop);  // cpgsvp, normalised
void window(float x1, float x2, float y1, float y2);               // cpgswin, world coordinates
void box(const char* xopt, float xtick, int nxsub, const char* yopt, float ytick,
         int nysub);                                                 // cpgbox
void label(const char* xlbl, const char* ylbl, const char* toplbl);  // cpglab
void set_colour(int ci);                                             // cpgsci: colour index
void set_line_style(int ls);                       // cpgsls: 1 full, 2 dashed, ...
void set_line_width(int lw);                       // cpgslw
void set_fill_style(int fs);                       // cpgsfs: 1 solid, 2 outline, 3 hatch
void set_char_height(float size);                  // cpgsch
void line(int n, const float* x, const float* y);  // cpgline: polyline
void points(int n, const float* x, const float* y, int symbol);  // cpgpt: markers
void move(float x, float y);                                     // cpgmove: pen to (x, y)
void draw(float x, float y);                                     // cpgdraw: line to (x, y)
void rect(float x1, float x2, float y1, float y2);               // cpgrect: filled rectangle
// cpgerry: vertical error bars at x[i] from y1[i] to y2[i]; t the terminal length (1.0 normal).
void error_bars_y(int n, const float* x, const float* y1, const float* y2, float t);
void text(float x, float y, const char* text);  // cpgtext
// cpgmtxt: text relative to the viewport side ("T", "B", "L", "R"), disp character heights
// out, at fraction coord along the side, justified by fjust (0 left, 0.5 centre, 1 right).
void side_text(const char* side, float disp, float coord, float fjust, const char* text);
// cpggray: grey-scale image of a (idim x jdim, element (i, j) at a[i + j idim], i and j from 1
// in tr) over columns i1..i2 and rows j1..j2; fg is drawn in the foreground colour, bg in the
// background colour; tr maps (i, j) to x = tr[0] + tr[1] i + tr[2] j, y = tr[3] + tr[4] i + tr[5]
// j.
void gray(const float* a, int idim, int jdim, int i1, int i2, int j1, int j2, float fg, float bg,
          const float* tr);
// cpgimag: colour image, values a1..a2 mapped onto the colour-index range.
void image(const float* a, int idim, int jdim, int i1, int i2, int j1, int j2, float a1, float a2,
           const float* tr);
// cpgcurs: waits for a key with the cursor at (*x, *y) to start; stores the cursor position
// and the key. True on success (the library itself returns 0 then, PGPLOT 1).
bool cursor(float* x, float* y, char* ch);
// cpgband: cursor with a rubber band of mode (0 none, 1 line, 2 rectangle, ...) anchored at
// (xref, yref); posn 1 places the cursor at (*x, *y) first. True on success.
bool band(int mode, int posn, float xref, float yref, float* x, float* y, char* ch);

}  // namespace vekplot

#endif  // VEK_PLOT_PLOT_H
