// The scan editor's mask routines (the unit ResetMASK) on its extension record: word d of MASK
// belongs to dump d, bit h set = horn h used at that dump.
#ifndef VEK_GUI_EDITOR_MASKS_H
#define VEK_GUI_EDITOR_MASKS_H

#include "vek.h"

// Clears bit IHORN (0..31) of the mask words of dumps m1 to m2 inclusive, in either order of the
// two marks; marks outside the scan's dumps 0..nsample-1 are held to them. Logs "\n Setting Mask"
// into the editor's status text.
void SetMask(int IHORN, int m1, int m2, ScanContext& ctx);
// The same, setting the bit ("\n Un-Setting Mask").
void UnSetMask(int IHORN, int m1, int m2, ScanContext& ctx);
// Every one of the 1024 mask words := -1 (every horn used at every dump).
void ResetMASK(ScanContext& ctx);

#endif  // VEK_GUI_EDITOR_MASKS_H
