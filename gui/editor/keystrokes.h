// The scan editor's keystroke loop (the unit GtkExamineScan) for the horn on view: draws the horn's
// image in the image window, then acts on the keys typed there (mask and unmask dumps, set baseline
// windows, subtract baselines, plot spectra and noise runs, show the parameters, change horn,
// quit).
#ifndef VEK_GUI_EDITOR_KEYSTROKES_H
#define VEK_GUI_EDITOR_KEYSTROKES_H

#include <functional>

#include "gui/editor/scan_editor.h"

// The key loop's view of one horn, drawn on the selected device (the image window).
class HornView {
 public:
  HornView(EditorScan& es, int* IHORN, float* TA);

  // A new page: the frame from the low to the high velocity of the channels (x) and from 0 to
  // nsample + 1 (y), titled "VEK Scan %d  PIXEL %2d  HORN %2d" (scan number, horn + 1, the
  // horn's id) with the labels of the velocity axis and "DUMP"; then the grey range and the
  // image with the masks and windows.
  void draw_frame();
  // The grey range t1, t2 of the image (GetStretch).
  void stretch();
  // The image (channel c of dump d centred at the channel's velocity and y = d; values t1 and
  // below in the foreground colour, t2 and above in the background colour) with the mask
  // overlay, and the windows when asked.
  void redraw(bool windows);
  void overlays(bool windows);
  float centre_x() const;        // middle of the frame's velocities (km/s)
  short channel(float x) const;  // the whole channel at velocity x

 private:
  EditorScan& es_;
  const VEKHeader_t& h_;
  int* ihorn_;
  float* TA_;
  float vlow_ = 0.0f;
  float vhigh_ = 0.0f;
  float t1_ = 0.0f;
  float t2_ = 0.0f;
};

// Runs the loop on the image TA of horn *IHORN (0-based) of the editor es. Returns 1 when the
// user quit with "q" (both plot windows closed), 0 when another horn is to be put on view
// ("n", "Q", or "p" after lowering *IHORN by 2 so that the caller's step of 1 reaches the
// previous horn). Editor thread only; log lines go to the status text inside the GDK lock, the
// drawing and the cursor waits outside it.
int GtkExamineScan(int* IHORN, float* TA, EditorScan& es);

// Selects the image window (no prompt, erased) or opens it into id1 the first time; a window
// that cannot be opened ends the process with status 1.
void ready_image_window(EditorScan& es);
// Draws a spectrum or noise run (draw works on the selected device) and shows it in the
// spectrum window, a window of the toolkit that keeps it on view while the editor waits for
// keys in the image window and that never takes the keyboard from it; id2 holds the identifier
// of the device that drew it while the window is open. The image window is selected again
// afterwards. A picture that cannot be made is reported in red, "\n Cannot show the plot\n" in
// the status text, and the editor goes on. Editor thread, without the GDK lock.
void plot_spectrum(EditorScan& es, const std::function<void()>& draw);
// Closes the spectrum window when it is open; id2 becomes 0. Editor thread, without the GDK
// lock.
void close_spectrum_window();

#endif  // VEK_GUI_EDITOR_KEYSTROKES_H
