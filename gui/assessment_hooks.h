// What the Data Assessment page reaches in the viewers and the scan editor, in one place: the
// statistics window, the position plot and the start of the scan editor. Each hook forwards to
// its piece; while a piece is not linked in yet, its hook stands in as described below.
#ifndef VEK_GUI_ASSESSMENT_HOOKS_H
#define VEK_GUI_ASSESSMENT_HOOKS_H

#include <string>

// The statistics window for list positions jfile to jfile + nfiles - 1 (PrintGtkSTATS).
// Stand-in: shows nothing.
void assessment_show_statistics(int jfile, int nfiles);

// The position plot of the scan-list entries jfile to jfile + nfiles - 1 (plotpos with the scan
// list): plotdev 0 on the screen, 1 into "vekplotpos.ps". 0 when drawn, -1 otherwise.
// Stand-in: draws nothing and returns -1.
int assessment_plot_positions(int jfile, int nfiles, int plotdev);

// Highest index among horns 0 .. nhorns - 1 (at most 32) whose flag in horn_is_active is set;
// -1 when none is (highest_active_horn of the scan editor).
short assessment_last_active_horn(int nhorns);

// Starts the scan editor on the scan at path with the highest active horn last_active (0 or
// more) when no editor runs (start_VEKEdit, which reports a thread that cannot be started).
// Stand-in: starts nothing.
void assessment_start_editor(const std::string& path, short last_active);

#endif  // VEK_GUI_ASSESSMENT_HOOKS_H
