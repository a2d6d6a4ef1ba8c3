/*
 * Turns the text of a parameter entry into a program setting. Pressing Enter leads through
 * entry_changed to entry_modified, which recovers the entry's text, picks the check for its index
 * and logs the text if the check took it. Each check parses its text, opens an error dialog on bad
 * input and otherwise writes one global setting. Entries also carry the exact bytes of the setting
 * they show, because the display text may differ from them; reading an unedited entry gives those
 * bytes back.
 */
#include "gui/pages/entry_checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "messages/gtk/dialog.h"
#include "messages/gtk/gui_slots.h"
#include "messages/log.h"
#include "vek.h"
#include "vektool.h"

short notebookmode = 0;

namespace {

// Null until set_list_reload installs a function, so entry_modified tests it before the call.
ListReload g_list_reload = nullptr;

// Plain comparisons do not depend on the locale, and bytes of 0x80 and above, as in UTF-8 letters,
// never count as blanks.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void refuse(const std::string& message) { error_mes("Error!", message.c_str()); }

// Stores word in a file-name setting; a setting that cannot grow keeps its previous name.
bool store_name(std::string* setting, const std::string& word, const char* failure) {
  try {
    *setting = word;
  } catch (const std::bad_alloc&) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s", failure);
    return false;
  }
  return true;
}

// The verbose line of a taken entry: label in black, the entry's whole text in red.
void log_taken(const char* label, const std::string& text) {
  // Anything but mode 1 logs nothing. A null label leaves just the red text, as for an index
  // without a check.
  if (log_mode != 1) return;
  if (label != nullptr) append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", label);
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s\n", text.c_str());
}

}  // namespace

bool read_entry_number(const std::string& text, float* value) {
  const char* start = text.c_str();
  char* end = nullptr;
  // A float conversion: values beyond the float range are infinite, and so refused.
  const float number = strtof(start, &end);
  // strtof leaves end at start when it converts nothing. So "12abc" gives 12, while "abc" is
  // refused, and "1e400" is refused because it overflows to infinity. *value is written only after
  // both tests.
  if (end == start || !std::isfinite(number)) return false;
  *value = number;
  return true;
}

std::string first_word(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && is_blank(text[begin])) ++begin;
  // For "  a.lis b" begin is 2 and end is 7, which gives "a.lis". For blank text both equal the
  // size, and substr accepts that position and returns "".
  size_t end = begin;
  while (end < text.size() && !is_blank(text[end])) ++end;
  return text.substr(begin, end - begin);
}

// A refused value is not stored: the setting keeps the last accepted one, which a run and the
// defaults file then see.
bool check_cell_size(const std::string& text) {
  float cell = 0.0f;
  if (!read_entry_number(text, &cell)) {
    refuse("Invalid Entry for Cell Size");
    return false;
  }
  // NaN would pass this comparison, but read_entry_number has already refused it.
  if (cell <= 0.0f) {
    refuse("Cell Size should be greater than 0");
    return false;
  }
  THETA_N = cell;
  return true;
}

bool check_list_file(const std::string& text) {
  const std::string word = first_word(text);
  if (word.empty()) {
    refuse("Invalid Entry for Input List file");
    return false;
  }
  // The name is stored before the file is looked up, so a name whose stat fails returns false yet
  // stays in vekfile.
  if (!store_name(&vekfile, word, "Reallocation memory error for vekfile\n")) return false;
  struct stat status;
  if (stat(vekfile.c_str(), &status) != 0) {
    refuse(std::string("Input List file:") + strerror(errno));
    return false;
  }
  return true;
}

bool check_output_file(const std::string& text) {
  const std::string word = first_word(text);
  if (word.empty()) {
    refuse("Invalid Entry for Output file");
    return false;
  }
  return store_name(&outfile, word, "Reallocation memory error for outfile\n");
}

bool check_line_name(const std::string& text, bool* stored) {
  if (stored != nullptr) *stored = false;
  const std::string word = first_word(text);
  // size() counts bytes, so a letter that UTF-8 encodes in two bytes uses up two of the limit.
  if (word.size() > static_cast<size_t>(kMaxLineName)) {
    refuse("Linename can only be 12 characters long");
    return false;
  }
  // An empty entry is accepted without touching linename; *stored stays false, which lets a caller
  // tell this from a written name.
  if (word.empty()) return true;
  linename = word;
  if (stored != nullptr) *stored = true;
  return true;
}

ThresholdCheck check_rms_threshold(const std::string& text, const char* no_number,
                                   const char* not_positive) {
  float threshold = 0.0f;
  if (!read_entry_number(text, &threshold)) {
    refuse(no_number);
    return ThresholdCheck::kNoNumber;
  }
  if (threshold <= 0.0f) {
    refuse(not_positive);
    return ThresholdCheck::kNotPositive;
  }
  rmsthreshold = threshold;
  return ThresholdCheck::kTaken;
}

