// The notebook's page life cycle, the menu bar with its accelerators and callbacks, and the
// busy guard, on the real main window built by the start-up.
#include <gtest/gtest.h>
// Xlib's names after the test framework's, which uses some of them.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

#include "gui/shell/busy_guard.h"
#include "gui/shell/main_window.h"
#include "messages/log.h"
#include "tests/gui/shell/shell_fixture.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_client.h"
#include "vek.h"
#include "vektool.h"

namespace {

int count_of(const LogRecorder& log, const std::string& text) {
  int n = 0;
  for (const LogMessage& m : log.messages()) n += m.text == text;
  return n;
}

// Presses an accelerator of the main window as the key handling does.
bool press(guint key, GdkModifierType mods) {
  return gtk_accel_groups_activate(G_OBJECT(vekgui->mainwindow), key, mods);
}

// A key pressed while window has the keyboard, delivered as the toolkit's main loop does.
void key_in_window(GtkWidget* window, guint keyval, GdkModifierType state) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.keyval = keyval;
  event->key.state = state;
  event->key.time = GDK_CURRENT_TIME;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                        keyval, &keys, &n) &&
      n > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void choose(const char* path) {
  GtkWidget* item = main_menu_item(path);
  ASSERT_NE(item, nullptr) << path;
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  pump();
}

bool check_active(const char* path) {
  return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(main_menu_item(path)));
}

// The GUI-record slots that the Regrid Data page fills, and whether the Data Assessment page
// fills them too.
struct PageSlot {
  const char* name;
  GtkWidget** widget;
  bool assessment;
};
std::vector<PageSlot> page_slots() {
  return {
      {"entry[0]", &vekgui->entry[0], false}, {"entry[1]", &vekgui->entry[1], true},
      {"entry[2]", &vekgui->entry[2], false}, {"entry[3]", &vekgui->entry[3], false},
      {"entry[4]", &vekgui->entry[4], true},  {"hornmasklabel[0]", &vekgui->hornmasklabel[0], true},
      {"basewin", &vekgui->basewin, true},    {"noisewin", &vekgui->noisewin, false}};
}

class MainWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    start();
  }
  GtkNotebook* notebook() { return GTK_NOTEBOOK(vekgui->notebook); }
};

}  // namespace

TEST_F(MainWindowTest, NotebookHasThreeTabsAndOnlyThePageOnViewExists) {
  ASSERT_EQ(gtk_notebook_get_n_pages(notebook()), 3);
  const char* tabs[3] = {"Data File Selection", "Data Assessment", "Regrid Data"};
  for (int n = 0; n < 3; ++n) {
    EXPECT_STREQ(gtk_notebook_get_tab_label_text(notebook(), vekgui->vbox[n]), tabs[n]);
  }
  EXPECT_EQ(gtk_notebook_get_tab_pos(notebook()), GTK_POS_TOP);

  LogRecorder log;
  GtkWidget* first = vekgui->page[0];
  gtk_notebook_set_current_page(notebook(), 2);
  pump();
  EXPECT_EQ(vekgui->page[0], nullptr);
  ASSERT_NE(vekgui->page[2], nullptr);
  EXPECT_EQ(gtk_widget_get_parent(vekgui->page[2]), vekgui->vbox[2]);
  EXPECT_EQ(count_of(log, "Switching to Regrid Data tab\n"), 1);

  // The Regrid Data page fills its slots with widgets of its own.
  for (const PageSlot& slot : page_slots()) {
    ASSERT_NE(*slot.widget, nullptr) << slot.name;
    EXPECT_TRUE(gtk_widget_is_ancestor(*slot.widget, vekgui->page[2])) << slot.name;
  }

  // They go with the page: the slots that the Data Assessment page does not fill are cleared,
  // and those it fills hold its widgets.
  log.clear();
  gtk_notebook_set_current_page(notebook(), 1);
  pump();
  EXPECT_EQ(count_of(log, "Switching to Data Assessment tab\n"), 1);
  EXPECT_EQ(vekgui->page[2], nullptr);
  ASSERT_NE(vekgui->page[1], nullptr);
  EXPECT_EQ(vekgui->page[0], nullptr);
  for (const PageSlot& slot : page_slots()) {
    if (slot.assessment) {
      ASSERT_NE(*slot.widget, nullptr) << slot.name;
      EXPECT_TRUE(gtk_widget_is_ancestor(*slot.widget, vekgui->page[1])) << slot.name;
    } else {
      EXPECT_EQ(*slot.widget, nullptr) << slot.name;
    }
  }

  // Choosing the tab on view does nothing.
  log.clear();
  GtkWidget* assessment = vekgui->page[1];
  gtk_notebook_set_current_page(notebook(), 1);
  pump();
  EXPECT_EQ(vekgui->page[1], assessment);
  EXPECT_TRUE(log.messages().empty());

  gtk_notebook_set_current_page(notebook(), 0);
  pump();
  EXPECT_EQ(count_of(log, "Switching to Data Selection tab\n"), 1);
  EXPECT_NE(vekgui->page[0], nullptr);
  EXPECT_NE(vekgui->page[0], first);  // built afresh
  EXPECT_EQ(vekgui->page[1], nullptr);
}

