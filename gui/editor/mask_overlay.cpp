/*
 * Walks a horn's dumps once, merges neighbouring masked ones into closed ranges, and hatches each
 * range as one rectangle instead of drawing dump by dump.
 */
#include "gui/editor/mask_overlay.h"

#include "plot/plot.h"
#include "scan/xheader.h"

std::vector<std::pair<int, int>> masked_runs(int ihorn, const ScanContext& ctx) {
  const VEKHeader_t& h = ctx.header;
  std::vector<std::pair<int, int>> runs;
  int first = -1;
  for (int d = h.caltype + 1; d < h.nsample; ++d) {
    const bool masked = CheckMASK(d, ihorn, ctx) == 0;
    if (masked && first < 0) first = d;
    // A run closes on the first unmasked dump after it, so masked dumps 4, 5, 6 and 9 give (4, 6)
    // and (9, 9).
    if (!masked && first >= 0) {
      runs.emplace_back(first, d - 1);
      first = -1;
    }
  }
  // A run still open ends at the scan's last dump.
  if (first >= 0) runs.emplace_back(first, h.nsample - 1);
  return runs;
}

void ShowMASK(int ihorn, const ScanContext& ctx) {
  const VEKHeader_t& h = ctx.header;
  const float x1 = static_cast<float>(h.xvel1);
  const float x2 = static_cast<float>(h.xvel1 + (h.nchan - 1) * h.dveldin);
  vekplot::set_fill_style(3);
  vekplot::set_colour(2);
  for (const auto& run : masked_runs(ihorn, ctx)) {
    vekplot::rect(x1, x2, static_cast<float>(run.first), static_cast<float>(run.second));
  }
  vekplot::set_colour(1);
}
