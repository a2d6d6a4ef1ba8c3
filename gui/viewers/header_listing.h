// The header listing (the unit PrintHEADER): the main fields of one raw scan's header in a
// read-only text window, labels in red and values in black; the whole text also reaches the log
// file.
#ifndef VEK_GUI_VIEWERS_HEADER_LISTING_H
#define VEK_GUI_VIEWERS_HEADER_LISTING_H

#include <cstring>
#include <string>

#include "vek.h"

typedef struct _GtkWidget GtkWidget;

// Opens a new listing window for header (the shared H after the caller read the scan); text is
// the file name shown in the title "Header for <text>" and in the headline. Several listings
// may be open at once; each keeps its text when H changes. Returns the window (no handle is
// kept anywhere). Main thread only.
GtkWidget* GtkPrintHEADER(const std::string& text, const VEKHeader_t& header = H);

// An angle in radians as hours, "HH:MM:SS.SSS". Seconds are not carried into minutes (59.9995
// or more shows as 60.000). A negative angle keeps its sign in front of the hours alone.
std::string radtoRA(double rad);
// An angle in radians as degrees, "DD:MM:SS.SSS"; a negative angle shows its minus sign in front
// of the degrees and the magnitudes of minutes and seconds ("-0:30:00.000" for -0.5 degrees).
std::string radtoDEC(double rad);

// A plain dump of the header, the per-horn table, the positions record and the horn offsets
// of the main thread's scan on standard output (a debugging aid).
void PrintHEADER();

#endif  // VEK_GUI_VIEWERS_HEADER_LISTING_H
