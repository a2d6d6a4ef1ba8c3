// The scan editor's mask overlay on its image window (the unit ShowMASK).
#ifndef VEK_GUI_EDITOR_MASK_OVERLAY_H
#define VEK_GUI_EDITOR_MASK_OVERLAY_H

#include <utility>
#include <vector>

#include "vek.h"

// Hatched red rectangles (fill style 3, colour 2) over the runs of consecutive dumps from
// caltype + 1 to nsample - 1 where horn ihorn fails CheckMASK, each across the whole velocity
// range (xvel1 to xvel1 + (nchan - 1) dveldin) and from the run's first dump to its last; then
// colour 1. Draws on the selected device; the caller holds the plot devices.
void ShowMASK(int ihorn, const ScanContext& ctx);

// The dump runs that ShowMASK draws: pairs (first, last) in dump order.
std::vector<std::pair<int, int>> masked_runs(int ihorn, const ScanContext& ctx);

#endif  // VEK_GUI_EDITOR_MASK_OVERLAY_H
