// Start-up and shutdown of the shell, run in-process: the GUI record and settings after
// start-up, the command line and RAWPATH, the style sheet, the log file, and the defaults file
// written once by either way of quitting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "gui/shell/main_window.h"
#include "messages/log.h"
#include "tests/gui/shell/shell_fixture.h"
#include "tests/gui/viewers/viewer_test_util.h"
#include "tests/support/gui_helpers.h"
#include "tests/support/killed_write.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "vek.h"
#include "vektool.h"

namespace {

int saves_logged(const LogRecorder& log) {
  int saves = 0;
  for (const LogMessage& m : log.messages())
    saves += m.text == "Saved default configs to vektool.sav\n";
  return saves;
}

}  // namespace

TEST_F(ShellTest, RecordHoldsTheMainWindowAndFirstPageOnly) {
  start();
  const vek_gui& g = *vekgui;
  for (GtkWidget* slot : {g.mainwindow, g.menu, g.vertbox, g.notebook, g.vbox[0], g.vbox[1],
                          g.vbox[2], g.page[0], g.statuswin, g.logwin, g.logtext}) {
    EXPECT_NE(slot, nullptr);
  }
  for (GtkWidget* slot : {g.page[1], g.page[2], g.entry[0], g.entry[2], g.entry[3], g.noisewin,
                          g.vekedithelp, g.vekeditstatus, g.abortdialog, g.progressbar[0]}) {
    EXPECT_EQ(slot, nullptr);
  }
  EXPECT_STREQ(gtk_widget_get_name(g.mainwindow), "main window");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(g.mainwindow)), "vektool");
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(g.notebook)), 0);
  EXPECT_EQ(statusint, 1);
  EXPECT_EQ(logint, 1);
  EXPECT_TRUE(gtk_widget_get_visible(g.statuswin));
  EXPECT_TRUE(gtk_widget_get_visible(g.logwin));

  // Top to bottom: menu bar, notebook, status area, log area.
  auto top_of = [&](GtkWidget* w) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(w, g.mainwindow, 0, 0, &x, &y);
    return y;
  };
  EXPECT_LT(top_of(g.menu), top_of(g.notebook));
  EXPECT_LT(top_of(g.notebook), top_of(g.statuswin));
  EXPECT_LT(top_of(g.statuswin), top_of(g.logwin));
}

TEST_F(ShellTest, WithoutDefaultsFileTheStartValuesHold) {
  testing::internal::CaptureStdout();
  start();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning: No default vektool.sav found. You may proceed\n"),
            std::string::npos);
  EXPECT_EQ(filter.sname, "");
  EXPECT_EQ(linename, "");
  EXPECT_EQ(calfile, "");
  EXPECT_EQ(WTmode, "equal");
  EXPECT_EQ(log_mode, 1);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(vekgui->mainwindow), &width, &height);
  EXPECT_EQ(width, 1020);
  EXPECT_EQ(height, 658);
}

TEST_F(ShellTest, SavedNamesComeIntoUseBoundedToTheirFields) {
  ASSERT_TRUE(write_file("vektool.sav",
                         "FILTSNAME\t= ORION-KL-EXTENDED\nLINENAME\t= \"HCO+ 1-0 wing!\"\n"));
  start();
  EXPECT_EQ(sname, "ORION-KL-EXTENDED");
  EXPECT_EQ(filter.sname, "ORION-KL-EX");  // 11 characters
  EXPECT_EQ(linename, "HCO+ 1-0 win");     // 12 characters
  EXPECT_EQ(linename_sav, "HCO+ 1-0 wing!");
}

TEST_F(ShellTest, FaultyDefaultsFileLeavesTheNamesEmpty) {
  ASSERT_TRUE(write_file("vektool.sav", "FILTSNAME\t= M31\nORDER\t= 3\nNOSUCHKEY\t= 1\n"));
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  start();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ORDER, 3);  // rows before the bad line are in force
  EXPECT_EQ(sname, "M31");
  EXPECT_EQ(filter.sname, "");
  EXPECT_EQ(linename, "");
  // The unreadable file is kept aside, and the log window says so, and which line and key were
  // not taken and which were.
  EXPECT_EQ(read_file("vektool.sav.bad"), "FILTSNAME\t= M31\nORDER\t= 3\nNOSUCHKEY\t= 1\n");
  const std::string shown = text_view_text(vekgui->logtext);
  EXPECT_NE(shown.find("Could not read all of vektool.sav; it is kept as vektool.sav.bad\n"
                       "Could not load all of vektool.sav: line 3 (NOSUCHKEY = 1): Unrecognized "
                       "parameter; NOSUCHKEY and the lines after it were not taken\n"
                       "Taken from the lines before it: FILTSNAME, ORDER\n"),
            std::string::npos)
      << shown;
}

