// Map extent of the scan list.
#include "regrid/map_extent.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "messages/log.h"
#include "messages/progress.h"
#include "scan/raw_scan.h"
#include "scan/scan_list.h"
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

// The extent the last search delivered and the part of it each scan gave.
struct LastExtent {
  float xmin = 0.0f, xmax = 0.0f, ymin = 0.0f, ymax = 0.0f;
  std::vector<ScanExtentPart> parts;
};
LastExtent g_last_extent;

// The first scan of the last search's map that is worked with the pages' baseline windows, and
// why its extension file is refused ("" when it has none); no path when every one has its own.
// Before any search, the pages' windows serve whatever is run.
struct PageWindowsScan {
  bool any = true;
  std::string path;
  std::string xrefusal;
};
PageWindowsScan g_page_windows_scan;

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
  bool own_windows;      // its extension file is taken
  std::string xrefusal;  // why its extension file is refused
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

// Epochs of one map's scans are one year as a float field holds it, or, for coordinates of the
// date, years a few hours apart. A float holds a year near 2000 to 1.2e-4 (a step of storage);
// 0.01 year lies far above that and moves no position by more than half an arcsecond of
// precession, so epochs closer than it are the same.
constexpr double kEpochTolerance = 0.01;

bool same_epoch(float a, float b) {
  return std::fabs(static_cast<double>(a) - b) < kEpochTolerance;
}

// The texts of a and b with fmt ("%.*f" or "%.*g") at the least precision from least that tells
// them apart (up to max), so that two values that differ read differently.
std::pair<std::string, std::string> distinct_texts(const char* fmt, double a, double b, int least,
                                                   int most) {
  int digits = least;
  std::string ta = format_text(fmt, digits, a);
  std::string tb = format_text(fmt, digits, b);
  while (ta == tb && a != b && digits < most) {
    ++digits;
    ta = format_text(fmt, digits, a);
    tb = format_text(fmt, digits, b);
  }
  return {ta, tb};
}

