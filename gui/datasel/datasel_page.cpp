#include "gui/datasel/datasel_page.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "gui/datasel/catalogue.h"
#include "gui/pages/assessment_page.h"
#include "gui/pages/entry_checks.h"
#include "gui/pages/file_choosers.h"
#include "gui/pages/regrid_settings.h"
#include "gui/shell/busy_guard.h"
#include "gui/viewers/header_listing.h"
#include "gui/viewers/position_plot.h"
#include "messages/fatal.h"
#include "messages/gtk/dialog.h"
#include "messages/gtk/gui_slots.h"
#include "messages/gtk/status_window.h"
#include "messages/log.h"
#include "messages/safe_file.h"
#include "scan/raw_scan.h"

std::string restore_area = "/home/restore";

PlotposFn datasel_plotpos = plotpos;

namespace {

// Widgets of the page that are not in the GUI record; each slot clears with its widget.
GtkWidget* g_page = nullptr;             // the page's content box
GtkWidget* g_calendar = nullptr;         // the calendar window opened last (calw)
GtkWidget* g_restore_chooser = nullptr;  // the restore-list chooser
GtkWidget* g_popup = nullptr;            // the pop-up menu of the last press
std::vector<GtkWidget*> g_calendars;     // every calendar window still open
guint start_mark = 0;                    // day marked for the start date, 0 = none
guint end_mark = 0;                      // day marked for the end date, 0 = none
// Height of both lists, pixels: with the toolkit's row and button heights the whole page then
// fits the main window's default size (1020 by 658 with the status and log windows).
constexpr int kListHeight = 130;
int savemode = 0;                    // button of the file-exists dialog
std::vector<std::string> g_veklist;  // the position plot's list while a plot is made

void log_black(const char* text) {
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", text);
}

// ---- Texts of the entries ----

// The first whitespace-free word of text, or false when there is none.
bool first_word(const char* text, std::string* word) {
  if (text == nullptr) return false;
  *word = ::first_word(text);
  return !word->empty();
}

// A leading decimal integer of text that fits 16 bits; text after it is ignored.
bool parse_short(const char* text, short* value) {
  if (text == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text, &end, 10);
  if (end == text || errno != 0 || v < -32768 || v > 32767) return false;
  *value = static_cast<short>(v);
  return true;
}

// A leading floating-point number of text; text after it is ignored.
bool parse_float(const char* text, float* value) {
  if (text == nullptr) return false;
  char* end = nullptr;
  const float v = strtof(text, &end);
  if (end == text) return false;
  *value = v;
  return true;
}

const char* entry_text(int slot) {
  GtkWidget* w = vekgui->filter_entry[slot];
  return w != nullptr ? gtk_entry_get_text(GTK_ENTRY(w)) : nullptr;
}

void set_entry(int slot, const std::string& text) {
  if (vekgui->filter_entry[slot] != nullptr) {
    gtk_entry_set_text(GTK_ENTRY(vekgui->filter_entry[slot]), widget_text(text).c_str());
  }
}

// The source-name word of the entry, at most the filter field's 11 characters.
bool source_word(const char* text, std::string* word) {
  if (!first_word(text, word)) return false;
  if (word->size() > static_cast<size_t>(kMaxSourceName)) word->resize(kMaxSourceName);
  return true;
}

// ---- Choice fields ----

// Shows text in the combo as a typed text would be shown: its change action runs even when
// the text was already shown. Texts not in the list are ignored.
void set_combo_text(GtkWidget* combo, const char* text) {
  if (combo == nullptr) return;
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
  GtkTreeIter it;
  int index = 0;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
       ok = gtk_tree_model_iter_next(model, &it), ++index) {
    gchar* item = nullptr;
    gtk_tree_model_get(model, &it, 0, &item, -1);
    const bool same = item != nullptr && strcmp(item, text) == 0;
    g_free(item);
    if (!same) continue;
    if (gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) == index) {
      g_signal_emit_by_name(combo, "changed");
    } else {
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo), index);
    }
    return;
  }
}

// ---- Lists ----

GtkListStore* filtered_store() {
  if (vekgui->clistfilt[0] == nullptr) return nullptr;
  return GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(vekgui->clistfilt[0])));
}

GtkListStore* chosen_store() {
  if (vekgui->clistfilt[1] == nullptr) return nullptr;
  return GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(vekgui->clistfilt[1])));
}

std::string get_string(GtkTreeModel* model, GtkTreeIter* it, int column) {
  gchar* text = nullptr;
  gtk_tree_model_get(model, it, column, &text, -1);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

// The directory part of a path, as dirname gives it: "." without a "/", "/" for "/x".
std::string dir_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The part of a path after its last "/" (the whole path when it has none).
std::string base_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Rows drawn red cannot be selected; every row can be unselected.
gboolean selectable_row(GtkTreeSelection*, GtkTreeModel* model, GtkTreePath* path,
                        gboolean selected, gpointer) {
  if (selected) return TRUE;
  GtkTreeIter it;
  gboolean selectable = TRUE;
  if (gtk_tree_model_get_iter(model, &it, path)) {
    gtk_tree_model_get(model, &it, kColSelectable, &selectable, -1);
  }
  return selectable;
}

GtkWidget* make_list(GtkListStore* store, const std::vector<const char*>& titles,
                     const std::vector<int>& widths, bool coloured) {
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  for (size_t c = 0; c < titles.size(); ++c) {
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
        titles[c], cell, "text", static_cast<int>(c), nullptr);
    if (coloured) gtk_tree_view_column_add_attribute(column, cell, "foreground", kColForeground);
    if (c < widths.size()) {
      gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_fixed_width(column, widths[c]);
    }
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
  }
  gtk_tree_view_set_headers_clickable(GTK_TREE_VIEW(view), FALSE);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
  if (coloured) gtk_tree_selection_set_select_function(selection, selectable_row, nullptr, nullptr);
  return view;
}

