#include "gui/datasel/datasel_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "gui/datasel/catalogue.h"
#include "gui/datasel/list_actions.h"
#include "gui/datasel/list_writers.h"
#include "gui/pages/entry_checks.h"
#include "gui/pages/file_choosers.h"
#include "gui/pages/regrid_settings.h"
#include "gui/shell/busy_guard.h"
#include "messages/gtk/gui_slots.h"
#include "messages/gtk/status_window.h"
#include "messages/log.h"
#include "messages/text.h"

namespace {

// Widgets of the page that are not in the GUI record; each slot clears with its widget.
GtkWidget* g_page = nullptr;          // the page's content box
GtkWidget* g_calendar = nullptr;      // the calendar window opened last (calw)
std::vector<GtkWidget*> g_calendars;  // every calendar window still open
guint start_mark = 0;                 // day marked for the start date, 0 = none
guint end_mark = 0;                   // day marked for the end date, 0 = none
constexpr int kListHeight = 200;      // height of both lists, pixels
constexpr int kObserverWidth = 80;    // the observer field, pixels; longer names are ellipsized
// The observers offered by the observer field, in its order, as the catalogue holds them ("None"
// for "-1"); the field shows them made valid UTF-8.
std::vector<std::string> g_observer_names;

void log_black(const char* text) {
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s", text);
}

// ---- Texts of the entries ----

// A leading decimal integer of text that fits 16 bits; text after it is ignored.
bool parse_short(const std::string& text, short* value) {
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno != 0 || v < -32768 || v > 32767) return false;
  *value = static_cast<short>(v);
  return true;
}

// The filter shows and logs its frequencies as float_text gives them: the value that the next
// query uses.
void log_frequency(const char* fmt, float value) {
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, fmt, float_text(value).c_str());
}

// The entries show the filter made valid UTF-8 and keep its bytes: what the user has not
// changed is the filter's own text (a source name from the defaults file that is not UTF-8).
std::string entry_text(int slot) {
  GtkWidget* w = vekgui->filter_entry[slot];
  return w != nullptr ? entry_kept_text(w) : std::string();
}

void set_entry(int slot, const std::string& text) {
  if (vekgui->filter_entry[slot] != nullptr) show_kept_text(vekgui->filter_entry[slot], text);
}

// The source-name word of the entry's text, at most the filter field's 11 characters; false
// when there is no word.
bool source_word(const std::string& text, std::string* word) {
  *word = first_word(text);
  if (word->size() > static_cast<size_t>(kMaxSourceName)) word->resize(kMaxSourceName);
  return !word->empty();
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

// ---- List widgets ----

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
  if (restore_chooser() != nullptr) gtk_widget_destroy(restore_chooser());
  if (datasel_popup_menu() != nullptr) gtk_widget_destroy(datasel_popup_menu());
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
  ObserverListStatus status;
  {
    // The window handles its events while the catalogue is awaited: nothing may rebuild the page,
    // change the IF choice again or start a query meanwhile.
    BusyGuard busy({g_page});
    status = fetch_observer_list(get_lo_char3(), &names);
  }
  if (status == ObserverListStatus::kFailed) return;
  GtkWidget* combo = vekgui->filter_entry[9];
  if (combo == nullptr) return;
  gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(combo));
  g_observer_names = names;
  for (const std::string& name : names) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), widget_text(name).c_str());
  }
  if (!names.empty()) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
}

void observer_combo_change(GtkWidget* widget, gpointer) {
  // The name as the catalogue holds it: the field shows names that are not UTF-8 changed.
  const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
  // An emptied list chooses nothing.
  if (index < 0 || index >= static_cast<int>(g_observer_names.size())) return;
  const std::string& name = g_observer_names[index];
  observer = name == "None" ? "-1" : name;
  if (observer == "-1") {
    log_black("Observer None chosen\n");
  } else {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Observer %s chosen\n", observer.c_str());
  }
}

