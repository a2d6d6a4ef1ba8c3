// Map extent of the scan list.
#include "regrid/map_extent.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "messages/log.h"
#include "messages/progress.h"
#include "scan/raw_scan.h"
#include "scan/xheader.h"
#include "vek.h"
#include "vektool.h"
#include "messages/text.h"

namespace {

constexpr float kExcludedMark = 25000.0f;  // X offset given to a dump moving too fast

// The header the last search left in memory and the scan it came from.
struct LastHeader {
  bool read = false;
  std::string path;
  VEKHeader_t header{};
};
LastHeader g_last_header;

struct Extent {
  float xmin = kExtentStartMin;
  float xmax = kExtentStartMax;
  float ymin = kExtentStartMin;
  float ymax = kExtentStartMax;

  // A value replaces a limit only when it lies strictly beyond it (a NaN never does).
  void widen(float x, float y) {
    if (x < xmin) xmin = x;
    if (x > xmax) xmax = x;
    if (y < ymin) ymin = y;
    if (y > ymax) ymax = y;
  }
  bool widened() const { return xmin <= xmax && ymin <= ymax; }
  // Widened by every point e was.
  void widen(const Extent& e) {
    if (!e.widened()) return;
    widen(e.xmin, e.ymin);
    widen(e.xmax, e.ymax);
  }
};

// What a scan of the list adds to the extent, kept until the map's centre is known.
struct ScanExtent {
  MapCentre centre;
  Extent extent;
  std::string path;
  VEKHeader_t header;
};

// Scans of one map carry the same centre, to far below an arcsecond; a centre an arcsecond or
// more away is another field or another position of the source. An arcsecond is a small part of
// any cell (a few arcseconds at the finest) and beam such a map has.
constexpr double kCentreTolerance = kPi / (180.0 * 3600.0);

// Angle on the sky between two centres (radians), by the haversine formula, which keeps its
// precision at small angles.
double centre_distance(const MapCentre& a, const MapCentre& b) {
  const double sy = std::sin((b.YCEN - a.YCEN) / 2.0);
  const double sx = std::sin((b.XCEN - a.XCEN) / 2.0);
  const double h = sy * sy + std::cos(a.YCEN) * std::cos(b.YCEN) * sx * sx;
  return 2.0 * std::asin(std::min(1.0, std::sqrt(h)));
}

// "83.81000 -5.39000 deg (epoch 2000)": a centre as the log names it.
std::string centre_text(const MapCentre& c) {
  return format_text("%.5f %.5f deg (epoch %g)", c.XCEN * 180.0 / kPi, c.YCEN * 180.0 / kPi,
                     c.epoch);
}

// The requested map box of the scan, rotated by its map angle.
void widen_by_map_box(const VEKHeader_t& h, Extent* extent) {
  const double a = h.rotang * kPi / 180.0;
  const double cos_a = std::cos(a);
  const double sin_a = std::sin(a);
  for (int sx = -1; sx <= 1; sx += 2) {
    for (int sy = -1; sy <= 1; sy += 2) {
      const double x = h.XOFFMAP + sx * (h.XSIZE / 2.0);
      const double y = h.YOFFMAP + sy * (h.YSIZE / 2.0);
      extent->widen(static_cast<float>(x * cos_a + y * sin_a),
                    static_cast<float>(y * cos_a - x * sin_a));
    }
  }
}

// Scan rate of every map dump along the scan coordinate P (arcminutes per dump): forward
// difference at the first map dump, central differences inside, backward at the last. A scan
// of fewer than two map dumps has no rate to measure (its differences would reach the
// reference dumps' marks), so its dumps keep rate 0.
void scan_rates(const std::vector<float>& P, int caltype, int nsample, std::vector<float>* rate) {
  const int first = caltype + 1;
  const int last = nsample - 2;
  if (last - first < 1) return;
  (*rate)[first] = P[first + 1] - P[first];
  for (int d = first + 1; d <= last - 1; ++d) (*rate)[d] = (P[d + 1] - P[d - 1]) * 0.5f;
  (*rate)[last] = P[last] - P[last - 1];
}

// The observed positions of every unmasked horn at every admitted map dump.
int widen_by_positions(ScanContext& ctx, Extent* extent) {
  const VEKHeader_t& h = ctx.header;
  std::vector<float> rate;
  try {
    rate.assign(h.nsample, 0.0f);
  } catch (const std::bad_alloc&) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n Can not allocate memory for array deriv\n");
    return -1;
  }
  const std::vector<float>& P = (h.kmap == 2 || h.kmap == 6) ? ctx.yoff : ctx.xoff;
  scan_rates(P, h.caltype, h.nsample, &rate);
  for (int d = h.caltype + 1; d <= h.nsample - 2; ++d) {
    if (std::fabs(rate[d]) > kMaxScanRate) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "\n Excluding data from dump %4d at position (%7.2f,%7.2f) ", d, ctx.xoff[d],
                 ctx.yoff[d]);
      ctx.xoff[d] = kExcludedMark;
    }
  }
  for (int d = 0; d < h.nsample; ++d) {
    if (!has_sky_position(ctx.xoff[d])) continue;
    for (int k = 0; k < h.nhorns; ++k) {
      if (CheckMASK(d, k, ctx)) extent->widen(ctx.xpos[k][d], ctx.ypos[k][d]);
    }
  }
  return 0;
}

