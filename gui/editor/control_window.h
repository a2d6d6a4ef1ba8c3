// The scan editor's control window (the unit PrintGtkHelp): the list of cursor commands, the
// editor's baseline parameters (order, window count, windows in whole channels, held in the
// scan's extension record) with controls to change them and their "Set Windows" dialog, and the
// status text that every editor message goes to. When the editor ends after changes, the closing
// question offers its baseline parameters to the pages.
//
// The editor thread builds the window inside the GDK lock; the handlers run in the main thread.
// The extension record belongs to the editor thread; its baseline fields (order, nwind, w1, w2,
// modified) are shared with the handlers under one lock (with_vekedit_record). Lock order: the
// GDK lock before the record's lock, never the other way round.
#ifndef VEK_GUI_EDITOR_CONTROL_WINDOW_H
#define VEK_GUI_EDITOR_CONTROL_WINDOW_H

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "vek.h"

// Attaches the record the editor edits (null detaches it). The editor attaches its record before
// it builds the control window and detaches it after destroying the window.
void attach_vekedit_record(XHEADER* record);
// Runs f on the attached record under its lock; false (f not run) when none is attached.
bool with_vekedit_record(const std::function<void(XHEADER&)>& f);

// Builds and shows the control window titled "VekEdit File <scanfile>" for the scan whose
// header is header (its scan number heads the status text; its velocity axis converts the
// windows dialog's velocities). Editor thread, inside the GDK lock.
void PrintGtkHelp(const std::string& scanfile, const VEKHeader_t& header);
// The same list of cursor commands on standard output. Nothing calls it.
void PrintHelp();

// The answer to a close of the editor's windows from the window manager: the editor ends only
// with "q".
constexpr const char* kUseQToExit = "\n Use q in PGPLOT window to exit\n";

// "delete-event" of the control window: logs "\n Use q in PGPLOT window to exit\n" into the
// status text and keeps the window (TRUE).
gboolean vekedit_exit_cb(GtkWidget* widget, GdkEvent* event, gpointer data);

// Builds the editor's "Baseline Parameters" frame (order and window-count combos, the window
// summary and its "Edit" button) and returns it; fills the slots vekeditorder, vekeditnwindow,
// vekeditwindow.
GtkWidget* vekedit_setup_baseline();
// Shows the record's windows ("Channels: (s, e) ; ..."), window count and order in the frame.
// Inside the GDK lock.
void vekedit_settext_baselines();

void vekedit_set_order(int num);  // record's order := num
void vekedit_set_nwind(int num);  // record's nwind := num
int vekedit_get_order();          // record's order (0 without a record)
int vekedit_get_nwind();          // record's nwind (0 without a record)

// "changed" of the order and window-count combos: the record's order / nwind := the number
// shown (verbose mode logs it into the status text). modified is not set.
void vekedit_order_change(GtkComboBox* widget, gpointer data);
void vekedit_nwindow_change(GtkComboBox* widget, gpointer data);

// "clicked" of "Edit": opens a new "Set Windows" dialog (one more on every click) with as many
// window rows as the window-count combo shows; sets wind_type to 1 (channels). The dialogs close
// with the control window.
void vekedit_edit_windows(GtkWidget* widget, gpointer data);
// Fills the dialog's entries from the record's windows in the unit wind_type: channels as
// "%d", velocities (xvel1 + dveldin x channel, km/s) as window_edge_text shows them. The record
// is not changed.
void vekedit_settext_winentry(GtkWidget* dialog);
// "changed" of the dialog's unit combo: "Channels" sets wind_type to 1, anything else 2; the
// entries are refilled in the new unit (data: the dialog).
void vekedit_window_unit_change(GtkComboBox* widget, gpointer data);
// "clicked" of "Set" (data: the dialog): reads each window's start and end in the dialog's unit
// into the record (whole channels, cut toward zero; a velocity becomes its channel through
// window_channel, so that the velocities shown for whole channels give those channels back),
// shows "Channels: " or "Velocity: " and the
// values as entered in the summary, sets modified and closes the dialog. An entry that is not a
// number shows "Invalid Entries" and keeps the dialog open (the windows before it are stored).
void vekedit_set_windows(GtkWidget* widget, gpointer data);

// The editor's baseline parameters handed to the closing question.
struct EditorBaseline {
  short order = 0;   // 0 to 5
  short nwind = 0;   // 0 to 5
  short w1[5] = {};  // window starts, channels
  short w2[5] = {};  // window ends (inclusive), channels
};

// Opens the closing question "Query" ("Save baseline info from vekedit to global values?",
// "Yes"/"No") for the parameters b; it does not wait. Inside the GDK lock.
GtkWidget* save_baseline(const EditorBaseline& b);
// Closing questions that are open (not answered, not closed). Main thread.
int closing_questions_open();
// "Yes": ORDER := order, NWIND := nwind, the working windows w1/w2 of the first nwind windows
// := the editor's (channels); then the page's baseline frame rebuilds W1/W2 and refreshes
// (settext_baselines); the dialog closes. window: the dialog.
void save_yes(GtkWidget* widget, gpointer window);
// "No": the dialog closes, nothing changes.
void save_no(GtkWidget* widget, gpointer window);

#endif  // VEK_GUI_EDITOR_CONTROL_WINDOW_H