void filter_entry_changed(GtkWidget* widget, gpointer data) {
  const std::string text = entry_kept_text(widget);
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
      if (read_entry_number(text, &filter.f0)) {
        log_frequency("f0 in filter = %s GHz\n", filter.f0);
      }
      break;
    case 7:
      if (read_entry_number(text, &filter.deltaf)) {
        log_frequency("deltaf in filter = %s GHz\n", filter.deltaf);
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
  if (read_entry_number(entry_text(6), &filter.f0)) {
    log_frequency("f0 in filter = %s GHz\n", filter.f0);
  } else {
    filter.f0 = 0.0f;
    log_black("Not filtering with respect to line frequency\n");
  }
  if (read_entry_number(entry_text(7), &filter.deltaf)) {
    log_frequency("deltaf in filter = %s GHz\n", filter.deltaf);
  } else {
    filter.deltaf = 0.0f;
    if (filter.f0 != 0.0f) {
      log_frequency("Filtering at exactly %s GHz\n", filter.f0);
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
  if (filter.f0 != 0.0f) set_entry(6, float_text(filter.f0));
  if (filter.deltaf != 0.0f) set_entry(7, float_text(filter.deltaf));
}

void filter_raw_data(GtkWidget*, gpointer data) {
  const bool all = GPOINTER_TO_INT(data) == 1;
  GtkListStore* store = filtered_store();
  if (store == nullptr) return;
  // While rows arrive events are processed: nothing may rebuild the page or start a second
  // query meanwhile, nor write the restore list of a list still being filled.
  BusyGuard busy({g_page, restore_chooser()});
  GtkWidget* progress = start_progressbar(1);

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
  // The list is emptied when the rows are in hand, or when the query fails; an answer lost on
  // the way (the connection dropped or stalled) leaves the earlier rows.
  auto add_row = [store](int i, const CatalogueRow& row, int) {
    if (i == 0) gtk_list_store_clear(store);
    add_filtered_row(row);
    gui_catchup();
  };
  const int n = run_catalogue_query(table, build, add_row);
  gtk_widget_destroy(progress);
  if (n <= 0 && n != kCatalogueAnswerLost) gtk_list_store_clear(store);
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

// ---- Building the page ----

namespace {

// ---- Filter criteria ----

GtkWidget* label_cell(GtkWidget* cell, const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_box_pack_start(GTK_BOX(cell), label, TRUE, TRUE, 0);
  return label;
}

// The 3 rows by 6 equal columns of the filter criteria, each cell a box; returns the grid.
GtkWidget* filter_grid(GtkWidget* cells[3][6]) {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_homogeneous(GTK_GRID(grid), TRUE);
  gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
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
  return grid;
}

// The text entry of filter field slot in cell; Enter stores the field.
void filter_entry(vek_gui* vekg, int slot, GtkWidget* cell) {
  GtkWidget* entry = gtk_entry_new();
  // Narrow entries keep the six equal columns within the main window's default width.
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 8);
  hold_slot(&vekg->filter_entry[slot], entry);
  gtk_box_pack_start(GTK_BOX(cell), entry, TRUE, TRUE, 0);
  g_signal_connect(entry, "activate", G_CALLBACK(filter_entry_changed), GINT_TO_POINTER(slot));
}

// A choice field of fixed texts in cell, held in filter slot slot, with its change action.
GtkWidget* filter_combo(vek_gui* vekg, int slot, GtkWidget* cell,
                        std::initializer_list<const char*> texts, int width, GCallback changed) {
  GtkWidget* combo = fixed_combo(texts, width);
  hold_slot(&vekg->filter_entry[slot], combo);
  gtk_box_pack_start(GTK_BOX(cell), combo, FALSE, FALSE, 0);
  g_signal_connect(combo, "changed", changed, nullptr);
  return combo;
}

// Row 0: source name and scan range; row 1: IF and UT date interval; row 2: frequency, delta
// f, bandwidth and observer.
void fill_filter_cells(vek_gui* vekg, GtkWidget* cells[3][6]) {
  label_cell(cells[0][0], "Source Name");
  filter_entry(vekg, 0, cells[0][1]);
  label_cell(cells[0][2], "Starting Scan Number");
  filter_entry(vekg, 1, cells[0][3]);
  label_cell(cells[0][4], "Ending Scan Number");
  filter_entry(vekg, 2, cells[0][5]);

  label_cell(cells[1][0], "IF #");
  filter_combo(vekg, 3, cells[1][1], {"1", "2", "ZUB"}, 60, G_CALLBACK(lo_combo_change));
  GtkWidget* interval = gtk_button_new_with_label("Set UT Date Interval");
  gtk_widget_set_tooltip_text(interval, "Pops up calendar for selecting UT Interval");
  g_signal_connect(interval, "clicked", G_CALLBACK(calendar_popup), nullptr);
  gtk_box_pack_start(GTK_BOX(cells[1][2]), interval, TRUE, TRUE, 0);
  hold_slot(&vekg->filter_entry[4], label_cell(cells[1][3], date_text(start_tm).c_str()));
  label_cell(cells[1][4], "to");
  hold_slot(&vekg->filter_entry[5], label_cell(cells[1][5], date_text(end_tm).c_str()));

  label_cell(cells[2][0], "Frequency (GHz)");
  filter_entry(vekg, 6, cells[2][1]);
  label_cell(cells[2][2], "Delta f (+/- GHz)");
  filter_entry(vekg, 7, cells[2][3]);
  label_cell(cells[2][4], "BW Mode");
  GtkWidget* bw_combo = filter_combo(vekg, 8, cells[2][4], {"Any", "50 MHz", "25 MHz"}, 80,
                                     G_CALLBACK(bw_combo_change));
  if (bw_sel >= 0 && bw_sel <= 2) set_combo_text(bw_combo, get_bw_string());
  label_cell(cells[2][5], "Observer");
  GtkWidget* observer_combo = fixed_combo({"None"}, kObserverWidth);
  g_observer_names = {"None"};
  // The "None" shown means what choosing it means, also when the catalogue cannot refill the
  // list below: no observer condition (not the empty name, nor one chosen on an earlier visit).
  observer = "-1";
  // A long name is cut with an ellipsis instead of widening the field, and with it the page.
  GList* cells_of_combo = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(observer_combo));
  for (GList* c = cells_of_combo; c != nullptr; c = c->next) {
    g_object_set(c->data, "ellipsize", PANGO_ELLIPSIZE_END, "max-width-chars", 1, nullptr);
  }
  g_list_free(cells_of_combo);
  gtk_combo_box_set_active(GTK_COMBO_BOX(observer_combo), 0);
  hold_slot(&vekg->filter_entry[9], observer_combo);
  gtk_box_pack_start(GTK_BOX(cells[2][5]), observer_combo, FALSE, FALSE, 0);
  g_signal_connect(observer_combo, "changed", G_CALLBACK(observer_combo_change), nullptr);
}

// The two query buttons below the criteria.
GtkWidget* query_buttons() {
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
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
  gtk_box_pack_start(GTK_BOX(buttons), filtered, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), everything, TRUE, TRUE, 0);
  return buttons;
}

// The "Filter Criteria" frame: the criteria and the query buttons.
GtkWidget* filter_frame(vek_gui* vekg) {
  GtkWidget* frame = gtk_frame_new("Filter Criteria");
  GtkWidget* upper = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_container_add(GTK_CONTAINER(frame), upper);
  GtkWidget* cells[3][6];
  gtk_box_pack_start(GTK_BOX(upper), filter_grid(cells), FALSE, FALSE, 0);
  fill_filter_cells(vekg, cells);
  gtk_box_pack_start(GTK_BOX(upper), query_buttons(), FALSE, FALSE, 0);
  return frame;
}

// ---- The lists ----

// The frame of the filtered list.
GtkWidget* filtered_list_frame(vek_gui* vekg) {
  GtkWidget* frame = gtk_frame_new("Filtered List of Raw data");
  GtkListStore* rows = gtk_list_store_new(
      kFilteredColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING,
      G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN, G_TYPE_STRING);
  GtkWidget* list = make_list(rows, {"File Name", "Source", "Scan", "UTD", "Freq", "OnDisk"},
                              {125, 100, 70, 100, 80}, true);
  hold_slot(&vekg->clistfilt[0], list);
  gtk_container_add(GTK_CONTAINER(frame), scrolled(list, 500, kListHeight));
  return frame;
}

GtkWidget* arrow_button(const char* icon, const char* tip) {
  GtkWidget* button = gtk_button_new();
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_size_request(image, 25, 15);
  gtk_container_add(GTK_CONTAINER(button), image);
  gtk_widget_set_tooltip_text(button, tip);
  return button;
}

// The column of buttons between the lists: the arrows, "All", "None" and "Save Restore List".
GtkWidget* move_buttons(vek_gui* vekg) {
  GtkWidget* movers = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_widget_set_valign(movers, GTK_ALIGN_CENTER);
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
  return movers;
}

// The frame of the chosen list, with its pop-up menu.
GtkWidget* chosen_list_frame(vek_gui* vekg) {
  GtkWidget* frame = gtk_frame_new("Vek File List");
  GtkListStore* rows =
      gtk_list_store_new(kChosenColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  GtkWidget* list = make_list(rows, {"File Name"}, {125}, false);
  hold_slot(&vekg->clistfilt[1], list);
  g_signal_connect(list, "button_press_event", G_CALLBACK(clistfilt_button_pressed), list);
  gtk_container_add(GTK_CONTAINER(frame), scrolled(list, 150, kListHeight));
  return frame;
}

// The row below the chosen list: "Save List file", the list-file entry and its "Browse".
GtkWidget* list_file_row(vek_gui* vekg) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  GtkWidget* save = gtk_button_new_with_label("Save List file");
  gtk_widget_set_tooltip_text(save,
                              "Save list of files above right to a file that will be used for "
                              "assessment and regridding");
  g_signal_connect(save, "clicked", G_CALLBACK(save_list_file), nullptr);
  GtkWidget* list_entry = gtk_entry_new();
  hold_slot(&vekg->entry[1], list_entry);
  show_file_name(list_entry, vekfile);
  GtkWidget* browse = gtk_button_new_with_label("Browse");
  g_signal_connect(browse, "clicked", G_CALLBACK(filesel_inp), GINT_TO_POINTER(0));
  gtk_box_pack_start(GTK_BOX(row), save, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), list_entry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), browse, FALSE, FALSE, 0);
  return row;
}

