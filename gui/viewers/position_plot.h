// The position plot (the unit plotpos): where on the sky a range of scans sampled (a dot per
// admitted horn and dump) with the requested map area as a dashed red box, on the screen or into
// the PostScript file "vekplotpos.ps"; and the limit search that first checks that the scans can be
// combined.
#ifndef VEK_GUI_VIEWERS_POSITION_PLOT_H
#define VEK_GUI_VIEWERS_POSITION_PLOT_H

#include <string>
#include <vector>

// The PostScript file of the position plot, in the working directory.
constexpr const char* kPositionPlotFile = "vekplotpos.ps";

// Plots the scans veklist[jfile] .. veklist[jfile + NFILES - 1]: plotdev 0 on the screen (in the
// viewers' plot window, plot/picture_window.h, where it stays on view until the next plot), 1
// into kPositionPlotFile. Horns whose flag in
// horn_is_active is off are left out. Reads every scan on vekfp into H, XPOS, YPOS (H then
// holds the last one's header). 0 when the plot was drawn; -1 when a scan cannot be opened or
// read, the scans cannot be combined, the plot window is in use, the device cannot be opened
// or the file not written (each logged or shown in a dialog). Main thread only.
int plotpos(int jfile, int NFILES, const std::vector<std::string>& veklist, int plotdev);

// Limit search over the same range. ramp non-zero: the extremes of the observed positions
// (arcminutes) of map dumps and admitted horns; 0: of the requested map areas turned by the
// map angle. The first scan is the reference of the others: different source names log a
// warning; misaligned (> 0.2 channel) or differently sampled (> 0.01 km/s) spectral axes and
// map centres differing by more than 1.0e-5 radians log an error and fail. 0 with the extremes
// written (and printed on the standard error stream); -1 when a scan cannot be opened or read
// or a check fails (the results then hold the start values 1.0e30 and -1.0e30).
int findxylimits(int jfile, int NFILES, short ramp, const std::vector<std::string>& veklist,
                 float* xmin, float* xmax, float* ymin, float* ymax);

#endif  // VEK_GUI_VIEWERS_POSITION_PLOT_H