// The map's field is the one most scans of the list share (of two as common, the one of the
// later scan), so that one scan of another field, wherever it stands in the list, is the one
// left out; the last scan of that field sizes the run. nullptr for no scan.
const ScanExtent* last_scan_of_the_map(const std::vector<ScanExtent>& scans) {
  const ScanExtent* best = nullptr;
  size_t best_count = 0;
  for (const ScanExtent& scan : scans) {
    const size_t count = std::count_if(scans.begin(), scans.end(), [&](const ScanExtent& other) {
      return other_field(other.centre, scan.centre).empty();
    });
    if (count >= best_count) {
      best = &scan;
      best_count = count;
    }
  }
  if (best == nullptr) return nullptr;
  const ScanExtent* last = best;
  for (const ScanExtent& scan : scans) {
    if (other_field(scan.centre, best->centre).empty()) last = &scan;
  }
  return last;
}

}  // namespace

MapCentre centre_of(const VEKHeader_t& header) {
  return MapCentre{header.XCEN, header.YCEN, header.epoch};
}

std::string other_field(const MapCentre& scan, const MapCentre& map) {
  if (scan.epoch == map.epoch && centre_distance(scan, map) < kCentreTolerance) return "";
  return "it is centred at " + centre_text(scan) + ", the map at " + centre_text(map);
}

bool extent_header_scan(const VEKHeader_t& header, std::string* path) {
  if (!g_last_header.read || std::memcmp(&header, &g_last_header.header, sizeof header) != 0) {
    return false;
  }
  *path = g_last_header.path;
  return true;
}

int GetXYLimits(float* xmin, float* xmax, float* ymin, float* ymax) {
  ScanContext& ctx = main_scan_context;
  Extent extent;
  *xmin = extent.xmin;
  *xmax = extent.xmax;
  *ymin = extent.ymin;
  *ymax = extent.ymax;

  update_plabel(0, "Finding XY Limits");
  std::string first_name;
  bool have_first = false;
  // The run sizes its buffers from the header left in memory, so it must be one that was read.
  bool last_read_ok = true;
  VEKHeader_t last_good{};
  g_last_header = LastHeader{};
  std::vector<ScanExtent> scans;

  for (int i = 0; i < nfiles; ++i) {
    const std::string& path = infile[i];
    if (log_mode == 1) {
      append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n%d) %s\n", i + 1, path.c_str());
    }
    ctx.fp = fopen(path.c_str(), "rb");
    if (ctx.fp == nullptr) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot open VEK File: %s : %s",
                 path.c_str(), strerror(errno));
      if (!last_read_ok) ctx.header = last_good;
      return -1;
    }
    update_progressbar(0, static_cast<float>(i) / nfiles * 100.0f);
    update_plabel(1, path.c_str());

    if (ReadHEADER(ctx) != 0) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n Scan %s is left out: %s\n",
                 path.c_str(), ctx.refusal.c_str());
      fclose(ctx.fp);
      ctx.fp = nullptr;
      last_read_ok = false;
      continue;
    }
    // A refused extension file is reported by the run that follows, once.
    ReadXHeader(path, ctx);
    last_read_ok = true;
    last_good = ctx.header;
    g_last_header.read = true;
    g_last_header.path = path;
    g_last_header.header = ctx.header;

    const std::string name = field_text(ctx.header.name, sizeof ctx.header.name);
    if (!have_first) {
      first_name = name;
      have_first = true;
    } else if (name != first_name) {
      append_log(kBlack, kWhite, kMedium, vekgui->logtext,
                 "WARNING: source names are not consistent in ");
      append_log(kBlack, kWhite, kMedium, vekgui->logtext, "file %s \n", path.c_str());
    }

    int status = 0;
    ScanExtent scan{centre_of(ctx.header), Extent{}, path, ctx.header};
    if (include_margin == 0) {
      widen_by_map_box(ctx.header, &scan.extent);
    } else {
      status = widen_by_positions(ctx, &scan.extent);
    }
    fclose(ctx.fp);
    ctx.fp = nullptr;
    if (status != 0) return status;
    scans.push_back(scan);
  }
  if (!last_read_ok) ctx.header = last_good;
  if (const ScanExtent* sizing = last_scan_of_the_map(scans)) {
    // The run sizes its buffers and takes the map's centre from the header left in memory.
    ctx.header = sizing->header;
    g_last_header.path = sizing->path;
    g_last_header.header = sizing->header;
    // A scan of another field would stretch the grid over offsets from another centre.
    for (const ScanExtent& scan : scans) {
      if (other_field(scan.centre, sizing->centre).empty()) extent.widen(scan.extent);
    }
  }

  if (!extent.widened()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               nfiles == 0 ? "\n No scans in the list: there is no map to grid\n"
                           : "\n No map position in the scans of the list: there is no map to "
                             "grid\n");
    return -1;
  }
  *xmin = extent.xmin;
  *xmax = extent.xmax;
  *ymin = extent.ymin;
  *ymax = extent.ymax;
  return 0;
}