// Lower part of the page: the filtered list on the left; on the right the move buttons and the
// chosen list above the list-file row.
GtkWidget* lists_part(vek_gui* vekg) {
  GtkWidget* lower = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(lower), filtered_list_frame(vekg), TRUE, TRUE, 0);
  GtkWidget* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_box_pack_start(GTK_BOX(lower), right, TRUE, TRUE, 0);
  GtkWidget* right_top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
  gtk_box_pack_start(GTK_BOX(right), right_top, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(right_top), move_buttons(vekg), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(right_top), chosen_list_frame(vekg), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(right), list_file_row(vekg), FALSE, FALSE, 0);
  return lower;
}

}  // namespace

// ---- The page ----

void vektool_setup_datasel(vek_gui* vekg, GtkWidget* vbox) {
  notebookmode = 0;
  hold_slot(&g_page, vbox);
  g_signal_connect(vbox, "destroy", G_CALLBACK(page_destroyed), nullptr);

  gtk_box_pack_start(GTK_BOX(vbox), filter_frame(vekg), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(vbox), lists_part(vekg), TRUE, TRUE, 0);
  gtk_widget_show_all(vbox);

  // The IF text runs the IF change action once: directory, BW field, log line, observers. A
  // choice outside the table (only from an edited defaults file) has no field text to show.
  if (getLO() >= 0 && getLO() <= 2) set_combo_text(vekg->filter_entry[3], get_lo_string());
  print_filter();
}
