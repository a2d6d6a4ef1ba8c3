// The horn mask: its text form on the parameter pages and the "Set Horn Mask" window of 32 horn
// check buttons that sets the mask word CmdLineMASK and the horn flags horn_is_active.
#ifndef VEK_GUI_PAGES_HORNMASK_H
#define VEK_GUI_PAGES_HORNMASK_H

#include <gtk/gtk.h>

#include <string>

// The low 16 bits of x as 16 binary digits, most significant first.
std::string bin_prnt_2byte(long x);
// The horn-mask label form of the word x: bits 31..16, a blank, bits 15..0 (33 characters).
std::string bin_prnt_int(long x);

// "clicked" of "Set Horn Mask": builds and shows the horn-mask window when there is none,
// destroys it when it is shown, shows it when it is hidden.
void hornmask_win(GtkWidget* widget, gpointer data);
// The horn-mask window while it exists, else null.
GtkWidget* hornmask_window();

// "toggled" of the check button of horn data + 1 (data 0 to 31): sets or clears bit data of
// CmdLineMASK and horn_is_active[data] by the button's state, logs it and rewrites the horn-mask
// label of the page on view.
void maskbtnToggleCB(GtkWidget* widget, gpointer data);
// "Select All Horns" / "Deselect All Horns": every horn button on / off, in horn order.
void select_all_horns(GtkWidget* widget, gpointer data);
void deselect_all_horns(GtkWidget* widget, gpointer data);

// Builds the page's horn-mask label (vekgui->hornmasklabel[0]) in an event box with its
// tooltip, showing CmdLineMASK; returns the event box.
GtkWidget* make_hornmask_label();

#endif  // VEK_GUI_PAGES_HORNMASK_H
