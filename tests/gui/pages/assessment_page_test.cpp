// The Data Assessment page on the real main window: loading a list file into the file list,
// the pop-up menu and its row actions, batch baselining of one file and of the whole list with
// its progress rows, statistics and busy guard, the refusals, and the page's slots.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "baseline/statistics.h"
#include "config/config.h"
#include "gui/editor/scan_editor.h"
#include "gui/pages/assessment_page.h"
#include "gui/pages/baseline_frame.h"
#include "gui/pages/file_choosers.h"
#include "gui/pages/hornmask.h"
#include "gui/shell/gdk_lock.h"
#include "gui/shell/main_window.h"
#include "messages/progress.h"
#include "plot/plot.h"
#include "tests/gui/shell/shell_fixture.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/recorders.h"
#include "tests/support/scan_generator.h"
#include "tests/support/temp_dir.h"
#include "vek.h"
#include "vektool.h"

namespace {

// The files the program opens, seen from the C library's fopen, and one open made slow: an open
// of slow_path on a thread other than the main one (the scan editor's) waits until the test
// lets it go, as an open on a network storage that answers late.
struct OpenWatch {
  std::mutex mutex;
  std::condition_variable let_go;
  std::thread::id main_thread = std::this_thread::get_id();  // the test main's thread
  std::string slow_path;
  bool held = false;
  std::map<std::string, int> opens;  // by path
  // Called, outside the lock, for every open on the main thread before it is made.
  std::function<void(const std::string&)> on_main_open;
};
OpenWatch& open_watch() {
  static OpenWatch watch;
  return watch;
}

}  // namespace

extern "C" FILE* fopen(const char* __restrict path, const char* __restrict mode) {
  using Fopen = FILE* (*)(const char*, const char*);
  static const auto real_fopen = reinterpret_cast<Fopen>(dlsym(RTLD_NEXT, "fopen"));
  OpenWatch& watch = open_watch();
  std::function<void(const std::string&)> hook;
  {
    std::unique_lock<std::mutex> lock(watch.mutex);
    ++watch.opens[path];
    if (std::this_thread::get_id() == watch.main_thread) {
      hook = watch.on_main_open;
    } else if (watch.slow_path == path) {
      // A limit, so that a failing test cannot hang.
      watch.let_go.wait_for(lock, std::chrono::seconds(60), [&watch] { return !watch.held; });
    }
  }
  if (hook) hook(path);
  return real_fopen(path, mode);
}

namespace {

constexpr float kUnset = -1000.0f;

// A scan of 4 horns, 32 channels and 12 dumps without calibration dump: references at 100,
// map spectra 100 plus a deterministic noise whose size differs by file and horn, so that
// every file and horn has its own noise statistics.
scangen::ScanSpec noisy_scan(int file) {
  scangen::ScanSpec spec;
  spec.nhorns = 4;
  spec.nchan = 32;
  spec.nsample = 12;
  spec.caltype = 0;
  spec.iscan = static_cast<short>(100 + file);
  const int last = spec.nsample - 1;
  spec.sample = [file, last](int d, int h, int c) {
    if (d == 0 || d == last) return 100.0f;
    const double s = std::sin(d * 12.9898 + h * 78.233 + c * 37.719 + file * 4.1) * 43758.5453;
    return static_cast<float>(100.0 + (1.0 + 0.5 * file + 0.25 * h) * (s - std::floor(s) - 0.5));
  };
  return spec;
}

// Records the progress updates and whether the notebook and the menu bar took input at each,
// and passes every update on to the status window's rows.
class GuardWatch : public ProgressSink {
 public:
  GuardWatch() : next_(set_progress_sink(this)) {}
  ~GuardWatch() override { set_progress_sink(next_); }
  void label(int num, const std::string& text) override {
    note();
    labels.emplace_back(num, text);
    if (next_ != nullptr) next_->label(num, text);
  }
  void bar(int num, float percent) override {
    note();
    if (next_ != nullptr) next_->bar(num, percent);
  }
  // Checks a finished run: it showed rows progress rows, the notebook and the menu bar took no
  // input at any update, and afterwards the rows are gone and both take input again.
  void expect_guarded_run(int rows) const {
    EXPECT_GT(updates, 0);
    EXPECT_EQ(sensitive_updates, 0);
    EXPECT_EQ(max_rows, rows);
    EXPECT_EQ(vekgui->progressbar[0], nullptr);
    EXPECT_EQ(vekgui->progressbar[1], nullptr);
    EXPECT_TRUE(gtk_widget_is_sensitive(vekgui->notebook));
    EXPECT_TRUE(gtk_widget_is_sensitive(vekgui->menu));
  }

  std::vector<std::pair<int, std::string>> labels;
  int updates = 0;
  int sensitive_updates = 0;  // updates seen while the notebook or the menu bar took input
  int max_rows = 0;           // progress rows on view at an update

