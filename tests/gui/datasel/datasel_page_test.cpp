// The "Data File Selection" page driven in-process on the real main window, against the
// private catalogue server: choice fields, filtered queries, the two lists, the list-file and
// restore-list writers, the calendar and the pop-up actions of the chosen list.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "gui/datasel/catalogue.h"
#include "gui/datasel/datasel_page.h"
#include "gui/datasel/list_actions.h"
#include "gui/datasel/list_writers.h"
#include "gui/pages/assessment_page.h"
#include "gui/pages/entry_checks.h"
#include "gui/shell/busy_guard.h"
#include "tests/gui/datasel/catalogue_server.h"
#include "tests/gui/shell/shell_fixture.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/recorders.h"
#include "tests/support/scan_generator.h"
#include "tests/support/temp_dir.h"
#include "vek.h"
#include "vektool.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The text columns of a list, row by row.
Rows rows_of(int list, int columns) {
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(vekgui->clistfilt[list]));
  Rows rows;
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
       ok = gtk_tree_model_iter_next(model, &it)) {
    std::vector<std::string> row;
    for (int c = 0; c < columns; ++c) {
      gchar* text = nullptr;
      gtk_tree_model_get(model, &it, c, &text, -1);
      row.push_back(text != nullptr ? text : "(null)");
      g_free(text);
    }
    rows.push_back(row);
  }
  return rows;
}

// Filtered rows with their directory, colour and selectable flag.
struct FilteredRow {
  std::string name, on_disk, directory, colour;
  bool selectable;
};
std::vector<FilteredRow> filtered_rows() {
  std::vector<FilteredRow> rows;
  for (const auto& r : rows_of(0, kColForeground + 1)) {
    rows.push_back({r[kColFileName], r[kColOnDisk], r[kColDirectory], r[kColForeground], false});
  }
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(vekgui->clistfilt[0]));
  GtkTreeIter it;
  size_t i = 0;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
       ok = gtk_tree_model_iter_next(model, &it), ++i) {
    gboolean selectable = FALSE;
    gtk_tree_model_get(model, &it, kColSelectable, &selectable, -1);
    rows[i].selectable = selectable;
  }
  return rows;
}

std::vector<std::string> column(int list, int columns, int c) {
  std::vector<std::string> values;
  for (const auto& r : rows_of(list, columns)) values.push_back(r[c]);
  return values;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string active_text(GtkWidget* combo) {
  gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

void choose(GtkWidget* combo, const std::string& text) {
  const std::vector<std::string> items = combo_items(combo);
  const auto found = std::find(items.begin(), items.end(), text);
  ASSERT_NE(found, items.end()) << text;
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo), static_cast<int>(found - items.begin()));
  pump();
}

GtkWidget* page() { return vekgui->page[0]; }

// Queries the catalogue database from now on, its observers in the observer field.
void use_catalogue(const std::string& database) {
  catalogue_database = database;
  choose(vekgui->filter_entry[3], "ZUB");
  choose(vekgui->filter_entry[3], "1");
}

void click(const std::string& label) {
  GtkWidget* button = find_button(page(), label);
  ASSERT_NE(button, nullptr) << label;
  gtk_button_clicked(GTK_BUTTON(button));
  pump();
}

// The arrow buttons carry no label; they are found by their widget names.
void click_named(const char* name) {
  for (GtkWidget* w : find_widgets(page(), GTK_TYPE_BUTTON)) {
    if (strcmp(gtk_widget_get_name(w), name) == 0) {
      gtk_button_clicked(GTK_BUTTON(w));
      pump();
      return;
    }
  }
  FAIL() << "no button " << name;
}

void type_into(int slot, const std::string& text) {
  gtk_entry_set_text(GTK_ENTRY(vekgui->filter_entry[slot]), text.c_str());
}

void select_rows(int list, std::initializer_list<int> rows) {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(vekgui->clistfilt[list]));
  gtk_tree_selection_unselect_all(selection);
  for (int r : rows) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(r, -1);
    gtk_tree_selection_select_path(selection, path);
    gtk_tree_path_free(path);
  }
}

// Clicks the button labelled label of the window titled title once that window appears.
void answer_when_shown(const std::string& title, const std::string& label) {
  struct Answer {
    std::string title, label;
    int ticks = 0;
  };
  gdk_threads_add_timeout(
      20,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        const auto windows = windows_titled(a->title);
        if (windows.empty() && ++a->ticks < 250) return G_SOURCE_CONTINUE;
        if (!windows.empty()) {
          if (a->label.empty()) {
            gtk_window_close(GTK_WINDOW(windows[0]));
          } else if (a->label == "<Enter>") {
            // Enter presses the dialog's default button, which must be "Overwrite" (not only the
            // button that has the focus).
            GtkWidget* button = gtk_window_get_default_widget(GTK_WINDOW(windows[0]));
            EXPECT_TRUE(button != nullptr && GTK_IS_BUTTON(button) &&
                        std::string(gtk_button_get_label(GTK_BUTTON(button))) == "Overwrite");
            gtk_window_activate_default(GTK_WINDOW(windows[0]));
          } else if (GtkWidget* b = find_button(windows[0], a->label)) {
            gtk_button_clicked(GTK_BUTTON(b));
          }
        }
        delete a;
        return G_SOURCE_REMOVE;
      },
      new Answer{title, label});
}

void close_windows(const std::string& title) {
  for (GtkWidget* w : windows_titled(title)) gtk_widget_destroy(w);
  pump();
}

std::string loa_path(int n) {
  const char* year = n == 7 ? "2002" : n >= 5 ? "2004" : "2003";
  char name[40];
  snprintf(name, sizeof name, "/raw/jux/%s/a%02d.raw", year, n);
  return name;
}

using Clock = std::chrono::steady_clock;

long long ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Watches the window while a long operation holds it (the busy guard on): a timer of the main
// loop ticking every 20 ms counts the ticks that came meanwhile and those at which the notebook
// still took input; at the first of them the main window is asked to redraw itself, and its
// draws meanwhile are counted.
class BusyWatch {
 public:
  BusyWatch() : timer_(gdk_threads_add_timeout(20, tick, this)) {}
  ~BusyWatch() {
    g_source_remove(timer_);
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
  }
  BusyWatch(const BusyWatch&) = delete;
  BusyWatch& operator=(const BusyWatch&) = delete;

  int ticks = 0;          // timer ticks while busy
  int open_notebook = 0;  // of them, ticks at which the notebook took input
  int draws = 0;          // draws of the main window while busy
  // What the first progress row's labels said while busy ("label 0|label 1").
  std::set<std::string> status_texts;

