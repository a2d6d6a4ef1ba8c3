// Checks of a regrid's settings before its run.
#include "regrid/run_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <utility>

#include "messages/text.h"
#include "regrid/map_extent.h"
#include "scan/xheader.h"
#include "vektool.h"

namespace {

constexpr int kMaxOrder = 5;
constexpr int kMaxWindows = 5;
constexpr unsigned long kAllHorns = 0xFFFFFFFFul;

// The folder a file of path is made in.
std::string folder_of(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string output_folder_refusal(const std::string& outfile) {
  const std::string folder = folder_of(outfile);
  struct stat status;
  if (stat(folder.c_str(), &status) != 0) {
    return format_text("Output file %s: its folder %s cannot be reached (%s)", outfile.c_str(),
                       folder.c_str(), strerror(errno));
  }
  if (!S_ISDIR(status.st_mode)) {
    return format_text("Output file %s: %s is not a folder", outfile.c_str(), folder.c_str());
  }
  // The output is written under a temporary name in its folder, then renamed into place.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    return format_text("Output file %s: its folder %s cannot be written in (%s)", outfile.c_str(),
                       folder.c_str(), strerror(errno));
  }
  return "";
}

// Window i of the page form in whole channels of the scans of h, as each scan's working form
// and its fit take it.
std::pair<double, double> window_channels(const VEKHeader_t& h, int i) {
  const std::pair<float, float> edges = page_window_channels(h, i);
  return {std::trunc(edges.first), std::trunc(edges.second)};
}

std::string window_text(int i) {
  return format_text("Baseline window %d (%s, %s%s)", i + 1, float_text(W1[i]).c_str(),
                     float_text(W2[i]).c_str(), wind_type == 1 ? "" : " km/s");
}

std::string windows_refusal(const VEKHeader_t& h, std::vector<std::string>* notes) {
  if (!run_uses_windows()) return "";
  // A scan whose extension file is refused is worked as if it had none: with the pages' windows.
  std::string scan;
  std::string xrefusal;
  if (extent_scans_have_own_windows(&scan, &xrefusal)) return "";
  std::string refusal = unset_window_refusal();
  if (!refusal.empty()) {
    if (!xrefusal.empty()) refusal += ". " + xheader_refusal_text(scan, xrefusal);
    return refusal;
  }
  const int last = h.nchan - 1;
  for (int i = 0; i < NWIND && i < kMaxWindows; ++i) {
    if (wind_type != 1 && h.dveldin == 0.0) {
      return "Baseline windows are velocities, but the scans have no velocity step";
    }
    auto [lo, hi] = window_channels(h, i);
    // Edges given the other way round hold the same channels: the run takes them in order.
    if (hi < lo) std::swap(lo, hi);
    if (!(lo <= hi)) continue;  // not a number
    if (hi < 0.0 || lo > last) {
      return format_text("%s has no channel inside the band (channels 0 to %d)",
                         window_text(i).c_str(), last);
    }
    if (lo < 0.0 || hi > last) {
      notes->push_back(format_text("%s reaches beyond the band: it is cut to channels %d to %d",
                                   window_text(i).c_str(), static_cast<int>(std::max(lo, 0.0)),
                                   static_cast<int>(std::min(hi, static_cast<double>(last)))));
    }
  }
  return "";
}

std::string mask_refusal(int nhorns, std::vector<std::string>* notes) {
  const unsigned long mask = static_cast<unsigned long>(CmdLineMASK.load()) & kAllHorns;
  if (mask == kAllHorns) return "";
  const unsigned long present = nhorns >= 32 ? kAllHorns : (1ul << nhorns) - 1ul;
  const unsigned long above = kAllHorns & ~present;
  if ((mask & present) == 0 && (mask & above) == above) {
    return format_text("The horn mask selects none of the %d horns of the scans", nhorns);
  }
  // Every horn above the scans' on is the mask's start (the page's mask starts with all 32 on
  // and is narrowed to the receiver's horns), no choice of the user: only horns above the
  // scans' that were chosen one by one are said.
  if ((mask & above) == above) return "";
  std::string missing;
  int count = 0;
  for (int h = nhorns; h < 32; ++h) {
    if ((mask >> h & 1ul) == 0) continue;
    missing += (count++ > 0 ? ", " : "") + std::to_string(h + 1);
  }
  if (count == 0) return "";
  if ((mask & present) == 0) {
    return format_text(
        "The horn mask selects horn%s %s, which the scans do not have: they have "
        "%d horns",
        count > 1 ? "s" : "", missing.c_str(), nhorns);
  }
  notes->push_back(format_text("Horn%s %s of the horn mask %s not in the scans: they have %d horns",
                               count > 1 ? "s" : "", missing.c_str(), count > 1 ? "are" : "is",
                               nhorns));
  return "";
}

}  // namespace

std::string window_count_refusal() {
  if (NWIND >= 1 && NWIND <= kMaxWindows) return "";
  return format_text("Number of baseline windows %d is not one of 1 to %d", NWIND, kMaxWindows);
}

std::string unset_window_refusal() {
  for (int i = 0; i < NWIND && i < kMaxWindows; ++i) {
    if (W1[i] == kUnsetWindow || W2[i] == kUnsetWindow) {
      return format_text(
          "Baseline window %d is not set: set it with Edit (Windows) before a "
          "run that removes baselines or measures noise",
          i + 1);
    }
  }
  return "";
}

bool run_uses_windows() {
  return base != 0 || noise_weight * rmsweight != 0 || rmsthreshold < kValidSampleLimit;
}

std::string settings_refusal(const std::string& outfile) {
  if ((static_cast<unsigned long>(CmdLineMASK.load()) & kAllHorns) == 0) {
    return "The horn mask selects no horn: nothing would be regridded";
  }
  // No fit set-up is made above order 5, so no spectrum gets its noise or baseline; an order
  // below 0 is a fit of no term, which removes no baseline (it measures noise all the same).
  if ((run_uses_windows() && ORDER > kMaxOrder) || (base != 0 && ORDER < 0)) {
    return format_text("Baseline order %d is not one of 0 to %d", ORDER, kMaxOrder);
  }
  if (run_uses_windows()) {
    const std::string refusal = window_count_refusal();
    if (!refusal.empty()) return refusal;
  }
  if (!calfile.empty()) {
    FILE* f = fopen(calfile.c_str(), "r");
    if (f == nullptr) {
      return format_text("Cannot open calfile file %s :%s", calfile.c_str(), strerror(errno));
    }
    fclose(f);
  }
  return output_folder_refusal(outfile);
}

std::string scans_refusal(const VEKHeader_t& h, std::vector<std::string>* notes) {
  std::string refusal = mask_refusal(h.nhorns, notes);
  if (refusal.empty()) refusal = windows_refusal(h, notes);
  return refusal;
}