 private:
  void note() {
    ++updates;
    if (gtk_widget_is_sensitive(vekgui->notebook) || gtk_widget_is_sensitive(vekgui->menu)) {
      ++sensitive_updates;
    }
    max_rows = std::max(max_rows, (vekgui->progressbar[0] != nullptr ? 1 : 0) +
                                      (vekgui->progressbar[1] != nullptr ? 1 : 0));
  }
  ProgressSink* next_;
};

// The statistics of the files 0 .. n-1 and the whole-list values.
struct Stats {
  std::vector<float> ave, sd, file_ave, file_sd;
  float horn_ave[32], horn_sd[32], AVE, SD;
};
Stats stats_of(int n) {
  Stats s;
  for (int f = 0; f < n; ++f) {
    s.ave.insert(s.ave.end(), rmsstat.ave[f], rmsstat.ave[f] + 32);
    s.sd.insert(s.sd.end(), rmsstat.sd[f], rmsstat.sd[f] + 32);
    s.file_ave.push_back(rmsstat.file_ave[f]);
    s.file_sd.push_back(rmsstat.file_sd[f]);
  }
  std::copy(rmsstat.horn_ave, rmsstat.horn_ave + 32, s.horn_ave);
  std::copy(rmsstat.horn_sd, rmsstat.horn_sd + 32, s.horn_sd);
  s.AVE = rmsstat.AVE;
  s.SD = rmsstat.SD;
  return s;
}

// Puts every compiled value of the statistics record to a mark that no run produces.
void spoil_stats() {
  for (int f = 0; f < 8; ++f) {
    for (int h = 0; h < 32; ++h) rmsstat.ave[f][h] = rmsstat.sd[f][h] = -7.0f;
    rmsstat.file_ave[f] = rmsstat.file_sd[f] = -7.0f;
  }
  for (int h = 0; h < 32; ++h) rmsstat.horn_ave[h] = rmsstat.horn_sd[h] = -7.0f;
  rmsstat.AVE = rmsstat.SD = -7.0f;
}

// The dialogs titled "Error!" that show text.
int error_dialogs_with(const std::string& text) {
  int n = 0;
  for (GtkWidget* w : windows_titled("Error!")) n += find_label(w, text) != nullptr;
  return n;
}

void destroy_windows(const std::string& title) {
  for (GtkWidget* w : windows_titled(title)) gtk_widget_destroy(w);
}

// The titles of the open statistics windows.
std::vector<std::string> statistics_windows() {
  std::vector<std::string> titles;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l != nullptr; l = l->next) {
    const gchar* title = gtk_window_get_title(GTK_WINDOW(l->data));
    if (title != nullptr && g_str_has_prefix(title, "Statistics for file ")) {
      titles.push_back(title);
    }
  }
  g_list_free(tops);
  return titles;
}

// A key source of the scan editor that has no keys: the editor quits at its first key.
class NoKeys : public EditorKeys {
 public:
  bool read_key(float*, float*, char*) override { return false; }
};

// A key source whose first key waits until the test lets the editor quit.
class HeldKeys : public EditorKeys {
 public:
  bool read_key(float*, float*, char*) override {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    quit_.wait(lock, [this] { return let_go_; });
    return false;
  }
  bool waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  void let_go() {
    std::lock_guard<std::mutex> lock(mutex_);
    let_go_ = true;
    quit_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable quit_;
  bool waiting_ = false;
  bool let_go_ = false;
};

GtkTreeView* file_list() { return GTK_TREE_VIEW(vekgui->clist); }

// The selected row of the file list, or -1.
int selected_row_of_list() {
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(file_list()), &model, &iter)) {
    return -1;
  }
  gchar* index = gtk_tree_model_get_string_from_iter(model, &iter);
  const int row = std::atoi(index);
  g_free(index);
  return row;
}

std::string shown_text(int row) {
  GtkTreeModel* model = gtk_tree_view_get_model(file_list());
  GtkTreeIter iter;
  if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, row)) return "<none>";
  gchar* text = nullptr;
  gtk_tree_model_get(model, &iter, 0, &text, -1);
  std::string result = text;
  g_free(text);
  return result;
}

void select_row(int row) {
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(file_list()), path);
  gtk_tree_path_free(path);
}

// A button press on the file list as the toolkit delivers it: in the list's row area, at the
// middle of row (or far below the last row for row -1). Free it with gdk_event_free.
GdkEvent* press_event(int row, guint button, GdkEventType type) {
  GdkRectangle cell{};
  GtkTreePath* path = gtk_tree_path_new_from_indices(row < 0 ? 0 : row, -1);
  gtk_tree_view_get_cell_area(file_list(), path, gtk_tree_view_get_column(file_list(), 0), &cell);
  gtk_tree_path_free(path);
  GdkEvent* event = gdk_event_new(type);
  event->button.window = GDK_WINDOW(g_object_ref(gtk_tree_view_get_bin_window(file_list())));
  event->button.button = button;
  event->button.x = cell.x + 5;
  event->button.y = row < 0 ? cell.y + 60 * cell.height : cell.y + cell.height / 2;
  event->button.time = GDK_CURRENT_TIME;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  return event;
}

// Delivers the press to the list's handlers; true when they consumed it.
gboolean press_on_list(int row, guint button, GdkEventType type = GDK_BUTTON_PRESS) {
  GdkEvent* event = press_event(row, button, type);
  gboolean handled = FALSE;
  g_signal_emit_by_name(vekgui->clist, "button-press-event", event, &handled);
  gdk_event_free(event);
  return handled;
}

// The result of the pop-up handler itself for the press.
gint popup_result(int row, guint button, GdkEventType type = GDK_BUTTON_PRESS) {
  GdkEvent* event = press_event(row, button, type);
  const gint result = clist_button_pressed(vekgui->clist, &event->button);
  gdk_event_free(event);
  return result;
}

// The labels of the pop-up menu's items, a separator as "SEPARATOR".
std::vector<std::string> menu_labels(GtkWidget* menu) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l != nullptr; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item)
                         ? "SEPARATOR"
                         : gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
  }
  g_list_free(children);
  return labels;
}

