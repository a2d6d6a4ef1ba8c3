// The scan editor's keystroke loop (the unit GtkExamineScan) for the horn on view: draws the horn's
// image in the image window, then acts on the keys typed there (mask and unmask dumps, set baseline
// windows, subtract baselines, plot spectra and noise runs, show the parameters, change horn,
// quit).
#ifndef VEK_GUI_EDITOR_KEYSTROKES_H
#define VEK_GUI_EDITOR_KEYSTROKES_H

#include "gui/editor/scan_editor.h"

// Runs the loop on the image TA of horn *IHORN (0-based) of the editor es. Returns 1 when the
// user quit with "q" (both plot windows closed), 0 when another horn is to be put on view
// ("n", "Q", or "p" after lowering *IHORN by 2 so that the caller's step of 1 reaches the
// previous horn). Editor thread only; log lines go to the status text inside the GDK lock, the
// drawing and the cursor waits outside it.
int GtkExamineScan(int* IHORN, float* TA, EditorScan& es);

// Selects the image window (no prompt, erased) or opens it into id1 the first time; a window
// that cannot be opened ends the process with status 1.
void ready_image_window(EditorScan& es);
// The same for the spectrum window and id2 (selected afterwards).
void ready_spectrum_window(EditorScan& es);

#endif  // VEK_GUI_EDITOR_KEYSTROKES_H