// The notebook sits under the menu bar at its own height on every page, however tall the
// window: the Data File Selection page's expanding lists made it take a share of a tall window
// and float in its middle.
TEST_F(MainWindowTest, NotebookStaysUnderTheMenuBarWhateverTheWindowsHeight) {
  GtkAllocation menu;
  gtk_widget_get_allocation(vekgui->menu, &menu);
  // Each page's notebook in a window 1000 pixels high, then in one 1300 pixels high.
  GtkAllocation first[3];
  for (int height : {1000, 1300}) {
    gtk_window_resize(GTK_WINDOW(vekgui->mainwindow), 1000, height);
    for (int page : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(height) + ", page " + std::to_string(page));
      gtk_notebook_set_current_page(notebook(), page);
      // Laid out: the page on view has its place, in a window of the height.
      ASSERT_TRUE(pump_until([&] {
        GtkWidget* box = vekgui->page[page];
        return box != nullptr && gtk_widget_get_mapped(box) &&
               gtk_widget_get_allocated_height(box) > 1 &&
               gtk_widget_get_allocated_height(vekgui->mainwindow) == height;
      }));
      pump();
      GtkAllocation at;
      gtk_widget_get_allocation(vekgui->notebook, &at);
      EXPECT_LE(at.y - (menu.y + menu.height), 10) << "below the menu bar";
      if (height == 1000) {
        first[page] = at;
      } else {
        EXPECT_EQ(at.y, first[page].y);
        EXPECT_EQ(at.height, first[page].height);
      }
    }
  }
}

// After a page switch the log window is drawn whole: no band of undrawn (black) rows stays in
// it, nor elsewhere in the window, until new lines arrive. (With the notebook growing and
// shrinking with the pages, the log area changed its size at every switch, and parts of it and
// of the window below the notebook stayed black.)
TEST_F(MainWindowTest, PageSwitchesLeaveNoUndrawnBand) {
  XClient x;
  const Window window = gdk_x11_window_get_xid(gtk_widget_get_window(vekgui->mainwindow));
  // Rows of the window more than a third black.
  auto black_rows = [](const WindowPixels& p) {
    int rows = 0;
    for (int y = 0; y < p.height; ++y) {
      int black = 0;
      for (int i = 0; i < p.width; ++i) black += p.at(i, y) == 0;
      rows += black > p.width / 3;
    }
    return rows;
  };
  for (int page : {2, 0, 1}) {
    SCOPED_TRACE(page);
    gtk_notebook_set_current_page(notebook(), page);
    // Drawn: the pixels have not changed for half a second (the window is laid out again, and
    // its parts drawn, in several steps after the switch).
    WindowPixels now = x.pixels(window);
    auto changed = std::chrono::steady_clock::now();
    EXPECT_TRUE(pump_until(
        [&] {
          WindowPixels next = x.pixels(window);
          if (next.rgb != now.rgb) changed = std::chrono::steady_clock::now();
          now = std::move(next);
          return std::chrono::steady_clock::now() - changed > std::chrono::milliseconds(500);
        },
        5000));
    // Under load a part may still be on its way; a band left undrawn stays.
    EXPECT_TRUE(pump_until(
        [&] {
          now = x.pixels(window);
          return black_rows(now) == 0;
        },
        3000))
        << black_rows(now) << " rows of the window more than a third black";
  }
}

