#include "gui/viewers/position_plot.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "messages/gtk/dialog.h"
#include "messages/log.h"
#include "messages/text.h"
#include "plot/picture_window.h"
#include "plot/plot.h"
#include "scan/raw_scan.h"
#include "vek.h"
#include "vektool.h"

namespace {

// Running extremes of one limit search; the start values mark "nothing seen".
struct Extremes {
  float xmin = 1.0e30f;
  float xmax = -1.0e30f;
  float ymin = 1.0e30f;
  float ymax = -1.0e30f;
  void widen(float x, float y) {
    if (x < xmin) xmin = x;
    if (x > xmax) xmax = x;
    if (y < ymin) ymin = y;
    if (y > ymax) ymax = y;
  }
};

bool range_fits(int jfile, int NFILES, const std::vector<std::string>& veklist) {
  return jfile >= 0 && NFILES > 0 && static_cast<size_t>(jfile) + NFILES <= veklist.size();
}

// Opens path on vekfp and reads its header into the main thread's scan records, closing the
// file again. An unopenable file is shown in the dialog, an unreadable one logged (refusals
// are logged by the header reader itself).
bool read_scan(const std::string& path) {
  vekfp = fopen(path.c_str(), "rb");
  if (vekfp == nullptr) {
    std::string text = "Input VEK file: " + path + strerror(errno);
    error_mes("Error!", text.c_str());
    return false;
  }
  int status = ReadHEADER();
  fclose(vekfp);
  vekfp = nullptr;
  if (status != 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot read the header of %s\n",
               path.c_str());
    return false;
  }
  return true;
}

// Whether horn k counts (its flag in the horn-mask window is on).
bool horn_admitted(int k) { return k < kMaxHorns && horn_is_active[k] != 0; }

// The checks of a later scan against the first scan's header; false after logging the error.
bool consistent_with(const VEKHeader_t& ref, const VEKHeader_t& h, const std::string& path) {
  if (field_text(h.name) != field_text(ref.name)) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext,
               "WARNING: source names are not consistent in file %s\n", path.c_str());
  }
  const char* error = nullptr;
  if (std::fabs(h.xvel1 - ref.xvel1) > 0.2 * std::fabs(h.dveldin)) {
    error = "ERROR: the spectroscopic axes are not aligned\n";
  } else if (std::fabs(h.dveldin - ref.dveldin) > 0.01) {
    error = "ERROR: the spectroscopic axes are not sampled the same\n";
  } else if (std::fabs(h.XCEN - ref.XCEN) > 1.0e-5 || std::fabs(h.YCEN - ref.YCEN) > 1.0e-5) {
    error = "ERROR: the central coordindates are not consistent\n";
  }
  if (error == nullptr) return true;
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", error);
  return false;
}

// Widens e with the observed positions of the scan just read: map dumps, admitted horns.
void widen_observed(const VEKHeader_t& h, Extremes& e) {
  const ScanContext& scan = main_scan_context;
  for (int j = 0; j < h.nsample; ++j) {
    // Every block's own positions decide which dumps are map dumps.
    if (!has_sky_position(scan.xoff[j])) continue;
    for (int k = 0; k < h.nhorns; ++k) {
      if (horn_admitted(k)) e.widen(XPOS[k][j], YPOS[k][j]);
    }
  }
}

// Widens e with the corners of the scan's requested area turned by its map angle.
void widen_requested(const VEKHeader_t& h, Extremes& e) {
  const double a = h.rotang * kPi / 180.0;
  const float xs[2] = {h.XOFFMAP + h.XSIZE / 2, h.XOFFMAP - h.XSIZE / 2};
  const float ys[2] = {h.YOFFMAP + h.YSIZE / 2, h.YOFFMAP - h.YSIZE / 2};
  for (float x : xs) {
    for (float y : ys) {
      e.widen(static_cast<float>(x * std::cos(a) + y * std::sin(a)),
              static_cast<float>(y * std::cos(a) - x * std::sin(a)));
    }
  }
}

void refuse_plot_window_in_use() {
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s\n", vekplot::kPlotWindowInUse);
  error_mes("Error!", vekplot::kPlotWindowInUse);
}

}  // namespace

