// The help link's X-property remote control against a browser of the tests' own: the command
// and lock texts, every class of answer, a lock held by another client, a window that goes,
// no browser at all, and the waits that give up.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/shell/browser_help.h"
#include "gui/shell/main_window.h"
#include "tests/gui/shell/fake_browser.h"
#include "tests/gui/shell/shell_fixture.h"
#include "tests/support/recorders.h"
#include "vektool.h"

namespace {

// Records the warnings of the GLib log without a domain while it exists.
class WarningRecorder {
 public:
  // The null domain covers messages logged without a log domain. The fatal and recursion flags are
  // part of the mask because GLib calls a handler for messages carrying them only if it was set
  // for them too.
  WarningRecorder() {
    id_ = g_log_set_handler(
        nullptr, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        &WarningRecorder::record, this);
  }
  ~WarningRecorder() { g_log_remove_handler(nullptr, id_); }

  std::vector<std::string> warnings;
  // Runs inside the call under test, at the moment it logs, so a test can change the browser's
  // state exactly when the client has begun to wait.
  std::function<void(const std::string&)> on_warning;  // called for each, in the main thread

 private:
  static void record(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* recorder = static_cast<WarningRecorder*>(self);
    recorder->warnings.emplace_back(message);
    if (recorder->on_warning) recorder->on_warning(message);
  }
  guint id_ = 0;
};

const char* const kUrl = "http://help.example/vektool/vek.html";
const std::string kCommand = std::string("openURL(") + kUrl + ", new-window, noraise)";

// Waits are long here so that a slow machine does not turn an expected answer into a timeout. A
// test that expects a wait to give up shortens that one wait to 300 ms. The timeouts outlive the
// test that sets them, so TearDown puts the program's own values back.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override { mozilla_remote_set_timeouts(5000, 5000); }
  void TearDown() override {
    mozilla_remote_set_timeouts(kMozillaLockTimeoutMs, kMozillaResponseTimeoutMs);
  }
};

// Builds the lock text expected from this process: process 1234 on host "box" gives "pid1234@box".
// One byte of the zeroed buffer is held back, so the name stays terminated even if it is cut
// short. Only the first 100 characters of the host name count.
std::string this_lock_text() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return "pid" + std::to_string(getpid()) + "@" + std::string(host).substr(0, 100);
}

}  // namespace