 private:
  static gboolean tick(gpointer data) {
    auto* watch = static_cast<BusyWatch*>(data);
    if (!gui_busy()) return G_SOURCE_CONTINUE;
    ++watch->ticks;
    if (vekgui->notebook != nullptr && gtk_widget_is_sensitive(vekgui->notebook)) {
      ++watch->open_notebook;
    }
    if (vekgui->progresslabel[0] != nullptr && vekgui->progresslabel[1] != nullptr) {
      watch->status_texts.insert(
          std::string(gtk_label_get_text(GTK_LABEL(vekgui->progresslabel[0]))) + "|" +
          gtk_label_get_text(GTK_LABEL(vekgui->progresslabel[1])));
    }
    if (watch->window_ == nullptr && vekgui->mainwindow != nullptr) {
      watch->window_ = vekgui->mainwindow;
      g_object_add_weak_pointer(G_OBJECT(watch->window_),
                                reinterpret_cast<gpointer*>(&watch->window_));
      g_signal_connect(watch->window_, "draw", G_CALLBACK(drawn), watch);
      gtk_widget_queue_draw(watch->window_);
    }
    return G_SOURCE_CONTINUE;
  }
  static gboolean drawn(GtkWidget*, cairo_t*, gpointer data) {
    if (gui_busy()) ++static_cast<BusyWatch*>(data)->draws;
    return FALSE;
  }
  guint timer_;
  GtkWidget* window_ = nullptr;  // the main window, once its draws are counted
};

class DataselPage : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    CatalogueServer::use_socket();
    restore_area = restore_.path();
    datasel_plotpos = record_plot;
    plots().clear();
    before_start();
    start();
  }
  virtual void before_start() {}
  void TearDown() override {
    for (const char* title : {"Error!", "Set UT Date Interval"}) close_windows(title);
    for (GtkWidget* w : windows_titled("Header for scan.raw")) gtk_widget_destroy(w);
    ShellTest::TearDown();
  }

  struct Plot {
    std::vector<std::string> list;
    int device;
  };
  static std::vector<Plot>& plots() {
    static std::vector<Plot> recorded;
    return recorded;
  }
  static int record_plot(int jfile, int nfiles, const std::vector<std::string>& list, int dev) {
    plots().push_back(
        {std::vector<std::string>(list.begin() + jfile, list.begin() + jfile + nfiles), dev});
    return 0;
  }

  // Makes the restore area hold a copy of catalogue path.
  void restore(const std::string& catalogue_path) {
    const std::string path = restore_.path() + catalogue_path;
    std::filesystem::create_directories(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(write_file(path, "restored"));
  }

  std::string scan_path() const { return files_.file("scan.raw"); }

  // Turns chooser to the folder files_; true once it shows that folder.
  bool show_files_folder(GtkWidget* chooser) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), files_.path().c_str());
    return pump_until([&] {
      gchar* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
      const bool ready = f != nullptr && files_.path() == f;
      g_free(f);
      return ready;
    });
  }

  TempDir restore_;
  TempDir files_;
};

TEST_F(DataselPage, BuildShowsTheFilterChoicesAndTheCatalogueObservers) {
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(notebookmode, 0);
  EXPECT_EQ(active_text(vekgui->filter_entry[3]), "1");
  EXPECT_EQ(active_text(vekgui->filter_entry[8]), "Any");
  EXPECT_TRUE(gtk_widget_get_sensitive(vekgui->filter_entry[8]));
  EXPECT_EQ(sorted(combo_items(vekgui->filter_entry[9])),
            (std::vector<std::string>{"None", "jones", "o'hara", "smith"}));
  // Refilling the list chose its first entry.
  const std::string first = combo_items(vekgui->filter_entry[9])[0];
  EXPECT_EQ(observer, first == "None" ? "-1" : first);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(vekgui->filter_entry[1])), "0");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(vekgui->filter_entry[2])), "31000");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(vekgui->filter_entry[6])), "");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(vekgui->filter_entry[4])), "01/01/01");
  EXPECT_FALSE(gtk_widget_get_sensitive(vekgui->restorebtn));
  EXPECT_EQ(pathname, "/raw/jux");
  const std::string log = read_file("vektool.log");
  EXPECT_NE(log.find("Finished setting up vektool\n"), std::string::npos);
  EXPECT_TRUE(rows_of(0, 6).empty());
  EXPECT_TRUE(rows_of(1, 2).empty());
}

// Choices outside the tables (from an edited defaults file) have no field text: the page shows
// none and leaves them, and the raw-data directory, as they are.
class DataselPageOddChoices : public DataselPage {
 protected:
  void before_start() override {
    ASSERT_TRUE(write_file("vektool.sav", "IFSELECTION\t= 7\nBWSELECTION\t= 5\n"));
  }
};

TEST_F(DataselPageOddChoices, BuildLeavesThemAlone) {
  EXPECT_EQ(lo_sel, 7);
  EXPECT_EQ(bw_sel, 5);
  EXPECT_EQ(pathname, "/raw");
  EXPECT_EQ(active_text(vekgui->filter_entry[3]), "");
  EXPECT_EQ(active_text(vekgui->filter_entry[8]), "");
  EXPECT_EQ(getBW(), 0.0f);
  EXPECT_EQ(read_file("vektool.log").find(" chosen\n"), std::string::npos);
}

// A catalogue host that accepts the connection and never answers: start-up ends after the
// timeout with the client's text in the log, and the pages that need no catalogue work.
class DataselPageSilentCatalogue : public DataselPage {
 protected:
  void before_start() override {
    opt_mysql_unix_port.clear();
    host = "127.0.0.1";
    opt_mysql_port = silent_.port();
    catalogue_deadline = std::chrono::seconds(1);  // the program waits 10 s
    observer.clear();                              // as in a process that has not chosen one
  }
  void TearDown() override {
    catalogue_deadline = kCatalogueDeadline;
    DataselPage::TearDown();
  }
  SilentServer silent_;
};

TEST_F(DataselPageSilentCatalogue, StartUpEndsAndThePagesWork) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(vekgui->logtext));
  GtkTextIter begin, end;
  gtk_text_buffer_get_bounds(buffer, &begin, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &begin, &end, FALSE);
  const std::string log = text;
  g_free(text);
  EXPECT_NE(log.find("MYSQL Error:  Can't connect to the catalogue: no answer within 1 s\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Finished setting up vektool\n"), std::string::npos) << log;
  EXPECT_EQ(silent_.hung_up(), 0) << "start-up waited until the host hung up";
  EXPECT_EQ(combo_items(vekgui->filter_entry[9]), std::vector<std::string>{"None"});
  for (int p : {1, 2}) {
    gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), p);
    pump();
    EXPECT_NE(vekgui->page[p], nullptr);
    EXPECT_EQ(notebookmode, p);
  }
}

// A catalogue whose answers trickle in (the test's proxy passes one byte a second once the first
// 60,000 bytes of an answer have passed): the page's observer query at start-up ends at the
// deadline with the select's failure, the main window drawn and answering meanwhile, and the
// observer field keeps what it showed.
class DataselPageTricklingCatalogue : public DataselPage {
 protected:
  static constexpr std::chrono::seconds kDeadline{2};  // the program's is 10 s
  void before_start() override {
    std::string error;
    ASSERT_TRUE(CatalogueServer::add_large_catalogue("veklarge", 20014, &error)) << error;
    catalogue_database = "veklarge";
    opt_mysql_unix_port.clear();
    host = "127.0.0.1";
    opt_mysql_port = proxy_.port();
    catalogue_deadline = kDeadline;
    watch_ = std::make_unique<BusyWatch>();
    started_ = Clock::now();
  }
  void TearDown() override {
    watch_.reset();
    catalogue_deadline = kCatalogueDeadline;
    DataselPage::TearDown();
  }
  FailingProxy proxy_{CatalogueServer::server().port(), 60000, FailingProxy::Failure::kTrickle};
  std::unique_ptr<BusyWatch> watch_;
  Clock::time_point started_;
};