GtkWidget* scrolled(GtkWidget* child, int width, int height) {
  GtkWidget* window = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(window), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(window), GTK_SHADOW_ETCHED_IN);
  gtk_widget_set_size_request(window, width, height);
  gtk_container_add(GTK_CONTAINER(window), child);
  return window;
}

// The row paths of a list's selection, in list order, as row references that survive removals.
std::vector<GtkTreeRowReference*> selected_rows(GtkWidget* view) {
  GtkTreeModel* model = nullptr;
  GList* rows = gtk_tree_selection_get_selected_rows(
      gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model);
  std::vector<GtkTreeRowReference*> refs;
  for (GList* l = rows; l != nullptr; l = l->next) {
    refs.push_back(gtk_tree_row_reference_new(model, static_cast<GtkTreePath*>(l->data)));
  }
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return refs;
}

// ---- Calendar ----

std::string date_text(const struct tm& t) {
  char text[64];
  if (strftime(text, sizeof text, "%x", &t) == 0) text[0] = '\0';
  return text;
}

void show_date(int slot, const struct tm& t) {
  if (vekgui->filter_entry[slot] != nullptr) {
    gtk_label_set_text(GTK_LABEL(vekgui->filter_entry[slot]), date_text(t).c_str());
  }
}

void forget_calendar(GtkWidget* window, gpointer) {
  for (size_t i = 0; i < g_calendars.size(); ++i) {
    if (g_calendars[i] == window) {
      g_calendars.erase(g_calendars.begin() + static_cast<long>(i));
      break;
    }
  }
}

void set_ut_date(GtkWidget* calendar, struct tm* target, guint* mark, int label_slot,
                 const char* message) {
  if (*mark != 0) gtk_calendar_unmark_day(GTK_CALENDAR(calendar), *mark);
  guint year = 0, month = 0, day = 0;
  gtk_calendar_get_date(GTK_CALENDAR(calendar), &year, &month, &day);
  *target = tm{};
  target->tm_year = static_cast<int>(year) - 1900;
  target->tm_mon = static_cast<int>(month);
  target->tm_mday = static_cast<int>(day);
  show_date(label_slot, *target);
  gtk_calendar_mark_day(GTK_CALENDAR(calendar), day);
  *mark = day;
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, message, date_text(*target).c_str());
}

// ---- Page life ----

// The windows that belong to the page go with it: their buttons would act on lists and labels
// that no longer exist (the dates stay in start_tm and end_tm).
void page_destroyed(GtkWidget*, gpointer) {
  const std::vector<GtkWidget*> calendars = g_calendars;
  for (GtkWidget* w : calendars) gtk_widget_destroy(w);
  if (g_restore_chooser != nullptr) gtk_widget_destroy(g_restore_chooser);
  if (g_popup != nullptr) gtk_widget_destroy(g_popup);
}

GtkWidget* label_cell(GtkWidget* cell, const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_box_pack_start(GTK_BOX(cell), label, TRUE, TRUE, 0);
  return label;
}

void restore_response(GtkDialog* dialog, gint response, gpointer) {
  if (response == GTK_RESPONSE_ACCEPT) {
    file_ok_save_restore(GTK_WIDGET(dialog), GTK_WIDGET(dialog));
  } else {
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
}

// ---- Pop-up menu ----

using RowAction = void (*)(int row);

void run_row_action(GtkWidget* item, gpointer action) {
  const int row = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "row"));
  reinterpret_cast<RowAction>(action)(row);
}

void add_action(GtkWidget* menu, const char* text, RowAction action, int row) {
  GtkWidget* item = make_menu_item(menu, text);
  g_object_set_data(G_OBJECT(item), "row", GINT_TO_POINTER(row));
  g_signal_connect(item, "activate", G_CALLBACK(run_row_action),
                   reinterpret_cast<gpointer>(action));
}

gboolean destroy_later(gpointer widget) {
  gtk_widget_destroy(GTK_WIDGET(widget));
  return G_SOURCE_REMOVE;
}

// A popped-up menu goes after its item's action has run.
void popup_done(GtkWidget* menu, gpointer) { gdk_threads_add_idle(destroy_later, menu); }

void plot_and_release(int row, int plotdev) {
  const int n = plotpos_datasel(row);
  if (n < 0) return;
  datasel_plotpos(0, n, g_veklist, plotdev);
  g_veklist.clear();
}

}  // namespace

// ---- Catalogue handlers ----

void loCB(int Clientdata) {
  static const char* const kLines[3] = {"LO 1 chosen\n", "LO 2 chosen\n", "ZUB chosen\n"};
  setLO(Clientdata);
  GtkWidget* bw = vekgui->filter_entry[8];
  if (Clientdata == 2) {
    setBW(0);
    set_combo_text(bw, "Any");
    if (bw != nullptr) gtk_widget_set_sensitive(bw, FALSE);
  } else if (Clientdata == 0 || Clientdata == 1) {
    if (bw != nullptr) gtk_widget_set_sensitive(bw, TRUE);
  }
  if (Clientdata >= 0 && Clientdata <= 2) log_black(kLines[Clientdata]);
  observer_init_set();
}