TEST_F(BrowserTest, AnswersOfEveryClass) {
  struct Case {
    std::vector<std::string> answers;
    int result;
    std::vector<std::string> warnings;  // "%w" stands for the window number
  };
  // The first digit decides the result: 2 ends with 0, while 3, 4 and 5 are returned as they are,
  // and any other text gives 6. A 1xx answer is only progress, so "100 loading" must be followed
  // by another answer before the call returns. Text after the code is expected as a warning,
  // except for "200 OK" and a bare "200"; the two-character "20" still counts as success but warns
  // with an empty string.
  const Case cases[] = {
      {{"200 OK"}, 0, {}},
      {{"250 opened in another window"}, 0, {"opened in another window"}},
      {{"100 loading", "200 OK"}, 0, {"loading"}},
      {{"101 one", "102 two", "201 done"}, 0, {"one", "two", "done"}},
      {{"302 which window?"}, 3, {"server wants more information?  (302 which window?)"}},
      {{"404 no such page"}, 4, {"no such page"}},
      {{"500 command failed"}, 5, {"command failed"}},
      {{"200"}, 0, {}},
      {{"20"}, 0, {""}},
      {{"700 odd"}, 6, {"unrecognised _MOZILLA_RESPONSE from window %w: 700 odd"}},
      {{""}, 6, {"invalid data on _MOZILLA_RESPONSE property of window %w."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers.front());
    // A new browser for each case, destroyed at the end of the round, so its window cannot be
    // found by the next case.
    FakeBrowser browser({c.answers, false, ""});
    WarningRecorder recorder;
    // Blocks this thread until the answer is in; the browser answers meanwhile from its own
    // thread.
    EXPECT_EQ(show_mozilla_url(kUrl), c.result);
    std::vector<std::string> expected;
    // Taken by value, because the placeholder is replaced in the string and the table is const.
    for (std::string w : c.warnings) {
      const size_t at = w.find("%w");
      if (at != std::string::npos) w.replace(at, 2, browser.window_hex());
      expected.push_back(w);
    }
    EXPECT_EQ(recorder.warnings, expected);
    EXPECT_EQ(browser.commands(), std::vector<std::string>{kCommand});
    // The lock must already carry this process's text when the command arrives, not merely at some
    // time during the call.
    EXPECT_EQ(browser.locks_at_command(), std::vector<std::string>{this_lock_text()});
    // The lock is released once the answer is in.
    EXPECT_EQ(read_text_property(browser.window(), "_MOZILLA_LOCK"), "<none>");
  }
}

TEST_F(BrowserTest, WaitsForAnotherClientsLockToGo) {
  FakeBrowser browser({{"200 OK"}, false, "pid1@elsewhere"});
  WarningRecorder recorder;
  // The other client's lock goes only after the warning, so the call has really found the window
  // locked and must notice the change while waiting.
  recorder.on_warning = [&](const std::string& text) {
    if (text == "window is locked, waiting...") browser.free_lock();
  };
  EXPECT_EQ(show_mozilla_url(kUrl), 0);
  EXPECT_EQ(recorder.warnings,
            (std::vector<std::string>{"window is locked, waiting...", "Got lock..."}));
  EXPECT_EQ(browser.commands(), std::vector<std::string>{kCommand});
  EXPECT_EQ(browser.locks_at_command(), std::vector<std::string>{this_lock_text()});
}

TEST_F(BrowserTest, StaleLockGivesUpWithoutSending) {
  // Only the wait for the lock is short; the wait for an answer keeps its 5000 ms.
  mozilla_remote_set_timeouts(300, 5000);
  FakeBrowser browser({{"200 OK"}, false, "pid1@elsewhere"});
  WarningRecorder recorder;
  EXPECT_EQ(show_mozilla_url(kUrl), kMozillaNoLock);
  // An assertion that stops the test, since the next lines index both entries.
  ASSERT_EQ(recorder.warnings.size(), 2u);
  EXPECT_EQ(recorder.warnings[0], "window is locked, waiting...");
  EXPECT_EQ(recorder.warnings[1],
            "gave up waiting for the lock of window " + browser.window_hex() + ".");
  EXPECT_TRUE(browser.commands().empty());
  // Another client's lock is not ours to remove.
  EXPECT_EQ(read_text_property(browser.window(), "_MOZILLA_LOCK"), "pid1@elsewhere");
}

TEST_F(BrowserTest, WindowDestroyedWhileWaitingForTheLock) {
  FakeBrowser browser({{"200 OK"}, false, "pid1@elsewhere"});
  WarningRecorder recorder;
  // The window vanishes during the wait for the lock. The result is the same as for a lock that
  // never goes, and only the second warning tells the two apart.
  recorder.on_warning = [&](const std::string& text) {
    if (text == "window is locked, waiting...") browser.destroy_window();
  };
  EXPECT_EQ(show_mozilla_url(kUrl), kMozillaNoLock);
  EXPECT_EQ(recorder.warnings, (std::vector<std::string>{"window is locked, waiting...",
                                                         "Window was unexpectedly destroyed!"}));
}

TEST_F(BrowserTest, BrowserThatNeverAnswersGivesUp) {
  mozilla_remote_set_timeouts(5000, 300);
  // With no answers in the script the browser takes the command and stays silent.
  FakeBrowser browser({{}, false, ""});
  WarningRecorder recorder;
  EXPECT_EQ(show_mozilla_url(kUrl), kMozillaFailed);
  EXPECT_EQ(recorder.warnings,
            std::vector<std::string>{"no answer on _MOZILLA_RESPONSE from window " +
                                     browser.window_hex() + "; giving up."});
  // The command did go out, and the lock is released although no answer came.
  EXPECT_EQ(browser.commands(), std::vector<std::string>{kCommand});
  EXPECT_EQ(read_text_property(browser.window(), "_MOZILLA_LOCK"), "<none>");
}

TEST_F(BrowserTest, WindowDestroyedWhileWaitingForTheAnswer) {
  // The window goes as soon as the command has been read. Its number stays known to the fake, so
  // the warning's text can still be built.
  FakeBrowser browser({{}, true, ""});
  WarningRecorder recorder;
  // Releasing the lock of the vanished window fails quietly.
  EXPECT_EQ(show_mozilla_url(kUrl), kMozillaFailed);
  EXPECT_EQ(recorder.warnings, std::vector<std::string>{"window " + browser.window_hex() +
                                                        " unexpectedly destroyed."});
  // A later call finds no browser.
  EXPECT_EQ(show_mozilla_url(kUrl), kMozillaNoBrowser);
}

// Relies on each earlier FakeBrowser having destroyed its window. Having no browser is reported by
// the result alone, without a warning.
TEST_F(BrowserTest, NoBrowserRunning) {
  WarningRecorder recorder;
  EXPECT_EQ(show_mozilla_url(kUrl), kMozillaNoBrowser);
  EXPECT_TRUE(recorder.warnings.empty());
}

TEST_F(BrowserTest, NoDisplay) {
  // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
  const std::string display = getenv("DISPLAY") != nullptr ? getenv("DISPLAY") : "";
  setenv("DISPLAY", ":9999", 1);
  const int result = show_mozilla_url(kUrl);
  // Put back before the check, so that later tests find the real display whatever the result.
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(result, kMozillaNoBrowser);
}

class HelpMenuTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    start();
    // Both waits are short because the menu tests run into each of them: a lock that stays and a
    // browser that never answers would otherwise hold the test up for the full timeouts.
    mozilla_remote_set_timeouts(300, 300);
  }
  void TearDown() override {
    mozilla_remote_set_timeouts(kMozillaLockTimeoutMs, kMozillaResponseTimeoutMs);
    ShellTest::TearDown();
  }
  // The item's signal is emitted before this returns, so the tests check the commands and the log
  // straight afterwards without running the main loop.
  void choose(const char* path) { gtk_menu_item_activate(GTK_MENU_ITEM(main_menu_item(path))); }
};

