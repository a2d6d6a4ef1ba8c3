/*
 * Keeps one GUI record, which a reset overwrites in place through vekgui.
 */
#include "vektool.h"

namespace {
vek_gui g_record{};
}

vek_gui* vekgui = &g_record;

void vek_gui_reset() { *vekgui = vek_gui{}; }