// The log shows its newest line after every page switch, also when the switch makes the log
// area smaller (the view kept its top line, and the newest lines went out of view below).
TEST_F(MainWindowTest, LogShowsItsNewestLineAfterEveryPageSwitch) {
  GtkTextView* view = GTK_TEXT_VIEW(vekgui->logtext);
  for (int i = 0; i < 40; ++i) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "line %d of the log\n", i);
  }
  // Whether the end of the text lies inside the part of it on view.
  auto newest_on_view = [view] {
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(view), &end);
    GdkRectangle line, shown;
    gtk_text_view_get_iter_location(view, &end, &line);
    gtk_text_view_get_visible_rect(view, &shown);
    return line.y >= shown.y && line.y + line.height <= shown.y + shown.height;
  };
  // The lines are laid out, the newest on view, before the user turns a page.
  pump();
  ASSERT_TRUE(pump_until(newest_on_view, 3000)) << "the newest log line is out of view";
  for (int page : {1, 2, 0, 1, 2, 0}) {
    SCOPED_TRACE(page);
    gtk_notebook_set_current_page(notebook(), page);
    pump();
    EXPECT_TRUE(pump_until(newest_on_view, 3000)) << "the newest log line is out of view";
  }
}

TEST_F(MainWindowTest, MenuBarHoldsTheEntriesWithMnemonicsAndHelpAtTheRight) {
  struct Item {
    const char* path;
    const char* label;
  };
  const Item items[] = {{"/File", "_File"},
                        {"/File/Load", "_Load"},
                        {"/File/Save", "_Save"},
                        {"/File/Save As", "Save _As"},
                        {"/File/Quit", "_Quit"},
                        {"/Options", "_Options"},
                        {"/Options/Logging", "_Logging"},
                        {"/Options/Logging/Verbose", "Verbose"},
                        {"/Options/Logging/Terse", "Terse"},
                        {"/Options/Status Window", "Status Window"},
                        {"/Options/Logging Window", "Logging Window"},
                        {"/Help", "_Help"},
                        {"/Help/VEK Memo", "_VEK Memo"},
                        {"/Help/Data Regriding", "Data Regriding"},
                        {"/Help/About Vektool", "About Vektool"}};
  for (const Item& item : items) {
    GtkWidget* widget = main_menu_item(item.path);
    ASSERT_NE(widget, nullptr) << item.path;
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(widget)), item.label) << item.path;
  }
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(main_menu_item("/File/sep1")));
  EXPECT_TRUE(GTK_IS_RADIO_MENU_ITEM(main_menu_item("/Options/Logging/Terse")));
  EXPECT_EQ(
      gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(main_menu_item("/Options/Logging/Terse"))),
      gtk_radio_menu_item_get_group(
          GTK_RADIO_MENU_ITEM(main_menu_item("/Options/Logging/Verbose"))));
  EXPECT_EQ(gtk_widget_get_parent(main_menu_item("/Help")), vekgui->menu);
  int file_x = 0, help_x = 0, y = 0;
  gtk_widget_translate_coordinates(main_menu_item("/File"), vekgui->menu, 0, 0, &file_x, &y);
  gtk_widget_translate_coordinates(main_menu_item("/Help"), vekgui->menu, 0, 0, &help_x, &y);
  GtkAllocation bar;
  gtk_widget_get_allocation(vekgui->menu, &bar);
  EXPECT_GT(help_x, bar.width / 2);
  EXPECT_LT(file_x, help_x);
}