// A save of the defaults file (which has a second name, so it is written in place) killed in the
// middle: the next start names the file and the copy that holds its earlier text, which is
// exactly that text.
TEST_F(ShellTest, SaveCutShortIsNamedAtTheNextStart) {
  const std::string earlier = "ORDER\t= 2\n" + std::string(20 << 20, '#') + "\n";
  const std::string later = "ORDER\t= 3\n" + std::string(60 << 20, '#') + "\n";
  ASSERT_TRUE(write_file("vektool.sav", earlier));
  ASSERT_EQ(link("vektool.sav", "settings.bound"), 0);
  bool met = false;
  for (int attempt = 0; attempt < 5 && !met; ++attempt) {
    ASSERT_TRUE(write_file("vektool.sav", earlier));
    met = kill_during_save("vektool.sav", later, earlier);
  }
  ASSERT_TRUE(met) << "no kill met the write";
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  start();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  const std::string log = text_view_text(vekgui->logtext);
  const std::regex named(
      "The save of (/.*)/vektool\\.sav was cut short: its earlier text is kept "
      "in (/.*/vektool-old-[A-Za-z0-9]{6})\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(log, match, named)) << log;
  char* here = getcwd(nullptr, 0);
  EXPECT_EQ(match[1].str(), here);
  free(here);
  EXPECT_TRUE(read_file(match[2].str()) == earlier) << "the copy holds the earlier text";
  std::remove(match[2].str().c_str());
  for (const char* name : {"settings.bound", "vektool.sav", "vektool.sav.bad"}) std::remove(name);
}

TEST_F(ShellTest, CalfileArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string calfile;
  };
  const std::string long_name(300, 'c');
  const Case cases[] = {
      {{"-calfile", "coeffs.dat"}, "coeffs.dat"},
      {{"-calfile", "  coeffs.dat second word"}, "coeffs.dat"},
      {{"-calfile", long_name}, long_name},
      {{"-calfile"}, ""},
      {{"-calfile", ""}, ""},
      {{"other", "-calfile", "coeffs.dat"}, ""},
      {{"-Calfile", "coeffs.dat"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0] + " ...");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    start(c.args);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The start values of the settings do not wipe the argument.
    EXPECT_EQ(calfile, c.calfile);
    EXPECT_EQ(err.find("Using calfile = " + c.calfile + "\n") != std::string::npos,
              !c.calfile.empty());
    TearDown();
  }
}

