// The baseline parameter frame of the parameter pages (polynomial order, number of windows and
// the windows, in channels or velocity) and its "Set Windows" dialog. They work on the page form
// of the baseline settings (ORDER, NWIND, wind_type, W1, W2 of vek.h) and write the working form
// (w1, w2, channels) that scans without an extension file use.
#ifndef VEK_GUI_PAGES_BASELINE_FRAME_H
#define VEK_GUI_PAGES_BASELINE_FRAME_H

#include <gtk/gtk.h>

#include <string>

// The widgets of the baseline frame of the page on view; each slot is null while its widget
// does not exist.
struct BaseLineWidget {
  GtkWidget* checkbtn;  // not used
  GtkWidget* order;     // order combo, "0" to "5"
  GtkWidget* nwindow;   // window-count combo, "1" to "5"
  GtkWidget* window;    // read-only summary of the windows
};
// The one frame record (always points at a record).
extern BaseLineWidget* baselinewgt;

// Builds the frame and returns it. Mode 0 adds the reference-weighting row (assessment page);
// mode 1 has none (regrid page). The combos get their texts from settext_baselines.
GtkWidget* setup_baseline(int mode);

// Rewrites the page-form windows from the working form (in velocity through the header H read
// last) and refreshes the summary, the window count and the order of the frame when it exists.
void settext_baselines();

void set_order(int num);  // ORDER := num
void set_nwind(int num);  // NWIND := num
int get_order();
int get_nwind();

// "changed" of the order and window-count combos: ORDER / NWIND := the number shown; logged in
// the verbose mode.
void order_change(GtkComboBox* widget, gpointer data);
void nwindow_change(GtkComboBox* widget, gpointer data);

// "clicked" of "Edit": builds and shows the "Set Windows" dialog when there is none, destroys it
// when it is shown, shows it when it is hidden.
void edit_windows(GtkWidget* widget, gpointer data);
// The "Set Windows" dialog while it exists, else null.
GtkWidget* windows_dialog();
// Fills the dialog's entries of the first NWIND windows from the page form.
void settext_winentry();
// "changed" of the dialog's unit combo: "Channels" or "Velocity" (the latter refused, back to
// channels, while the channel step of H is 0).
void window_unit_change(GtkComboBox* widget, gpointer data);
// "clicked" of "Set" (data: the dialog): reads the first NWIND windows from the entries into
// the page form and the working form; "Invalid Entries" when one is not a number.
void set_windows(GtkWidget* widget, gpointer data);

// A window edge (a channel, or a velocity in km/s) as the windows dialogs show it for editing:
// float_text, the shortest text that reads back as the same single-precision value, so that Set
// without an edit stores what was shown.
std::string window_edge_text(float edge);
// The channel of a window edge entered as a velocity (km/s) for a scan whose channel 0 lies at
// xvel1 with steps of dveldin: (velocity - xvel1) / dveldin, where a result within a hundredth
// of a whole channel is that channel (the velocity of a whole channel, held in single
// precision, reads back a little beside it).
double window_channel(double velocity, double xvel1, double dveldin);

#endif  // VEK_GUI_PAGES_BASELINE_FRAME_H
