// The statistics window (the unit PrintSTATS): the RMS noise of batch baselining per file and pixel
// (horn), the file averages, the pixel averages and the global average, with buttons that plot the
// mean RMS per horn of every file on the screen or into a PostScript file.
#ifndef VEK_GUI_VIEWERS_STATISTICS_WINDOW_H
#define VEK_GUI_VIEWERS_STATISTICS_WINDOW_H

#include <gtk/gtk.h>

// Opens the statistics window for entries jfile .. jfile + NFILES - 1 of the scan list infile,
// from rmsstat and the horn count of H, replacing a window still open, and records the range in
// statplot (mode 0). The table always has pixel columns 1 to 16; entries from kMaxStatFiles on,
// which hold no statistics, and entries past the list are left out. Returns the window. Main
// thread, after the statistics were compiled. A mean or deviation that is not defined (1.0e35)
// shows as "--" in its column's width.
GtkWidget* PrintGtkSTATS(int jfile, int NFILES);

// "clicked" handler of the window's plot buttons: data 0 "Plot" starts the plot on the screen,
// 1 "Plot to Postscript file" opens or closes the PostScript chooser.
void stats_plot(GtkWidget* widget, gpointer data);

// Opens the PostScript chooser (suggesting "vektool.ps") when none is built, shows it when it
// is hidden, destroys it when it is shown.
void psfile_win();

// The chooser's OK: plots into the chosen file and closes the chooser.
void psfile_ok_save_log(GtkWidget* w, GtkWidget* fs);

// The statistics window and the PostScript chooser while they exist, else null.
GtkWidget* stats_window();
GtkWidget* stats_psfile_chooser();

// The table as plain text on standard output (a debugging aid).
void PrintSTATS(int jfile, int NFILES);

#endif  // VEK_GUI_VIEWERS_STATISTICS_WINDOW_H