// Chooses the entry of the pop-up menu labelled text.
void choose_in_menu(const std::string& text) {
  GtkWidget* menu = file_list_menu();
  ASSERT_NE(menu, nullptr);
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* chosen = nullptr;
  for (GList* l = children; l != nullptr; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    if (!GTK_IS_SEPARATOR_MENU_ITEM(item) && text == gtk_menu_item_get_label(GTK_MENU_ITEM(item))) {
      chosen = item;
    }
  }
  g_list_free(children);
  ASSERT_NE(chosen, nullptr) << text;
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  gtk_menu_item_activate(GTK_MENU_ITEM(chosen));
  pump();
}

class AssessmentPageTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    start();
    // Page settings of the tests: order 1, one window over channels 10 to 20, every horn.
    ORDER = 1;
    NWIND = 1;
    wind_type = 1;
    // The page form and the working form it is rebuilt from when the page is built.
    W1[0] = w1[0] = 10.0f;
    W2[0] = w2[0] = 20.0f;
    for (int i = 1; i < 5; ++i) W1[i] = W2[i] = w1[i] = w2[i] = kUnset;
    CmdLineMASK = -1;
    for (short& flag : horn_is_active) flag = 1;
    rmsthreshold = 1.0e35f;
    vekfile.clear();
    vekedit_exit = 1;
  }
  void TearDown() override {
    destroy_windows("Error!");
    for (const std::string& title : statistics_windows()) destroy_windows(title);
    for (int f = 0; f < 4; ++f) destroy_windows("Header for " + name(f));
    ShellTest::TearDown();
  }

  static std::string name(int f) { return "scan_" + std::to_string(f) + ".vek"; }

  // Writes n noisy scans into the folder scans/ of the working folder and a list file of them.
  std::string write_scans(int n, const std::string& list = "assess.lis") {
    mkdir("scans", 0755);
    std::string text;
    for (int f = 0; f < n; ++f) {
      EXPECT_TRUE(scangen::write_scan("scans/" + name(f), noisy_scan(f)));
      text += "scans/" + name(f) + "\n";
    }
    EXPECT_TRUE(write_file(list, text));
    return list;
  }

  void show_page() {
    gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), 1);
    pump();
    ASSERT_NE(vekgui->clist, nullptr);
  }

  // Types the list file into the list-file entry and presses "Load File List".
  void load(const std::string& entry_text) {
    gtk_entry_set_text(GTK_ENTRY(vekgui->entry[1]), entry_text.c_str());
    gtk_button_clicked(GTK_BUTTON(find_button(vekgui->page[1], "Load File List")));
    pump();
  }

  void click(const char* label) {
    GtkWidget* button = find_button(vekgui->page[1], label);
    ASSERT_NE(button, nullptr) << label;
    gtk_button_clicked(GTK_BUTTON(button));
    pump();
  }
};

}  // namespace

TEST_F(AssessmentPageTest, LoadFileListShowsBaseNamesAndOpensScansFromTheirDirectories) {
  write_scans(2);
  // A bare scan name: its row data is ".", so it is opened in the working folder.
  ASSERT_TRUE(scangen::write_scan("bare.vek", noisy_scan(3)));
  ASSERT_TRUE(write_file("mixed.lis", "scans/scan_0.vek\n  bare.vek scans/scan_1.vek\n"));
  show_page();
  EXPECT_EQ(notebookmode, 1);
  EXPECT_EQ(file_list_rows(), 0);

  // Only the first word of the entry names the list file.
  load("mixed.lis second-word");
  EXPECT_EQ(vekfile, "mixed.lis");
  ASSERT_EQ(nfiles, 3);
  ASSERT_EQ(file_list_rows(), 3);
  const char* shown[3] = {"scan_0.vek", "bare.vek", "scan_1.vek"};
  const char* paths[3] = {"scans/scan_0.vek", "./bare.vek", "scans/scan_1.vek"};
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(shown_text(r), shown[r]);
    EXPECT_EQ(row_path(r), paths[r]);
  }

  // Selecting a row reads its scan's header.
  LogRecorder log;
  select_row(1);
  pump();
  EXPECT_TRUE(log.contains("Selection Made: Reading file bare.vek for source = SYN-CLOUD\n"))
      << log.text();

  // A page built again (after a switch) reloads the rows from vekfile.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), 2);
  pump();
  ASSERT_TRUE(write_file("mixed.lis", "scans/scan_1.vek\n"));
  show_page();
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(vekgui->entry[1])), "mixed.lis");
  ASSERT_EQ(file_list_rows(), 1);
  EXPECT_EQ(shown_text(0), "scan_1.vek");
}

TEST_F(AssessmentPageTest, RowTextAndDataOfAPathFollowTheLastSlashAndDirname) {
  struct Case {
    const char* path;
    const char* text;
    const char* data;
  };
  const Case cases[] = {{"a/b/c.vek", "c.vek", "a/b"},
                        {"c.vek", "c.vek", "."},
                        {"/c.vek", "c.vek", "/"},
                        {"/raw/vek/2004/c.vek", "c.vek", "/raw/vek/2004"}};
  for (const Case& c : cases) {
    EXPECT_EQ(row_text_of(c.path), c.text) << c.path;
    EXPECT_EQ(row_data_of(c.path), c.data) << c.path;
  }
}

