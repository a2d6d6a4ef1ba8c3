/*
 * Draws the baseline windows of the editor's record over its image, copying both edges out of the
 * record before any plotting starts.
 */
#include "gui/editor/window_overlay.h"

#include <algorithm>

#include "gui/editor/control_window.h"
#include "plot/plot.h"

void ShowWIN(int mode, int iwin, const VEKHeader_t& header) {
  if (iwin < 0 || iwin > 4) return;
  short edges[2] = {0, 0};
  with_vekedit_record([&](XHEADER& x) {
    edges[0] = x.w1[iwin];
    edges[1] = x.w2[iwin];
  });
  vekplot::set_fill_style(3);
  vekplot::set_colour(mode);
  for (short edge : edges) {
    const float x = static_cast<float>(header.xvel1 + header.dveldin * edge);
    vekplot::move(x, 1.0f);
    vekplot::draw(x, static_cast<float>(header.nsample));
  }
  vekplot::set_colour(1);
}

void ShowWINS(int mode, const VEKHeader_t& header) {
  int windows = 0;
  // The clamp keeps the loop within the five windows: an nwind of 7 draws windows 0 to 4.
  with_vekedit_record([&windows](XHEADER& x) { windows = std::clamp<int>(x.nwind, 0, 5); });
  for (int i = 0; i < windows; ++i) ShowWIN(mode, i, header);
}