TEST_F(ShellTest, RawDataRootAndDirectory) {
  struct Case {
    const char* rawpath;  // null: unset
    const char* ifselection;
    std::string root;
    std::string directory;
  };
  const std::string long_root = "/" + std::string(5000, 'r');
  const Case cases[] = {
      {nullptr, "0", "/raw", "/raw/jux"},
      {"/data/raw/", "0", "/data/raw", "/data/raw/jux"},
      {"/data/raw//", "1", "/data/raw/", "/data/raw//jux"},
      {"/", "2", "", "/zub"},
      {"/", "0", "", "/jux"},
      {"rawdisk", "2", "rawdisk", "rawdisk/zub"},
      {"/data/raw", "5", "/data/raw", "/data/raw"},
      {"", "0", "", "/jux"},
      {long_root.c_str(), "0", long_root, long_root + "/jux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rawpath == nullptr ? "unset" : std::string(c.rawpath).substr(0, 40));
    if (c.rawpath != nullptr) {
      setenv("RAWPATH", c.rawpath, 1);
    } else {
      unsetenv("RAWPATH");
    }
    ASSERT_TRUE(write_file("vektool.sav", std::string("IFSELECTION\t= ") + c.ifselection + "\n"));
    start();
    EXPECT_EQ(rawbasepath, c.root);
    EXPECT_EQ(pathname, c.directory);
    TearDown();
  }
}

// The help server is a setting: VEKTOOL_HELP_HOST names it; a value that is no host name (it
// would become part of the browser's remote command) is refused with a red log line.
TEST_F(ShellTest, HelpServerComesFromTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    const char* url;
    bool refused;
  };
  const Case cases[] = {
      {nullptr, "http://localhost/vektool/vek.html", false},
      {"", "http://localhost/vektool/vek.html", false},
      {"docs.example.org", "http://docs.example.org/vektool/vek.html", false},
      {"help-1.obs:8080", "http://help-1.obs:8080/vektool/vek.html", false},
      {"192.168.3.7:80", "http://192.168.3.7:80/vektool/vek.html", false},
      {"[fe80::1]:8080", "http://[fe80::1]:8080/vektool/vek.html", false},
      {"x),openURL(http://elsewhere", "http://localhost/vektool/vek.html", true},
      {"host/path", "http://localhost/vektool/vek.html", true},
      {"host:", "http://localhost/vektool/vek.html", true},
      {"host:123456", "http://localhost/vektool/vek.html", true},
      {"[fe80::1", "http://localhost/vektool/vek.html", true},
      {"two words", "http://localhost/vektool/vek.html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    help_host = "localhost";
    if (c.value != nullptr) {
      setenv("VEKTOOL_HELP_HOST", c.value, 1);
    } else {
      unsetenv("VEKTOOL_HELP_HOST");
    }
    start();
    EXPECT_EQ(help_url(0), c.url);
    // Start-up logs into the log window and the log file.
    const std::string line = c.value == nullptr
                                 ? ""
                                 : "VEKTOOL_HELP_HOST is not a host name: " + std::string(c.value) +
                                       "; the help pages come from localhost\n";
    EXPECT_EQ(read_file(kLogFileName).find("VEKTOOL_HELP_HOST") != std::string::npos, c.refused);
    if (c.refused) {
      EXPECT_NE(text_view_text(vekgui->logtext).find(line), std::string::npos);
      EXPECT_EQ(style_of(vekgui->logtext, line).fg, kRed);
    }
    TearDown();
  }
  unsetenv("VEKTOOL_HELP_HOST");
  help_host = "localhost";
}

TEST_F(ShellTest, MissingStyleSheetIsReportedAndStartUpGoesOn) {
  testing::internal::CaptureStderr();
  start();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Can't locate RC file for vektool\n"), std::string::npos);
  EXPECT_NE(vekgui->notebook, nullptr);
}

TEST_F(ShellTest, PresentStyleSheetStylesTheNamedWindow) {
  TempDir dir;
  const std::string css = dir.file("vektool.css");
  ASSERT_TRUE(write_file(css, "#main\\ window { border-top-width: 7px; border-style: solid; }\n"));
  ShellOptions options;
  options.resource_file = css;
  testing::internal::CaptureStderr();
  start({}, options);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("RC file"), std::string::npos) << err;
  GtkBorder border{};
  GtkStyleContext* style = gtk_widget_get_style_context(vekgui->mainwindow);
  gtk_style_context_get_border(style, gtk_style_context_get_state(style), &border);
  EXPECT_EQ(border.top, 7);
}

// The program as built, not installed (as the sample catalogue's script runs it), finds the
// style sheet it ships in its sources, and the sheet loads without complaint.
TEST_F(ShellTest, ShippedStyleSheetIsFoundAndLoadsWithoutComplaint) {
  const ShellOptions options;
  struct stat installed;
  if (stat(kResourceFile, &installed) != 0) {
    EXPECT_EQ(std::filesystem::canonical(options.resource_file),
              std::filesystem::canonical(VEK_SOURCE_DIR "/gui/vektool.css"));
  }
  testing::internal::CaptureStderr();
  start({}, options);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("RC file"), std::string::npos) << err;
  EXPECT_EQ(err.find("Theme parsing error"), std::string::npos) << err;
}

TEST_F(ShellTest, LogFileStartsWithTheFinishedLine) {
  const std::string stamp =
      "[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{2} \\d{2}:\\d{2}:\\d{2} [AP]M \\d{4} \\S+";
  // Nothing logged before the emptying reaches the file. The logging call puts its own stamp
  // prefix in front when the last message before (the first page's build) ended a line.
  ASSERT_TRUE(write_file("vektool.log", "left over from an earlier session\n"));
  start();
  const std::string log = read_file("vektool.log");
  const std::regex expected("(" + stamp + "  :)?" + stamp + "Finished setting up vektool\n");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
  const std::string shown = text_view_text(vekgui->logtext);
  EXPECT_NE(shown.find("Finished setting up vektool\n"), std::string::npos);
}