TEST_F(MainWindowTest, ControlLOpensAndClosesTheLoadDialog) {
  ASSERT_TRUE(press(GDK_KEY_l, GDK_CONTROL_MASK));
  pump();
  GtkWidget* dialog = load_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(dialog));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Load configuration defaults");
  EXPECT_STREQ(gtk_widget_get_name(dialog), "aux window");
  GtkFileFilter* filter_sav = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
  ASSERT_NE(filter_sav, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter_sav), "*.sav");
  // It shows the working folder, where the defaults file is (not the recently used files).
  gchar* cwd = g_get_current_dir();
  gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  EXPECT_STREQ(folder, cwd);
  g_free(folder);
  g_free(cwd);

  ASSERT_TRUE(press(GDK_KEY_l, GDK_CONTROL_MASK));
  pump();
  EXPECT_EQ(load_dialog(), nullptr);

  // Control-L again while the dialog has the keyboard closes it too (its file chooser took the
  // key for its location field).
  ASSERT_TRUE(press(GDK_KEY_l, GDK_CONTROL_MASK));
  pump();
  ASSERT_NE(load_dialog(), nullptr);
  ASSERT_TRUE(pump_until([] { return gtk_widget_get_mapped(load_dialog()); }));
  key_in_window(load_dialog(), GDK_KEY_l, GDK_CONTROL_MASK);
  EXPECT_TRUE(pump_until([] { return load_dialog() == nullptr; }, 3000));
  // Other keys are the dialog's own.
  ASSERT_TRUE(press(GDK_KEY_l, GDK_CONTROL_MASK));
  pump();
  ASSERT_NE(load_dialog(), nullptr);
  ASSERT_TRUE(pump_until([] { return gtk_widget_get_mapped(load_dialog()); }));
  key_in_window(load_dialog(), GDK_KEY_l, GdkModifierType(0));
  pump();
  EXPECT_NE(load_dialog(), nullptr);
}

TEST_F(MainWindowTest, ControlSWritesTheDefaultsFile) {
  LogRecorder log;
  ASSERT_TRUE(press(GDK_KEY_s, GDK_CONTROL_MASK));
  EXPECT_EQ(count_of(log, "Saved default configs to vektool.sav\n"), 1);
  EXPECT_EQ(line_count(read_file("vektool.sav")), 35);
}

TEST_F(MainWindowTest, ControlQQuitsAndWritesTheDefaultsFile) {
  LogRecorder log;
  EXPECT_EQ(run_with([] { press(GDK_KEY_q, GDK_CONTROL_MASK); }), 0);
  EXPECT_EQ(count_of(log, "Saved default configs to vektool.sav\n"), 1);
  EXPECT_EQ(line_count(read_file("vektool.sav")), 35);
}

TEST_F(MainWindowTest, F1AsksTheBrowserAndReportsThatNoneRuns) {
  LogRecorder log;
  ASSERT_TRUE(press(GDK_KEY_F1, GdkModifierType(0)));
  EXPECT_EQ(log.text(), "Launching netscape help - please wait\nProblem launching netscape help\n");
}