TEST_F(AssessmentPageTest, ListFilesThatCannotBeLoadedLeaveTheRows) {
  write_scans(2);
  mkdir("a-folder.lis", 0755);
  show_page();
  load("assess.lis");
  ASSERT_EQ(file_list_rows(), 2);

  struct Case {
    const char* entry;
    const char* dialog;
    const char* vekfile_after;
    const char* red_line;  // null: none expected
  };
  const Case cases[] = {
      {"   ", "Invalid Entry for Input List file", "assess.lis", nullptr},
      {"missing.lis", "Input List file:No such file or directory", "missing.lis", nullptr},
      {"a-folder.lis", "Cannot Read Input List File", "a-folder.lis",
       "Cannot Read Input List File\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    vekfile = "assess.lis";
    LogRecorder log;
    load(c.entry);
    EXPECT_EQ(error_dialogs_with(c.dialog), 1);
    EXPECT_EQ(vekfile, c.vekfile_after);
    EXPECT_EQ(file_list_rows(), 2);
    EXPECT_EQ(nfiles, 2);
    if (c.red_line != nullptr) {
      const LogMessage* line = log.find(c.red_line);
      ASSERT_NE(line, nullptr);
      EXPECT_EQ(line->fg, kRed);
    }
    destroy_windows("Error!");
  }
}

TEST_F(AssessmentPageTest, BaselineSelectedBaselinesOneFileWithOneProgressRowUnderTheGuard) {
  write_scans(3);
  show_page();
  load("assess.lis");
  select_row(1);
  pump();

  spoil_stats();
  LogRecorder log;
  auto watch = std::make_unique<GuardWatch>();
  click("Baseline Selected");
  EXPECT_TRUE(log.contains("Baselining file number 1\n"));
  EXPECT_TRUE(log.contains("Finished baselining all horns for file scans/scan_1.vek\n"));
  watch->expect_guarded_run(1);
  EXPECT_EQ(watch->labels.front(), std::make_pair(0, std::string("Working on horn")));
  watch.reset();
  EXPECT_EQ(statistics_windows(), std::vector<std::string>{"Statistics for file scans/scan_1.vek"});
  EXPECT_EQ(vekfp, nullptr);
  EXPECT_EQ(baselinemode, 0);
  const Stats page = stats_of(3);

  // The same scan baselined as batch baselining does it for one file.
  spoil_stats();
  vekfp = std::fopen("scans/scan_1.vek", "rb");
  ASSERT_NE(vekfp, nullptr);
  {
    ProgressRecorder no_rows;  // batch baselining outside the page has no progress rows
    ASSERT_EQ(Baseline_AllHorns(1), 0);
  }
  std::fclose(vekfp);
  vekfp = nullptr;
  CompileStats(1, 1);
  const Stats batch = stats_of(3);
  for (int h = 0; h < 4; ++h) {
    EXPECT_EQ(page.ave[32 + h], batch.ave[32 + h]) << h;
    EXPECT_EQ(page.sd[32 + h], batch.sd[32 + h]) << h;
    EXPECT_EQ(page.horn_ave[h], batch.horn_ave[h]) << h;
    EXPECT_GT(page.ave[32 + h], 0.0f);
    EXPECT_LT(page.ave[32 + h], 1.0e30f);
  }
  EXPECT_EQ(page.file_ave[1], batch.file_ave[1]);
  EXPECT_EQ(page.AVE, batch.AVE);
  EXPECT_EQ(page.SD, batch.SD);
  // Files 0 and 2 were not compiled.
  EXPECT_EQ(page.file_ave[0], -7.0f);
  EXPECT_EQ(page.file_ave[2], -7.0f);
}

TEST_F(AssessmentPageTest, BaselineAllBaselinesTheListWithTwoProgressRowsUnderTheGuard) {
  write_scans(3);
  show_page();
  load("assess.lis");

  spoil_stats();
  LogRecorder log;
  auto watch = std::make_unique<GuardWatch>();
  click("Baseline All");
  EXPECT_TRUE(log.contains("Baselining all Horns for all Files\n"));
  EXPECT_TRUE(log.contains("Finished baselining all horns for all files \n"));
  watch->expect_guarded_run(2);
  EXPECT_EQ(statistics_windows(), std::vector<std::string>{"Statistics for file scans/scan_0.vek"});
  int file_labels = 0;
  for (const auto& label : watch->labels) file_labels += label.first == 3;
  EXPECT_EQ(file_labels, 3);
  watch.reset();
  EXPECT_EQ(baselinemode, 1);
  const Stats page = stats_of(3);

  // Batch baselining of the whole list gives the same statistics.
  spoil_stats();
  {
    ProgressRecorder no_rows;  // batch baselining outside the page has no progress rows
    ASSERT_EQ(Baseline_All(), 0);
  }
  const Stats batch = stats_of(3);
  EXPECT_EQ(page.ave, batch.ave);
  EXPECT_EQ(page.sd, batch.sd);
  EXPECT_EQ(page.file_ave, batch.file_ave);
  EXPECT_EQ(page.file_sd, batch.file_sd);
  for (int h = 0; h < 4; ++h) EXPECT_EQ(page.horn_ave[h], batch.horn_ave[h]) << h;
  EXPECT_EQ(page.AVE, batch.AVE);
  EXPECT_EQ(page.SD, batch.SD);

  // Each file's own values are those of baselining it alone; the noise grows by file.
  for (int f = 0; f < 3; ++f) {
    select_row(f);
    click("Baseline Selected");
    EXPECT_EQ(rmsstat.file_ave[f], page.file_ave[f]) << f;
    // Each run replaces the statistics window.
    EXPECT_EQ(statistics_windows(),
              std::vector<std::string>{"Statistics for file " + std::string("scans/") + name(f)});
    if (f > 0) {
      EXPECT_GT(page.file_ave[f], page.file_ave[f - 1]) << f;
    }
  }
}

// While "Baseline All" walks the list, no window beside the page may change what it walks or
// uses: the list-file chooser's OK read another list and emptied the file list, File/Load's OK
// rebuilt the page (and read the loaded list), "Set Windows" and the horn mask changed the
// windows and horns between one scan's fits and the next.
TEST_F(AssessmentPageTest, BaselineAllKeepsTheWindowsBesideThePageFromChangingWhatItUses) {
  struct Case {
    const char* what;
    std::function<GtkWidget*()> open;  // opens the window and prepares the user's answer
    std::function<void(GtkWidget*)> answer;
  };
  const Case cases[] = {
      {"list-file chooser",
       [] {
         filesel_inp(nullptr, nullptr);
         gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(list_file_chooser()), "one.lis");
         return list_file_chooser();
       },
       accept_file},
      {"File/Load",
       [] {
         loadCB(nullptr, 0, nullptr);
         gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(load_dialog()), "other.sav");
         return load_dialog();
       },
       accept_file},
      {"Set Windows",
       [] {
         edit_windows(nullptr, nullptr);
         GtkWidget* dialog = windows_dialog();
         gtk_entry_set_text(GTK_ENTRY(find_widgets(dialog, GTK_TYPE_ENTRY).at(1)), "25");
         return dialog;
       },
       [](GtkWidget* dialog) { gtk_button_clicked(GTK_BUTTON(find_button(dialog, "Set"))); }},
      {"Set Horn Mask",
       [] {
         hornmask_win(nullptr, nullptr);
         return hornmask_window();
       },
       [](GtkWidget*) {
         gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(vekgui->maskbtn[2]), FALSE);
       }},
  };

  write_scans(3);
  ASSERT_TRUE(write_file("one.lis", "scans/" + name(0) + "\n"));
  // Defaults naming the one-scan list: loading them rebuilds the page, which reads that list.
  vekfile = "one.lis";
  save_defaults_as("other.sav");
  vekfile.clear();
  show_page();
  load("assess.lis");
  ASSERT_EQ(file_list_rows(), 3);
  const float last_edge = W2[0];
  ASSERT_NE(last_edge, 25.0f);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool list_destroyed = false;
    g_signal_connect_swapped(vekgui->clist, "destroy",
                             G_CALLBACK(+[](bool* destroyed) { *destroyed = true; }),
                             &list_destroyed);
    GtkWidget* window = c.open();
    ASSERT_NE(window, nullptr);
    bool window_destroyed = false;
    g_signal_connect_swapped(window, "destroy",
                             G_CALLBACK(+[](bool* destroyed) { *destroyed = true; }),
                             &window_destroyed);
    pump();
    {
      WindowUser user(window, c.answer);
      click("Baseline All");
      EXPECT_EQ(user.sensitive_updates, 0);
    }
    EXPECT_FALSE(list_destroyed);
    EXPECT_EQ(file_list_rows(), 3);
    EXPECT_EQ(nfiles, 3);
    EXPECT_EQ(vekfile, "assess.lis");
    EXPECT_EQ(W2[0], last_edge);
    EXPECT_EQ(CmdLineMASK, -1);
    // The window is still there and takes input again once the run has ended.
    ASSERT_FALSE(window_destroyed);
    EXPECT_TRUE(gtk_widget_is_sensitive(window));
    if (list_destroyed) return;  // the page was rebuilt: the later cases would test nothing
    g_signal_handlers_disconnect_by_data(vekgui->clist, &list_destroyed);
    gtk_widget_destroy(window);
    pump();
  }
}