TEST_F(HelpMenuTest, EntryOpensItsPageInTheBrowser) {
  struct Case {
    const char* path;
    const char* page;
  };
  const Case cases[] = {{"/Help/VEK Memo", "/vektool/vek.html"},
                        {"/Help/VEK Keywords", "/vektool/vek.html#keywords"},
                        {"/Help/Vektool General", "/vektool/vek.html#vektool_general"},
                        {"/Help/Data Filtering", "/vektool/vek.html#datasel"},
                        {"/Help/Data Assessment", "/vektool/vek.html#data_assesment"},
                        {"/Help/Data Editing", "/vektool/vek.html#data_editing"},
                        {"/Help/Data Regriding", "/vektool/vek.html#data_regrid"},
                        {"/Help/Recent Changes", "/vektool/ChangeLog"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FakeBrowser browser({{"200 OK"}, false, ""});
    LogRecorder log;
    choose(c.path);
    EXPECT_EQ(browser.commands(), std::vector<std::string>{"openURL(http://" + help_host + c.page +
                                                           ", new-window, noraise)"});
    EXPECT_EQ(log.text(), "Launching netscape help - please wait\n");
  }
}

TEST_F(HelpMenuTest, RefusalsAndStaleLocksLogTheProblemLine) {
  struct Case {
    FakeBrowser::Script script;
  };
  // In order: a refusal by the browser, a lock that another client keeps, and a browser that never
  // answers. The user sees the same two log lines for all three.
  const Case cases[] = {
      {{{"500 no"}, false, ""}}, {{{"200 OK"}, false, "pid1@elsewhere"}}, {{{}, false, ""}}};
  for (const Case& c : cases) {
    FakeBrowser browser(c.script);
    // Keeps the warnings of these failures out of the test output; their wording is checked in the
    // BrowserTest cases.
    WarningRecorder quiet;
    LogRecorder log;
    choose("/Help/VEK Memo");
    EXPECT_EQ(log.text(),
              "Launching netscape help - please wait\nProblem launching netscape help\n");
  }
}