// Chooses File/Load, picks path in its dialog and presses OK.
static void load_through_dialog(const std::string& path) {
  choose("/File/Load");
  GtkWidget* dialog = load_dialog();
  ASSERT_NE(dialog, nullptr);
  gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), path.c_str());
  ASSERT_TRUE(pump_until([&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    const bool ready = name != nullptr && path == name;
    g_free(name);
    return ready;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  pump();
  EXPECT_EQ(load_dialog(), nullptr);
}

TEST_F(MainWindowTest, FileLoadChangesSettingsButNotTheNamesInUse) {
  TempDir dir;
  const std::string other = dir.file("other.sav");
  ASSERT_TRUE(write_file(other, "ORDER\t= 3\nFILTSNAME\t= OTHER\nLINENAME\t= CO\n"));
  filter.sname = "M31";
  linename = "HI";
  GtkWidget* page_before = vekgui->page[0];

  LogRecorder log;
  load_through_dialog(other);
  EXPECT_EQ(ORDER, 3);
  EXPECT_EQ(sname, "OTHER");
  EXPECT_EQ(filter.sname, "M31");
  EXPECT_EQ(linename, "HI");
  // The page on view is rebuilt from the settings (its builder may log), without a page switch.
  EXPECT_NE(vekgui->page[0], nullptr);
  EXPECT_NE(vekgui->page[0], page_before);
  EXPECT_FALSE(log.contains("Switching to"));

  // File/Save writes the loaded names; quitting writes the names in use.
  choose("/File/Save");
  EXPECT_EQ(saved_value(read_file("vektool.sav"), "FILTSNAME"), "OTHER");
  run_with([] { choose("/File/Quit"); });
  EXPECT_EQ(saved_value(read_file("vektool.sav"), "FILTSNAME"), "M31");
  EXPECT_EQ(saved_value(read_file("vektool.sav"), "LINENAME"), "HI");
}

// File/Load of a file written on Windows whose third line holds a key the table lacks: the
// lines before it load (names without the carriage return), and the log window says in red
// which file, line and key were not taken and which were.
TEST_F(MainWindowTest, FileLoadOfAFaultyFileSaysWhatWasNotTaken) {
  TempDir dir;
  const std::string faulty = dir.file("faulty.sav");
  ASSERT_TRUE(
      write_file(faulty, "VEKLISTFILE = survey.lis\r\nORDER = 3\r\nCOLOUR = 1\r\nKOPT = 4\r\n"));
  ORDER = 1;
  kopt = 1;
  LogRecorder log;
  testing::internal::CaptureStderr();
  load_through_dialog(faulty);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(vekfile, "survey.lis");
  EXPECT_EQ(ORDER, 3);
  EXPECT_EQ(kopt, 1);
  const std::string line = "Could not load all of " + faulty +
                           ": line 3 (COLOUR = 1): Unrecognized parameter; COLOUR and the lines "
                           "after it were not taken\n";
  const LogMessage* said = log.find("Could not load all of");
  ASSERT_NE(said, nullptr) << log.text();
  EXPECT_EQ(said->text, line);
  EXPECT_EQ(said->fg, kRed);
  EXPECT_EQ(said->target, vekgui->logtext);
  EXPECT_TRUE(log.contains("Taken from the lines before it: VEKLISTFILE, ORDER\n")) << log.text();
}

TEST_F(MainWindowTest, FileSaveAsWritesTheChosenFile) {
  TempDir dir;
  ORDER = 4;
  choose("/File/Save As");
  GtkWidget* dialog = saveas_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Save configuration defaults");
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir.path().c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "mine.sav");
  pump();
  LogRecorder log;
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The chooser answers once it has looked the name up.
  EXPECT_TRUE(pump_until([] { return saveas_dialog() == nullptr; }));
  const std::string saved = read_file(dir.file("mine.sav"));
  EXPECT_EQ(line_count(saved), 35);
  EXPECT_EQ(saved_value(saved, "ORDER"), "4");
  EXPECT_TRUE(log.contains("Saved default configs to " + dir.file("mine.sav") + "\n"));

  // A second choice of the entry while its dialog is open closes it.
  choose("/File/Save As");
  ASSERT_NE(saveas_dialog(), nullptr);
  choose("/File/Save As");
  EXPECT_EQ(saveas_dialog(), nullptr);
}

TEST_F(MainWindowTest, LoggingModeItems) {
  LogRecorder log;
  EXPECT_TRUE(check_active("/Options/Logging/Verbose"));
  choose("/Options/Logging/Terse");
  EXPECT_EQ(log_mode, 0);
  EXPECT_EQ(log.text(), "Logging set to terse mode\n");
  EXPECT_TRUE(check_active("/Options/Logging/Terse"));

  log.clear();
  choose("/Options/Logging/Verbose");
  EXPECT_EQ(log_mode, 1);
  EXPECT_EQ(log.text(), "Logging set to verbose mode\n");
  const LogMessage& line = log.messages()[0];
  EXPECT_EQ(line.fg, kBlack);
  EXPECT_EQ(line.bg, kWhite);
  EXPECT_EQ(line.font, kMedium);
  EXPECT_EQ(line.target, vekgui->logtext);
}

TEST_F(MainWindowTest, VerboseIsShownSelectedWhateverTheSavedMode) {
  TearDown();
  ASSERT_TRUE(write_file("vektool.sav", "LOGMODE\t= 0\n"));
  start();
  EXPECT_EQ(log_mode, 0);
  EXPECT_TRUE(check_active("/Options/Logging/Verbose"));
}

TEST_F(MainWindowTest, StatusAndLogWindowItemsHideAndShowTheirFrames) {
  struct Case {
    const char* path;
    short* flag;
    GtkWidget* frame;
  };
  for (const Case& c : {Case{"/Options/Status Window", &statusint, vekgui->statuswin},
                        Case{"/Options/Logging Window", &logint, vekgui->logwin}}) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(check_active(c.path));
    choose(c.path);
    EXPECT_EQ(*c.flag, 0);
    EXPECT_FALSE(gtk_widget_get_visible(c.frame));
    choose(c.path);
    EXPECT_EQ(*c.flag, 1);
    EXPECT_TRUE(gtk_widget_get_visible(c.frame));
  }
}