void lo_combo_change(GtkWidget* widget, gpointer) {
  const std::string text = combo_text(GTK_COMBO_BOX(widget));
  if (text == "1") {
    loCB(0);
  } else if (text == "2") {
    loCB(1);
  } else if (text == "ZUB") {
    loCB(2);
  }
}

void bwCB(int Clientdata) {
  static const char* const kLines[3] = {"Defaulting to all bandwidths\n", "50 MHz BW chosen\n",
                                        "25 MHz BW chosen\n"};
  setBW(Clientdata);
  if (Clientdata >= 0 && Clientdata <= 2) log_black(kLines[Clientdata]);
}

void bw_combo_change(GtkWidget* widget, gpointer) {
  const std::string text = combo_text(GTK_COMBO_BOX(widget));
  if (text == "Any") {
    bwCB(0);
  } else if (text == "50 MHz") {
    bwCB(1);
  } else if (text == "25 MHz") {
    bwCB(2);
  }
}

void observer_init_set() {
  std::vector<std::string> names;
  const ObserverListStatus status = fetch_observer_list(get_lo_char3(), &names);
  if (status == ObserverListStatus::kFailed) return;
  GtkWidget* combo = vekgui->filter_entry[9];
  if (combo == nullptr) return;
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(combo));
  for (const std::string& name : names) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), widget_text(name).c_str());
  }
  if (!names.empty()) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
}

void observer_combo_change(GtkWidget* widget, gpointer) {
  gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(widget));
  // An emptied list chooses nothing.
  if (text == nullptr) return;
  observer = strcmp(text, "None") == 0 ? "-1" : text;
  g_free(text);
  if (observer == "-1") {
    log_black("Observer None chosen\n");
  } else {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Observer %s chosen\n", observer.c_str());
  }
}

void filter_entry_changed(GtkWidget* widget, gpointer data) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(widget));
  GtkWidget* log = vekgui->logtext;
  switch (GPOINTER_TO_INT(data)) {
    case 0: {
      std::string word;
      if (!source_word(text, &word)) return;
      filter.sname = word;
      append_log(kBlack, kWhite, kMedium, log, "source name in filter = %s\n", word.c_str());
      break;
    }
    case 1:
      if (parse_short(text, &filter.startscan)) {
        append_log(kBlack, kWhite, kMedium, log, "Start scan in filter = %d\n", filter.startscan);
      }
      break;
    case 2:
      if (parse_short(text, &filter.endscan)) {
        append_log(kBlack, kWhite, kMedium, log, "End scan in filter = %d\n", filter.endscan);
      }
      break;
    case 6:
      if (parse_float(text, &filter.f0)) {
        append_log(kBlack, kWhite, kMedium, log, "f0 in filter = %g GHz\n", filter.f0);
      }
      break;
    case 7:
      if (parse_float(text, &filter.deltaf)) {
        append_log(kBlack, kWhite, kMedium, log, "deltaf in filter = %g GHz\n", filter.deltaf);
      }
      break;
    default:
      break;
  }
}

void collect_filter() {
  GtkWidget* log = vekgui->logtext;
  std::string word;
  if (source_word(entry_text(0), &word)) {
    filter.sname = word;
    append_log(kBlack, kWhite, kMedium, log, "source name in filter = %s\n", word.c_str());
  } else {
    filter.sname.clear();
    log_black("No source name specified in filter\n");
  }
  if (parse_short(entry_text(1), &filter.startscan)) {
    append_log(kBlack, kWhite, kMedium, log, "Start scan in filter = %d\n", filter.startscan);
  } else {
    filter.startscan = 0;
    log_black("Assuming Start scan 0\n");
  }
  if (parse_short(entry_text(2), &filter.endscan)) {
    append_log(kBlack, kWhite, kMedium, log, "End scan in filter = %d\n", filter.endscan);
  } else {
    filter.endscan = 31000;
    log_black("Assuming End scan 31000\n");
  }
  filter.lo = static_cast<short>(getLO());
  if (parse_float(entry_text(6), &filter.f0)) {
    append_log(kBlack, kWhite, kMedium, log, "f0 in filter = %g GHz\n", filter.f0);
  } else {
    filter.f0 = 0.0f;
    log_black("Not filtering with respect to line frequency\n");
  }
  if (parse_float(entry_text(7), &filter.deltaf)) {
    append_log(kBlack, kWhite, kMedium, log, "deltaf in filter = %g GHz\n", filter.deltaf);
  } else {
    filter.deltaf = 0.0f;
    if (filter.f0 != 0.0f) {
      append_log(kBlack, kWhite, kMedium, log, "Filtering at exactly %g GHz\n", filter.f0);
    }
  }
  filter.bw = getBW();
}

void print_filter() {
  char text[64];
  set_entry(0, filter.sname);
  snprintf(text, sizeof text, "%d", filter.startscan);
  set_entry(1, text);
  if (filter.endscan != 0) {
    snprintf(text, sizeof text, "%d", filter.endscan);
    set_entry(2, text);
  }
  if (filter.f0 != 0.0f) {
    snprintf(text, sizeof text, "%g", filter.f0);
    set_entry(6, text);
  }
  if (filter.deltaf != 0.0f) {
    snprintf(text, sizeof text, "%g", filter.deltaf);
    set_entry(7, text);
  }
}