// Batch baselining refuses as the regrid run does while a window in use is unset, naming it: an
// unset window excludes no channel, so the fits would run through the line without a word.
TEST_F(AssessmentPageTest, BaselineButtonsRefuseWithoutFilesSelectionOrWindows) {
  const std::string unset =
      " is not set: set it with Edit (Windows) before a run that removes baselines or measures "
      "noise";
  struct Case {
    int files;                   // scans in the loaded list (0: nothing loaded)
    int select;                  // row selected, -1 none
    int windows;                 // windows in use
    int unset_start, unset_end;  // windows (from 1; 0 none) whose start, whose end is unset
    const char* button;
    std::string dialog;
  };
  const Case cases[] = {
      {0, -1, 1, 1, 1, "Baseline All", "No files to process"},
      {2, -1, 1, 1, 1, "Baseline All", "Baseline window 1" + unset},
      {2, -1, 2, 0, 2, "Baseline All", "Baseline window 2" + unset},
      {2, -1, 3, 3, 3, "Baseline All", "Baseline window 3" + unset},
      {2, -1, 0, 0, 0, "Baseline All", "Number of baseline windows 0 is not one of 1 to 5"},
      {2, -1, 1, 0, 0, "Baseline Selected", "Select a file to Baseline from list on right"},
      {2, 0, 1, 1, 0, "Baseline Selected", "Baseline window 1" + unset},
      {2, 0, 2, 2, 0, "Baseline Selected", "Baseline window 2" + unset},
      {2, 0, 0, 0, 0, "Baseline Selected", "Number of baseline windows 0 is not one of 1 to 5"},
  };
  show_page();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " -> " + c.dialog);
    if (c.files > 0) load(write_scans(c.files));
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(file_list()));
    if (c.select >= 0) select_row(c.select);
    pump();
    NWIND = static_cast<short>(c.windows);
    for (int i = 0; i < 5; ++i) {
      W1[i] = i + 1 == c.unset_start ? kUnset : 2.0f + 5.0f * i;
      W2[i] = i + 1 == c.unset_end ? kUnset : 4.0f + 5.0f * i;
    }
    LogRecorder log;
    ProgressRecorder progress;
    click(c.button);
    EXPECT_EQ(error_dialogs_with(c.dialog), 1);
    EXPECT_TRUE(progress.labels.empty());
    EXPECT_FALSE(log.contains("Baselining"));
    destroy_windows("Error!");
  }
}

