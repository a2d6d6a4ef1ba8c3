// The real vektool program under the test's X server: started as its own process in a folder of
// its own, closed by the window manager's close request or by Control-Q, as a user would.
// gtest before Xlib, whose macros (None, Bool) clash with gtest's names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/shell/shell_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_client.h"

namespace {

// One run of the program, with its X window.
class Program {
 public:
  Program(const std::string& folder, const std::vector<std::string>& args) : folder_(folder) {
    dpy_ = XOpenDisplay(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      // The toolkit then reads the core key events that XSendEvent delivers.
      setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
      const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      dup2(out, 1);
      std::vector<std::string> words{VEKTOOL_EXE};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(&word[0]);
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }

  // Waits until the program's main window is on the screen; 0 when it does not come.
  Window main_window() {
    const Atom pid_atom = XInternAtom(dpy_, "_NET_WM_PID", False);
    for (int attempt = 0; attempt < 1000 && window_ == 0; ++attempt) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count);
      for (unsigned int i = 0; i < count && window_ == 0; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        XWindowAttributes attributes;
        if (XGetWindowProperty(dpy_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &after, &data) == Success &&
            items == 1 &&
            *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid_) &&
            XGetWindowAttributes(dpy_, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
          char* name = nullptr;
          if (XFetchName(dpy_, children[i], &name) && name != nullptr &&
              std::string(name) == "vektool") {
            window_ = children[i];
          }
          if (name != nullptr) XFree(name);
        }
        if (data != nullptr) XFree(data);
      }
      if (children != nullptr) XFree(children);
      if (window_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return window_;
  }

  // The close button of a window manager: WM_DELETE_WINDOW.
  void close() { request_close(dpy_, window_); }

  // Control plus a key, pressed on the main window.
  void press_control(KeySym key) {
    for (int type : {KeyPress, KeyRelease}) {
      XEvent event{};
      event.xkey.type = type;
      event.xkey.window = window_;
      event.xkey.root = DefaultRootWindow(dpy_);
      event.xkey.time = CurrentTime;
      event.xkey.same_screen = True;
      event.xkey.state = ControlMask;
      event.xkey.keycode = XKeysymToKeycode(dpy_, key);
      XSendEvent(dpy_, window_, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XFlush(dpy_);
  }

  void resize(int width, int height) {
    XResizeWindow(dpy_, window_, width, height);
    XFlush(dpy_);
  }

  bool has_size(int width, int height) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(dpy_, window_, &attributes) && attributes.width == width &&
           attributes.height == height;
  }

  // The exit status, or -1 when the program has not ended within a few seconds.
  int wait_for_exit() {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::string file(const std::string& name) const { return read_file(folder_ + "/" + name); }

 private:
  std::string folder_;
  Display* dpy_ = nullptr;
  pid_t pid_ = -1;
  Window window_ = 0;
  bool exited_ = false;
};

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(Program, ToolkitOptionsBeforeCalfileThenClosedByTheWindowManager) {
  TempDir folder;
  Program program(folder.path(),
                  {"--class=VekTest", "--name", "vektool", "-calfile", "coeffs.dat ignored"});
  ASSERT_NE(program.main_window(), 0u) << program.file("stderr.txt");
  program.close();
  EXPECT_EQ(program.wait_for_exit(), 0);

  const std::string err = program.file("stderr.txt");
  // The program as built, not installed, finds the style sheet of its sources.
  EXPECT_EQ(err.find("RC file"), std::string::npos) << err;
  EXPECT_NE(err.find("Using calfile = coeffs.dat\n"), std::string::npos) << err;
  EXPECT_NE(
      program.file("stdout.txt").find("Warning: No default vektool.sav found. You may proceed\n"),
      std::string::npos);
  const std::string log = program.file("vektool.log");
  // After the logging call's own stamp prefix when the first page's build ended a line.
  const std::string stamp =
      "[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{2} \\d{2}:\\d{2}:\\d{2} [AP]M \\d{4} \\S+";
  EXPECT_TRUE(std::regex_match(
      log, std::regex("(" + stamp + "  :)?" + stamp + "Finished setting up vektool\n[^]*")))
      << log;
  EXPECT_EQ(count_of(log, "Saved default configs to vektool.sav\n"), 1) << log;
  EXPECT_EQ(line_count(program.file("vektool.sav")), 35);
}

TEST(Program, ControlQQuitsAndTheWindowSizeIsKeptForTheNextStart) {
  TempDir folder;
  {
    Program program(folder.path(), {"other", "-calfile", "coeffs.dat"});
    ASSERT_NE(program.main_window(), 0u) << program.file("stderr.txt");
    program.resize(880, 610);
    for (int i = 0; i < 500 && !program.has_size(880, 610); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The server sends the program the new size before the key pressed after it.
    program.press_control(XK_q);
    EXPECT_EQ(program.wait_for_exit(), 0);
    EXPECT_EQ(program.file("stderr.txt").find("Using calfile"), std::string::npos);
    EXPECT_EQ(count_of(program.file("vektool.log"), "Saved default configs to vektool.sav\n"), 1);
    const std::string saved = program.file("vektool.sav");
    EXPECT_EQ(saved_value(saved, "MAIN_WINDOW_WIDTH"), "880");
    EXPECT_EQ(saved_value(saved, "MAIN_WINDOW_HEIGHT"), "610");
  }
  Program again(folder.path(), {});
  ASSERT_NE(again.main_window(), 0u);
  EXPECT_TRUE(again.has_size(880, 610));
  again.close();
  EXPECT_EQ(again.wait_for_exit(), 0);
}
