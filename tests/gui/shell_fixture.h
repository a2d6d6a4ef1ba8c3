// A fixture that starts the shell in-process (no main loop) and tears its window down again.
#ifndef VEK_TESTS_GUI_SHELL_FIXTURE_H
#define VEK_TESTS_GUI_SHELL_FIXTURE_H

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/shell.h"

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

// Number of lines of the text (the last without its newline counted too).
int line_count(const std::string& text);
// The value of key in a defaults file's text ("KEY\t= value"), or "<missing>".
std::string saved_value(const std::string& text, const std::string& key);

#endif  // VEK_TESTS_GUI_SHELL_FIXTURE_H