TEST_F(AssessmentPageTest, PopupMenuActsOnTheRowUnderThePointer) {
  write_scans(3);
  show_page();
  load("assess.lis");
  select_row(0);
  pump();

  // Button 3 over the third row pops the menu up without selecting that row.
  EXPECT_TRUE(press_on_list(2, 3));
  GtkWidget* menu = file_list_menu();
  ASSERT_NE(menu, nullptr);
  const std::vector<std::string> expected = {"File Header",
                                             "File Examine",
                                             "File Baseline",
                                             "SEPARATOR",
                                             "Baseline All",
                                             "SEPARATOR",
                                             "File Position Plot",
                                             "File Position Plot postscript",
                                             "SEPARATOR",
                                             "Position Plot All",
                                             "Position Plot All postscript"};
  EXPECT_EQ(menu_labels(menu), expected);
  GtkTreeModel* model = nullptr;
  GtkTreeIter iter;
  ASSERT_TRUE(
      gtk_tree_selection_get_selected(gtk_tree_view_get_selection(file_list()), &model, &iter));
  EXPECT_EQ(gtk_tree_model_get_string_from_iter(model, &iter), std::string("0"));

  LogRecorder log;
  choose_in_menu("File Header");
  EXPECT_TRUE(log.contains("Reading file for header listing: scan_2.vek\n")) << log.text();
  EXPECT_EQ(windows_titled("Header for scan_2.vek").size(), 1u);

  // The pop-up "File Baseline" baselines even with the first window unset.
  W1[0] = kUnset;
  log.clear();
  press_on_list(1, 3);
  choose_in_menu("File Baseline");
  EXPECT_TRUE(log.contains("Finished baselining all horns for file scans/scan_1.vek\n"));
  EXPECT_EQ(error_dialogs_with("No baseline windows specified"), 0);

  // The plot entries name their files.
  log.clear();
  press_on_list(1, 3);
  choose_in_menu("File Position Plot postscript");
  EXPECT_TRUE(
      log.contains("Plotting positions for scans/scan_1.vek to postscript file vekplotpos.ps\n"));
  press_on_list(1, 3);
  choose_in_menu("Position Plot All");
  EXPECT_TRUE(log.contains("Plotting positions for all files\n"));

  // Button 1 builds a fresh menu too (the old one goes) but leaves the press to the list, which
  // selects the row.
  GtkWidget* last = file_list_menu();
  g_object_add_weak_pointer(G_OBJECT(last), reinterpret_cast<gpointer*>(&last));
  press_on_list(1, 1);
  EXPECT_EQ(last, nullptr);
  ASSERT_NE(file_list_menu(), nullptr);
  EXPECT_TRUE(pump_until([] {
    GtkTreeModel* m = nullptr;
    GtkTreeIter it;
    return gtk_tree_selection_get_selected(gtk_tree_view_get_selection(file_list()), &m, &it) &&
           gtk_tree_model_get_string_from_iter(m, &it) == std::string("1");
  }));
  EXPECT_EQ(popup_result(1, 3), 1);
  EXPECT_EQ(popup_result(1, 1), 1);

  // Double and triple presses and presses below the last row show no menu.
  last = file_list_menu();
  g_object_add_weak_pointer(G_OBJECT(last), reinterpret_cast<gpointer*>(&last));
  EXPECT_EQ(popup_result(1, 3, GDK_2BUTTON_PRESS), 0);
  EXPECT_EQ(popup_result(1, 3, GDK_3BUTTON_PRESS), 0);
  EXPECT_EQ(popup_result(-1, 3), 0);
  press_on_list(-1, 3);
  EXPECT_EQ(file_list_menu(), last);
  ASSERT_NE(last, nullptr);
  g_object_remove_weak_pointer(G_OBJECT(last), reinterpret_cast<gpointer*>(&last));
}

TEST_F(AssessmentPageTest, PopupActionsOnAScanThatCannotBeOpenedShowTheDialogOnly) {
  write_scans(2);
  ASSERT_EQ(std::remove("scans/scan_1.vek"), 0);
  show_page();
  load("assess.lis");
  const std::string dialog = "Input VEK file: scans/scan_1.vekNo such file or directory";
  for (const char* entry : {"File Header", "File Examine", "File Baseline"}) {
    SCOPED_TRACE(entry);
    LogRecorder log;
    GuardWatch watch;
    press_on_list(1, 3);
    choose_in_menu(entry);
    EXPECT_EQ(error_dialogs_with(dialog), 1);
    EXPECT_EQ(watch.updates, 0);
    EXPECT_EQ(vekgui->progressbar[0], nullptr);  // no progress row left behind
    EXPECT_TRUE(gtk_widget_is_sensitive(vekgui->notebook));
    EXPECT_EQ(vekfp, nullptr);
    EXPECT_EQ(vekedit_exit, 1);
    EXPECT_FALSE(log.contains("Reading file"));
    EXPECT_FALSE(log.contains("Finished"));
    EXPECT_TRUE(windows_titled("Header for scan_1.vek").empty());
    destroy_windows("Error!");
  }
  // Selecting the row says so too.
  select_row(1);
  pump();
  EXPECT_EQ(error_dialogs_with(dialog), 1);
}

