// The pages of vektool's notebook, registered with the shell: the shell builds the main window
// and its notebook without knowing the pages, which sit above it (gui/datasel, gui/pages).
#ifndef VEK_GUI_VEKTOOL_PAGES_H
#define VEK_GUI_VEKTOOL_PAGES_H

// Registers the "Data File Selection", "Data Assessment" and "Regrid Data" pages as notebook
// pages 0, 1 and 2. Call before vektool_startup; calling it again changes nothing.
void register_vektool_pages();

#endif  // VEK_GUI_VEKTOOL_PAGES_H