// A pipe named vektool.log without a reader does not hold the start: the window shows, with one
// red line saying why the log stays in it, and the pipe stays a pipe.
TEST_F(ShellTest, PipeAtTheLogFileDoesNotHoldTheStart) {
  ASSERT_EQ(mkfifo(kLogFileName, 0644), 0);
  alarm(60);  // a start that waits for a reader fails the test instead of holding it
  testing::internal::CaptureStderr();
  start();
  testing::internal::GetCapturedStderr();
  alarm(0);
  const std::string shown = text_view_text(vekgui->logtext);
  const std::string line =
      "vektool.log cannot be written (a pipe that nothing reads): the log is kept in this window "
      "only\n";
  const size_t at = shown.find(line);
  ASSERT_NE(at, std::string::npos) << shown;
  EXPECT_EQ(shown.find(line, at + 1), std::string::npos) << "one line";
  EXPECT_EQ(style_of(vekgui->logtext, line).fg, kRed);
  EXPECT_NE(shown.find("Finished setting up vektool\n"), std::string::npos);
  struct stat st;
  EXPECT_TRUE(stat(kLogFileName, &st) == 0 && S_ISFIFO(st.st_mode));
  std::remove(kLogFileName);
}

// Under a file size limit (ulimit -f, as a shell leaves SIGXFSZ at its default) a write beyond it
// fails and the program goes on to report it, instead of being ended by the signal.
TEST_F(ShellTest, WriteBeyondTheFileSizeLimitFailsWithoutEndingTheProgram) {
  std::signal(SIGXFSZ, SIG_DFL);
  start();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 4096;
    const int fd = open("beyond.dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::vector<char> bytes(8192, 'x');
    const bool limited = fd >= 0 && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    const ssize_t first = write(fd, bytes.data(), bytes.size());
    const ssize_t second = write(fd, bytes.data(), bytes.size());
    // The first write is cut at the limit, the next one fails with EFBIG.
    _exit(limited && first == 4096 && second < 0 && errno == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  std::remove("beyond.dat");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                              : "exit " + std::to_string(WEXITSTATUS(status)));
}

TEST_F(ShellTest, FileQuitWritesTheDefaultsFileOnce) {
  start();
  LogRecorder log;
  filter.sname = "W3OH";
  linename = "OH1665";
  EXPECT_EQ(run_with([] { gtk_menu_item_activate(GTK_MENU_ITEM(main_menu_item("/File/Quit"))); }),
            0);
  // The window stays after File/Quit; destroying it later must not save again.
  ASSERT_NE(vekgui->mainwindow, nullptr);
  gtk_widget_destroy(vekgui->mainwindow);
  pump();
  EXPECT_EQ(saves_logged(log), 1);
  const std::string saved = read_file("vektool.sav");
  EXPECT_EQ(line_count(saved), 35);
  EXPECT_EQ(saved_value(saved, "FILTSNAME"), "W3OH");
  EXPECT_EQ(saved_value(saved, "LINENAME"), "OH1665");
  EXPECT_EQ(saved_value(saved, "MAIN_WINDOW_WIDTH"), "1020");
  EXPECT_EQ(saved_value(saved, "MAIN_WINDOW_HEIGHT"), "658");
}

TEST_F(ShellTest, ClosingTheWindowWritesTheDefaultsFileOnce) {
  start();
  LogRecorder log;
  EXPECT_EQ(run_with([] { gtk_window_close(GTK_WINDOW(vekgui->mainwindow)); }), 0);
  EXPECT_EQ(vekgui->mainwindow, nullptr);
  EXPECT_EQ(saves_logged(log), 1);
  EXPECT_EQ(line_count(read_file("vektool.sav")), 35);
}

// A log line as wide as the window (a long path in a catalogue's error, say) wraps at the window's
// width and leaves the window free to be made narrower again.
TEST_F(ShellTest, LongLogLineDoesNotHoldTheWindowWide) {
  start();
  std::string line;
  while (line.size() < 400)
    line += "/a/long/path/to/the/raw/data/scan" + std::to_string(line.size()) + " ";
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s\n", line.c_str());
  pump();
  for (const int width : {900, 700}) {
    gtk_window_resize(GTK_WINDOW(vekgui->mainwindow), width, 600);
    EXPECT_TRUE(pump_until([width] {
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(vekgui->mainwindow), &w, &h);
      return w == width;
    })) << width;
  }
}

TEST_F(ShellTest, WindowSizeIsKeptAcrossARestart) {
  start();
  gtk_window_resize(GTK_WINDOW(vekgui->mainwindow), 900, 600);
  ASSERT_TRUE(pump_until([] {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(vekgui->mainwindow), &w, &h);
    return w == 900 && h == 600;
  }));
  run_with([] { gtk_window_close(GTK_WINDOW(vekgui->mainwindow)); });
  const std::string saved = read_file("vektool.sav");
  EXPECT_EQ(saved_value(saved, "MAIN_WINDOW_WIDTH"), "900");
  EXPECT_EQ(saved_value(saved, "MAIN_WINDOW_HEIGHT"), "600");

  start();
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(vekgui->mainwindow), &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 600);
}
