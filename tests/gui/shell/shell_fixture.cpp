/*
 * Drives the GTK shell inside the test process and gives tests small readers for what it saves. A
 * test calls start(), which builds the window and pumps events until it is mapped, and may then
 * call run_with() to enter the real main loop. TearDown() works from the global vekgui, so a
 * window the test has already closed is skipped. WindowUser hooks into the progress sink to act
 * during long operations.
 */
#include "tests/gui/shell/shell_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "gui/shell/main_window.h"
#include "gui/vektool_pages.h"
#include "tests/support/gui_helpers.h"
#include "vektool.h"

void ShellTest::SetUp() {
  std::remove("vektool.sav");
  std::remove("vektool.log");
  unsetenv("RAWPATH");
}

void ShellTest::TearDown() {
  for (GtkWidget* dialog : {load_dialog(), saveas_dialog()}) {
    if (dialog != nullptr) gtk_widget_destroy(dialog);
  }
  for (GtkWidget* about : windows_titled("About")) gtk_widget_destroy(about);
  if (GtkWidget* window = vekgui->mainwindow) {
    // Destroying the window would otherwise call this handler, so it comes off first.
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(destroy), nullptr);
    gtk_widget_destroy(window);
  }
  pump();
}

ShellOptions ShellTest::no_css() {
  ShellOptions options;
  options.resource_file = "no-such-folder/vektool.css";
  return options;
}

void ShellTest::start(const std::vector<std::string>& args, const ShellOptions& options) {
  std::vector<std::string> words{"vektool"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into words, which must not grow afterwards. Two arguments give argc 3 and
  // four pointers, the last one null.
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  char** argvp = argv.data();
  register_vektool_pages();
  vektool_startup(&argc, &argvp, options);
  ASSERT_TRUE(pump_until([] { return gtk_widget_get_mapped(vekgui->mainwindow); }));
  pump();
}

int ShellTest::run_with(const std::function<void()>& action) {
  // A lambda without captures converts to a C callback, so the action reaches it through this
  // static.
  static std::function<void()> pending;
  pending = action;
  gdk_threads_add_idle(
      [](gpointer) -> gboolean {
        pending();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  bool timed_out = false;
  const guint guard = gdk_threads_add_timeout(
      5000,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  const int result = vektool_run();
  // A guard that fired has already removed itself; one still pending would later write to
  // timed_out after this frame is gone.
  if (!timed_out) g_source_remove(guard);
  EXPECT_FALSE(timed_out) << "the main loop did not end";
  return result;
}

int line_count(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  // "a\nb" has one newline but counts as 2; empty text stays 0.
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

std::string saved_value(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  const std::string prefix = key + "\t= ";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  }
  return "<missing>";
}

WindowUser::WindowUser(GtkWidget* window, std::function<void(GtkWidget*)> answer)
    : window_(window), answer_(std::move(answer)), next_(set_progress_sink(this)) {}

WindowUser::~WindowUser() { set_progress_sink(next_); }

void WindowUser::label(int num, const std::string& text) {
  try_answer();
  if (next_ != nullptr) next_->label(num, text);
}

void WindowUser::bar(int num, float percent) {
  try_answer();
  if (next_ != nullptr) next_->bar(num, percent);
}

void WindowUser::try_answer() {
  if (window_ == nullptr || !gtk_widget_is_sensitive(window_)) return;
  ++sensitive_updates;
  // Answered once, at once.
  GtkWidget* window = window_;
  // Cleared before the call, so an update arriving from inside the answer cannot answer again.
  window_ = nullptr;
  answer_(window);
}

void accept_file(GtkWidget* dialog) {
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}
