// The regrid driver behind "Compute VEKMAP" and its "Abort Regrid" dialog (the unit
// vektool_regrid).
#ifndef VEK_GUI_PAGES_REGRID_DRIVER_H
#define VEK_GUI_PAGES_REGRID_DRIVER_H

#include <gtk/gtk.h>

// "clicked" of "Compute VEKMAP" (widget: the button). Checks the five parameter entries in
// order (cell size, list file, output file, line name, RMS threshold) and refuses a kernel code
// outside 1..4 and an existing FITS output; then, with the button insensitive, the busy guard
// held, the abort dialog and two progress rows open, reads the list (an empty one is refused),
// finds the map extent, lays the grid, regrids into outfile through the writer of out_type, logs
// the time used and the outcome ("Done!" dialog on success), and restores the page.
void vektool_regrid(GtkWidget* widget, gpointer data);

// Builds and shows the modal "Abort Regrid" dialog (kept in vekgui->abortdialog). Closing it
// through the window manager counts as its button; only the driver destroys it.
void regrid_abort_dialog();

// "clicked" of "Abort Regrid": sets stop_regrid and makes the button insensitive.
void abort_regrid(GtkWidget* widget, gpointer data);

#endif  // VEK_GUI_PAGES_REGRID_DRIVER_H