TEST_F(DataselPageTricklingCatalogue, StartUpEndsAtTheDeadlineWithTheWindowLive) {
  const Clock::duration took = Clock::now() - started_;
  EXPECT_GE(ms(took), ms(kDeadline));
  EXPECT_LT(ms(took), ms(kDeadline + std::chrono::seconds(3)));
  EXPECT_EQ(proxy_.failed(), 1);
  EXPECT_GE(watch_->ticks, 10);
  EXPECT_GT(watch_->draws, 0);
  EXPECT_EQ(watch_->open_notebook, 0);
  const std::string log = text_view_text(vekgui->logtext);
  EXPECT_NE(log.find("Select query error: No complete answer from the catalogue within 2 s\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Finished setting up vektool\n"), std::string::npos) << log;
  EXPECT_EQ(combo_items(vekgui->filter_entry[9]), std::vector<std::string>{"None"});
}

// The observer field shows "None" when the catalogue could not refill it; once the catalogue
// answers, a filtered query takes that "None" for what it says, no observer condition.
TEST_F(DataselPageSilentCatalogue, NoneShownBeforeTheCatalogueAnswersMeansAnyObserver) {
  ASSERT_EQ(combo_items(vekgui->filter_entry[9]), std::vector<std::string>{"None"});
  EXPECT_EQ(observer, "-1");
  CatalogueServer::use_socket();
  catalogue_deadline = kCatalogueDeadline;
  LogRecorder log;
  click("Filtered Raw Data List");
  EXPECT_EQ(rows_of(0, 1).size(), 8u);
  EXPECT_TRUE(log.contains("Filtered 8 files from the raw directory\n")) << log.text();
}

TEST_F(DataselPage, IfChoiceSwitchesTableBandwidthAndObservers) {
  choose(vekgui->filter_entry[8], "25 MHz");
  EXPECT_EQ(bw_sel, 2);
  LogRecorder log;
  choose(vekgui->filter_entry[3], "ZUB");
  EXPECT_EQ(lo_sel, 2);
  EXPECT_EQ(pathname, "/raw/zub");
  EXPECT_EQ(bw_sel, 0);
  EXPECT_EQ(active_text(vekgui->filter_entry[8]), "Any");
  EXPECT_FALSE(gtk_widget_get_sensitive(vekgui->filter_entry[8]));
  EXPECT_EQ(combo_items(vekgui->filter_entry[9]), std::vector<std::string>{"kim"});
  EXPECT_EQ(observer, "kim");
  // In this order: the bandwidth line, the IF line, the observer chosen by the refill.
  std::vector<std::string> lines;
  for (const LogMessage& m : log.messages()) lines.push_back(m.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"Defaulting to all bandwidths\n", "ZUB chosen\n",
                                             "Observer kim chosen\n"}));

  log.clear();
  choose(vekgui->filter_entry[3], "2");
  EXPECT_EQ(pathname, "/raw/jux");
  EXPECT_TRUE(gtk_widget_get_sensitive(vekgui->filter_entry[8]));
  EXPECT_TRUE(log.contains("LO 2 chosen\n"));
  EXPECT_EQ(sorted(combo_items(vekgui->filter_entry[9])),
            (std::vector<std::string>{"None", "lee"}));
  choose(vekgui->filter_entry[9], "None");
  EXPECT_EQ(observer, "-1");
  EXPECT_TRUE(log.contains("Observer None chosen\n"));
}

// A list-file name and an output-file name from the defaults file that are not UTF-8: the
// entries show them with replacement characters, while the pages write and read the files of
// those very names, and the defaults file keeps them.
class DataselPageNamesFromDefaults : public DataselPage {
 protected:
  void before_start() override {
    ASSERT_TRUE(
        write_file("vektool.sav", "VEKLISTFILE\t= " + list_ + "\nOUTFILE\t= " + output_ + "\n"));
  }
  const std::string list_ = files_.file("l\xe9st.lis");
  const std::string output_ = files_.file("cube\xe9.fits");
};

TEST_F(DataselPageNamesFromDefaults, NamesAreUsedWithTheirBytes) {
  EXPECT_EQ(vekfile, list_);
  const std::string shown = gtk_entry_get_text(GTK_ENTRY(vekgui->entry[1]));
  EXPECT_NE(shown.find("l\xef\xbf\xbdst.lis"), std::string::npos) << shown;
  click("All Raw Data");
  click("All");
  click("Save List file");
  EXPECT_EQ(vekfile, list_);
  const std::vector<std::string> paths = chosen_paths();
  std::string lines;
  for (const std::string& path : paths) lines += path + "\n";
  EXPECT_EQ(read_file(list_), lines);

  // The assessment page loads that list; the regrid page takes the output file as it is.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), 1);
  pump();
  EXPECT_EQ(file_list_rows(), static_cast<int>(paths.size()));
  gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), 2);
  pump();
  g_signal_emit_by_name(vekgui->entry[kOutputFileEntry], "activate");
  EXPECT_EQ(outfile, output_);
  EXPECT_EQ(save_defaults(), 0);
  EXPECT_EQ(saved_value(read_file("vektool.sav"), "VEKLISTFILE"), list_);
  EXPECT_EQ(saved_value(read_file("vektool.sav"), "OUTFILE"), output_);

  // A name typed in place of it is taken as typed.
  gtk_entry_set_text(GTK_ENTRY(vekgui->entry[kOutputFileEntry]), "typed.fits");
  g_signal_emit_by_name(vekgui->entry[kOutputFileEntry], "activate");
  EXPECT_EQ(outfile, "typed.fits");
}

// A source name and a line name from the defaults file that are not UTF-8: the entries show
// them with replacement characters, while the query, the regridding and the defaults file
// written at quit get their own bytes, as long as the user leaves the entries as they are.
class DataselPageTextsFromDefaults : public DataselPage {
 protected:
  void before_start() override {
    ASSERT_TRUE(write_file("vektool.sav", "FILTSNAME\t= caf\xe9\nLINENAME\t= l\xe9ne\n"));
  }
};

TEST_F(DataselPageTextsFromDefaults, TextsAreUsedWithTheirBytes) {
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(vekgui->filter_entry[0])), "caf\xef\xbf\xbd");
  std::string error;
  ASSERT_TRUE(CatalogueServer::add_catalogue(
      "vekcafe",
      "alter table loa modify name varbinary(32);"
      "insert into loa (filename, name, iscan, f0, ondisk, utd, observer) values"
      " ('/c/bytes.raw', x'636166e9', 1, 1, 'Y', 2002, '-1'),"
      " ('/c/typed.raw', 'cafe', 2, 1, 'Y', 2002, '-1')",
      &error))
      << error;
  use_catalogue("vekcafe");
  choose(vekgui->filter_entry[9], "None");
  LogRecorder log;
  g_signal_emit_by_name(vekgui->filter_entry[0], "activate");
  EXPECT_TRUE(log.contains("source name in filter = caf\xe9\n")) << log.text();
  click("Filtered Raw Data List");
  EXPECT_EQ(column(0, 6, kColFileName), std::vector<std::string>{"bytes.raw"});
  EXPECT_EQ(filter.sname, "caf\xe9");

  gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), 2);
  pump();
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(vekgui->entry[kLineNameEntry])), "l\xef\xbf\xbdne");
  g_signal_emit_by_name(vekgui->entry[kLineNameEntry], "activate");
  EXPECT_EQ(linename, "l\xe9ne");
  gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), 0);
  pump();

  // Quitting keeps both in the defaults file as they were.
  EXPECT_EQ(run_with([] { gtk_window_close(GTK_WINDOW(vekgui->mainwindow)); }), 0);
  const std::string saved = read_file("vektool.sav");
  EXPECT_EQ(saved_value(saved, "FILTSNAME"), "caf\xe9");
  EXPECT_EQ(saved_value(saved, "LINENAME"), "l\xe9ne");
  catalogue_database = "vekdb";
}