// "83.81000 -5.39000 deg (epoch 2000)" for both centres, each number with the digits that show
// where the two differ.
std::pair<std::string, std::string> centre_texts(const MapCentre& a, const MapCentre& b) {
  const auto x = distinct_texts("%.*f", a.XCEN * 180.0 / kPi, b.XCEN * 180.0 / kPi, 5, 12);
  const auto y = distinct_texts("%.*f", a.YCEN * 180.0 / kPi, b.YCEN * 180.0 / kPi, 5, 12);
  const auto e = distinct_texts("%.*g", a.epoch, b.epoch, 6, 9);
  auto text = [](const std::string& x, const std::string& y, const std::string& e) {
    return x + " " + y + " deg (epoch " + e + ")";
  };
  return {text(x.first, y.first, e.first), text(x.second, y.second, e.second)};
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
// difference at the first map dump, central differences inside, backward at the last. A dump
// whose position was lost (no place on the sky) is stepped over: its neighbours take their rate
// from the next dumps that have one, per dump between them, so that the damaged entry does
// not make them move too fast. A scan of fewer than two such map dumps has no rate to measure
// (its differences would reach the reference dumps' marks), so its dumps keep rate 0.
void scan_rates(const std::vector<float>& P, int caltype, int nsample, const std::vector<int>& lost,
                std::vector<float>* rate) {
  std::vector<int> dumps;
  for (int d = caltype + 1, k = 0; d <= nsample - 2; ++d) {
    while (k < static_cast<int>(lost.size()) && lost[k] < d) ++k;
    if (k < static_cast<int>(lost.size()) && lost[k] == d) continue;
    dumps.push_back(d);
  }
  const size_t n = dumps.size();
  if (n < 2) return;
  // Between consecutive dumps the division is by 1 or 2, exact in single precision.
  auto slope = [&P](int from, int to) { return (P[to] - P[from]) / static_cast<float>(to - from); };
  (*rate)[dumps[0]] = slope(dumps[0], dumps[1]);
  for (size_t i = 1; i + 1 < n; ++i) (*rate)[dumps[i]] = slope(dumps[i - 1], dumps[i + 1]);
  (*rate)[dumps[n - 1]] = slope(dumps[n - 2], dumps[n - 1]);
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
  scan_rates(P, h.caltype, h.nsample, ctx.lost_positions, &rate);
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

// The map is the one most scans of the list share (same_map; of two as common, the one of the
// later scan), so that one scan of another field or spectral axis, wherever it stands in the
// list, is the one left out; the last scan of that map sizes the run. nullptr for no scan.
const ScanExtent* last_scan_of_the_map(const std::vector<ScanExtent>& scans) {
  const ScanExtent* best = nullptr;
  size_t best_count = 0;
  for (const ScanExtent& scan : scans) {
    const size_t count = std::count_if(scans.begin(), scans.end(), [&](const ScanExtent& other) {
      return same_map(other.header, scan.header);
    });
    if (count >= best_count) {
      best = &scan;
      best_count = count;
    }
  }
  if (best == nullptr) return nullptr;
  const ScanExtent* last = best;
  for (const ScanExtent& scan : scans) {
    if (same_map(scan.header, best->header)) last = &scan;
  }
  return last;
}

// True when the two centres are the one field (other_field says why not).
bool same_field(const MapCentre& a, const MapCentre& b) {
  return same_epoch(a.epoch, b.epoch) && centre_distance(a, b) < kCentreTolerance;
}

}  // namespace

MapCentre centre_of(const VEKHeader_t& header) {
  return MapCentre{header.XCEN, header.YCEN, header.epoch};
}

bool same_velocity_axis(const VEKHeader_t& h, int nchan, double xvel1, double dveldin) {
  if (h.nchan != nchan) return false;
  if (h.xvel1 == xvel1 && h.dveldin == dveldin) return true;
  const double first = std::fabs(h.xvel1 - xvel1);
  const double last =
      std::fabs(h.xvel1 + (nchan - 1) * h.dveldin - (xvel1 + (nchan - 1) * dveldin));
  const double tolerance = 1e-3 * std::fabs(dveldin);
  return first < tolerance && last < tolerance;
}

bool same_map(const VEKHeader_t& a, const VEKHeader_t& b) {
  return same_field(centre_of(a), centre_of(b)) &&
         same_velocity_axis(a, b.nchan, b.xvel1, b.dveldin);
}

std::string other_field(const MapCentre& scan, const MapCentre& map) {
  if (same_field(scan, map)) return "";
  const auto [scan_text, map_text] = centre_texts(scan, map);
  return "it is centred at " + scan_text + ", the map at " + map_text;
}

std::vector<ScanExtentPart> extent_parts(float xmin, float xmax, float ymin, float ymax) {
  const LastExtent& e = g_last_extent;
  if (e.xmin != xmin || e.xmax != xmax || e.ymin != ymin || e.ymax != ymax) return {};
  return e.parts;
}

bool extent_scans_have_own_windows(std::string* path, std::string* xrefusal) {
  if (!g_page_windows_scan.any) return true;
  *path = g_page_windows_scan.path;
  *xrefusal = g_page_windows_scan.xrefusal;
  return false;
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
  g_last_extent = LastExtent{};
  g_page_windows_scan = PageWindowsScan{};
  std::vector<ScanExtent> scans;
  ListedFiles listed;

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
    // A repeat adds nothing the map does not have (the run leaves it out by name).
    if (listed.earlier_entry(ctx.fp, i) >= 0) {
      fclose(ctx.fp);
      ctx.fp = nullptr;
      continue;
    }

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
    ScanExtent scan{centre_of(ctx.header), Extent{}, path, ctx.header, ctx.xtaken, ctx.xrefusal};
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
    g_page_windows_scan.any = false;
    for (const ScanExtent& scan : scans) {
      if (!same_map(scan.header, sizing->header) || !scan.extent.widened()) continue;
      extent.widen(scan.extent);
      const Extent& e = scan.extent;
      g_last_extent.parts.push_back(ScanExtentPart{scan.path, e.xmin, e.xmax, e.ymin, e.ymax});
      if (!scan.own_windows && !g_page_windows_scan.any) {
        g_page_windows_scan = PageWindowsScan{true, scan.path, scan.xrefusal};
      }
    }
  }

  if (!extent.widened()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               nfiles == 0 ? "\n No scans in the list: there is no map to grid\n"
                           : "\n No map position in the scans of the list: there is no map to "
                             "grid\n");
    return -1;
  }
  *xmin = g_last_extent.xmin = extent.xmin;
  *xmax = g_last_extent.xmax = extent.xmax;
  *ymin = g_last_extent.ymin = extent.ymin;
  *ymax = g_last_extent.ymax = extent.ymax;
  return 0;
}
