// A browser of the tests' own for the X-property remote control: a top-level window carrying
// "_MOZILLA_VERSION", served by a thread on a connection of its own, that records the commands
// it receives and answers them from a script.
#ifndef VEK_TESTS_GUI_SHELL_FAKE_BROWSER_H
#define VEK_TESTS_GUI_SHELL_FAKE_BROWSER_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;
typedef unsigned long Window;

class FakeBrowser {
 public:
  struct Script {
    // Written one after another into "_MOZILLA_RESPONSE" after a command, each once the client
    // has read (deleted) the one before. None: the browser never answers.
    std::vector<std::string> answers;
    bool destroy_on_command = false;  // the window goes instead of an answer
    std::string held_lock;            // non-empty: another client holds "_MOZILLA_LOCK"
  };

  explicit FakeBrowser(Script script);
  ~FakeBrowser();  // destroys the window (if still there) and stops the thread
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  Window window() const { return window_; }
  // "0x..." as the program's warnings print the window number.
  std::string window_hex() const;
  // The commands received so far, and "_MOZILLA_LOCK" as it read when each came.
  std::vector<std::string> commands() const;
  std::vector<std::string> locks_at_command() const;

  // Asks the thread to delete the other client's lock, or to destroy the window.
  void free_lock() { free_lock_ = true; }
  void destroy_window() { destroy_ = true; }

 private:
  void serve();
  void answer_next();

  Script script_;
  Display* dpy_ = nullptr;
  Window window_ = 0;
  unsigned long lock_atom_ = 0, command_atom_ = 0, response_atom_ = 0;
  size_t next_answer_ = 0;
  bool answering_ = false;
  bool destroyed_ = false;
  std::atomic<bool> stop_{false}, free_lock_{false}, destroy_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_, locks_;
  std::thread thread_;
};

// A text property of window as read on a fresh connection; "<none>" when absent.
std::string read_text_property(Window window, const char* name);

#endif  // VEK_TESTS_GUI_SHELL_FAKE_BROWSER_H
