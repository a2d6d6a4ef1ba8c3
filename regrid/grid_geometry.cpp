// Output grid geometry and the process-wide axis description.
#include "regrid/grid_geometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "messages/log.h"
#include "regrid/map_extent.h"
#include "regrid/regrid_dialog.h"
#include "vek.h"
#include "vektool.h"
#include "messages/text.h"

long naxes[3];
float crval1;
float crval2;
float crval3;
float cdelt1;
float cdelt2;
float cdelt3;
float crpix1;
float crpix2;
float crpix3;
std::string ctype1;
std::string ctype2;
std::string ctype3;

namespace {

// The offset cut toward zero to a whole number of cells of w arcminutes, in degrees.
double whole_cells_degrees(float offset, double w) {
  if (offset == 0.0f) return 0.0;
  const double sign = offset > 0.0f ? 1.0 : -1.0;
  return sign * std::trunc(std::fabs(offset) / w) * THETA_N / 3600.0;
}

// A pixel count as a whole number. Counts too large for a long only occur for grids that are
// refused anyway; they are held at LONG_MAX so that no conversion overflows.
long pixel_count(double count) {
  const double whole = std::trunc(count);
  return whole < static_cast<double>(LONG_MAX) ? static_cast<long>(whole) : LONG_MAX;
}

// Reference values (degrees) and pixel counts of the two sky axes over an extent: pixel 0 of
// axis 2 at xmax cut toward zero to whole cells of w arcminutes, of axis 3 at ymin likewise.
struct SkyAxes {
  float crval2, crval3;
  double nx, ny;  // not yet cut to whole numbers
  double pixels() const { return std::trunc(nx) * std::trunc(ny); }
};

SkyAxes sky_axes(float xmin, float xmax, float ymin, float ymax, double w) {
  SkyAxes a;
  a.crval2 = static_cast<float>(whole_cells_degrees(xmax, w));
  const float x0 = 60.0f * a.crval2;
  a.nx = (x0 - static_cast<double>(xmin)) / w + 1.0;
  a.crval3 = static_cast<float>(whole_cells_degrees(ymin, w));
  const float y0 = 60.0f * a.crval3;
  a.ny = (static_cast<double>(ymax) - y0) / w + 1.0;
  return a;
}

// The line that names the scan that made the grid too large, when the last map-extent search
// delivered this extent and one scan's part of it is to blame: the only one without which the
// grid would fit, or else the one whose part alone is too large. "" when no one scan is.
std::string stretching_scan(float xmin, float xmax, float ymin, float ymax, double w) {
  const std::vector<ScanExtentPart> parts = extent_parts(xmin, xmax, ymin, ymax);
  const double limit = static_cast<double>(kMaxGridPixels);
  auto span = [](const ScanExtentPart& p) {
    return format_text("X %g to %g, Y %g to %g arcmin", p.xmin, p.xmax, p.ymin, p.ymax);
  };
  std::string without_one;
  int fitting_without = 0;
  for (size_t i = 0; i < parts.size() && parts.size() > 1; ++i) {
    ScanExtentPart rest{"", kExtentStartMin, kExtentStartMax, kExtentStartMin, kExtentStartMax};
    for (size_t j = 0; j < parts.size(); ++j) {
      if (j == i) continue;
      rest.xmin = std::min(rest.xmin, parts[j].xmin);
      rest.xmax = std::max(rest.xmax, parts[j].xmax);
      rest.ymin = std::min(rest.ymin, parts[j].ymin);
      rest.ymax = std::max(rest.ymax, parts[j].ymax);
    }
    const double pixels = sky_axes(rest.xmin, rest.xmax, rest.ymin, rest.ymax, w).pixels();
    if (pixels <= limit && ++fitting_without == 1) {
      without_one =
          format_text("\n Scan %s stretches the map to %s: without it the grid holds %.0f pixels\n",
                      parts[i].path.c_str(), span(parts[i]).c_str(), pixels);
    }
  }
  if (fitting_without == 1) return without_one;
  for (const ScanExtentPart& p : parts) {
    const double pixels = sky_axes(p.xmin, p.xmax, p.ymin, p.ymax, w).pixels();
    if (pixels > limit) {
      return format_text("\n Scan %s alone covers %s: a grid of %.0f pixels\n", p.path.c_str(),
                         span(p).c_str(), pixels);
    }
  }
  return "";
}

std::string axis_label(const char* label) { return field_text(label, sizeof VEKHeader_t::vlabel); }

void log_line(const char* fmt, double value) {
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, fmt, value);
}

}  // namespace