// A name typed in place of the one from the defaults file is taken as typed.
TEST_F(DataselPageTextsFromDefaults, TypedTextReplacesIt) {
  use_catalogue("vekdb");
  choose(vekgui->filter_entry[9], "None");
  type_into(0, "W3");
  click("Filtered Raw Data List");
  EXPECT_EQ(filter.sname, "W3");
  EXPECT_EQ(rows_of(0, 1).size(), 3u);
}

TEST_F(DataselPage, FilterEntriesOnEnter) {
  struct Case {
    int slot;
    const char* text;
    const char* logged;  // null: nothing changes, nothing is logged
  };
  const Case cases[] = {
      {0, "  W3OH extra", "source name in filter = W3OH\n"},
      {0, "   ", nullptr},
      {0, "ABCDEFGHIJKLMNOP", "source name in filter = ABCDEFGHIJK\n"},
      {1, "250", "Start scan in filter = 250\n"},
      {1, "x12", nullptr},
      {1, "40000", nullptr},  // does not fit the 16-bit field
      {2, "-5", "End scan in filter = -5\n"},
      {6, "115.2712", "f0 in filter = 115.2712 GHz\n"},
      {6, "nan", nullptr},
      {6, "1e999", nullptr},
      {7, "0.05", "deltaf in filter = 0.05 GHz\n"},
      {7, "abc", nullptr},
      {7, "-inf", nullptr},
  };
  for (const Case& c : cases) {
    const FILTER before = filter;
    LogRecorder log;
    type_into(c.slot, c.text);
    g_signal_emit_by_name(vekgui->filter_entry[c.slot], "activate");
    if (c.logged == nullptr) {
      EXPECT_TRUE(log.messages().empty()) << c.text;
      EXPECT_EQ(filter.sname, before.sname);
      EXPECT_EQ(filter.startscan, before.startscan);
      EXPECT_EQ(filter.f0, before.f0);
      EXPECT_EQ(filter.deltaf, before.deltaf);
    } else {
      ASSERT_EQ(log.messages().size(), 1u) << c.text;
      EXPECT_EQ(log.messages()[0].text, c.logged);
    }
  }
  EXPECT_EQ(filter.sname, "ABCDEFGHIJK");
  EXPECT_EQ(filter.startscan, 250);
  EXPECT_EQ(filter.endscan, -5);
  EXPECT_EQ(filter.f0, 115.2712f);
  EXPECT_EQ(filter.deltaf, 0.05f);
}

TEST_F(DataselPage, FilteredQueryTakesTheEntriesAndOrdersTheScanRange) {
  choose(vekgui->filter_entry[9], "None");
  type_into(0, "O'N");
  type_into(1, "500");
  type_into(2, "100");
  type_into(6, "");
  type_into(7, "3");
  LogRecorder log;
  click("Filtered Raw Data List");
  EXPECT_EQ(column(0, 6, kColFileName), (std::vector<std::string>{"a03.raw", "a04.raw"}));
  EXPECT_EQ(rows_of(0, 6)[0],
            (std::vector<std::string>{"a03.raw", "O'Neil", "200", "2003-07-02", "110.5", "N"}));
  EXPECT_EQ(filter.startscan, 500);  // the record keeps the order typed
  EXPECT_EQ(filter.endscan, 100);
  EXPECT_EQ(filter.f0, 0.0f);
  EXPECT_EQ(filter.deltaf, 3.0f);
  EXPECT_EQ(filter.lo, 0);
  for (const char* line :
       {"source name in filter = O'N\n", "Start scan in filter = 500\n",
        "End scan in filter = 100\n", "Not filtering with respect to line frequency\n",
        "deltaf in filter = 3 GHz\n", "Number of files in loa database = 8\n",
        "Filtered 2 files from the raw directory\n"}) {
    EXPECT_TRUE(log.contains(line)) << line << log.text();
  }
  // The progress row is gone and the page's buttons work again.
  EXPECT_EQ(vekgui->progressbar[0], nullptr);
  EXPECT_TRUE(gtk_widget_is_sensitive(find_button(page(), "All")));

  // Empty entries: every name, scans 0 to 31000; an exact frequency.
  log.clear();
  for (int slot : {0, 1, 2, 7}) type_into(slot, "");
  type_into(6, "115.25");
  click("Filtered Raw Data List");
  EXPECT_EQ(column(0, 6, kColFileName),
            (std::vector<std::string>{"a01.raw", "a02.raw", "a07.raw", "a08.raw"}));
  for (const char* line : {"No source name specified in filter\n", "Assuming Start scan 0\n",
                           "Assuming End scan 31000\n", "Filtering at exactly 115.25 GHz\n"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }

  // Nothing matches: the list is emptied and the failure logged in red.
  log.clear();
  type_into(0, "NOSUCH");
  click("Filtered Raw Data List");
  EXPECT_TRUE(rows_of(0, 6).empty());
  const LogMessage* m = log.find("No result returned from filter query\n");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->fg, kRed);
}

// A frequency comes back into its entry with every digit that the query uses; "nan" and numbers
// beyond the float range are refused like any text that is not a number, so that they reach
// neither a query nor the defaults file.
TEST_F(DataselPage, FrequencyKeepsItsDigitsAndNonFiniteNumbersAreRefused) {
  type_into(6, "115.2712");
  g_signal_emit_by_name(vekgui->filter_entry[6], "activate");
  gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), 2);
  pump();
  gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), 0);
  pump();
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(vekgui->filter_entry[6])), "115.2712");

  choose(vekgui->filter_entry[9], "None");
  type_into(6, "nan");
  type_into(7, "1e999");
  LogRecorder log;
  click("Filtered Raw Data List");
  EXPECT_EQ(filter.f0, 0.0f);
  EXPECT_EQ(filter.deltaf, 0.0f);
  EXPECT_TRUE(log.contains("Not filtering with respect to line frequency\n"));
  EXPECT_FALSE(log.contains("Select query error"));
  EXPECT_TRUE(log.contains("Filtered 8 files from the raw directory\n")) << log.text();
  EXPECT_EQ(save_defaults(), 0);
  const std::string saved = read_file("vektool.sav");
  EXPECT_EQ(saved_value(saved, "FILT_F0"), "0.000000");
  EXPECT_EQ(saved_value(saved, "FILT_DELTAF"), "0.000000");
}

