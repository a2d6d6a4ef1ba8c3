// The parameter entries of the parameter pages (cell size, list file, output file, line name,
// RMS threshold): reading their text and the check that runs when the user presses Enter in
// one. The regrid driver runs the same checks when a run starts.
#ifndef VEK_GUI_PAGES_ENTRY_CHECKS_H
#define VEK_GUI_PAGES_ENTRY_CHECKS_H

#include <gtk/gtk.h>

#include <string>

#include "vektool.h"

// Entry indices, as in vek_gui::entry.
enum EntryIndex {
  kCellSizeEntry = 0,
  kListFileEntry = 1,
  kOutputFileEntry = 2,
  kLineNameEntry = 3,
  kRmsThresholdEntry = 4
};

// The leading number of text as a "%g" conversion reads it (leading blanks skipped, what
// follows the number ignored). False when there is none or when it is not a finite float
// ("nan", "inf", "1e400"); *value is then left alone.
bool read_entry_number(const std::string& text, float* value);

// The first blank-separated word of text, whole whatever its length; "" when there is none.
std::string first_word(const std::string& text);

// Checks of one entry's text, each writing its setting. A refusal opens the "Error!" dialog
// with its message (no log line) and returns false; the settings then hold what the check
// description says.
// Cell size: THETA_N (arcseconds) := the number; none, or 0 or below: refused, THETA_N unchanged.
bool check_cell_size(const std::string& text);
// List file: vekfile := the first word, then the file's status is read; none: refused.
bool check_list_file(const std::string& text);
// Output file: outfile := the first word; none: refused.
bool check_output_file(const std::string& text);
// Line name: linename := the first word; longer than 12 characters: refused and linename kept;
// no word: linename kept, taken. *stored (may be null) tells whether linename was written.
bool check_line_name(const std::string& text, bool* stored = nullptr);

// Outcome of the RMS threshold check.
enum class ThresholdCheck { kTaken, kNoNumber, kNotPositive };
// RMS threshold: rmsthreshold := the number. No number: the dialog with no_number; 0 or below:
// the dialog with not_positive; either way rmsthreshold unchanged.
ThresholdCheck check_rms_threshold(const std::string& text, const char* no_number,
                                   const char* not_positive);

// A new parameter entry of index held in vekg's entry slot of that index, showing text (kept
// with its bytes, see show_kept_text; the list-file and output-file entries show it as a file
// name, see show_file_name); Enter runs the entry check of that index. The caller places it.
GtkWidget* parameter_entry(vek_gui* vekg, EntryIndex index, const std::string& text);

// File-name entries. An entry can show only UTF-8, while a name holds the file system's bytes:
// show_file_name shows name as the toolkit displays file names (bytes it cannot show replaced)
// and keeps the name itself; entry_file_name gives that name back while the entry still shows
// it, and otherwise the entry's text in the file system's encoding.
void show_file_name(GtkWidget* entry, const std::string& name);
std::string entry_file_name(GtkWidget* entry);

// Text entries that show a setting (a source name, a line name) work the same way: the text is
// shown made valid UTF-8 and kept as it is; entry_kept_text gives it back while the entry still
// shows it, and otherwise the entry's text as the user typed it.
void show_kept_text(GtkWidget* entry, const std::string& text);
std::string entry_kept_text(GtkWidget* entry);

// "activate" (Enter) of parameter entry data (an EntryIndex): runs entry_modified.
void entry_changed(GtkWidget* widget, gpointer data);
// Checks the text of entry widget as entry data (an EntryIndex) and writes its setting; in the
// verbose logging mode a taken entry logs its label (black) and the text (red).
void entry_modified(GtkWidget* widget, gpointer data);
// The same for a focus-out event (connected by nothing at present); returns FALSE.
gboolean entry_left(GtkWidget* widget, GdkEvent* event, gpointer data);

// What the list-file check does after a list file was taken while the assessment page is on
// view (notebookmode 1) and its file list exists: reload that list. The assessment page installs
// it; null: nothing.
using ListReload = void (*)();
void set_list_reload(ListReload reload);

#endif  // VEK_GUI_PAGES_ENTRY_CHECKS_H