void filter_raw_data(GtkWidget*, gpointer data) {
  const bool all = GPOINTER_TO_INT(data) == 1;
  GtkListStore* store = filtered_store();
  if (store == nullptr) return;
  // While rows arrive events are processed: nothing may rebuild the page or start a second
  // query meanwhile, nor write the restore list of a list still being filled.
  BusyGuard busy({g_page, g_restore_chooser});
  GtkWidget* progress = start_progressbar(1);
  gtk_list_store_clear(store);

  RowQueryFilter q;
  if (!all) {
    collect_filter();
    q.prefix = filter.sname;
    q.low_scan = std::min(filter.startscan, filter.endscan);
    q.high_scan = std::max(filter.startscan, filter.endscan);
    q.start = utdate(start_tm, 0);
    q.end = utdate(end_tm, 1);
    if (q.start > q.end) std::swap(q.start, q.end);
    q.bw = filter.bw;
    q.f0 = filter.f0;
    q.deltaf = filter.deltaf;
    q.observer = observer;
  }
  const std::string table = get_lo_char3();
  auto build = [&](const SqlEscape& escape) {
    return all ? all_rows_query(table) : filtered_rows_query(table, q, escape);
  };
  auto add_row = [](int, const CatalogueRow& row, int) {
    GtkListStore* rows = filtered_store();
    if (rows == nullptr) return;
    std::string on_disk = row.ondisk;
    std::string directory = dir_part(row.filename);
    const char* colour = nullptr;
    gboolean selectable = TRUE;
    if (row.ondisk == "N" || row.ondisk == "n") {
      if (vekgui->restorebtn != nullptr) gtk_widget_set_sensitive(vekgui->restorebtn, TRUE);
      const std::string restored = restore_area + row.filename;
      directory = dir_part(restored);
      struct stat st;
      if (stat(restored.c_str(), &st) == 0) {
        colour = kRestoredColour;
        on_disk = "R";
      } else {
        colour = kMissingColour;
        selectable = FALSE;
      }
    }
    GtkTreeIter it;
    gtk_list_store_append(rows, &it);
    gtk_list_store_set(rows, &it, kColFileName, widget_text(base_part(row.filename)).c_str(),
                       kColSource, widget_text(row.name).c_str(), kColScan,
                       widget_text(row.iscan).c_str(), kColUtd, widget_text(row.utdate).c_str(),
                       kColFreq, widget_text(row.f0).c_str(), kColOnDisk,
                       widget_text(on_disk).c_str(), kColDirectory, directory.c_str(),
                       kColForeground, colour, kColSelectable, selectable, -1);
    gui_catchup();
  };
  const int n = run_catalogue_query(table, build, add_row);
  gtk_widget_destroy(progress);
  if (n < 0) return;
  append_log(
      kBlack, kWhite, kMedium, vekgui->logtext,
      all ? "Got %d files from the raw directory\n" : "Filtered %d files from the raw directory\n",
      n);
}

// ---- Calendar ----

GtkWidget* calendar_window() { return g_calendar; }

void calendar_popup(GtkWidget*, gpointer) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Set UT Date Interval");
  gtk_container_set_border_width(GTK_CONTAINER(window), 5);
  hold_slot(&g_calendar, window);
  g_calendars.push_back(window);
  g_signal_connect(window, "destroy", G_CALLBACK(forget_calendar), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkWidget* calendar = gtk_calendar_new();
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "calendar { font: 18pt Helvetica; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(calendar), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  time_t now = time(nullptr);
  struct tm today;
  gmtime_r(&now, &today);
  gtk_calendar_select_month(GTK_CALENDAR(calendar), static_cast<guint>(today.tm_mon),
                            static_cast<guint>(today.tm_year + 1900));
  gtk_calendar_select_day(GTK_CALENDAR(calendar), static_cast<guint>(today.tm_mday));
  gtk_calendar_mark_day(GTK_CALENDAR(calendar), static_cast<guint>(start_tm.tm_mday));
  gtk_calendar_mark_day(GTK_CALENDAR(calendar), static_cast<guint>(end_tm.tm_mday));
  gtk_box_pack_start(GTK_BOX(box), calendar, TRUE, TRUE, 0);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  GtkWidget* start = gtk_button_new_with_label("Set Start UT Date");
  g_signal_connect(start, "clicked", G_CALLBACK(set_start_time), calendar);
  GtkWidget* end = gtk_button_new_with_label("Set End UT Date");
  g_signal_connect(end, "clicked", G_CALLBACK(set_end_time), calendar);
  GtkWidget* dismiss = gtk_button_new_with_label("Dismiss");
  g_signal_connect_swapped(dismiss, "clicked", G_CALLBACK(gtk_widget_destroy), window);
  for (GtkWidget* b : {start, end, dismiss}) gtk_box_pack_start(GTK_BOX(buttons), b, TRUE, TRUE, 0);
  gtk_widget_show_all(window);
}

void set_start_time(GtkWidget*, gpointer calendar) {
  set_ut_date(GTK_WIDGET(calendar), &start_tm, &start_mark, 4,
              "Filtering with start ut date set to %s\n");
}

void set_end_time(GtkWidget*, gpointer calendar) {
  set_ut_date(GTK_WIDGET(calendar), &end_tm, &end_mark, 5,
              "Filtering with end ut date set to %s\n");
}