GtkWidget* parameter_entry(vek_gui* vekg, EntryIndex index, const std::string& text) {
  GtkWidget* entry = gtk_entry_new();
  hold_slot(&vekg->entry[index], entry);
  if (index == kListFileEntry || index == kOutputFileEntry) {
    show_file_name(entry, text);
  } else {
    show_kept_text(entry, text);
  }
  // The index travels inside the pointer argument itself, so there is nothing to allocate or free;
  // entry_modified unpacks it.
  g_signal_connect(entry, "activate", G_CALLBACK(entry_changed), GINT_TO_POINTER(index));
  return entry;
}

namespace {
// The data of an entry that shows a setting's bytes: the bytes and the text shown for them.
constexpr const char* kShownNameKey = "vek-shown-file-name";
struct ShownName {
  std::string name, shown;
};

void keep_shown(GtkWidget* entry, const std::string& kept, const std::string& shown) {
  // Setting the same key again makes GLib delete the previous record, and destroying the entry
  // deletes the last one. The entry therefore owns its record.
  g_object_set_data_full(G_OBJECT(entry), kShownNameKey, new ShownName{kept, shown},
                         [](gpointer data) { delete static_cast<ShownName*>(data); });
  gtk_entry_set_text(GTK_ENTRY(entry), shown.c_str());
}

// The bytes kept for the entry while it still shows what was shown for them, else null.
const std::string* kept_while_shown(GtkWidget* entry, const std::string& text) {
  const auto* kept =
      static_cast<const ShownName*>(g_object_get_data(G_OBJECT(entry), kShownNameKey));
  // Edits are found by comparing texts, so typing the shown text back also recovers the kept
  // bytes. The pointer leads into the entry's record and is valid only until the next keep_shown
  // or the entry's end; callers copy the string.
  return kept != nullptr && kept->shown == text ? &kept->name : nullptr;
}
}  // namespace

void show_file_name(GtkWidget* entry, const std::string& name) {
  gchar* shown = g_filename_display_name(name.c_str());
  keep_shown(entry, name, shown);
  g_free(shown);
}

std::string entry_file_name(GtkWidget* entry) {
  const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  if (const std::string* kept = kept_while_shown(entry, text)) return *kept;
  gsize length = 0;
  gchar* name = g_filename_from_utf8(text.c_str(), -1, nullptr, &length, nullptr);
  // The conversion returns null when the text has no form in the file system's encoding; the typed
  // bytes then serve as the name.
  if (name == nullptr) return text;
  std::string result(name, length);
  g_free(name);
  return result;
}

void show_kept_text(GtkWidget* entry, const std::string& text) {
  keep_shown(entry, text, widget_text(text));
}

std::string entry_kept_text(GtkWidget* entry) {
  const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  const std::string* kept = kept_while_shown(entry, text);
  return kept != nullptr ? *kept : text;
}

void entry_changed(GtkWidget* widget, gpointer data) { entry_modified(widget, data); }

gboolean entry_left(GtkWidget* widget, GdkEvent*, gpointer data) {
  entry_modified(widget, data);
  // FALSE lets GTK go on to its own focus-out handling.
  return FALSE;
}

void entry_modified(GtkWidget* widget, gpointer data) {
  const int index = GPOINTER_TO_INT(data);
  // Both kinds of entry give back kept bytes while unedited; they differ after an edit, when a
  // file name has to be converted from UTF-8 and other text is used as typed.
  const std::string text = index == kListFileEntry || index == kOutputFileEntry
                               ? entry_file_name(widget)
                               : entry_kept_text(widget);
  switch (index) {
    case kCellSizeEntry:
      if (check_cell_size(text)) log_taken("Output Cell Size set to ", text);
      break;
    case kListFileEntry:
      if (!check_list_file(text)) break;
      // Reached only after vekfile has been accepted, so the reload can work from the new name.
      if (notebookmode == 1 && vekgui->clist != nullptr && g_list_reload != nullptr) {
        g_list_reload();
      }
      log_taken("Input List File set to ", text);
      break;
    case kOutputFileEntry:
      if (check_output_file(text)) log_taken("Output file set to ", text);
      break;
    case kLineNameEntry:
      if (check_line_name(text)) log_taken("Linename set to ", text);
      break;
    case kRmsThresholdEntry:
      if (check_rms_threshold(text, "Invalid Entry for RMS Threshold",
                              "RMS Threshold should be greater than 0") == ThresholdCheck::kTaken) {
        log_taken("RMS Threshold Set to ", text);
      }
      break;
    default:
      log_taken(nullptr, text);
  }
}

void set_list_reload(ListReload reload) { g_list_reload = reload; }