// File names and observers that are not UTF-8 show with replacement characters, while the
// query, the list file and the restore list get their own bytes.
TEST_F(DataselPage, NamesThatAreNotUtf8KeepTheirBytes) {
  std::string error;
  ASSERT_TRUE(CatalogueServer::add_catalogue(
      "vekbytes",
      "alter table loa modify observer varbinary(16);"
      "insert into loa (filename, name, iscan, f0, ondisk, utd, observer) values"
      " (x'2f6e2f7363e92e726177', 'B', 1, 1, 'Y', 2002, x'6ae96e'),"
      " (x'2f6e2f6fe92e726177', 'B', 2, 1, 'N', 2002, '-1'),"
      " ('/n/plain.raw', 'B', 3, 1, 'Y', 2002, '-1')",
      &error))
      << error;
  use_catalogue("vekbytes");
  const std::string shown_observer = "j\xef\xbf\xbdn";  // U+FFFD for the byte 0xE9
  EXPECT_EQ(sorted(combo_items(vekgui->filter_entry[9])),
            (std::vector<std::string>{"None", shown_observer}));
  choose(vekgui->filter_entry[9], shown_observer);
  EXPECT_EQ(observer, "j\xe9n");

  click("Filtered Raw Data List");
  EXPECT_EQ(column(0, 6, kColFileName), std::vector<std::string>{"sc\xef\xbf\xbd.raw"});
  click("All");
  EXPECT_EQ(column(1, 2, kChosenFileName), std::vector<std::string>{"sc\xef\xbf\xbd.raw"});
  EXPECT_EQ(chosen_paths(), std::vector<std::string>{"/n/sc\xe9.raw"});
  const std::string list = files_.file("bytes.lis");
  gtk_entry_set_text(GTK_ENTRY(vekgui->entry[1]), list.c_str());
  click("Save List file");
  EXPECT_EQ(read_file(list), "/n/sc\xe9.raw\n");
  // Moving the same row again adds nothing.
  click("All");
  EXPECT_EQ(chosen_paths().size(), 1u);

  choose(vekgui->filter_entry[9], "None");
  click("All Raw Data");
  EXPECT_EQ(restore_list_text(), pathname + "/o\xe9.raw\n");
  catalogue_database = "vekdb";
}

// The page as it is drawn: both lists at least 200 pixels high, the observer field 80 pixels
// wide whatever the observers' names, so that a long name does not widen the page beyond the
// window, and the choice fields no taller than the entries.
TEST_F(DataselPage, ListsAndTheObserverFieldKeepTheirSizes) {
  std::string error;
  ASSERT_TRUE(CatalogueServer::add_catalogue(
      "vekwide",
      "insert into loa (filename, name, iscan, f0, ondisk, utd, observer) values"
      " ('/w/a.raw', 'W', 1, 1, 'Y', 2002, 'Ferdinandsdottir')",
      &error))
      << error;
  use_catalogue("vekwide");
  ASSERT_EQ(combo_items(vekgui->filter_entry[9]), std::vector<std::string>{"Ferdinandsdottir"});
  pump();
  EXPECT_EQ(gtk_widget_get_allocated_width(vekgui->filter_entry[9]), 80);
  GtkWidget* scroller = nullptr;
  for (GtkWidget* w : find_widgets(page(), GTK_TYPE_SCROLLED_WINDOW)) {
    if (scroller == nullptr) scroller = w;  // the page's own, around everything else
  }
  ASSERT_NE(scroller, nullptr);
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(gtk_bin_get_child(GTK_BIN(scroller))));
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_width(content, &minimum, &natural);
  EXPECT_LE(natural, gtk_widget_get_allocated_width(scroller));
  int window_width = 0, window_height = 0;
  gtk_window_get_size(GTK_WINDOW(vekgui->mainwindow), &window_width, &window_height);
  EXPECT_EQ(window_width, main_window_width);
  for (int list : {0, 1}) {
    GtkWidget* area = gtk_widget_get_ancestor(vekgui->clistfilt[list], GTK_TYPE_SCROLLED_WINDOW);
    EXPECT_GE(gtk_widget_get_allocated_height(area), 200) << list;
  }
  int entry_height = 0, unused = 0;
  gtk_widget_get_preferred_height(vekgui->filter_entry[0], &unused, &entry_height);
  for (int combo : {3, 8, 9}) {
    int height = 0;
    gtk_widget_get_preferred_height(vekgui->filter_entry[combo], &unused, &height);
    EXPECT_LE(height, entry_height) << combo;
  }
  catalogue_database = "vekdb";
}

TEST_F(DataselPage, AllRawDataMarksFilesNotOnDiskAndLeavesTheFilterAlone) {
  restore(loa_path(3));
  type_into(0, "W3");
  const FILTER before = filter;
  LogRecorder log;
  click("All Raw Data");
  EXPECT_EQ(filter.sname, before.sname);
  EXPECT_FALSE(log.contains("source name in filter"));
  EXPECT_TRUE(log.contains("Got 8 files from the raw directory\n"));
  EXPECT_TRUE(gtk_widget_get_sensitive(vekgui->restorebtn));

  const std::vector<FilteredRow> rows = filtered_rows();
  ASSERT_EQ(rows.size(), 8u);
  for (const FilteredRow& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.name == "a03.raw") {  // "N", found in the restore area
      EXPECT_EQ(r.on_disk, "R");
      EXPECT_EQ(r.colour, kRestoredColour);
      EXPECT_TRUE(r.selectable);
      EXPECT_EQ(r.directory, restore_.path() + "/raw/jux/2003");
    } else if (r.name == "a05.raw") {  // "n", missing
      EXPECT_EQ(r.on_disk, "n");
      EXPECT_EQ(r.colour, kMissingColour);
      EXPECT_FALSE(r.selectable);
    } else if (r.name == "a08.raw") {  // a catalogue path without a folder
      EXPECT_EQ(r.directory, ".");
      EXPECT_EQ(r.colour, "(null)");
    } else {
      EXPECT_EQ(r.colour, "(null)");
      EXPECT_TRUE(r.selectable);
      EXPECT_EQ(r.directory.rfind("/raw/jux/", 0), 0u);
    }
  }
  // Only rows showing exactly "N" belong to the restore list: here none.
  EXPECT_EQ(restore_list_text(), "");

  // "All" moves every selectable row, the restored one with its restore-area folder.
  click("All");
  const Rows chosen = rows_of(1, 2);
  ASSERT_EQ(chosen.size(), 7u);
  EXPECT_EQ(chosen_paths()[2], restore_.path() + loa_path(3));
  EXPECT_EQ(chosen_paths()[0], loa_path(1));
  for (const auto& r : chosen) EXPECT_NE(r[0], "a05.raw");
}