// ---- Moving rows ----

void move_selected(GtkWidget*, gpointer) {
  GtkListStore* from = filtered_store();
  GtkListStore* to = chosen_store();
  if (from == nullptr || to == nullptr) return;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(vekgui->clistfilt[0]));
  if (gtk_tree_selection_count_selected_rows(selection) == 0) return;

  std::set<std::string> present;
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(to), &it); ok;
       ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(to), &it)) {
    present.insert(get_string(GTK_TREE_MODEL(to), &it, kChosenFileName));
  }
  GList* rows = gtk_tree_selection_get_selected_rows(selection, nullptr);
  for (GList* l = rows; l != nullptr; l = l->next) {
    GtkTreeIter row;
    if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(from), &row, static_cast<GtkTreePath*>(l->data))) {
      continue;
    }
    const std::string name = get_string(GTK_TREE_MODEL(from), &row, kColFileName);
    if (present.count(name) != 0) continue;
    const std::string directory = get_string(GTK_TREE_MODEL(from), &row, kColDirectory);
    GtkTreeIter added;
    gtk_list_store_append(to, &added);
    gtk_list_store_set(to, &added, kChosenFileName, name.c_str(), kChosenDirectory,
                       directory.c_str(), -1);
  }
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  gtk_tree_selection_unselect_all(selection);
}

void move_all(GtkWidget* widget, gpointer data) {
  if (vekgui->clistfilt[0] == nullptr) return;
  gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(vekgui->clistfilt[0])));
  move_selected(widget, data);
}

void remove_selected(GtkWidget*, gpointer) {
  GtkListStore* store = chosen_store();
  if (store == nullptr) return;
  for (GtkTreeRowReference* ref : selected_rows(vekgui->clistfilt[1])) {
    GtkTreePath* path = gtk_tree_row_reference_get_path(ref);
    GtkTreeIter it;
    if (path != nullptr && gtk_tree_model_get_iter(GTK_TREE_MODEL(store), &it, path)) {
      gtk_list_store_remove(store, &it);
    }
    if (path != nullptr) gtk_tree_path_free(path);
    gtk_tree_row_reference_free(ref);
  }
}

void remove_all(GtkWidget* widget, gpointer data) {
  if (vekgui->clistfilt[1] == nullptr) return;
  gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(vekgui->clistfilt[1])));
  remove_selected(widget, data);
}

std::vector<std::string> chosen_paths() {
  std::vector<std::string> paths;
  GtkListStore* store = chosen_store();
  if (store == nullptr) return paths;
  GtkTreeModel* model = GTK_TREE_MODEL(store);
  GtkTreeIter it;
  try {
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
         ok = gtk_tree_model_iter_next(model, &it)) {
      paths.push_back(get_string(model, &it, kChosenDirectory) + "/" +
                      get_string(model, &it, kChosenFileName));
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    vek_fatal_errno(kExitNoMemory, "veklist1 text error: malloc");
  }
  return paths;
}

// ---- List file ----

void alert_action(GtkWidget*, gpointer data) {
  savemode = GPOINTER_TO_INT(data);
  printf("S = %d\n", savemode);
  fflush(stdout);
}

int alert_window() {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_widget_set_name(dialog, "aux window");
  gtk_window_set_title(GTK_WINDOW(dialog), "Warning!");
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_MOUSE);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 0);
  GtkWidget* label = gtk_label_new("Warning! File Exists");
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label, TRUE, TRUE,
                     10);
  const char* const kButtons[3] = {"Overwrite", "Append", "Cancel"};
  for (int i = 0; i < 3; ++i) {
    GtkWidget* button = gtk_button_new_with_label(kButtons[i]);
    g_signal_connect(button, "clicked", G_CALLBACK(alert_action), GINT_TO_POINTER(i));
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, i);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  gtk_widget_show_all(dialog);
  // Closing through the window manager counts as Cancel.
  savemode = 2;
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return savemode;
}

void save_list_file(GtkWidget*, gpointer) {
  GtkWidget* entry = vekgui->entry[1];
  std::string name;
  if (entry == nullptr || !first_word(gtk_entry_get_text(GTK_ENTRY(entry)), &name)) {
    error_mes("Error!", "Invalid Entry for Input List file");
    return;
  }
  vekfile = name;
  const std::vector<std::string> paths = chosen_paths();
  if (paths.empty()) {
    error_mes("Error!", "No files in vek list");
    log_black("No files in vek list");
    return;
  }
  std::string text;
  struct stat st;
  if (stat(name.c_str(), &st) == 0) {
    const int mode = alert_window();
    printf("%d\n", mode);
    fflush(stdout);
    if (mode == 2) return;
    if (mode == 1) {
      // Appending keeps the earlier lines: they are read and written again with the new ones,
      // so that a failed write loses nothing.
      FILE* old = fopen(name.c_str(), "rb");
      if (old == nullptr) {
        append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s\n", strerror(errno));
        return;
      }
      char buffer[4096];
      size_t got = 0;
      while ((got = fread(buffer, 1, sizeof buffer, old)) > 0) text.append(buffer, got);
      const bool read_failed = ferror(old) != 0;
      fclose(old);
      if (read_failed) {
        append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s\n", strerror(EIO));
        return;
      }
    }
  }
  for (const std::string& path : paths) text += path + "\n";
  std::string error;
  if (!write_file_safely(name, text, &error)) {
    const size_t colon = error.rfind(": ");
    const std::string reason = colon == std::string::npos ? error : error.substr(colon + 2);
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s\n", reason.c_str());
    return;
  }
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "Wrote veklist to file %s\n", name.c_str());
}