TEST_F(MainWindowTest, AboutBoxShowsVersionAndAuthors) {
  choose("/Help/About Vektool");
  const auto boxes = windows_titled("About");
  ASSERT_EQ(boxes.size(), 1u);
  GtkWidget* label = find_label(boxes[0], "VEKTOOL");
  ASSERT_NE(label, nullptr);
  const std::string text = gtk_label_get_text(GTK_LABEL(label));
  EXPECT_EQ(text.rfind("VEKTOOL\n Version: (2.2) \n\nAuthors:\n", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("VEKTOOL\n Version: (2.2) \n\nAuthors:\n").size() + 2);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST_F(MainWindowTest, BusyGuardBlocksMenusAndDefersTheClose) {
  GtkWidget* button = gtk_button_new_with_label("Compute");
  gtk_box_pack_start(GTK_BOX(vekgui->page[0]), button, FALSE, FALSE, 0);
  gtk_widget_show(button);
  pump();
  LogRecorder log;
  {
    BusyGuard busy({button});
    {
      BusyGuard nested;
      EXPECT_TRUE(gui_busy());
    }
    EXPECT_TRUE(gui_busy());
    EXPECT_FALSE(gtk_widget_get_sensitive(vekgui->notebook));
    EXPECT_FALSE(gtk_widget_get_sensitive(vekgui->menu));
    EXPECT_FALSE(gtk_widget_get_sensitive(button));
    EXPECT_FALSE(press(GDK_KEY_s, GDK_CONTROL_MASK));

    // The close waits while the operation processes events.
    gtk_window_close(GTK_WINDOW(vekgui->mainwindow));
    pump();
    EXPECT_NE(vekgui->mainwindow, nullptr);
    EXPECT_EQ(count_of(log, "Saved default configs to vektool.sav\n"), 0);
  }
  EXPECT_FALSE(gui_busy());
  EXPECT_TRUE(gtk_widget_get_sensitive(vekgui->notebook));
  EXPECT_TRUE(gtk_widget_get_sensitive(vekgui->menu));
  ASSERT_TRUE(pump_until([] { return vekgui->mainwindow == nullptr; }));
  EXPECT_EQ(count_of(log, "Saved default configs to vektool.sav\n"), 1);
}

TEST_F(MainWindowTest, BusyGuardRestoresOnlyWhatItChanged) {
  GtkWidget* inactive = gtk_button_new_with_label("Save Restore List");
  gtk_widget_set_sensitive(inactive, FALSE);
  gtk_box_pack_start(GTK_BOX(vekgui->page[0]), inactive, FALSE, FALSE, 0);
  GtkWidget* gone = gtk_button_new_with_label("Gone");
  gtk_box_pack_start(GTK_BOX(vekgui->page[0]), gone, FALSE, FALSE, 0);
  {
    BusyGuard busy({inactive, gone});
    gtk_widget_destroy(gone);  // a widget destroyed during the operation is left alone
  }
  EXPECT_FALSE(gtk_widget_get_sensitive(inactive));
  EXPECT_TRUE(press(GDK_KEY_s, GDK_CONTROL_MASK));
}

namespace {

// A widget's rectangle in the main window's coordinates, cut to what its ancestors (a scrolled
// window's view among them) and the window leave on view.
GdkRectangle part_on_view(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkRectangle shown{0, 0, gtk_widget_get_allocated_width(widget),
                     gtk_widget_get_allocated_height(widget)};
  gtk_widget_translate_coordinates(widget, top, 0, 0, &shown.x, &shown.y);
  for (GtkWidget* w = gtk_widget_get_parent(widget); w != nullptr; w = gtk_widget_get_parent(w)) {
    GdkRectangle area{0, 0, gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w)};
    gtk_widget_translate_coordinates(w, top, 0, 0, &area.x, &area.y);
    if (!gdk_rectangle_intersect(&shown, &area, &shown)) return GdkRectangle{0, 0, 0, 0};
  }
  return shown;
}

}  // namespace

// At the default size every control of every page lies whole inside the window, on view without
// scrolling, and switching pages keeps the window's size (the Data File Selection page's list-file
// row lay below the page's edge, and the Regrid Data page made the window 847 pixels high).
TEST_F(MainWindowTest, EveryControlOfEveryPageIsOnViewAtTheDefaultSize) {
  GtkWindow* window = GTK_WINDOW(vekgui->mainwindow);
  for (int page : {0, 1, 2, 0}) {
    SCOPED_TRACE("page " + std::to_string(page));
    gtk_notebook_set_current_page(notebook(), page);
    ASSERT_TRUE(pump_until([&] {
      GtkWidget* box = vekgui->page[page];
      return box != nullptr && gtk_widget_get_mapped(box) &&
             gtk_widget_get_allocated_height(box) > 1;
    }));
    pump();
    int width = 0, height = 0;
    // Laid out at the window's size: the toolkit gives the page its place in steps.
    EXPECT_TRUE(pump_until(
        [&] {
          gtk_window_get_size(window, &width, &height);
          return width == 1020 && height == 658 &&
                 gtk_widget_get_allocated_height(vekgui->mainwindow) == 658 &&
                 gtk_widget_get_allocated_width(vekgui->mainwindow) == 1020;
        },
        3000))
        << width << " x " << height;
    // The controls, a list by its scrolled window (a list of many rows is longer than its
    // view), a combo by itself rather than its button.
    std::vector<GtkWidget*> shown_whole;
    for (GType type : {GTK_TYPE_BUTTON, GTK_TYPE_ENTRY, GTK_TYPE_COMBO_BOX, GTK_TYPE_TREE_VIEW}) {
      for (GtkWidget* w : find_widgets(vekgui->page[page], type)) {
        GtkWidget* combo = gtk_widget_get_ancestor(w, GTK_TYPE_COMBO_BOX);
        if (!gtk_widget_is_visible(w) || (combo != nullptr && combo != w)) continue;
        shown_whole.push_back(GTK_IS_TREE_VIEW(w) ? gtk_widget_get_parent(w) : w);
      }
    }
    EXPECT_GT(shown_whole.size(), 10u);
    for (GtkWidget* w : shown_whole) {
      const GdkRectangle shown = part_on_view(w);
      const int w_width = gtk_widget_get_allocated_width(w);
      const int w_height = gtk_widget_get_allocated_height(w);
      std::string name = G_OBJECT_TYPE_NAME(w);
      if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) != nullptr) {
        name += std::string(" \"") + gtk_button_get_label(GTK_BUTTON(w)) + "\"";
      }
      EXPECT_TRUE(shown.width == w_width && shown.height == w_height)
          << name << ": " << shown.width << " x " << shown.height << " of " << w_width << " x "
          << w_height << " on view";
    }
  }

  // A window made smaller keeps its size on every page: the pages scroll.
  gtk_window_resize(window, 900, 560);
  for (int page : {1, 2, 0}) {
    SCOPED_TRACE("smaller, page " + std::to_string(page));
    gtk_notebook_set_current_page(notebook(), page);
    int width = 0, height = 0;
    EXPECT_TRUE(pump_until(
        [&] {
          gtk_window_get_size(window, &width, &height);
          return vekgui->page[page] != nullptr && gtk_widget_get_mapped(vekgui->page[page]) &&
                 width == 900 && height == 560 &&
                 gtk_widget_get_allocated_height(vekgui->mainwindow) == 560;
        },
        3000))
        << width << " x " << height;
  }
}
