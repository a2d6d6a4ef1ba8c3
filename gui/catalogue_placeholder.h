// Placeholder of the catalogue's IF choice until the data-selection page's catalogue code
// provides it; the catalogue code replaces this file and its .cpp.
#ifndef VEK_GUI_CATALOGUE_PLACEHOLDER_H
#define VEK_GUI_CATALOGUE_PLACEHOLDER_H

// Stores mode in lo_sel and derives the raw-data directory pathname from rawbasepath:
// "/jux" appended for 0 and 1, "/zub" for 2, rawbasepath itself otherwise.
void setLO(int mode);

#endif  // VEK_GUI_CATALOGUE_PLACEHOLDER_H
