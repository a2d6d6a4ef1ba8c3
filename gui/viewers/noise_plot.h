// The noise plot of the statistics window: the mean RMS per horn of every file of the range,
// with error bars of one deviation, drawn by a worker thread on the screen or into a PostScript
// file, so that the windows stay responsive while it draws. A horn without a mean is left out
// (its file's line breaks there), a deviation that is not defined draws no bar, and statistics
// without a spread get a y range about their average.
#ifndef VEK_GUI_VIEWERS_NOISE_PLOT_H
#define VEK_GUI_VIEWERS_NOISE_PLOT_H

#include <string>

// The plot request of the statistics window.
struct STATPLOT {
  int fileno = 0;               // first file of the range (index into infile and rmsstat)
  int NFILES = 0;               // files in the range
  int mode = 0;                 // 0 plot on the screen, 1 into postscript_file
  std::string postscript_file;  // the PostScript file chosen for mode 1 (written exactly so)
};
extern STATPLOT statplot;  // set by the statistics window, read when a plot starts

// Starts the plot thread for the request now in statplot (main thread). The thread draws a
// copy of the request, of the range's statistics from rmsstat and of the horn count of H taken
// here, so later statistics or scan reads do not disturb it. A screen plot is shown, through the
// main loop, in the viewers' plot window (plot/picture_window.h), where it stays on view until
// the next plot. When the plot window is in use it
// logs "Pgplot window in use. Quit vekedit first" and shows it in the dialog, through the main
// loop, and draws nothing; a device that cannot be opened or a file that cannot be written is
// logged the same way. A thread that cannot be started is logged in red.
void start_stat_plot();

// Plot threads still running (tests wait for 0).
int stat_plots_running();

#endif  // VEK_GUI_VIEWERS_NOISE_PLOT_H
