// A fixture that starts the shell in-process (no main loop) and tears its window down again.
#ifndef VEK_TESTS_GUI_SHELL_SHELL_FIXTURE_H
#define VEK_TESTS_GUI_SHELL_SHELL_FIXTURE_H

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/shell/startup.h"
#include "messages/progress.h"

class ShellTest : public ::testing::Test {
 protected:
  // Removes the defaults and log files of earlier cases and RAWPATH.
  void SetUp() override;
  // Destroys what start() built, without the shutdown's save.
  void TearDown() override;

  // Runs the start-up with the program arguments after argv[0] (no style sheet unless given)
  // and waits until the main window is on the screen.
  void start(const std::vector<std::string>& args = {}, const ShellOptions& options = no_css());

  // Runs the main loop with action scheduled from inside it; fails the test when the loop
  // has not ended after a few seconds.
  int run_with(const std::function<void()>& action);

  static ShellOptions no_css();
};

// A user at a window left open beside the page while a long operation runs: at the first
// progress update that finds the window taking input, the user answers it. Updates are passed on
// to the sink that was installed before.
class WindowUser : public ProgressSink {
 public:
  WindowUser(GtkWidget* window, std::function<void(GtkWidget*)> answer);
  ~WindowUser() override;
  WindowUser(const WindowUser&) = delete;
  WindowUser& operator=(const WindowUser&) = delete;
  void label(int num, const std::string& text) override;
  void bar(int num, float percent) override;

  int sensitive_updates = 0;  // updates at which the window took input

 private:
  void try_answer();
  GtkWidget* window_;
  std::function<void(GtkWidget*)> answer_;
  ProgressSink* next_;
};

// The answer of a file chooser's OK.
void accept_file(GtkWidget* dialog);

// Number of lines of the text (the last without its newline counted too).
int line_count(const std::string& text);
// The value of key in a defaults file's text ("KEY\t= value"), or "<missing>".
std::string saved_value(const std::string& text, const std::string& key);

#endif  // VEK_TESTS_GUI_SHELL_SHELL_FIXTURE_H