// A connection that drops while the rows are read, or whose answers trickle in one byte a second
// (the test's proxy cuts each answer after its first 60,000 bytes, or passes the rest so): each
// query ends, at the latest at the deadline, with the query error in red, no count of files, and
// the lists as they were; while the trickle goes on the window handles its events, with the
// notebook refusing input, and the status area says what is awaited and for how long. The end
// says in words what happened: the connection was lost, or no whole answer came by the deadline.
TEST_F(DataselPage, AnswerLostOrTricklingOnTheWayKeepsTheLists) {
  std::string error;
  ASSERT_TRUE(CatalogueServer::add_large_catalogue("veklarge", 20014, &error)) << error;
  click("All Raw Data");
  const Rows before = rows_of(0, 6);
  ASSERT_EQ(before.size(), 8u);
  const std::vector<std::string> observers = combo_items(vekgui->filter_entry[9]);

  const std::chrono::seconds deadline(2);  // the program's is 10 s
  catalogue_deadline = deadline;
  for (const FailingProxy::Failure failure :
       {FailingProxy::Failure::kCut, FailingProxy::Failure::kTrickle}) {
    const bool trickle = failure == FailingProxy::Failure::kTrickle;
    SCOPED_TRACE(trickle ? "trickling" : "cut");
    FailingProxy proxy(CatalogueServer::server().port(), 60000, failure);
    opt_mysql_unix_port.clear();
    host = "127.0.0.1";
    opt_mysql_port = proxy.port();
    catalogue_database = "veklarge";
    LogRecorder log;
    bool row_query = true;  // first; then the observer refill, which has no progress row
    for (const auto& query : {std::function<void()>([] { click("All Raw Data"); }),
                              std::function<void()>(observer_init_set)}) {
      BusyWatch watch;
      const Clock::time_point start = Clock::now();
      query();
      const Clock::duration took = Clock::now() - start;
      EXPECT_LT(ms(took), ms(deadline + std::chrono::seconds(2)));
      if (trickle) {
        EXPECT_GE(ms(took), ms(deadline));
        EXPECT_GE(watch.ticks, 10);
        for (const char* seen : {"Waiting for the catalogue's answer|0 s of 2 s",
                                 "Waiting for the catalogue's answer|1 s of 2 s"}) {
          EXPECT_EQ(watch.status_texts.count(seen), row_query ? 1u : 0u) << seen;
        }
      }
      EXPECT_EQ(watch.open_notebook, 0);
      row_query = false;
    }
    EXPECT_EQ(proxy.failed(), 2);
    EXPECT_EQ(rows_of(0, 6), before);
    EXPECT_EQ(combo_items(vekgui->filter_entry[9]), observers);
    const std::string end =
        trickle ? "No complete answer from the catalogue within 2 s\n" : "Lost connection";
    int failures = 0;
    for (const LogMessage& m : log.messages()) {
      if (m.text.rfind("Select query error: " + end, 0) == 0 && m.fg == kRed) ++failures;
    }
    EXPECT_EQ(failures, 2) << log.text();
    EXPECT_FALSE(log.contains("files from the raw directory")) << log.text();
  }
  catalogue_deadline = kCatalogueDeadline;
  CatalogueServer::use_socket();
}

TEST_F(DataselPage, RestoreListHoldsTheMissingFilesUnderTheBackEndDirectory) {
  rawbasepath = "/archive";
  choose(vekgui->filter_entry[3], "2");
  click("All Raw Data");
  EXPECT_EQ(restore_list_text(), "/archive/jux/b02.raw\n");
  choose(vekgui->filter_entry[3], "1");
  click("All Raw Data");
  EXPECT_EQ(restore_list_text(), "/archive/jux/a03.raw\n");

  click("Save Restore List");
  GtkWidget* chooser = restore_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Restore List File selection");
  EXPECT_STREQ(gtk_widget_get_name(chooser), "aux window");
  // The button closes a shown chooser and opens a new one.
  click("Save Restore List");
  EXPECT_EQ(restore_chooser(), nullptr);
  click("Save Restore List");
  chooser = restore_chooser();
  ASSERT_NE(chooser, nullptr);
  gchar* suggested = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
  EXPECT_STREQ(suggested, "vektool.restore");
  g_free(suggested);

  // A folder that does not exist: reported, the chooser stays.
  const std::string bad = files_.file("missing/vektool.restore");
  ASSERT_TRUE(show_files_folder(chooser));
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "missing/vektool.restore");
  LogRecorder log;
  testing::internal::CaptureStderr();
  file_ok_save_restore(chooser, chooser);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n Can not open file\n");
  const LogMessage* m = log.find("Cannot Open File for restore list\n");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->fg, kMagenta);
  // Then why, in red.
  ASSERT_EQ(&log.messages().back() - m, 1) << log.text();
  EXPECT_EQ(log.messages().back().text,
            bad + ": cannot create a temporary file in its folder: " + strerror(ENOENT) + "\n");
  EXPECT_EQ(log.messages().back().fg, kRed);
  EXPECT_EQ(restore_chooser(), chooser);
  EXPECT_FALSE(std::filesystem::exists(bad));

  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "vektool.restore");
  // The chooser checks the folder before it answers.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(pump_until([] { return restore_chooser() == nullptr; }));
  EXPECT_EQ(read_file(files_.file("vektool.restore")), "/archive/jux/a03.raw\n");
}

// The restore list is written from the filtered list: during a query that list is still being
// filled, so a restore chooser left open must not write it then.
TEST_F(DataselPage, RestoreChooserWaitsForTheQueryFillingTheList) {
  click("All Raw Data");
  click("Save Restore List");
  GtkWidget* chooser = restore_chooser();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(show_files_folder(chooser));
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "vektool.restore");
  {
    WindowUser user(chooser, accept_file);
    click("All Raw Data");
    EXPECT_EQ(user.sensitive_updates, 0);
  }
  EXPECT_FALSE(std::filesystem::exists(files_.file("vektool.restore")));
  ASSERT_EQ(restore_chooser(), chooser);
  EXPECT_TRUE(gtk_widget_is_sensitive(chooser));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(pump_until([] { return restore_chooser() == nullptr; }));
  EXPECT_EQ(read_file(files_.file("vektool.restore")), "/raw/jux/a03.raw\n");
}

TEST_F(DataselPage, ChosenListGathersRowsOnceWithTheirDirectories) {
  restore(loa_path(3));
  click("All Raw Data");
  select_rows(0, {0, 2});  // a01 and the restored a03
  click_named("move selected");
  EXPECT_EQ(column(1, 2, 0), (std::vector<std::string>{"a01.raw", "a03.raw"}));
  EXPECT_EQ(gtk_tree_selection_count_selected_rows(
                gtk_tree_view_get_selection(GTK_TREE_VIEW(vekgui->clistfilt[0]))),
            0);
  // The red row cannot be selected; rows already gathered are not added again.
  select_rows(0, {0, 1, 4});
  click_named("move selected");
  EXPECT_EQ(column(1, 2, 0), (std::vector<std::string>{"a01.raw", "a03.raw", "a02.raw"}));
  EXPECT_EQ(chosen_paths(),
            (std::vector<std::string>{loa_path(1), restore_.path() + loa_path(3), loa_path(2)}));
  // Nothing selected: nothing happens.
  click_named("move selected");
  EXPECT_EQ(rows_of(1, 2).size(), 3u);

  select_rows(1, {0, 2});
  click_named("remove selected");
  EXPECT_EQ(column(1, 2, 0), std::vector<std::string>{"a03.raw"});
  click("None");
  EXPECT_TRUE(rows_of(1, 2).empty());

  // Rows from another table keep their own directories beside the earlier ones.
  click("All");
  choose(vekgui->filter_entry[3], "ZUB");
  click("All Raw Data");
  click("All");
  EXPECT_EQ(chosen_paths().back(), "/raw/zub/2005/z01.raw");
  EXPECT_EQ(chosen_paths().front(), loa_path(1));

  // Leaving the page and coming back empties both lists.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), 2);
  pump();
  gtk_notebook_set_current_page(GTK_NOTEBOOK(vekgui->notebook), 0);
  pump();
  EXPECT_TRUE(rows_of(0, 6).empty());
  EXPECT_TRUE(rows_of(1, 2).empty());
  EXPECT_FALSE(gtk_widget_get_sensitive(vekgui->restorebtn));
}