int findxylimits(int jfile, int NFILES, short ramp, const std::vector<std::string>& veklist,
                 float* xmin, float* xmax, float* ymin, float* ymax) {
  Extremes e;
  *xmin = e.xmin;
  *xmax = e.xmax;
  *ymin = e.ymin;
  *ymax = e.ymax;
  if (!range_fits(jfile, NFILES, veklist)) return -1;

  VEKHeader_t reference{};
  for (int i = jfile; i < jfile + NFILES; ++i) {
    if (!read_scan(veklist[i])) return -1;
    if (i == jfile) {
      reference = H;
    } else if (!consistent_with(reference, H, veklist[i])) {
      return -1;
    }
    if (ramp != 0) {
      widen_observed(H, e);
    } else {
      widen_requested(H, e);
    }
  }
  *xmin = e.xmin;
  *xmax = e.xmax;
  *ymin = e.ymin;
  *ymax = e.ymax;
  fprintf(stderr, "\n %6.2f %6.2f %6.2f %6.2f", e.xmin, e.xmax, e.ymin, e.ymax);
  return 0;
}

int plotpos(int jfile, int NFILES, const std::vector<std::string>& veklist, int plotdev) {
  float xmin, xmax, ymin, ymax;
  float xrampmin, xrampmax, yrampmin, yrampmax;
  if (findxylimits(jfile, NFILES, 1, veklist, &xmin, &xmax, &ymin, &ymax) != 0 ||
      findxylimits(jfile, NFILES, 0, veklist, &xrampmin, &xrampmax, &yrampmin, &yrampmax) != 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "Problem plotting positions\n");
    return -1;
  }

  // The requested box, turned back by the map angle of the last scan read.
  const double a = H.rotang * kPi / 180.0;
  const float corners[5][2] = {{xrampmax, yrampmin},
                               {xrampmin, yrampmin},
                               {xrampmin, yrampmax},
                               {xrampmax, yrampmax},
                               {xrampmax, yrampmin}};
  float box_x[5], box_y[5];
  for (int i = 0; i < 5; ++i) {
    const float x = corners[i][0];
    const float y = corners[i][1];
    box_x[i] = static_cast<float>(x * std::cos(a) - y * std::sin(a));
    box_y[i] = static_cast<float>(x * std::sin(a) + y * std::cos(a));
  }
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Plot limits: %6.2f %6.2f %6.2f %6.2f\n",
             xmax, xmin, ymin, ymax);

  std::unique_ptr<vekplot::PlotOwner> owner = vekplot::PlotOwner::try_claim();
  if (owner == nullptr) {
    refuse_plot_window_in_use();
    return -1;
  }
  // The screen plot is drawn as a picture that a window keeps on view.
  const int id = plotdev == 0 ? owner->open_picture() : owner->open_file(kPositionPlotFile);
  if (id <= 0) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Error opening pgplot device\n");
    return -1;
  }
  id1 = id;
  // Every way out from here closes the device and frees the plot window.
  struct Release {
    ~Release() { id1 = 0; }
  } release;

  vekplot::select(id);
  // X increases to the left, as on the sky.
  vekplot::env(xmax, xmin, ymin, ymax, 1, 0);
  vekplot::label("X (arcmin)", "Y (arcmin)", "Positions");
  vekplot::set_colour(1);
  vekplot::set_line_style(1);

  std::vector<float> x, y;
  for (int i = jfile; i < jfile + NFILES; ++i) {
    if (!read_scan(veklist[i])) return -1;
    x.clear();
    y.clear();
    // Dumps without a sky position carry their marks (21600 or more) and fall outside the
    // window.
    for (int j = 0; j < H.nsample; ++j) {
      for (int k = 0; k < H.nhorns; ++k) {
        if (!horn_admitted(k)) continue;
        x.push_back(XPOS[k][j]);
        y.push_back(YPOS[k][j]);
      }
    }
    vekplot::points(static_cast<int>(x.size()), x.data(), y.data(), 1);
    vekplot::set_colour(2);
    vekplot::set_line_style(2);
    vekplot::set_line_width(3);
    vekplot::line(5, box_x, box_y);
    vekplot::set_colour(1);
    vekplot::set_line_style(1);
    vekplot::set_line_width(1);
  }

  if (plotdev == 0) {
    const vekplot::Picture picture = owner->close_picture(id);
    if (!picture) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot show the plot\n");
      return -1;
    }
    vekplot::show_picture(&vekplot::plot_picture_window(), picture, "Positions");
    return 0;
  }
  if (!owner->close(id)) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot write the plot file %s\n",
               kPositionPlotFile);
    return -1;
  }
  return 0;
}