int SetFITSHEADERS(float xmin, float xmax, float ymin, float ymax) {
  if (!(std::isfinite(xmin) && std::isfinite(xmax) && std::isfinite(ymin) && std::isfinite(ymax) &&
        xmin <= xmax && ymin <= ymax)) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n No map extent (X %g to %g, Y %g to %g): no output grid can be laid\n", xmin,
               xmax, ymin, ymax);
    return -1;
  }
  if (!(THETA_N > 0.0f) || !std::isfinite(THETA_N)) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n Cell size %g is not a positive number: no output grid can be laid\n", THETA_N);
    return -1;
  }
  const double w = THETA_N / 60.0;

  naxes[0] = H.nchan;
  crval1 = static_cast<float>(H.xvel1);
  cdelt1 = static_cast<float>(H.dveldin);
  crpix1 = 1.0f;

  const SkyAxes sky = sky_axes(xmin, xmax, ymin, ymax, w);
  crval2 = sky.crval2;
  crval3 = sky.crval3;
  const double nx = sky.nx;
  const double ny = sky.ny;
  // Cutting toward zero moves pixel 0 inward; an extent narrower than a cell that lies wholly
  // beyond it (a strip map of no width just off a cell boundary on the far side of the cut) then
  // counts no pixel. One cell more covers it, as the same strip mirrored gets one.
  naxes[1] = std::max(pixel_count(nx), 1L);
  naxes[2] = std::max(pixel_count(ny), 1L);

  crpix2 = 1.0f;
  crpix3 = 1.0f;
  cdelt3 = static_cast<float>(THETA_N / 3600.0);
  cdelt2 = static_cast<float>(-THETA_N / 3600.0);
  ctype1 = axis_label(H.vlabel);
  ctype2 = axis_label(H.xlabel);
  ctype3 = axis_label(H.ylabel);

  // Compared in double precision, where the product of two large counts cannot overflow.
  if (sky.pixels() > static_cast<double>(kMaxGridPixels)) {
    const char* text = "\n Output image exceeds dimension limits ";
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", text);
    regrid_dialog("Error!", text);
    const double product = sky.pixels();
    append_log(kBlack, kWhite, kMedium, vekgui->logtext,
               "\n Calculated dimensions: %ld x %ld=%ldi pixels", naxes[1], naxes[2],
               pixel_count(product));
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n        MAX pixels: %ld ",
               kMaxGridPixels);
    const std::string culprit = stretching_scan(xmin, xmax, ymin, ymax, w);
    if (!culprit.empty()) append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s", culprit.c_str());
    return -1;
  }

  append_log(kBlack, kWhite, kMedium, vekgui->logtext,
             "\n Output Cube dimensions: %3ld x %3ld x %3ld", naxes[0], naxes[1], naxes[2]);
  log_line("\n crval1 = %7.3f", crval1);
  log_line("\n cdelt1 = %6.3f", cdelt1);
  log_line("\n crpix1 = %6.3f", crpix1);
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n ctype1 = %s", ctype1.c_str());
  log_line("\n crval2 = %7.3f", crval2);
  log_line("\n cdelt2 = %6.4f", cdelt2);
  log_line("\n crpix2 = %6.3f", crpix2);
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n ctype2 = %s", ctype2.c_str());
  log_line("\n crval3 = %7.3f", crval3);
  log_line("\n cdelt3 = %6.4f", cdelt3);
  log_line("\n crpix3 = %6.3f", crpix3);
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n ctype3 = %s", ctype3.c_str());
  return 0;
}