TEST_F(DataselPage, ListFileIsWrittenAppendedOrLeftAsTheDialogSays) {
  const std::string list = files_.file("scans.lis");
  click("All Raw Data");
  select_rows(0, {0, 1});
  click_named("move selected");
  const std::string lines = loa_path(1) + "\n" + loa_path(2) + "\n";

  gtk_entry_set_text(GTK_ENTRY(vekgui->entry[1]), ("  " + list + "  ignored").c_str());
  LogRecorder log;
  click("Save List file");
  EXPECT_EQ(vekfile, list);
  EXPECT_EQ(read_file(list), lines);
  const LogMessage* m = log.find("Wrote veklist to file " + list + "\n");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->fg, kRed);

  struct Case {
    const char* button;  // "" closes the dialog through the window manager; "<Enter>" presses
                         // the default button, Overwrite
    int number;          // the button's number, as printed
    std::string expected;
  };
  const Case cases[] = {{"Append", 1, lines + lines}, {"Cancel", 2, lines + lines},
                        {"", 2, lines + lines},       {"<Enter>", 0, lines},
                        {"Append", 1, lines + lines}, {"Overwrite", 0, lines}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    answer_when_shown("Warning!", c.button);
    testing::internal::CaptureStdout();
    click("Save List file");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(list), c.expected);
    EXPECT_TRUE(windows_titled("Warning!").empty());
    const std::string n = std::to_string(c.number);
    EXPECT_EQ(out, *c.button != '\0' ? "S = " + n + "\n" + n + "\n" : n + "\n");
  }

  // Appending to a file whose last line has no line break, or to an empty one: every path
  // stands on a line of its own.
  const struct {
    const char* before;
    std::string after;
  } appends[] = {{"/a/old.dat", "/a/old.dat\n" + lines}, {"", lines}};
  for (const auto& a : appends) {
    SCOPED_TRACE(a.before);
    ASSERT_TRUE(write_file(list, a.before));
    answer_when_shown("Warning!", "Append");
    testing::internal::CaptureStdout();
    click("Save List file");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(list), a.after);
  }

  // A cancelled save still keeps the typed name.
  const std::string other = files_.file("other.lis");
  ASSERT_TRUE(write_file(other, "kept\n"));
  gtk_entry_set_text(GTK_ENTRY(vekgui->entry[1]), other.c_str());
  answer_when_shown("Warning!", "Cancel");
  testing::internal::CaptureStdout();
  click("Save List file");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(vekfile, other);
  EXPECT_EQ(read_file(other), "kept\n");

  // A folder that does not exist: the system's text in red, nothing written.
  log.clear();
  gtk_entry_set_text(GTK_ENTRY(vekgui->entry[1]), files_.file("no/such.lis").c_str());
  click("Save List file");
  ASSERT_FALSE(log.messages().empty());
  EXPECT_EQ(log.messages().back().text, "No such file or directory\n");
  EXPECT_EQ(log.messages().back().fg, kRed);
}

TEST_F(DataselPage, ListFileRefusals) {
  struct Case {
    const char* entry;
    bool rows;
    const char* dialog_text;
  };
  const Case cases[] = {{"   ", true, "Invalid Entry for Input List file"},
                        {"x.lis", false, "No files in vek list"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog_text);
    click("None");
    if (c.rows) {
      click("All Raw Data");
      click("All");
    }
    gtk_entry_set_text(GTK_ENTRY(vekgui->entry[1]), c.entry);
    LogRecorder log;
    click("Save List file");
    const auto dialogs = windows_titled("Error!");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(find_label(dialogs[0], c.dialog_text), nullptr);
    EXPECT_EQ(log.contains("No files in vek list"), !c.rows);
    EXPECT_FALSE(std::filesystem::exists("x.lis"));
    close_windows("Error!");
  }
}

// Rows the list file cannot hold are left out with a red line naming them: a path with a blank
// or a tab, which the list reader would take for two paths, and a row without a file name, whose
// path would be its folder. The others are written; with none left, nothing is.
TEST_F(DataselPage, ListFileLeavesOutRowsItCannotHold) {
  std::string error;
  ASSERT_TRUE(CatalogueServer::add_catalogue(
      "vekodd",
      "insert into loa (filename, name, iscan, f0, ondisk, utd, observer) values"
      " ('/o/with blank.raw', 'O', 1, 1, 'Y', 2002, '-1'),"
      " ('/o/tab\tbed.raw', 'O', 2, 1, 'Y', 2002, '-1'),"
      " ('/o/folder/', 'O', 3, 1, 'Y', 2002, '-1'),"
      " ('', 'O', 4, 1, 'Y', 2002, '-1'),"
      " ('/o/plain.raw', 'O', 5, 1, 'Y', 2002, '-1')",
      &error))
      << error;
  use_catalogue("vekodd");
  choose(vekgui->filter_entry[9], "None");
  click("Filtered Raw Data List");
  click("All");
  ASSERT_EQ(chosen_paths().size(), 5u);
  const std::string list = files_.file("odd.lis");
  gtk_entry_set_text(GTK_ENTRY(vekgui->entry[1]), list.c_str());
  LogRecorder log;
  click("Save List file");
  EXPECT_EQ(read_file(list), "/o/plain.raw\n");
  std::vector<std::string> refused;
  for (const LogMessage& m : log.messages()) {
    if (m.fg == kRed && m.text.rfind("Wrote veklist", 0) != 0) refused.push_back(m.text);
  }
  EXPECT_EQ(
      refused,
      (std::vector<std::string>{
          "/o/with blank.raw is left out of the list file: a blank, a tab or a line break "
          "in it would split it in two\n",
          "/o/tab\tbed.raw is left out of the list file: a blank, a tab or a line break in "
          "it would split it in two\n",
          "A row of the vek list without a file name (in /o/folder/) is left out of the "
          "list file\n",
          "A row of the vek list without a file name (in ./) is left out of the list file\n"}));
  EXPECT_TRUE(log.contains("Wrote veklist to file " + list + "\n"));

  // Only rows that cannot be written: the file is left as it was.
  select_rows(1, {4});
  click_named("remove selected");
  log.clear();
  click("Save List file");  // no file-exists dialog: nothing is to be written
  EXPECT_EQ(read_file(list), "/o/plain.raw\n");
  EXPECT_TRUE(
      log.contains("No row of the vek list can be written; " + list + " is left as it was\n"))
      << log.text();
  EXPECT_FALSE(log.contains("Wrote veklist"));
  catalogue_database = "vekdb";
}