// A row whose header is refused stops at the refusal's red line: no selection line naming the
// previous scan's source, no header listing of the previous scan's fields, no editor.
TEST_F(AssessmentPageTest, ARowWhoseHeaderIsRefusedStopsAtTheRefusal) {
  write_scans(1);
  scangen::ScanSpec refused = noisy_scan(1);
  refused.name = "OTHER";
  refused.nchan = 0;  // a spectrum needs a channel at least
  ASSERT_TRUE(scangen::write_scan("scans/refused.vek", refused));
  ASSERT_TRUE(write_file("refused.lis", "scans/scan_0.vek\nscans/refused.vek\n"));
  show_page();
  load("refused.lis");
  ASSERT_EQ(file_list_rows(), 2);
  select_row(0);
  pump();
  set_vekedit_key_source(std::make_shared<NoKeys>());

  LogRecorder log;
  select_row(1);
  pump();
  for (const char* entry : {"File Header", "File Examine"}) {
    press_on_list(1, 3);
    choose_in_menu(entry);
  }
  EXPECT_EQ(vekedit_exit, 1) << "an editor was started";
  EXPECT_FALSE(log.contains("Selection Made")) << log.text();
  EXPECT_TRUE(windows_titled("Header for refused.vek").empty());
  int refusals = 0;
  for (const LogMessage& m : log.messages()) refusals += m.fg == kRed;
  EXPECT_EQ(refusals, 3) << log.text();  // one for each read
  EXPECT_EQ(vekfp, nullptr);

  // Should an editor have started, it waits for the GDK lock.
  gdk_lock_leave();
  for (int i = 0; i < 1000 && vekedit_exit != 1; ++i) g_usleep(10000);
  gdk_lock_enter();
  pump();
  set_vekedit_key_source(nullptr);
  destroy_windows("Header for refused.vek");
}

TEST_F(AssessmentPageTest, TheEditorIsAdmittedOnlyWhenNoneRunsAndAHornIsActive) {
  write_scans(1);
  show_page();
  load("assess.lis");

  // "Edit Selected" without a selected row does nothing, but with an editor running it says so.
  LogRecorder log;
  click("Edit Selected");
  EXPECT_TRUE(log.messages().empty());
  vekedit_exit = 0;
  click("Edit Selected");
  EXPECT_TRUE(log.contains("Another VekEdit is already active. Please exit that first\n"));
  log.clear();
  press_on_list(0, 3);
  choose_in_menu("File Examine");
  EXPECT_TRUE(log.contains("Another VekEdit is already active. Please exit that first\n"));
  EXPECT_FALSE(log.contains("Examine activate"));
  vekedit_exit = 1;

  // Only horns the 4-horn scan does not have: nothing to edit, no editor, admission stays.
  for (short& flag : horn_is_active) flag = 0;
  horn_is_active[4] = horn_is_active[31] = 1;
  log.clear();
  select_row(0);
  click("Edit Selected");
  EXPECT_TRUE(log.contains("Editing file scan_0.vek \n"));
  EXPECT_TRUE(log.contains("Examine activate: Reading file scan_0.vek\n"));
  const LogMessage* refusal = log.find("All Horns masked off; Nothing to edit\n ");
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->fg, kRed);
  EXPECT_EQ(vekedit_exit, 1);
  EXPECT_EQ(vekfp, nullptr);

  // With horn 2 active the editor starts on the selected scan and is the only one.
  set_vekedit_key_source(std::make_shared<NoKeys>());
  horn_is_active[2] = 1;
  log.clear();
  click("Edit Selected");
  // The editor waits for the GDK lock, which this thread holds.
  EXPECT_EQ(vekedit_exit, 0);
  EXPECT_EQ(last_active_horn, 2);
  press_on_list(0, 3);
  choose_in_menu("File Examine");
  EXPECT_TRUE(log.contains("Another VekEdit is already active. Please exit that first\n"));
  gdk_lock_leave();
  for (int i = 0; i < 1000 && vekedit_exit != 1; ++i) g_usleep(10000);
  gdk_lock_enter();
  pump();
  EXPECT_EQ(vekedit_exit, 1);
  set_vekedit_key_source(nullptr);
}

TEST_F(AssessmentPageTest, PageBuildsItsControlsAndItsSlotsGoWithIt) {
  log_mode = 1;
  LogRecorder log;
  show_page();
  EXPECT_TRUE(log.contains("Assessment Mode changed to RMS\n"));
  EXPECT_EQ(assess_mode, 0);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(vekgui->entry[4])), "1e+35");
  for (const char* label : {"Browse", "Set Horn Mask", "Edit Selected", "Baseline Selected",
                            "Baseline All", "Load File List"}) {
    EXPECT_NE(find_button(vekgui->page[1], label), nullptr) << label;
  }
  EXPECT_STREQ(gtk_tree_view_column_get_title(gtk_tree_view_get_column(file_list(), 0)),
               "VEK File List");
  GtkWidget* list_entry = vekgui->entry[1];
  ASSERT_NE(vekgui->entry[4], nullptr);
  ASSERT_NE(vekgui->hornmasklabel[0], nullptr);
  ASSERT_NE(vekgui->basewin, nullptr);
  EXPECT_TRUE(gtk_widget_is_ancestor(vekgui->basewin, vekgui->page[1]));

  write_scans(1);
  load("assess.lis");
  press_on_list(0, 3);
  ASSERT_NE(file_list_menu(), nullptr);
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(file_list_menu()));

  gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), 0);
  pump();
  EXPECT_EQ(vekgui->page[1], nullptr);
  EXPECT_EQ(vekgui->clist, nullptr);
  EXPECT_EQ(vekgui->entry[4], nullptr);
  EXPECT_NE(vekgui->entry[1], list_entry);
  EXPECT_EQ(file_list_menu(), nullptr);
  // The scan list outlives the page.
  EXPECT_EQ(nfiles, 1);
}

// The threshold of the defaults file is shown to the digit that gives it back.
TEST_F(AssessmentPageTest, ThresholdEntryShowsTheStoredThresholdWhole) {
  for (const float threshold : {0.1234567f, 1e35f, 0.0123456f}) {
    rmsthreshold = threshold;
    show_page();
    EXPECT_EQ(strtof(gtk_entry_get_text(GTK_ENTRY(vekgui->entry[4])), nullptr), threshold);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), 0);
    pump();
  }
}

