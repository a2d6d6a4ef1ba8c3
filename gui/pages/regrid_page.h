// The "Regrid Data" page: every parameter of a regrid run and the "Compute VEKMAP" button.
#ifndef VEK_GUI_PAGES_REGRID_PAGE_H
#define VEK_GUI_PAGES_REGRID_PAGE_H

#include <gtk/gtk.h>

#include "vektool.h"

// Builds the page into the notebook's page box vbox from the settings and fills the slots of
// vekg: entry[0..4], hornmasklabel[0], basewin, noisewin. Sets notebookmode to 2, derives
// WTmode and kopt again from the combos' texts, clears stop_regrid, and logs the settings whose
// controls run their handlers at the build.
void vektool_setup_vekmap(vek_gui* vekg, GtkWidget* vbox);

// The frame "Noise Weighting Method" with the radio buttons "RMS" and "TSYS".
GtkWidget* setup_noise();

#endif  // VEK_GUI_PAGES_REGRID_PAGE_H
