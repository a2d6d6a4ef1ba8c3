// The scan editor's baseline-window overlay on its image window (the unit ShowWIN).
#ifndef VEK_GUI_EDITOR_WINDOW_OVERLAY_H
#define VEK_GUI_EDITOR_WINDOW_OVERLAY_H

#include "vek.h"

// The two edges of window iwin (0..4) of the editor's record as vertical lines in colour index
// mode from dump 1 to dump nsample, at x = xvel1 + dveldin x edge (km/s); then colour 1. Draws
// on the selected device; the caller holds the plot devices.
void ShowWIN(int mode, int iwin, const VEKHeader_t& header);
// Every window below the record's nwind (at most 5).
void ShowWINS(int mode, const VEKHeader_t& header);

#endif  // VEK_GUI_EDITOR_WINDOW_OVERLAY_H