// ---- Restore list ----

GtkWidget* restore_chooser() { return g_restore_chooser; }

void restore_list(GtkWidget*, gpointer) {
  if (g_restore_chooser != nullptr && gtk_widget_get_visible(g_restore_chooser)) {
    gtk_widget_destroy(g_restore_chooser);
    return;
  }
  if (g_restore_chooser == nullptr) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "Restore List File selection", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
        GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_widget_set_name(dialog, "aux window");
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "vektool.restore");
    g_signal_connect(dialog, "response", G_CALLBACK(restore_response), nullptr);
    hold_slot(&g_restore_chooser, dialog);
  }
  gtk_widget_show(g_restore_chooser);
}

std::string restore_list_text() {
  std::string text;
  GtkListStore* store = filtered_store();
  if (store == nullptr) return text;
  GtkTreeModel* model = GTK_TREE_MODEL(store);
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
       ok = gtk_tree_model_iter_next(model, &it)) {
    if (get_string(model, &it, kColOnDisk) == "N") {
      text += pathname + "/" + get_string(model, &it, kColFileName) + "\n";
    }
  }
  return text;
}

void file_ok_save_restore(GtkWidget*, GtkWidget* chooser) {
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
  const bool written = name != nullptr && write_file_safely(name, restore_list_text());
  g_free(name);
  if (!written) {
    fprintf(stderr, "\n Can not open file\n");
    append_log(kMagenta, kWhite, kMedium, vekgui->logtext, "%s",
               "Cannot Open File for restore list\n");
    return;
  }
  gtk_widget_destroy(chooser);
}

// ---- Pop-up menu ----

GtkWidget* datasel_popup_menu() { return g_popup; }

gboolean clistfilt_button_pressed(GtkWidget* widget, GdkEventButton* event, gpointer) {
  if (g_popup != nullptr) gtk_widget_destroy(g_popup);
  GtkWidget* menu = gtk_menu_new();
  hold_slot(&g_popup, menu);
  int row = -1;
  GtkTreePath* path = nullptr;
  if (event->type == GDK_BUTTON_PRESS &&
      gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(widget), static_cast<gint>(event->x),
                                    static_cast<gint>(event->y), &path, nullptr, nullptr,
                                    nullptr)) {
    row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
  }
  add_action(menu, "Header", clistfilt_header_activate, row);
  add_action(menu, "Plot Positions", plotpos_datasel_x11, row);
  add_action(menu, "Plot Positions PS", plotpos_datasel_ps, row);
  make_menu_item(menu, "SEPARATOR");
  add_action(menu, "Plot Positions All", plotpos_all_datasel_x11, -1);
  add_action(menu, "Plot Positions PS All", plotpos_all_datasel_ps, -1);
  if (row < 0) return FALSE;
  if (event->button == 2 || event->button == 3) {
    g_signal_connect(menu, "deactivate", G_CALLBACK(popup_done), nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
  }
  // The list's own handling still selects rows.
  return FALSE;
}

void clistfilt_header_activate(int row) {
  const std::vector<std::string> paths = chosen_paths();
  if (row < 0 || row >= static_cast<int>(paths.size())) return;
  const std::string& path = paths[row];
  vekfp = fopen(path.c_str(), "rb");
  if (vekfp == nullptr) {
    const std::string text = "Input VEK file: " + path + strerror(errno);
    error_mes("Error!", text.c_str());
    return;
  }
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Reading file for header listing: %s\n",
             path.c_str());
  const int status = ReadHEADER();
  fclose(vekfp);
  vekfp = nullptr;
  // A refused header has logged its reason; listing it would show another scan's fields.
  if (status != 0) return;
  GtkPrintHEADER(path);
}

int plotpos_datasel(int row) {
  g_veklist.clear();
  const std::vector<std::string> paths = chosen_paths();
  if (row < 0) {
    g_veklist = paths;
  } else if (row < static_cast<int>(paths.size())) {
    g_veklist.push_back(paths[row]);
  }
  return static_cast<int>(g_veklist.size());
}

void plotpos_datasel_x11(int row) { plot_and_release(row, 0); }

void plotpos_datasel_ps(int row) {
  plot_and_release(row, 1);
  const std::vector<std::string> paths = chosen_paths();
  if (row >= 0 && row < static_cast<int>(paths.size())) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext,
               "Plotting positions for %s to postscript file vekplotpos.ps\n", paths[row].c_str());
  }
}

void plotpos_all_datasel_x11(int) { plot_and_release(-1, 0); }

void plotpos_all_datasel_ps(int) {
  plot_and_release(-1, 1);
  log_black("Plotting all positions to postscript file vekplotpos.ps\n");
}

// ---- The page ----