TEST_F(AssessmentPageTest, EnterInTheListFileEntryReloadsTheFileList) {
  write_scans(2);
  show_page();
  gtk_entry_set_text(GTK_ENTRY(vekgui->entry[1]), "assess.lis");
  g_signal_emit_by_name(vekgui->entry[1], "activate");
  pump();
  EXPECT_EQ(file_list_rows(), 2);
}

TEST_F(AssessmentPageTest, TestPictureThreadDrawsAndGivesThePlotDevicesBack) {
  EXPECT_EQ(pgwindow(nullptr), nullptr);
  EXPECT_FALSE(vekplot::plot_window_in_use());
}

// Reloading the file list with a row selected reads no scan: emptying the list moved the
// selection from row to row, and each move opened that row's scan and logged "Selection Made".
// Only a selection the user makes reads a header.
TEST_F(AssessmentPageTest, ReloadingTheListReadsNoScan) {
  write_scans(6);
  show_page();
  load("assess.lis");
  ASSERT_EQ(file_list_rows(), 6);
  select_row(2);
  pump();

  LogRecorder log;
  const std::map<std::string, int> opened_before = open_watch().opens;
  load("assess.lis");
  ASSERT_EQ(file_list_rows(), 6);
  EXPECT_FALSE(log.contains("Selection Made")) << log.text();
  for (int f = 0; f < 6; ++f) {
    const std::string path = "scans/" + name(f);
    const auto before = opened_before.find(path);
    EXPECT_EQ(open_watch().opens[path], before != opened_before.end() ? before->second : 0)
        << path << " opened";
  }
  EXPECT_EQ(selected_row_of_list(), -1);

  // The user's next choice reads its header, once.
  select_row(4);
  pump();
  int lines = 0;
  for (const LogMessage& m : log.messages()) {
    lines += m.text == "Selection Made: Reading file scan_4.vek for source = SYN-CLOUD\n";
  }
  EXPECT_EQ(lines, 1) << log.text();
}

// A scan editor started just before "Baseline All", whose open of its scan comes late (network
// storage), leaves the run's settings alone: its reset of the window unit to channels and of the
// horn mask to all horns waits for the run to end. It landed between two scans of the run, and
// the windows given in velocity were taken as channels from then on.
TEST_F(AssessmentPageTest, EditorStartedAsBaselineAllBeginsLeavesTheRunsSettingsAlone) {
  // Six copies of one scan: every file has the same noise statistics when the settings hold.
  mkdir("scans", 0755);
  std::string list;
  for (int f = 0; f < 6; ++f) {
    ASSERT_TRUE(scangen::write_scan("scans/" + name(f), noisy_scan(0)));
    list += "scans/" + name(f) + "\n";
  }
  ASSERT_TRUE(write_file("copies.lis", list));
  // One window over channels 10 to 20, given in velocity, and horns 0 to 2 only.
  const scangen::ScanSpec spec = noisy_scan(0);
  wind_type = 2;
  W1[0] = static_cast<float>(spec.xvel1 + 10 * spec.dveldin);
  W2[0] = static_cast<float>(spec.xvel1 + 20 * spec.dveldin);
  CmdLineMASK = 0x7;
  horn_is_active[3] = 0;
  show_page();
  load("copies.lis");

  auto keys = std::make_shared<HeldKeys>();
  set_vekedit_key_source(keys);
  OpenWatch& watch = open_watch();
  bool editor_up = false;
  {
    std::lock_guard<std::mutex> lock(watch.mutex);
    watch.slow_path = "scans/" + name(0);
    watch.held = true;
    // When the run opens its third scan, the editor's open comes back, and the editor gets on
    // while the run processes events.
    watch.on_main_open = [&watch, &editor_up, keys](const std::string& path) {
      if (path != "scans/" + name(2) || editor_up) return;
      {
        std::lock_guard<std::mutex> lock(watch.mutex);
        watch.held = false;
      }
      watch.let_go.notify_all();
      editor_up = pump_until([keys] { return keys->waiting(); }, 20000);
    };
  }
  select_row(0);
  click("Edit Selected");
  ASSERT_EQ(vekedit_exit, 0);
  spoil_stats();
  click("Baseline All");
  {
    std::lock_guard<std::mutex> lock(watch.mutex);
    watch.on_main_open = nullptr;
    watch.slow_path.clear();
    watch.held = false;
  }
  watch.let_go.notify_all();
  ASSERT_TRUE(editor_up) << "the editor did not start while the run went on";
  const Stats run = stats_of(6);
  // The reset comes once the run has ended.
  EXPECT_EQ(wind_type, 1);
  EXPECT_EQ(CmdLineMASK, -1);
  keys->let_go();
  ASSERT_TRUE(pump_until([] { return vekedit_exit == 1; }, 20000));
  set_vekedit_key_source(nullptr);

  for (int f = 1; f < 6; ++f) {
    EXPECT_EQ(run.file_ave[f], run.file_ave[0]) << "file " << f;
    for (int h = 0; h < 4; ++h) EXPECT_EQ(run.ave[32 * f + h], run.ave[h]) << f << ", " << h;
  }
  // The same run with the settings held throughout.
  wind_type = 2;
  CmdLineMASK = 0x7;
  spoil_stats();
  click("Baseline All");
  const Stats held = stats_of(6);
  EXPECT_EQ(run.ave, held.ave);
  EXPECT_EQ(run.file_ave, held.file_ave);
  EXPECT_EQ(run.AVE, held.AVE);
}