// A list file name that leads to a pipe is refused before the file-exists dialog, and never
// opened: reading it for Append would hold the whole window until someone wrote to the pipe, and
// the write would replace it by a plain file.
TEST_F(DataselPage, ListFileThatIsNotAPlainFileIsRefused) {
  const std::string pipe = files_.file("pipe.lis");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  click("All Raw Data");
  click("All");
  gtk_entry_set_text(GTK_ENTRY(vekgui->entry[1]), pipe.c_str());
  LogRecorder log;
  alarm(60);  // a file-exists dialog, or a read that waits on the pipe, fails the test
  click("Save List file");
  alarm(0);
  EXPECT_EQ(vekfile, pipe);
  EXPECT_TRUE(log.contains(pipe + " is not a plain file (a pipe); nothing is written\n"))
      << log.text();
  struct stat st;
  ASSERT_EQ(stat(pipe.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(DataselPage, CalendarSetsTheDateIntervalOfTheFilteredQuery) {
  choose(vekgui->filter_entry[9], "None");
  struct Interval {
    int start[3], end[3];
  };
  // The second interval is given the wrong way round and is exchanged.
  for (const Interval& iv :
       {Interval{{2003, 1, 1}, {2003, 7, 31}}, Interval{{2003, 7, 31}, {2003, 1, 1}}}) {
    click("Set UT Date Interval");
    GtkWidget* window = calendar_window();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Set UT Date Interval");
    GtkWidget* calendar = find_widgets(window, GTK_TYPE_CALENDAR)[0];
    LogRecorder log;
    for (int which = 0; which < 2; ++which) {
      const int* d = which == 0 ? iv.start : iv.end;
      gtk_calendar_select_month(GTK_CALENDAR(calendar), d[1] - 1, d[0]);
      gtk_calendar_select_day(GTK_CALENDAR(calendar), d[2]);
      GtkWidget* b = find_button(window, which == 0 ? "Set Start UT Date" : "Set End UT Date");
      gtk_button_clicked(GTK_BUTTON(b));
      char text[16];
      snprintf(text, sizeof text, "%02d/%02d/%02d", d[1], d[2], d[0] % 100);
      EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(vekgui->filter_entry[which == 0 ? 4 : 5])), text);
      EXPECT_TRUE(log.contains(std::string("Filtering with ") + (which == 0 ? "start" : "end") +
                               " ut date set to " + text + "\n"));
      EXPECT_TRUE(gtk_calendar_get_day_is_marked(GTK_CALENDAR(calendar), d[2]));
    }
    EXPECT_EQ(start_tm.tm_year + 1900, iv.start[0]);
    EXPECT_EQ(start_tm.tm_mon + 1, iv.start[1]);
    EXPECT_EQ(end_tm.tm_mday, iv.end[2]);
    click("Filtered Raw Data List");
    EXPECT_EQ(column(0, 6, kColFileName),
              (std::vector<std::string>{"a01.raw", "a02.raw", "a03.raw"}));
    gtk_button_clicked(GTK_BUTTON(find_button(window, "Dismiss")));
    pump();
    EXPECT_EQ(calendar_window(), nullptr);
  }

  // Setting the start twice moves its mark.
  click("Set UT Date Interval");
  GtkWidget* calendar = find_widgets(calendar_window(), GTK_TYPE_CALENDAR)[0];
  gtk_calendar_select_month(GTK_CALENDAR(calendar), 4, 2010);
  for (int day : {3, 9}) {
    gtk_calendar_select_day(GTK_CALENDAR(calendar), day);
    set_start_time(nullptr, calendar);
  }
  EXPECT_FALSE(gtk_calendar_get_day_is_marked(GTK_CALENDAR(calendar), 3));
  EXPECT_TRUE(gtk_calendar_get_day_is_marked(GTK_CALENDAR(calendar), 9));
}

TEST_F(DataselPage, PopUpMenuListsHeadersAndPlotsPositions) {
  scangen::ScanSpec spec;
  ASSERT_TRUE(scangen::write_scan(scan_path(), spec));
  std::string error;
  ASSERT_TRUE(CatalogueServer::server().run_sql(
      "create database vekscan; create table vekscan.loa like vekdb.loa;"
      "insert into vekscan.loa select * from vekdb.loa where iscan between 100 and 210;"
      "insert into vekscan.loa values ('" +
          scan_path() +
          "', 'S', 1, 'd', 1, 'Y', 'Y', 2002, 50, 'p');"
          "grant select on vekscan.* to 'observer'@'localhost';",
      &error))
      << error;
  catalogue_database = "vekscan";
  click("All Raw Data");
  click("All");
  catalogue_database = "vekdb";
  const std::vector<std::string> paths = chosen_paths();
  ASSERT_EQ(paths.size(), 4u);  // a01, a02, a03 stays red and out, a04, the scan
  ASSERT_EQ(paths[3], scan_path());

  // A press on a row builds the menu.
  GtkWidget* list = vekgui->clistfilt[1];
  GdkRectangle cell;
  GtkTreePath* row0 = gtk_tree_path_new_from_indices(0, -1);
  gtk_tree_view_get_background_area(GTK_TREE_VIEW(list), row0, nullptr, &cell);
  gtk_tree_path_free(row0);
  int bx = 0, by = 0;
  gtk_tree_view_convert_tree_to_bin_window_coords(GTK_TREE_VIEW(list), cell.x + 2, cell.y + 2, &bx,
                                                  &by);
  GdkEventButton press{};
  press.type = GDK_BUTTON_PRESS;
  press.button = 1;
  press.x = bx;
  press.y = by;
  EXPECT_FALSE(clistfilt_button_pressed(list, &press, list));
  ASSERT_NE(datasel_popup_menu(), nullptr);
  std::vector<std::string> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(datasel_popup_menu()));
  for (GList* l = children; l != nullptr; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    items.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item)
                        ? "SEPARATOR"
                        : gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
  }
  g_list_free(children);
  EXPECT_EQ(items,
            (std::vector<std::string>{"Header", "Plot Positions", "Plot Positions PS", "SEPARATOR",
                                      "Plot Positions All", "Plot Positions PS All"}));

  // Header of the fourth row: the generated scan, named by its "File Name".
  LogRecorder log;
  clistfilt_header_activate(3);
  EXPECT_TRUE(log.contains("Reading file for header listing: scan.raw\n")) << log.text();
  EXPECT_EQ(windows_titled("Header for scan.raw").size(), 1u);
  EXPECT_EQ(vekfp, nullptr);
  // A row whose file is not there: the message dialog with the system's text.
  clistfilt_header_activate(0);
  const auto dialogs = windows_titled("Error!");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(find_label(dialogs[0], "Input VEK file: " + loa_path(1) + "No such file or directory"),
            nullptr);

  log.clear();
  plotpos_datasel_ps(3);
  plotpos_datasel_x11(1);
  plotpos_all_datasel_ps(0);
  plotpos_all_datasel_x11(2);
  ASSERT_EQ(plots().size(), 4u);
  EXPECT_EQ(plots()[0].list, std::vector<std::string>{scan_path()});
  EXPECT_EQ(plots()[0].device, 1);
  EXPECT_EQ(plots()[1].list, std::vector<std::string>{paths[1]});
  EXPECT_EQ(plots()[1].device, 0);
  EXPECT_EQ(plots()[2].list, paths);
  EXPECT_EQ(plots()[2].device, 1);
  EXPECT_EQ(plots()[3].list, paths);
  EXPECT_EQ(plots()[3].device, 0);
  std::vector<std::string> lines;
  for (const LogMessage& m : log.messages()) lines.push_back(m.text);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "Plotting positions for " + scan_path() + " to postscript file vekplotpos.ps\n",
                "Plotting all positions to postscript file vekplotpos.ps\n"}));
}

}  // namespace
