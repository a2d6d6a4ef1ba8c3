// Reads back what a plot drew into a PostScript file, so that tests can check the drawing: the
// lines and fills with their colours, widths and dashes, the texts with their places, and the
// images with their samples, all in page coordinates (points, origin at the bottom left of the
// page, y upward). It understands the page content as the plot library's cairo surface writes
// it (path operators, colours, q/Q, cm and concat, BT/ET text, ASCII85 and Flate images), not
// PostScript at large.
#ifndef VEK_TESTS_SUPPORT_PS_READER_H
#define VEK_TESTS_SUPPORT_PS_READER_H

#include <cstdint>
#include <string>
#include <vector>

struct PsPoint {
  double x = 0;
  double y = 0;
};

struct PsColour {
  double r = 0;
  double g = 0;
  double b = 0;
  bool near(double red, double green, double blue, double tolerance = 0.01) const;
};

// A rectangle in page coordinates.
struct PsBox {
  double left = -1e300;
  double right = 1e300;
  double bottom = -1e300;
  double top = 1e300;
};

// A path as painted: its subpaths with their points in page coordinates. A curve adds its two
// control points and its end point; a rectangle ("re") adds its four corners and its first
// again; closing a subpath adds its first point again.
struct PsPath {
  std::vector<std::vector<PsPoint>> subpaths;
  PsColour colour;
  bool has_curves = false;
  PsBox clip;  // the box of the clipping paths in effect (none: unbounded)
  // Bounding box of every point.
  double left() const;
  double right() const;
  double bottom() const;
  double top() const;
  PsPoint centre() const;  // of the bounding box
};

struct PsStroke : PsPath {
  double width = 0;          // line width in points
  std::vector<double> dash;  // dash pattern in points; empty for a full line
};

struct PsText {
  std::string text;
  // Where the text starts (its baseline's left end) and the direction it runs, in degrees
  // counterclockwise from the x axis. A text that follows others in one TJ array has no place
  // of its own that the file tells without the font's metrics: placed is false then.
  PsPoint at;
  double angle = 0;
  double size = 0;  // character height in points
  bool placed = true;
};

struct PsImage {
  int width = 0;                 // samples per row
  int height = 0;                // rows
  int components = 0;            // 1 grey, 3 RGB
  std::vector<uint8_t> samples;  // row by row, in the order the image data holds them
  // Image space (column u, row v: sample (i, j) covers u in [i, i+1), v in [j, j+1)) to page.
  double matrix[6] = {1, 0, 0, 1, 0, 0};
  PsPoint page_point(double u, double v) const;
  // The sample's value (first component) and the page point of its centre.
  int value(int i, int j) const {
    return samples[(static_cast<size_t>(j) * width + i) * components];
  }
  PsPoint centre(int i, int j) const { return page_point(i + 0.5, j + 0.5); }
};

struct PsPage {
  double width = 0;
  double height = 0;
  std::vector<PsStroke> strokes;
  std::vector<PsPath> fills;
  std::vector<PsText> texts;
  std::vector<PsImage> images;

  // The first placed text equal to text, or null.
  const PsText* text(const std::string& text) const;
};

// The pages of the PostScript document ps, in order. Throws std::runtime_error on content it
// cannot read.
std::vector<PsPage> read_postscript(const std::string& ps);

// The frame a plot's box drew around its viewport: the rectangle of the longest full horizontal
// lines and the vertical lines between them. All zero when the page has none.
struct PsFrame {
  double left = 0;
  double right = 0;
  double bottom = 0;
  double top = 0;
};
PsFrame find_frame(const PsPage& page);

// Whether the page labels frame as a plot's labels do: x_label upright below it, y_label turned
// by 90 degrees left of it, title upright above it. Otherwise *why says what is amiss.
bool labels_frame(const PsPage& page, const PsFrame& frame, const std::string& x_label,
                  const std::string& y_label, const std::string& title, std::string* why);

// World coordinates of a plot's window to page coordinates: x1 at the frame's left side, x2 at
// its right side, y1 at its bottom, y2 at its top.
struct WorldToPage {
  PsFrame frame;
  double x1, x2, y1, y2;
  PsPoint operator()(double x, double y) const;
};

#endif  // VEK_TESTS_SUPPORT_PS_READER_H
