/*
 * Scans the shared horn flags for the highest active horn; the other hooks ignore their arguments.
 */
#include "gui/assessment_hooks.h"

#include <algorithm>

#include "vek.h"
#include "vektool.h"

void assessment_show_statistics(int, int) {}

int assessment_plot_positions(int, int, int) { return -1; }

short assessment_last_active_horn(int nhorns) {
  short last = -1;
  for (int h = 0; h < std::min(nhorns, kMaxHorns); ++h) {
    // Later hits overwrite earlier ones: flags 1, 0, 1, 0 give 2.
    if (horn_is_active[h] != 0) last = static_cast<short>(h);
  }
  return last;
}

void assessment_start_editor(const std::string&, short) {}