namespace {

// Compact buttons, entries and combos, as on the other toolkit's pages, so that the page fits
// the main window's default size.
void use_compact_style(GtkWidget* page) {
  static GtkCssProvider* css = nullptr;
  if (css == nullptr) {
    css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "#datasel button { min-height: 18px; padding: 2px 6px; }\n"
                                    "#datasel entry { min-height: 18px; padding-top: 2px; "
                                    "padding-bottom: 2px; }\n",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_widget_set_name(page, "datasel");
}

}  // namespace

void vektool_setup_datasel(vek_gui* vekg, GtkWidget* vbox) {
  notebookmode = 0;
  // The page scrolls when the window is made smaller than the page.
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
  gtk_box_pack_start(GTK_BOX(vbox), scroller, TRUE, TRUE, 0);
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(scroller), content);
  use_compact_style(content);
  hold_slot(&g_page, vbox);
  g_signal_connect(vbox, "destroy", G_CALLBACK(page_destroyed), nullptr);

  // Filter criteria: 3 rows by 6 equal columns, each cell a box.
  GtkWidget* frame = gtk_frame_new("Filter Criteria");
  gtk_box_pack_start(GTK_BOX(content), frame, FALSE, FALSE, 0);
  GtkWidget* upper = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(frame), upper);
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_homogeneous(GTK_GRID(grid), TRUE);
  gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
  gtk_box_pack_start(GTK_BOX(upper), grid, FALSE, FALSE, 0);
  GtkWidget* cells[3][6];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 6; ++c) {
      cells[r][c] = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
      gtk_widget_set_hexpand(cells[r][c], TRUE);
      gtk_widget_set_vexpand(cells[r][c], TRUE);
      gtk_widget_set_margin_start(cells[r][c], 2);
      gtk_widget_set_margin_end(cells[r][c], 2);
      gtk_widget_set_margin_top(cells[r][c], 4);
      gtk_widget_set_margin_bottom(cells[r][c], 4);
      gtk_grid_attach(GTK_GRID(grid), cells[r][c], c, r, 1, 1);
    }
  }

  auto filter_entry = [&](int slot, GtkWidget* cell) {
    GtkWidget* entry = gtk_entry_new();
    // Narrow entries keep the six equal columns within the main window's default width.
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 8);
    hold_slot(&vekg->filter_entry[slot], entry);
    gtk_box_pack_start(GTK_BOX(cell), entry, TRUE, TRUE, 0);
    g_signal_connect(entry, "activate", G_CALLBACK(filter_entry_changed), GINT_TO_POINTER(slot));
  };
  label_cell(cells[0][0], "Source Name");
  filter_entry(0, cells[0][1]);
  label_cell(cells[0][2], "Starting Scan Number");
  filter_entry(1, cells[0][3]);
  label_cell(cells[0][4], "Ending Scan Number");
  filter_entry(2, cells[0][5]);

  label_cell(cells[1][0], "IF #");
  GtkWidget* lo_combo = fixed_combo({"1", "2", "ZUB"}, 60);
  hold_slot(&vekg->filter_entry[3], lo_combo);
  gtk_box_pack_start(GTK_BOX(cells[1][1]), lo_combo, FALSE, FALSE, 0);
  g_signal_connect(lo_combo, "changed", G_CALLBACK(lo_combo_change), nullptr);
  GtkWidget* interval = gtk_button_new_with_label("Set UT Date Interval");
  gtk_widget_set_tooltip_text(interval, "Pops up calendar for selecting UT Interval");
  g_signal_connect(interval, "clicked", G_CALLBACK(calendar_popup), nullptr);
  gtk_box_pack_start(GTK_BOX(cells[1][2]), interval, TRUE, TRUE, 0);
  hold_slot(&vekg->filter_entry[4], label_cell(cells[1][3], date_text(start_tm).c_str()));
  label_cell(cells[1][4], "to");
  hold_slot(&vekg->filter_entry[5], label_cell(cells[1][5], date_text(end_tm).c_str()));

  label_cell(cells[2][0], "Frequency (GHz)");
  filter_entry(6, cells[2][1]);
  label_cell(cells[2][2], "Delta f (+/- GHz)");
  filter_entry(7, cells[2][3]);
  label_cell(cells[2][4], "BW Mode");
  GtkWidget* bw_combo = fixed_combo({"Any", "50 MHz", "25 MHz"}, 80);
  hold_slot(&vekg->filter_entry[8], bw_combo);
  gtk_box_pack_start(GTK_BOX(cells[2][4]), bw_combo, FALSE, FALSE, 0);
  g_signal_connect(bw_combo, "changed", G_CALLBACK(bw_combo_change), nullptr);
  if (bw_sel >= 0 && bw_sel <= 2) set_combo_text(bw_combo, get_bw_string());
  label_cell(cells[2][5], "Observer");
  GtkWidget* observer_combo = fixed_combo({"None"}, 80);
  gtk_combo_box_set_active(GTK_COMBO_BOX(observer_combo), 0);
  hold_slot(&vekg->filter_entry[9], observer_combo);
  gtk_box_pack_start(GTK_BOX(cells[2][5]), observer_combo, FALSE, FALSE, 0);
  g_signal_connect(observer_combo, "changed", G_CALLBACK(observer_combo_change), nullptr);

  GtkWidget* query_buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(upper), query_buttons, FALSE, FALSE, 0);
  GtkWidget* filtered = gtk_button_new_with_label("Filtered Raw Data List");
  gtk_widget_set_tooltip_text(
      filtered,
      "Produces Filtered List of Raw data files in left window below, based on criteria provided");
  g_signal_connect(filtered, "clicked", G_CALLBACK(filter_raw_data), GINT_TO_POINTER(0));
  GtkWidget* everything = gtk_button_new_with_label("All Raw Data");
  gtk_widget_set_tooltip_text(everything,
                              "Produces Entire List of Raw data files for given IF in left window "
                              "below");
  g_signal_connect(everything, "clicked", G_CALLBACK(filter_raw_data), GINT_TO_POINTER(1));
  gtk_box_pack_start(GTK_BOX(query_buttons), filtered, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(query_buttons), everything, TRUE, TRUE, 0);

  // Lower part: the filtered list, the move buttons and the chosen list.
  GtkWidget* lower = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(content), lower, TRUE, TRUE, 0);
  GtkWidget* left = gtk_frame_new("Filtered List of Raw data");
  gtk_box_pack_start(GTK_BOX(lower), left, TRUE, TRUE, 0);
  GtkListStore* filtered_rows = gtk_list_store_new(
      kFilteredColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
      G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN);
  GtkWidget* filtered_list =
      make_list(filtered_rows, {"File Name", "Source", "Scan", "UTD", "Freq", "OnDisk"},
                {125, 100, 70, 100, 80}, true);
  hold_slot(&vekg->clistfilt[0], filtered_list);
  gtk_container_add(GTK_CONTAINER(left), scrolled(filtered_list, 500, kListHeight));

  GtkWidget* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_box_pack_start(GTK_BOX(lower), right, TRUE, TRUE, 0);
  GtkWidget* right_top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(right), right_top, TRUE, TRUE, 0);
  GtkWidget* movers = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_widget_set_valign(movers, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(right_top), movers, FALSE, FALSE, 0);
  auto arrow_button = [](const char* icon, const char* tip) {
    GtkWidget* button = gtk_button_new();
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_size_request(image, 25, 15);
    gtk_container_add(GTK_CONTAINER(button), image);
    gtk_widget_set_tooltip_text(button, tip);
    return button;
  };
  GtkWidget* right_arrow =
      arrow_button("pan-end-symbolic", "Moves Selected files from filtered list to vek list");
  gtk_widget_set_name(right_arrow, "move selected");
  g_signal_connect(right_arrow, "clicked", G_CALLBACK(move_selected), nullptr);
  GtkWidget* left_arrow =
      arrow_button("pan-start-symbolic", "Removes Selected files from vek list");
  gtk_widget_set_name(left_arrow, "remove selected");
  g_signal_connect(left_arrow, "clicked", G_CALLBACK(remove_selected), nullptr);
  GtkWidget* all_button = gtk_button_new_with_label("All");
  gtk_widget_set_tooltip_text(all_button, "Moves All files to Vek List");
  g_signal_connect(all_button, "clicked", G_CALLBACK(move_all), nullptr);
  GtkWidget* none_button = gtk_button_new_with_label("None");
  gtk_widget_set_tooltip_text(none_button, "Removes All files from Vek List");
  g_signal_connect(none_button, "clicked", G_CALLBACK(remove_all), nullptr);
  GtkWidget* restore = gtk_button_new_with_label("Save Restore List");
  gtk_widget_set_tooltip_text(restore,
                              "Pops up a window to save the list of files not available on disk");
  g_signal_connect(restore, "clicked", G_CALLBACK(restore_list), nullptr);
  gtk_widget_set_sensitive(restore, FALSE);
  hold_slot(&vekg->restorebtn, restore);
  for (GtkWidget* b : {right_arrow, left_arrow, all_button, none_button, restore}) {
    gtk_box_pack_start(GTK_BOX(movers), b, FALSE, FALSE, 0);
  }
  GtkWidget* chosen_frame = gtk_frame_new("Vek File List");
  gtk_box_pack_start(GTK_BOX(right_top), chosen_frame, TRUE, TRUE, 0);
  GtkListStore* chosen_rows = gtk_list_store_new(kChosenColumns, G_TYPE_STRING, G_TYPE_STRING);
  GtkWidget* chosen_list = make_list(chosen_rows, {"File Name"}, {125}, false);
  hold_slot(&vekg->clistfilt[1], chosen_list);
  g_signal_connect(chosen_list, "button_press_event", G_CALLBACK(clistfilt_button_pressed),
                   chosen_list);
  gtk_container_add(GTK_CONTAINER(chosen_frame), scrolled(chosen_list, 150, kListHeight));

  GtkWidget* right_bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(right), right_bottom, FALSE, FALSE, 0);
  GtkWidget* save = gtk_button_new_with_label("Save List file");
  gtk_widget_set_tooltip_text(save,
                              "Save list of files above right to a file that will be used for "
                              "assessment and regridding");
  g_signal_connect(save, "clicked", G_CALLBACK(save_list_file), nullptr);
  GtkWidget* list_entry = gtk_entry_new();
  hold_slot(&vekg->entry[1], list_entry);
  if (!vekfile.empty()) gtk_entry_set_text(GTK_ENTRY(list_entry), widget_text(vekfile).c_str());
  GtkWidget* browse = gtk_button_new_with_label("Browse");
  g_signal_connect(browse, "clicked", G_CALLBACK(filesel_inp), GINT_TO_POINTER(0));
  gtk_box_pack_start(GTK_BOX(right_bottom), save, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(right_bottom), list_entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(right_bottom), browse, FALSE, FALSE, 0);

  gtk_widget_show_all(vbox);

  // The IF text runs the IF change action once: directory, BW field, log line, observers. A
  // choice outside the table (only from an edited defaults file) has no field text to show.
  if (getLO() >= 0 && getLO() <= 2) set_combo_text(lo_combo, get_lo_string());
  print_filter();
}
