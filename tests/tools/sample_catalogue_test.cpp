// tools/run-sample-catalogue ended in every way a session can end it: by vektool ending, Ctrl-C
// at the terminal, a terminal that goes away, a signal to the script and a kill outright. Each
// time nothing may be left: no server, no data folder, no option file with the account's
// password, no vektool. The script runs on a terminal of its own (a pseudo-terminal), against
// the real MariaDB server programs, with stand-ins for the package installation, the build and
// vektool.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Stands for vektool: notes its process id in the working folder (sample/) and runs until the
// test asks it to end, as File/Quit does.
const char kStandIn[] =
    "#!/bin/sh\n"
    "echo $$ >vektool.pid.new && mv vektool.pid.new vektool.pid\n"
    "while [ ! -e quit ]; do sleep 0.1; done\n";

void write_program(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(write_file(path, text));
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// A process that exists and is not a zombie (an orphan's zombie waits for its reaper).
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(stat, line)) return false;
  const size_t close = line.rfind(") ");
  const char state = close == std::string::npos ? '?' : line[close + 2];
  return state != 'Z' && state != 'X';
}

pid_t pid_in(const std::string& path) { return static_cast<pid_t>(atol(read_file(path).c_str())); }

// The project tree as far as the script needs it: the script, the catalogue's schema, the sample
// survey's catalogue rows, and stand-ins for the installation of packages, cmake and vektool.
class ScriptRun {
 public:
  ScriptRun() {
    const std::string root = root_.path();
    write_program(root + "/tools/run-sample-catalogue",
                  read_file(VEK_SOURCE_DIR "/tools/run-sample-catalogue"));
    write_program(root + "/tools/install-deps", "exit 0\n");
    write_program(root + "/tools/sample/catalogue_schema.sql",
                  read_file(VEK_SOURCE_DIR "/tools/sample/catalogue_schema.sql"));
    write_program(root + "/sample/survey/catalogue.sql",
                  "insert into loa (filename, name, iscan) values ('/s/a.raw', 'S', 1);\n");
    write_program(root + "/build/apps/vektool", kStandIn);
    write_program(root + "/bin/cmake", "#!/bin/sh\nexit 0\n");
  }
  ~ScriptRun() {
    if (master_ >= 0) close(master_);
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string sample(const std::string& name) const { return root_.path() + "/sample/" + name; }
  pid_t script() const { return pid_; }
  int terminal() const { return master_; }
  const std::string& output() const { return output_; }

  // Starts the script as the session leader of a terminal of its own.
  void start() {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      const std::string path = root_.path() + "/bin:" + getenv("PATH");
      setenv("PATH", path.c_str(), 1);
      const std::string script = root_.path() + "/tools/run-sample-catalogue";
      execlp("bash", "bash", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // Reads what the script writes to its terminal until done() holds or seconds have passed.
  bool read_until(const std::function<bool()>& done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // The terminal goes away, as when its window is closed.
  void hang_up() {
    close(master_);
    master_ = -1;
  }

  // Waits for the script's end; its wait status. What it wrote last is read too (the wait ends
  // as soon as it has ended, with its last lines still in the terminal).
  int wait_end() {
    int status = -1;
    read_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 120);
    drain();
    return status;
  }

 private:
  void drain() {
    if (master_ < 0) return;
    char buffer[4096];
    for (;;) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 0) <= 0 || (fd.revents & POLLIN) == 0) return;
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return;
      output_.append(buffer, static_cast<size_t>(n));
    }
  }

  TempDir root_;
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
};

enum class End { kVektoolEnds, kCtrlC, kTerminalGone, kTerminate, kKill };

TEST(SampleCatalogue, NothingIsLeftHoweverTheScriptEnds) {
  const struct {
    const char* what;
    End end;
  } cases[] = {{"vektool ends", End::kVektoolEnds},
               {"Ctrl-C", End::kCtrlC},
               {"the terminal goes away", End::kTerminalGone},
               {"SIGTERM", End::kTerminate},
               {"SIGKILL", End::kKill}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptRun run;
    run.start();
    ASSERT_GT(run.script(), 0);
    // Running: the server, its data, the option file and vektool.
    ASSERT_TRUE(run.read_until(
        [&] { return fs::exists(run.sample("vektool.pid")) || !alive(run.script()); }, 180))
        << run.output();
    ASSERT_TRUE(fs::exists(run.sample("vektool.pid"))) << run.output();
    const pid_t vektool = pid_in(run.sample("vektool.pid"));
    const pid_t server = pid_in(run.sample("catalogue/mysqld.pid"));
    const std::string options = read_file(run.sample("catalogue/my.cnf"));
    EXPECT_NE(options.find("password = "), std::string::npos) << options;
    EXPECT_TRUE(fs::is_directory(run.sample("catalogue/data")));
    EXPECT_TRUE(alive(vektool));
    EXPECT_TRUE(alive(server));

    switch (c.end) {
      case End::kVektoolEnds:
        ASSERT_TRUE(write_file(run.sample("quit"), ""));
        break;
      case End::kCtrlC:
        ASSERT_EQ(write(run.terminal(), "\x03", 1), 1);
        break;
      case End::kTerminalGone:
        run.hang_up();
        break;
      case End::kTerminate:
        kill(run.script(), SIGTERM);
        break;
      case End::kKill:
        kill(run.script(), SIGKILL);
        break;
    }
    const int status = run.wait_end();
    if (c.end == End::kVektoolEnds) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << run.output();
      EXPECT_NE(run.output().find("The sample catalogue server has stopped."), std::string::npos)
          << run.output();
    }
    // The clean-up may go on a moment after the script itself has ended.
    auto nothing_left = [&] {
      return !alive(vektool) && !alive(server) && !fs::exists(run.sample("catalogue/data")) &&
             !fs::exists(run.sample("catalogue/my.cnf"));
    };
    EXPECT_TRUE(run.read_until(nothing_left, 60)) << run.output();
    EXPECT_FALSE(alive(vektool));
    EXPECT_FALSE(alive(server));
    EXPECT_FALSE(fs::exists(run.sample("catalogue/data")));
    EXPECT_FALSE(fs::exists(run.sample("catalogue/my.cnf")));
  }
}

}  // namespace
