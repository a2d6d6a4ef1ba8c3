// vekmap end to end: the built program run on generated scans and on the sample survey, its
// exit status, what it writes on the standard error stream, and the cube read back by astropy.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/classfile/class_reader.h"
#include "tests/writers/astropy_cube.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/fits_bytes.h"
#include "tests/support/memory_group.h"
#include "tests/support/plain_user.h"
#include "tests/support/scan_generator.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

struct Outcome {
  int status = -1;    // exit status; -1 when the program did not exit normally
  std::string err;    // standard error stream
  int signal = 0;     // the signal that ended it, when one did
  double peak = 0.0;  // its peak resident memory, bytes
};

// Where a vekmap run writes its standard error stream.
std::string err_path_in(const std::string& folder) { return folder + "/.vekmap.stderr"; }

// Starts vekmap with args in folder (its working folder), its standard error stream into
// err_path_in(folder); with a size limit (bytes), no file it writes may grow beyond it, and
// SIGXFSZ is ignored unless it is left at its default (limit_kills, as a shell's ulimit leaves
// it); as a plain user (nobody) when plain_user is set.
pid_t start_vekmap(const std::string& folder, const std::vector<std::string>& args,
                   rlim_t file_size_limit = RLIM_INFINITY, bool plain_user = false,
                   bool limit_kills = false, const std::function<bool()>& in_child = nullptr) {
  const std::string err_path = err_path_in(folder);
  std::vector<std::string> words = {VEKMAP};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    if (err < 0 || null < 0 || chdir(folder.c_str()) != 0) _exit(127);
    // A write beyond the limit then fails (EFBIG) instead of ending the process.
    if (file_size_limit != RLIM_INFINITY && !lower_file_size_limit(file_size_limit)) _exit(127);
    // A run ended by a signal whose default action dumps core leaves no core file behind.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (limit_kills) std::signal(SIGXFSZ, SIG_DFL);
    if (plain_user && !become_plain_user()) _exit(127);
    if (in_child && !in_child()) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// What the run started in folder wrote on its standard error stream, taken away.
std::string take_err(const std::string& folder) {
  std::string err = read_file(err_path_in(folder));
  unlink(err_path_in(folder).c_str());
  return err;
}

// Waits for the run of process pid in folder to end: its exit status and what it logged.
Outcome wait_vekmap(pid_t pid, const std::string& folder) {
  Outcome outcome;
  int wstatus = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &wstatus, 0, &usage) == pid) {
    if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
    outcome.peak = usage.ru_maxrss * 1024.0;
  }
  outcome.err = take_err(folder);
  return outcome;
}

// The exit status of a run whose process could not be given the test's /proc/meminfo.
constexpr int kNoPrivateMeminfo = 126;

// Runs vekmap with args in folder (start_vekmap) to its end, reading the file meminfo as
// /proc/meminfo: it runs in a mount namespace of its own (which needs the privilege to make
// one; kNoPrivateMeminfo without), in which that file is bound over the system's.
Outcome run_vekmap_seeing(const std::string& meminfo, const std::string& folder,
                          const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(meminfo.c_str(), "/proc/meminfo", nullptr, MS_BIND, nullptr) != 0) {
      _exit(kNoPrivateMeminfo);
    }
    const pid_t run = start_vekmap(folder, args);
    int wstatus = 0;
    _exit(run > 0 && waitpid(run, &wstatus, 0) == run && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus)
                                                                            : 127);
  }
  return wait_vekmap(pid, folder);
}

// Runs vekmap with args in folder (start_vekmap) to its end.
Outcome run_vekmap(const std::string& folder, const std::vector<std::string>& args,
                   rlim_t file_size_limit = RLIM_INFINITY, bool limit_kills = false) {
  const pid_t pid = start_vekmap(folder, args, file_size_limit, false, limit_kills);
  return wait_vekmap(pid, folder);
}

// How a vekmap run that was sent signals ended.
struct Interrupted {
  bool caught = false;  // the event came and the signals were sent
  int status = -1;      // exit status, when it exited
  int signal = 0;       // the signal that ended it, when one did
  std::string err;      // standard error stream
};

// Runs vekmap with args in folder and, as soon as inotify reports on watched (a folder: a name
// beginning with prefix created in it; a file: a write to it), stops it, sends it the signals in
// order, calls while_stopped (when given) and lets it go on, so that what they do arrives while
// it does what set off the event. As a plain user (nobody) when plain_user is set. With
// recreated, the event is a name beginning with prefix created the second time: a name that was
// reserved, freed and taken again.
Interrupted interrupt_vekmap(const std::string& folder, const std::vector<std::string>& args,
                             const std::string& watched, const std::string& prefix,
                             const std::vector<int>& signals,
                             const std::function<void()>& while_stopped = nullptr,
                             bool plain_user = false, bool recreated = false) {
  Interrupted outcome;
  std::set<std::string> created;
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 ||
      inotify_add_watch(watch, watched.c_str(),
                        prefix.empty() ? IN_MODIFY : IN_CREATE | (recreated ? IN_DELETE : 0)) < 0) {
    return outcome;
  }
  const pid_t pid = start_vekmap(folder, args, RLIM_INFINITY, plain_user);
  alignas(inotify_event) char events[4096];
  pollfd ready{watch, POLLIN, 0};
  while (!outcome.caught && poll(&ready, 1, 20000) == 1) {
    const ssize_t n = read(watch, events, sizeof events);
    for (ssize_t at = 0; n > 0 && at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (prefix.empty()) {
        outcome.caught = true;
      } else if ((e->mask & IN_CREATE) && e->len > 0 &&
                 std::string(e->name).rfind(prefix, 0) == 0) {
        // recreated: the name is taken a second time, by the file itself after its reservation.
        // The deletion between them is watched too: two creations of one name in a row, unread,
        // would be reported as one.
        outcome.caught = !recreated || !created.insert(e->name).second;
      }
    }
  }
  close(watch);
  int wstatus = 0;
  bool ended = false;
  if (outcome.caught) {
    kill(pid, SIGSTOP);
    // It may have ended before the stop reached it.
    ended = waitpid(pid, &wstatus, WUNTRACED) == pid && !WIFSTOPPED(wstatus);
    for (int sig : signals) kill(pid, sig);
    if (while_stopped) while_stopped();
    kill(pid, SIGCONT);
  }
  if (ended || waitpid(pid, &wstatus, 0) == pid) {
    if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
  }
  outcome.err = take_err(folder);
  return outcome;
}

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

constexpr float kSky = 2.5f;  // K: the brightness of the constant sky
constexpr int kDumps = 42;    // a reference, 40 map dumps, a reference

// One row of a raster over a constant sky (calibrating to kSky in every channel): scan number
// iscan along Y = y (arcminutes), X from -4.875 to 4.875, four horns in a square.
scangen::ScanSpec raster_row(short iscan, float y) {
  scangen::ScanSpec spec = scangen::constant_sky_row(iscan, kDumps, -4.875f, 0.25f, y, kSky);
  spec.nhorns = 4;
  spec.nchan = 16;
  spec.XSIZE = 10.0f;
  spec.YSIZE = 6.0f;
  for (int h = 0; h < 32; ++h) {
    spec.gain[h] = static_cast<short>(1000 - 25 * h);
    spec.DXHORNS[h] = static_cast<short>(100 * (h % 2));  // 0.6 arcminutes apart
    spec.DYHORNS[h] = static_cast<short>(100 * (h / 2));
  }
  return spec;
}

class VekmapTest : public testing::Test {
 protected:
  // Five rows of scans 101, 102, 103, 105, 106 and their list "survey.list".
  void write_survey() {
    const short numbers[] = {101, 102, 103, 105, 106};
    std::string list;
    for (int i = 0; i < 5; ++i) {
      const std::string path = dir_.file("scan" + std::to_string(numbers[i]) + ".dat");
      ASSERT_TRUE(scangen::write_scan(path, raster_row(numbers[i], -2.0f + i)));
      list += path + "\n";
    }
    ASSERT_TRUE(write_file(dir_.file("survey.list"), list));
  }

  // Eight rows of scans of 64 channels in a requested map of 38 arcminutes, and their list
  // "wide.list": with a cell of 7 arcseconds (kWideFine) a grid of some 100000 pixels, whose
  // writing outlasts the way of a signal by far.
  void write_wide_survey() {
    std::string list;
    for (int i = 0; i < 8; ++i) {
      scangen::ScanSpec wide = raster_row(static_cast<short>(101 + i), -3.5f + i);
      wide.nchan = 64;
      wide.XSIZE = wide.YSIZE = 38.0f;
      const std::string path = dir_.file("wide" + std::to_string(i) + ".dat");
      ASSERT_TRUE(scangen::write_scan(path, wide));
      list += path + "\n";
    }
    ASSERT_TRUE(write_file(dir_.file("wide.list"), list));
  }

  Outcome run(std::vector<std::string> args) { return run_vekmap(dir_.path(), args); }

  TempDir dir_;
};

const std::vector<std::string> kCommon = {"-f", "survey.list", "-cell", "30", "-t", "fits"};
const std::vector<std::string> kWideFine = {"-f", "wide.list", "-cell", "7"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Command lines that end before any regridding: status and message.
TEST_F(VekmapTest, CommandLinesThatAreRefused) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{}, 1, "\n Command line must contain output file option\n\n Usage: vekmap "},
      {{"-h"}, 0, "\n Usage: vekmap \n      -f input_list_filename"},
      {with(kCommon, {"-o"}), 2, "\n Option -o needs a value\n"},
      {with(kCommon, {"-o", "c.fits", "-kopt", "9"}), 2, "\n kopt value is out of range\n"},
      {with(kCommon, {"-o", "c.fits", "-l", "ABCDEFGHIJKLM"}), 2,
       "\n Line name longer than 12 characters\n"},
      {with(kCommon, {"-o", "c.fits", "-mask", "0"}), 2, "\n Illegal horn to mask\n"},
      {with(kCommon, {"-o", "c.fits", "-mask", "33"}), 2, "\n Illegal horn to mask\n"},
      {with(kCommon, {"-o", "c.fits", "-wind", "10"}), 2, "\n Window 10 is not two numbers"},
      {with(kCommon, {"-o", "c.fits", "-cell", "1e99"}), 2, "\n Illegal value 1e99 for option"},
      {{"-f", "survey.list", "-cell", "30", "-o", "c.fits"},
       1,
       "\n Command line must contain outfile_type option\n"},
      // A batch process starts with no windows: a baseline needs them.
      {with(kCommon, {"-o", "c.fits", "-base", "yes"}), 1,
       "\n Baseline Windows must be set for baseline subtraction or rms noise weighting\n"},
      {with(kCommon, {"-o", "c.fits", "-rmsweight", "yes", "-tsysweight", "yes"}), 1,
       "\n Can NOT noise weight by both tsys AND rms \n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
    EXPECT_THAT(outcome.err, Not(HasSubstr("Processing:")));
  }
  EXPECT_THAT(files_in(dir_.path()), ElementsAre()) << "nothing is written";
}

// Options -> settings, seen in the cube's HISTORY and keys; the constant sky regrids to itself.
TEST_F(VekmapTest, OptionsReachTheCube) {
  write_survey();
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> history;  // between the version line and "Input VEK Scans:"
    std::string linename;
    std::vector<long> shape;  // astropy's order: y pixels, x pixels, channels
  } cases[] = {
      {{},
       {"No Baseline Subtracted", "No Noise weighting", "No Flat Fielding of Data",
        "Spatial Filter: Jinc*gaussian*Jinc"},
       "",
       {13, 21, 16}},
      {{"-base", "yes", "-order", "1", "-windtype", "channel", "-wind", "2:5,10:12", "-rmsweight",
        "yes", "-kopt", "4", "-l", "HCN(1-0)", "-wt", "biased"},
       {"Baseline Subtracted", "     Global Baseline Parameters: 1 order polynomial",
        "     Window Type=channel", "     1    2.00    5.00", "     2   10.00   12.00",
        "Noise weighting 1/pow(SIGMA,2)", "No Flat Fielding of Data", "Spatial Filter: gaussian"},
       "HCN(1-0)",
       {13, 21, 16}},
      // The words of the options in any case.
      {{"-t", "FITS", "-base", "YES", "-order", "1", "-windtype", "Channel", "-wind", "2:5",
        "-rmsweight", "Yes", "-flatfield", "NO", "-wt", "Biased"},
       {"Baseline Subtracted", "     Global Baseline Parameters: 1 order polynomial",
        "     Window Type=channel", "     1    2.00    5.00", "Noise weighting 1/pow(SIGMA,2)",
        "No Flat Fielding of Data", "Spatial Filter: Jinc*gaussian*Jinc"},
       "",
       {13, 21, 16}},
      {{"-tsysweight", "yes", "-flatfield", "yes", "-kopt", "2", "-mask", "1,2", "-windtype", "vel",
        "-includemargin", "yes"},
       {"No Baseline Subtracted", "Noise weighting 1/pow(TSYS,2)", "Flat Fielding of Data",
        "Main Beam Efficiencies Relative to Pixel 11", "      1 1.000", "      2 0.975",
        "      3 0.950", "      4 0.925", "Spatial Filter: Sinc*gaussian"},
       "",
       // Observed positions of horns 1 and 2 only: the rows' Y -2..2 (9 cells from Y -2.0) and
       // X -4.875..4.875 widened by the horns' 0.6 arcminutes (20 cells).
       {9, 20, 16}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string cube = "cube" + std::to_string(n++) + ".fits";
    SCOPED_TRACE(cube);
    const Outcome outcome = run(with(with(kCommon, {"-o", cube}), c.options));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr("Regridding done"));
    const CubeRead read = read_with_astropy(dir_.file(cube));
    ASSERT_TRUE(read.read);
    // Without ramps, the box -5..5 by -3..3 arcminutes in cells of half an arcminute.
    EXPECT_EQ(read.shape, c.shape);
    std::vector<std::string> history = {"Generated by TAVRO Regridding Program 2.20"};
    history.insert(history.end(), c.history.begin(), c.history.end());
    history.insert(history.end(), {"Input VEK Scans:", "  101 to   103", "  105 to   106"});
    EXPECT_THAT(read.history, ElementsAreArray(history));
    ASSERT_NE(read.card("LINENAME"), nullptr);
    EXPECT_EQ(read.card("LINENAME")->value, c.linename);
    // Every pixel holds the sky or, where no spectrum reached it, 0 in every channel.
    EXPECT_EQ(read.values.non_finite, 0);
    EXPECT_EQ(read.values.zeros % 16, 0);
    EXPECT_GT(read.values.count - read.values.zeros, 16 * 50) << "many pixels are valid";
    if (c.options.empty()) {
      EXPECT_NEAR(read.values.min, kSky, 1e-5);
      EXPECT_NEAR(read.values.max, kSky, 1e-5);
    }
  }
}

TEST_F(VekmapTest, ExistingOutputIsRefusedBeforeTheRun) {
  write_survey();
  ASSERT_TRUE(write_file(dir_.file("cube.fits"), "an earlier cube"));
  const std::vector<std::string> before = files_in(dir_.path());
  const Outcome outcome = run(with(kCommon, {"-o", "cube.fits"}));
  EXPECT_NE(outcome.status, 0);
  EXPECT_THAT(outcome.err, HasSubstr("Output file exists already"));
  EXPECT_THAT(outcome.err, HasSubstr("cube.fits"));
  EXPECT_THAT(outcome.err, Not(HasSubstr("Processing:")));
  EXPECT_EQ(read_file(dir_.file("cube.fits")), "an earlier cube");
  std::vector<std::string> after = files_in(dir_.path());
  after.erase(std::remove(after.begin(), after.end(), "vektool.log"), after.end());
  EXPECT_EQ(after, before);
}

// A run that does not fit the memory the system has available (here a /proc/meminfo of the
// test's own, with 4 kB available and no swap) is refused before it starts: status 4, a red line
// with both figures, nothing written.
// What cannot give the map asked for is refused before any scan is worked, naming what it is;
// a window partly outside the band and masked horns beside ones the scans have are said and
// the run goes on. The survey's scans have 4 horns and 16 channels at -40.5 km/s, step 0.35.
TEST_F(VekmapTest, SettingsThatCannotGiveTheMapAreRefusedBeforeTheRun) {
  write_survey();
  const std::vector<std::string> base = {"-base", "yes", "-windtype", "channel", "-wind"};
  const struct {
    std::vector<std::string> options;
    int status;
    std::string says;
  } cases[] = {
      {{"-o", "nofolder/c.fits"},
       4,
       "Output file nofolder/c.fits: its folder nofolder cannot be reached (No such file or "
       "directory)"},
      {{"-o", "survey.list/c.fits"},
       4,
       "Output file survey.list/c.fits: survey.list is not a folder"},
      {{"-calfile", "absent.txt"},
       4,
       "Cannot open calfile file absent.txt :No such file or directory"},
      {{"-mask", "9"},
       4,
       "The horn mask selects horn 9, which the scans do not have: they have 4 horns"},
      {{"-mask", "5,6"},
       4,
       "The horn mask selects horns 5, 6, which the scans do not have: they have 4 horns"},
      {{"-mask", "5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32"},
       4,
       "The horn mask selects none of the 4 horns of the scans"},
      {with(base, {"200:300"}), 4,
       "Baseline window 1 (200, 300) has no channel inside the band (channels 0 to 15)"},
      {with(base, {"2:5,-50:-10"}), 4,
       "Baseline window 2 (-50, -10) has no channel inside the band (channels 0 to 15)"},
      {{"-base", "yes", "-windtype", "velocity", "-wind", "10:20"},
       4,
       "Baseline window 1 (10, 20 km/s) has no channel inside the band (channels 0 to 15)"},
      // Edges given the other way round are the same window, outside the band as inside it.
      {with(base, {"300:200"}), 4,
       "Baseline window 1 (300, 200) has no channel inside the band (channels 0 to 15)"},
      {with(base, {"2:5,-10:-50"}), 4,
       "Baseline window 2 (-10, -50) has no channel inside the band (channels 0 to 15)"},
      {{"-base", "yes", "-windtype", "velocity", "-wind", "20:10"},
       4,
       "Baseline window 1 (20, 10 km/s) has no channel inside the band (channels 0 to 15)"},
      {{"-mask", "4,9"}, 0, "\n Horn 9 of the horn mask is not in the scans: they have 4 horns\n"},
      {with(base, {"10:20"}), 0,
       "\n Baseline window 1 (10, 20) reaches beyond the band: it is cut to channels 10 to 15\n"},
      {{"-base", "yes", "-windtype", "velocity", "-wind", "-41.5:-39.8"},
       0,
       "\n Baseline window 1 (-41.5, -39.8 km/s) reaches beyond the band: it is cut to channels "
       "0 to 2\n"},
      {with(base, {"20:10"}), 0,
       "\n Baseline window 1 (20, 10) reaches beyond the band: it is cut to channels 10 to 15\n"},
      {{"-base", "yes", "-windtype", "velocity", "-wind", "-39.8:-41.5"},
       0,
       "\n Baseline window 1 (-39.8, -41.5 km/s) reaches beyond the band: it is cut to channels "
       "0 to 2\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string cube = "checked" + std::to_string(n++) + ".fits";
    SCOPED_TRACE(cube + " " + c.says);
    const Outcome outcome = run(with(with(kCommon, {"-o", cube}), c.options));
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(c.says));
    if (c.status != 0) {
      EXPECT_THAT(outcome.err, Not(HasSubstr("Processing:"))) << "refused before the run";
      EXPECT_THAT(files_in(dir_.path()), Not(testing::Contains(cube)));
    }
  }
}

TEST_F(VekmapTest, GridThatDoesNotFitTheMemoryIsRefused) {
  write_survey();
  ASSERT_TRUE(write_file(dir_.file("meminfo"),
                         "MemTotal:        1048576 kB\nMemFree:             512 kB\n"
                         "MemAvailable:          4 kB\nSwapTotal:             0 kB\n"
                         "SwapFree:              0 kB\n"));
  const Outcome outcome =
      run_vekmap_seeing(dir_.file("meminfo"), dir_.path(), with(kCommon, {"-o", "tight.fits"}));
  if (outcome.status == kNoPrivateMeminfo) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(outcome.status, 4) << outcome.err;
  EXPECT_THAT(outcome.err,
              testing::ContainsRegex(
                  "\n The run needs [0-9.]+ MB: [0-9.]+ kB for the sums of the output grid \\(16 x "
                  "[0-9]+ x [0-9]+\\), [0-9.]+ kB for the spectra in hand, [0-9.]+ MB for its work "
                  "on [0-9]+ threads?, and the [0-9.]+ MB the process holds; the process may use "
                  "[0-9.]+ MB \\(MemAvailable and free swap\\): no regridding\n"));
  EXPECT_THAT(outcome.err, HasSubstr("vekmap: the regrid failed; tight.fits is not written"));
  EXPECT_THAT(files_in(dir_.path()), Not(testing::Contains("tight.fits")));
}

// How a run in a memory limit ended: whole (exit 0, the cube of its full size), refused (exit 4
// with the red line of the memory check), or neither (killed, or another failure).
enum class Ending { kWhole, kRefused, kOther };

Ending ending(const Outcome& o, const std::string& cube, long cube_bytes) {
  struct stat st;
  if (o.status == 0 && stat(cube.c_str(), &st) == 0 && st.st_size >= cube_bytes) {
    return Ending::kWhole;
  }
  const bool memory_line =
      o.err.find(": no regridding\n") != std::string::npos ||
      o.err.find("regridding stops, nothing is written\n") != std::string::npos;
  if (o.status == 4 && memory_line && o.err.find("is not written") != std::string::npos) {
    return Ending::kRefused;
  }
  return Ending::kOther;
}

// Runs of a survey in memory control groups whose limits go from below the run's peak to above
// it end whole or refused, never killed, and a run whose peak stays below 90 % of the limit is
// not refused: a clean survey, and one with a partly blank spectrum late in the list (the channel
// sums come in the middle of the run), on one thread and on four. Where no memory group can be
// made (no root, no controller), there is nothing to run.
TEST_F(VekmapTest, RunsInMemoryGroupsEndWholeOrRefusedNeverKilled) {
  {
    MemoryGroup probe(1e12);
    if (!probe.ok()) GTEST_SKIP() << "no memory group: " << probe.why();
  }
  write_wide_survey();
  std::string list = read_file(dir_.file("wide.list"));
  scangen::ScanSpec blank = raster_row(109, 4.5f);
  blank.nchan = 64;
  blank.XSIZE = blank.YSIZE = 38.0f;
  const auto sample = blank.sample;
  blank.sample = [sample](int d, int h, int c) {
    return d == kDumps - 5 && h == 2 && c == 7 ? 1.0e35f : sample(d, h, c);
  };
  ASSERT_TRUE(scangen::write_scan(dir_.file("blank.dat"), blank));
  ASSERT_TRUE(write_file(dir_.file("partly-blank.list"), list + dir_.file("blank.dat") + "\n"));
  for (const char* survey : {"wide.list", "partly-blank.list"}) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(survey) + ", " + threads + " threads");
      setenv("VEK_THREADS", threads, 1);
      const std::vector<std::string> args = {"-f", survey,      "-cell", "7",
                                             "-o", "cube.fits", "-t",    "fits"};
      const auto in_group = [this, &args](double limit) {
        MemoryGroup group(limit);
        const Outcome o = wait_vekmap(start_vekmap(dir_.path(), args, RLIM_INFINITY, false, false,
                                                   [&group] { return group.enter(); }),
                                      dir_.path());
        return o;
      };
      const Outcome free = in_group(1e12);
      ASSERT_EQ(free.status, 0) << free.err;
      struct stat st;
      ASSERT_EQ(stat(dir_.file("cube.fits").c_str(), &st), 0);
      const long cube_bytes = st.st_size;
      unlink(dir_.file("cube.fits").c_str());
      for (const double share : {0.6, 0.9, 1.0, 1.12, 1.5}) {
        SCOPED_TRACE("limit " + std::to_string(share) + " x the peak");
        const Outcome o = in_group(share * free.peak);
        const Ending e = ending(o, dir_.file("cube.fits"), cube_bytes);
        EXPECT_EQ(o.signal, 0) << "killed: " << strsignal(o.signal);
        EXPECT_NE(e, Ending::kOther) << o.status << "\n" << o.err;
        if (share >= 1.0 / 0.9) {
          EXPECT_EQ(e, Ending::kWhole) << o.err;
        }
        unlink(dir_.file("cube.fits").c_str());
      }
    }
  }
  unsetenv("VEK_THREADS");
}

// Two runs started together in a memory group that holds one of them but not both: neither is
// killed; one maps whole, the other maps whole too or is refused with its red line, counting what
// the first has still to take.
TEST_F(VekmapTest, TwoRunsStartedTogetherInAGroupForOneAreNotKilled) {
  {
    MemoryGroup probe(1e12);
    if (!probe.ok()) GTEST_SKIP() << "no memory group: " << probe.why();
  }
  write_wide_survey();
  setenv("VEK_THREADS", "2", 1);
  const std::vector<std::string> args = {"-f", dir_.file("wide.list"), "-cell", "7", "-t", "fits"};
  const Outcome alone = run_vekmap(dir_.path(), with(args, {"-o", "alone.fits"}));
  ASSERT_EQ(alone.status, 0) << alone.err;
  struct stat st;
  ASSERT_EQ(stat(dir_.file("alone.fits").c_str(), &st), 0);
  const long cube_bytes = st.st_size;
  ASSERT_GT(cube_bytes, 20L << 20) << "the sums are most of a run's memory";
  for (int attempt = 0; attempt < 3; ++attempt) {
    MemoryGroup group(1.3 * alone.peak);
    ASSERT_TRUE(group.ok()) << group.why();
    TempDir other;
    const pid_t first = start_vekmap(dir_.path(), with(args, {"-o", "first.fits"}), RLIM_INFINITY,
                                     false, false, [&group] { return group.enter(); });
    const pid_t second =
        start_vekmap(other.path(), with(args, {"-o", dir_.file("second.fits")}), RLIM_INFINITY,
                     false, false, [&group] { return group.enter(); });
    const Outcome outcomes[2] = {wait_vekmap(first, dir_.path()),
                                 wait_vekmap(second, other.path())};
    const Ending endings[2] = {ending(outcomes[0], dir_.file("first.fits"), cube_bytes),
                               ending(outcomes[1], dir_.file("second.fits"), cube_bytes)};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(outcomes[i].signal, 0)
          << "run " << i << " killed: " << strsignal(outcomes[i].signal);
      EXPECT_NE(endings[i], Ending::kOther) << outcomes[i].status << "\n" << outcomes[i].err;
    }
    EXPECT_TRUE(endings[0] == Ending::kWhole || endings[1] == Ending::kWhole);
    unlink(dir_.file("first.fits").c_str());
    unlink(dir_.file("second.fits").c_str());
  }
  unsetenv("VEK_THREADS");
}

// Another user's folder where runs note their memory: neither its links nor its entries are
// trusted. A run in a memory group follows no link planted there (one that would give every user
// write access to a file of the run's user) and maps as without the ledger.
TEST_F(VekmapTest, AnotherUsersMemoryLedgerFolderIsNotTrusted) {
  MemoryGroup group(1e12);
  if (!group.ok()) GTEST_SKIP() << "no memory group: " << group.why();
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's folder needs root";
  write_survey();
  const std::string victim = dir_.file("victim.txt");
  ASSERT_TRUE(write_file(victim, "keep\n"));
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  // The folder the run's user would take, and the shared one older runs took; what is there
  // already is put aside for the test and back after it.
  struct Planted {
    std::string path, aside;
    explicit Planted(const std::string& p)
        : path(p), aside(p + ".aside-" + std::to_string(getpid())) {
      if (rename(path.c_str(), aside.c_str()) != 0) aside.clear();
    }
    ~Planted() {
      unlink((path + "/.lock").c_str());
      rmdir(path.c_str());
      if (!aside.empty()) rename(aside.c_str(), path.c_str());
    }
  };
  const Planted planted[] = {Planted("/tmp/vektool-memory"),
                             Planted("/tmp/vektool-memory-" + std::to_string(geteuid()))};
  for (const Planted& p : planted) {
    ASSERT_EQ(mkdir(p.path.c_str(), 0777), 0) << p.path;
    ASSERT_EQ(chmod(p.path.c_str(), 0777), 0);
    ASSERT_EQ(chown(p.path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink(victim.c_str(), (p.path + "/.lock").c_str()), 0);
  }
  const pid_t pid = start_vekmap(dir_.path(), with(kCommon, {"-o", "cube.fits"}), RLIM_INFINITY,
                                 false, false, [&group] { return group.enter(); });
  const Outcome outcome = wait_vekmap(pid, dir_.path());
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a link in another user's folder was followed";
  EXPECT_EQ(read_file(victim), "keep\n");
}

// Under address-space limits (ulimit -v) from far too small to ample, on 15 threads, every run
// ends whole or refused with its red line, and once a limit lets the run through, every larger
// one does; a failure line starts a line of its own.
TEST_F(VekmapTest, AddressSpaceLimitsEndRunsWholeOrRefusedInOrder) {
  write_wide_survey();
  setenv("VEK_THREADS", "15", 1);
  const std::vector<std::string> args = {"-f", "wide.list", "-cell", "7",
                                         "-o", "cube.fits", "-t",    "fits"};
  const Outcome free = run_vekmap(dir_.path(), args);
  ASSERT_EQ(free.status, 0) << free.err;
  struct stat st;
  ASSERT_EQ(stat(dir_.file("cube.fits").c_str(), &st), 0);
  const long cube_bytes = st.st_size;
  unlink(dir_.file("cube.fits").c_str());
  bool passed = false;
  for (rlim_t mb = 40; mb <= 1400; mb += 60) {
    SCOPED_TRACE("ulimit -v " + std::to_string(mb * 1024));
    const rlim_t bytes = mb << 20;
    const Outcome o = wait_vekmap(start_vekmap(dir_.path(), args, RLIM_INFINITY, false, false,
                                               [bytes] {
                                                 const rlimit limit{bytes, bytes};
                                                 return setrlimit(RLIMIT_AS, &limit) == 0;
                                               }),
                                  dir_.path());
    const Ending e = ending(o, dir_.file("cube.fits"), cube_bytes);
    unlink(dir_.file("cube.fits").c_str());
    // The program itself may not even start in the smallest limits.
    if (o.status == 127 || (o.status == 4 && o.err.find("vekmap: ") == std::string::npos)) continue;
    EXPECT_NE(e, Ending::kOther) << o.status << " " << o.signal << "\n" << o.err;
    if (passed) {
      EXPECT_EQ(e, Ending::kWhole) << "a smaller limit let the run through\n" << o.err;
    }
    passed = passed || e == Ending::kWhole;
    std::istringstream lines(o.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(" ctype3 = ", 0) == 0) {
        EXPECT_EQ(line.find(' ', 10), std::string::npos) << "a line glued on: " << line;
      }
    }
  }
  EXPECT_TRUE(passed);
  unsetenv("VEK_THREADS");
}

TEST_F(VekmapTest, InputsThatCannotBeReadFailWithoutOutput) {
  write_survey();
  ASSERT_TRUE(write_file(dir_.file("gone.list"),
                         dir_.file("scan101.dat") + "\n" + dir_.file("missing.dat") + "\n"));
  ASSERT_TRUE(write_file(dir_.file("empty.list"), ""));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-f", "nothere.list", "-o", "a.fits", "-cell", "30", "-t", "fits"}, "nothere.list"},
      {{"-f", "gone.list", "-o", "b.fits", "-cell", "30", "-t", "fits"}, "missing.dat"},
      {{"-f", "empty.list", "-o", "c.fits", "-cell", "30", "-t", "fits"}, "no map extent"},
      {{"-f", "survey.list", "-o", "d.fits", "-cell", "0.5", "-t", "fits"},
       "Output image exceeds dimension limits"},
      {{"-f", "survey.list", "-o", "e.fits", "-cell", "30", "-t", "fits", "-calfile", "none.cal"},
       "none.cal"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_NE(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.status, -1) << "the program exits, it does not crash";
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
    EXPECT_THAT(outcome.err, Not(HasSubstr("Regridding done")));
  }
  for (const std::string& name : files_in(dir_.path()))
    EXPECT_EQ(name.find(".fits"), std::string::npos) << name << ": no cube is left";
}

// A cube that does not fit within the file size limit fails the run, wherever the limit falls:
// within the first rows, or within the cube's last block of 2880 bytes, whose last bytes only
// the close writes, and whether or not the signal of a write beyond the limit would end the
// process: red lines say what failed, the run ends with status 4, and no file is left.
TEST_F(VekmapTest, CubeThatCannotBeWrittenIsAFailure) {
  write_survey();
  const std::vector<std::string> args = with(kCommon, {"-o", "cube.fits"});
  // The cube of 13 x 21 pixels of 16 channels, as it is when it fits.
  ASSERT_EQ(run(args).status, 0);
  const std::string whole = read_file(dir_.file("cube.fits"));
  ASSERT_EQ(whole.size() % 2880, 0u);
  ASSERT_GT(whole.size(), 5u * 2880);
  ASSERT_EQ(unlink(dir_.file("cube.fits").c_str()), 0);
  const struct {
    size_t limit;
    bool kills;  // SIGXFSZ at its default
  } cases[] = {
      {12 * 1024, false},
      {12 * 1024, true},
      {whole.size() - 2880 + 100, false},
      {whole.size() - 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + " of " + std::to_string(whole.size()) +
                 (c.kills ? ", SIGXFSZ at its default" : ""));
    const Outcome outcome = run_vekmap(dir_.path(), args, c.limit, c.kills);
    EXPECT_EQ(outcome.status, 4) << outcome.err;
    // What failed and why, then the file.
    EXPECT_THAT(outcome.err,
                testing::ContainsRegex("\n Cannot [^\n]*: [^\n]+\nFITS file: cube.fits\n"));
    EXPECT_THAT(outcome.err, HasSubstr("vekmap: the regrid failed; cube.fits is not written\n"));
    EXPECT_THAT(outcome.err, Not(HasSubstr("Regridding done")));
    for (const std::string& name : files_in(dir_.path())) {
      EXPECT_TRUE(name.find(".fits") == std::string::npos && name.find("vektool-tmp-") != 0)
          << name << ": no cube is left";
    }
  }
}

// The CLASS file read back by the tests' own reader: one observation per valid pixel, each the
// constant sky, with the scans' source and runs.
TEST_F(VekmapTest, ClassOutput) {
  write_survey();
  const Outcome outcome = run(with(kCommon, {"-o", "map.apex", "-t", "class"}));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  classread::File file;
  std::string error;
  ASSERT_TRUE(classread::read(dir_.file("map.apex"), &file, &error)) << error;
  ASSERT_EQ(file.observations.size(), file.entries.size());
  EXPECT_GT(file.observations.size(), 50u) << "many pixels are valid";
  std::set<std::pair<float, float>> offsets;
  for (size_t i = 0; i < file.entries.size(); ++i) {
    SCOPED_TRACE("observation " + std::to_string(i + 1));
    const classread::Entry& entry = file.entries[i];
    const classread::Observation& obs = file.observations[i];
    EXPECT_EQ(entry.source, "SYN-CLOUD   ");
    offsets.insert({entry.off1, entry.off2});
    ASSERT_TRUE(obs.spectro.has_value());
    EXPECT_EQ(obs.spectro->nchan, 16);
    ASSERT_EQ(obs.data.size(), 16u);
    for (float v : obs.data) EXPECT_NEAR(v, kSky, 1e-5);
    ASSERT_TRUE(obs.history.has_value());
    EXPECT_THAT(obs.history->start, ElementsAre(101, 105));
    EXPECT_THAT(obs.history->end, ElementsAre(103, 106));
  }
  EXPECT_EQ(offsets.size(), file.entries.size()) << "one observation per pixel";
}

// A CLASS append that fails on a full disk fails the run; the file is put back as it was, and
// the last line says so.
TEST_F(VekmapTest, AFailedClassAppendLeavesTheFileAsItWas) {
  write_survey();
  const std::vector<std::string> args = with(kCommon, {"-o", "map.apex", "-t", "class"});
  ASSERT_EQ(run(args).status, 0);
  const std::string before = read_file(dir_.file("map.apex"));
  // Room for some of the second run's observations.
  const Outcome outcome = run_vekmap(dir_.path(), args, before.size() + 8192);
  EXPECT_EQ(outcome.status, 4) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("Error writing observation"));
  EXPECT_THAT(outcome.err,
              HasSubstr("vekmap: the regrid failed; the existing file map.apex is unchanged\n"));
  EXPECT_THAT(outcome.err, Not(HasSubstr("Regridding done")));
  EXPECT_EQ(read_file(dir_.file("map.apex")), before);
}

// SIGINT or SIGTERM while the output is written stops vekmap: no cube under its temporary name
// or its own name is left, a CLASS file it appended to is as it was, the last line says so, and
// vekmap ends by that signal. A second signal ends it at once, without the temporary cube, but
// not before a CLASS file it appended to is put back: that run ends by the signal handled first.
// Eight rows of scans of 64 channels in a requested map of 38 arcminutes give a grid of some
// 100000 pixels of 7 arcseconds, 6600 of them observations of a CLASS file, so that writing
// either outlasts the way of the signals by far: vekmap is stopped when its temporary cube is
// created, before the first pixel is written, and when it writes its first observation.
TEST_F(VekmapTest, InterruptedRunLeavesNoOutput) {
  write_wide_survey();
  const std::vector<std::string>& fine = kWideFine;
  ASSERT_EQ(run({"-f", "wide.list", "-cell", "30", "-o", "map.apex", "-t", "class"}).status, 0);
  const std::string appended_to = read_file(dir_.file("map.apex"));
  const struct {
    const char* name;
    const char* type;
    std::vector<int> signals;
    const char* says;  // the last line; null: the second signal ends it at once, without one
  } cases[] = {
      {"SIGINT in the cube",
       "fits",
       {SIGINT},
       "vekmap: stopped by SIGINT; cube.fits is not written\n"},
      {"SIGTERM in the cube",
       "fits",
       {SIGTERM},
       "vekmap: stopped by SIGTERM; cube.fits is not written\n"},
      {"a second signal in the cube", "fits", {SIGINT, SIGTERM}, nullptr},
      {"SIGINT in an append",
       "class",
       {SIGINT},
       "vekmap: stopped by SIGINT; the existing file map.apex is unchanged\n"},
      {"a second signal in an append",
       "class",
       {SIGINT, SIGTERM},
       "; the existing file map.apex is unchanged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool fits = std::string(c.type) == "fits";
    const std::string out = fits ? "cube.fits" : "map.apex";
    // On a busy machine the stop may reach vekmap only once its output is complete: it then ends
    // as a run that was not interrupted, and the case is tried again.
    Interrupted outcome;
    for (int attempt = 0; attempt < 5; ++attempt) {
      outcome = interrupt_vekmap(dir_.path(), with(fine, {"-o", out, "-t", c.type}),
                                 fits ? dir_.path() : dir_.file(out), fits ? "vektool-tmp-" : "",
                                 c.signals);
      ASSERT_TRUE(outcome.caught) << outcome.err;
      if (outcome.status != 0) break;
      EXPECT_THAT(outcome.err, HasSubstr("Regridding done"));
      unlink(dir_.file("cube.fits").c_str());
      ASSERT_TRUE(write_file(dir_.file("map.apex"), appended_to));
    }
    if (c.says != nullptr) {
      // Two signals arrive together; whichever is handled first ends it.
      EXPECT_THAT(c.signals, testing::Contains(outcome.signal))
          << "exit status " << outcome.status << "\n"
          << outcome.err;
      EXPECT_THAT(outcome.err, HasSubstr("vekmap: stopped by SIG"));
      EXPECT_THAT(outcome.err, HasSubstr(c.says));
    } else {
      // The two arrive together; whichever is handled second ends it.
      EXPECT_THAT(c.signals, testing::Contains(outcome.signal)) << outcome.err;
      EXPECT_THAT(outcome.err, Not(HasSubstr("vekmap: stopped by")));
    }
    EXPECT_THAT(outcome.err, Not(HasSubstr("Regridding done")));
    for (const std::string& name : files_in(dir_.path())) {
      EXPECT_EQ(name.rfind("vektool-tmp-", 0), std::string::npos) << name;
      EXPECT_NE(name, "cube.fits");
    }
    EXPECT_EQ(read_file(dir_.file("map.apex")), appended_to);
  }
}

// Every signal that ends a process by default stops the run as SIGTERM does, in a cube and in an
// append alike: the closed terminal's SIGHUP, the keyboard's SIGQUIT, a batch scheduler's
// SIGUSR1, SIGUSR2, SIGXCPU and SIGALRM, a closed pipe's SIGPIPE, a real-time signal. No cube and
// no temporary is left, the appended file is as it was, the last line names the signal and vekmap
// ends by it. A signal the run was started ignoring (nohup's SIGHUP) passes by: the run completes.
TEST_F(VekmapTest, EverySignalThatEndsTheProcessStopsTheRun) {
  write_wide_survey();
  ASSERT_EQ(run({"-f", "wide.list", "-cell", "30", "-o", "map.apex", "-t", "class"}).status, 0);
  const std::string appended_to = read_file(dir_.file("map.apex"));
  const int signals[] = {SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                         SIGXCPU, SIGALRM, SIGPIPE, SIGRTMIN + 1};
  for (const int sig : signals) {
    for (const bool fits : {true, false}) {
      const std::string name =
          sig == SIGRTMIN + 1 ? "SIGRTMIN+1" : "SIG" + std::string(sigabbrev_np(sig));
      SCOPED_TRACE(name + (fits ? " in the cube" : " in an append"));
      const std::string out = fits ? "cube.fits" : "map.apex";
      Interrupted outcome;
      for (int attempt = 0; attempt < 5; ++attempt) {
        outcome = interrupt_vekmap(
            dir_.path(), with(kWideFine, {"-o", out, "-t", fits ? "fits" : "class"}),
            fits ? dir_.path() : dir_.file(out), fits ? "vektool-tmp-" : "", {sig});
        ASSERT_TRUE(outcome.caught) << outcome.err;
        if (outcome.status != 0) break;
        // The stop came once the output was complete: tried again.
        unlink(dir_.file("cube.fits").c_str());
        ASSERT_TRUE(write_file(dir_.file("map.apex"), appended_to));
      }
      EXPECT_EQ(outcome.signal, sig) << "exit status " << outcome.status << "\n" << outcome.err;
      EXPECT_THAT(outcome.err, HasSubstr("vekmap: stopped by " + name + "; " +
                                         (fits ? "cube.fits is not written\n"
                                               : "the existing file map.apex is unchanged\n")));
      for (const std::string& left : files_in(dir_.path())) {
        EXPECT_EQ(left.rfind("vektool-tmp-", 0), std::string::npos) << left;
        EXPECT_NE(left, "cube.fits");
        EXPECT_EQ(left.rfind("core", 0), std::string::npos) << left;
      }
      EXPECT_EQ(read_file(dir_.file("map.apex")), appended_to);
    }
  }
  // Started as nohup starts it.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &previous);
  const Interrupted outcome =
      interrupt_vekmap(dir_.path(), with(kWideFine, {"-o", "cube.fits", "-t", "fits"}), dir_.path(),
                       "vektool-tmp-", {SIGHUP});
  sigaction(SIGHUP, &previous, nullptr);
  EXPECT_TRUE(outcome.caught);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("Regridding done: cube.fits"));
}

// The folder of the output becomes read-only while vekmap makes the cube: vekmap, run by the
// plain user who owns the folder (root passes every permission check), is stopped when the cube
// is created under the temporary name it reserved, and the folder is made read-only meanwhile.
// The run fails with status 4 and leaves nothing under the cube's name; the cube it cannot
// remove, whole or not, is named in its last line under its temporary name.
TEST_F(VekmapTest, TemporaryCubeThatCannotBeRemovedIsNamed) {
  write_wide_survey();
  ASSERT_EQ(chown(dir_.path().c_str(), 65534, 65534), 0);
  // Stopped at the cube's own creation, not at the reservation: between the freeing of the
  // reserved name and the cube's creation a read-only folder refuses the cube, and nothing is
  // left to name.
  const Interrupted outcome = interrupt_vekmap(
      dir_.path(), with(kWideFine, {"-o", "cube.fits", "-t", "fits"}), dir_.path(), "vektool-tmp-",
      {}, [this] { chmod(dir_.path().c_str(), 0555); }, true, true);
  ASSERT_TRUE(outcome.caught) << outcome.err;
  EXPECT_EQ(outcome.status, 4) << outcome.err;
  EXPECT_THAT(outcome.err, Not(HasSubstr("Regridding done")));
  std::vector<std::string> left;
  for (const std::string& name : files_in(dir_.path())) {
    EXPECT_NE(name, "cube.fits");
    if (name.rfind("vektool-tmp-", 0) == 0) left.push_back(name);
  }
  ASSERT_EQ(left.size(), 1u) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("\n vekmap: the regrid failed; cube.fits is not written, and "
                                     "its temporary file cannot be removed (Permission denied): " +
                                     left[0] + "\n"));
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
}

// Any output name the file system allows is written, however little room it leaves for another
// name beside it.
TEST_F(VekmapTest, LongestLegalOutputNamesAreWritten) {
  write_survey();
  for (size_t length : {250, 255}) {
    const std::string name = std::string(length - 5, 'c') + ".fits";
    const Outcome outcome = run(with(kCommon, {"-o", name}));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const CubeRead read = read_with_astropy(dir_.file(name));
    ASSERT_TRUE(read.read);
    EXPECT_EQ(read.shape, (std::vector<long>{13, 21, 16}));
  }
}

// A scan on another velocity axis is left out; the cube is still written, and the run's last
// line before "Regridding done" on the standard error stream says how many scans it lacks.
TEST_F(VekmapTest, ScansLeftOutAreCountedBeforeTheRunIsDone) {
  write_survey();
  scangen::ScanSpec shifted = raster_row(102, -1.0f);
  shifted.xvel1 += 1.0;
  ASSERT_TRUE(scangen::write_scan(dir_.file("scan102.dat"), shifted));
  const Outcome outcome = run(with(kCommon, {"-o", "cube.fits"}));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("scan102.dat is left out: its velocity axis"));
  const size_t count = outcome.err.find("\n 1 of 5 scans left out\n");
  ASSERT_NE(count, std::string::npos) << outcome.err;
  EXPECT_LT(count, outcome.err.find("Regridding done"));
  EXPECT_LT(outcome.err.find("Normalizing Data"), count);
}

// A run whose spectra are all blank maps nothing: a failure, with no cube left behind and a
// CLASS file it would have appended to left as it was.
TEST_F(VekmapTest, RunThatMapsNothingFailsAndLeavesNoOutput) {
  write_survey();
  ASSERT_EQ(run(with(kCommon, {"-o", "map.apex", "-t", "class"})).status, 0);
  const std::string existing = read_file(dir_.file("map.apex"));
  std::string list;
  for (int i = 0; i < 3; ++i) {
    scangen::ScanSpec spec = raster_row(static_cast<short>(301 + i), -2.0f + i);
    auto sample = spec.sample;
    spec.sample = [sample](int d, int h, int c) {
      return d == 0 || d == kDumps - 1 ? sample(d, h, c) : 1.0e35f;
    };
    const std::string path = dir_.file("blank" + std::to_string(i) + ".dat");
    ASSERT_TRUE(scangen::write_scan(path, spec));
    list += path + "\n";
  }
  ASSERT_TRUE(write_file(dir_.file("blank.list"), list));
  auto files = [this] {
    std::vector<std::string> names = files_in(dir_.path());
    names.erase(std::remove(names.begin(), names.end(), "vektool.log"), names.end());
    return names;
  };
  const std::vector<std::string> before = files();
  const struct {
    const char* type;
    const char* output;
    const char* says;
  } cases[] = {{"fits", "nothing.fits", "nothing.fits is not written"},
               {"class", "map.apex", "the existing file map.apex is unchanged"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const Outcome outcome = run({"-f", "blank.list", "-cell", "30", "-t", c.type, "-o", c.output});
    EXPECT_EQ(outcome.status, 4) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr("No spectrum reached the grid: nothing is written"));
    EXPECT_THAT(outcome.err, HasSubstr(c.says));
    EXPECT_THAT(outcome.err, Not(HasSubstr("Regridding done")));
    EXPECT_EQ(files(), before);
    EXPECT_EQ(read_file(dir_.file("map.apex")), existing);
  }
}

// A scan whose header holds a value no observation can (a sky frequency of 0, an epoch that is
// not a number, a UT of 3e38 rad in the last scan of the list, which no output key can hold in
// hours) is refused with a red line naming the field and counted as left out; the output,
// whose header comes from the last scan worked, is written whole with sound values.
TEST_F(VekmapTest, ScansWithImpossibleHeaderValuesAreLeftOutAndCounted) {
  write_survey();
  scangen::ScanSpec no_frequency = raster_row(102, -1.0f);
  no_frequency.fsky = 0.0;
  ASSERT_TRUE(scangen::write_scan(dir_.file("scan102.dat"), no_frequency));
  scangen::ScanSpec no_epoch = raster_row(105, 1.0f);
  no_epoch.epoch = NAN;
  ASSERT_TRUE(scangen::write_scan(dir_.file("scan105.dat"), no_epoch));
  scangen::ScanSpec no_time = raster_row(106, 2.0f);
  no_time.utc = 3.0e38f;
  ASSERT_TRUE(scangen::write_scan(dir_.file("scan106.dat"), no_time));
  for (const char* type : {"fits", "class"}) {
    SCOPED_TRACE(type);
    const std::string out = std::string("map.") + type;
    const Outcome outcome = run(with(kCommon, {"-o", out, "-t", type}));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr("ERROR: Scan header field fsky = 0 is below 1 GHz\n"));
    EXPECT_THAT(outcome.err,
                HasSubstr("ERROR: Scan header field epoch = nan is not a finite number\n"));
    EXPECT_THAT(outcome.err, HasSubstr("scan102.dat is left out"));
    EXPECT_THAT(outcome.err, HasSubstr("scan106.dat is left out: its header field utc = "
                                       "3.00000001e+38 is above 6.28319 rad\n"));
    EXPECT_THAT(outcome.err, HasSubstr("\n 3 of 5 scans left out\n"));
    if (std::string(type) == "fits") {
      const CubeRead read = read_with_astropy(dir_.file(out));
      ASSERT_TRUE(read.read);
      ASSERT_NE(read.card("EPOCH"), nullptr);
      EXPECT_EQ(std::stod(read.card("EPOCH")->value), 2000.0);
      // 0.5 rad of the last scan worked, in hours.
      ASSERT_NE(read.card("UT"), nullptr);
      EXPECT_NEAR(std::stod(read.card("UT")->value), 0.5 * 12.0 / 3.141592653589793, 1e-6);
    } else {
      classread::File file;
      std::string error;
      ASSERT_TRUE(classread::read(dir_.file(out), &file, &error)) << error;
      ASSERT_FALSE(file.observations.empty());
      for (const classread::Observation& obs : file.observations) {
        ASSERT_TRUE(obs.position.has_value());
        EXPECT_EQ(obs.position->epoch, 2000.0f);
        ASSERT_TRUE(obs.history.has_value());
        // The scans worked: 101 and 103.
        EXPECT_THAT(obs.history->start, ElementsAre(101, 103));
        EXPECT_THAT(obs.history->end, ElementsAre(101, 103));
        ASSERT_TRUE(obs.general.has_value());
        EXPECT_NEAR(obs.general->ut, 0.5, 1e-6);
      }
    }
  }
}

// Scans whose header does not describe their file, that hold values no receiver records, that
// are of another field, or that add nothing to the map, each in the place of scan 102: the
// run leaves the scan out, says why on its "left out" line and counts it, and the cube holds
// the constant sky alone. Byte counts by hand: 16384 + 42 dumps x 4 horns x channels x 4.
TEST_F(VekmapTest, DamagedAndForeignScansAreLeftOutByName) {
  write_survey();
  constexpr double kArcmin = 3.141592653589793 / (180.0 * 60.0);
  const struct {
    const char* name;
    void (*file)(scangen::ScanSpec&);    // the scan as written
    void (*header)(scangen::ScanSpec&);  // the header written over it (null: its own)
    const char* says;
  } cases[] = {
      {"16 channels in the header over dumps of 32", [](scangen::ScanSpec& s) { s.nchan = 32; },
       [](scangen::ScanSpec& s) { s.nchan = 16; },
       "its file of 37888 bytes does not fit its header (4 horns x 16 channels x 42 dumps in 1 "
       "block of 42: 27136 bytes)"},
      {"nsample 10 below the file's", [](scangen::ScanSpec&) {},
       [](scangen::ScanSpec& s) {
         s.nsample = 32;
         s.blksize = 42;
       },
       "its dump 31, the second reference by its header (caltype 0, nsample 32), is marked as a "
       "map dump (X offset 2.625)"},
      {"tdump 3e38 s", [](scangen::ScanSpec& s) { s.tdump = 3.0e38f; }, nullptr,
       "its header field tdump = 3.00000001e+38 is above 3600 s"},
      {"fsky 1e-3 GHz", [](scangen::ScanSpec& s) { s.fsky = 1.0e-3; }, nullptr,
       "its header field fsky = 0.001 is below 1 GHz"},
      {"fsky 1e30 GHz", [](scangen::ScanSpec& s) { s.fsky = 1.0e30; }, nullptr,
       "its header field fsky = 1e+30 is above 2000 GHz"},
      {"centred 34' east", [](scangen::ScanSpec& s) { s.XCEN += 34.0 * kArcmin; }, nullptr,
       "it is centred at 84.37320 -5.40299 deg (epoch 2000), the map at 83.80654 -5.40299 deg "
       "(epoch 2000)"},
      {"epoch 1950", [](scangen::ScanSpec& s) { s.epoch = 1950.0f; }, nullptr,
       "it is centred at 83.80654 -5.40299 deg (epoch 1950), the map at 83.80654 -5.40299 deg "
       "(epoch 2000)"},
      {"every map sample blank",
       [](scangen::ScanSpec& s) {
         auto sample = s.sample;
         s.sample = [sample](int d, int h, int c) {
           return d == 0 || d == kDumps - 1 ? sample(d, h, c) : 1.0e35f;
         };
       },
       nullptr, "none of its spectra reached the grid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scangen::ScanSpec file = raster_row(102, -1.0f);
    c.file(file);
    std::vector<uint8_t> bytes = scangen::scan_bytes(file);
    if (c.header != nullptr) {
      scangen::ScanSpec header = file;
      c.header(header);
      const std::vector<uint8_t> head = scangen::header_bytes(header);
      std::copy(head.begin(), head.end(), bytes.begin());
    }
    ASSERT_TRUE(scangen::write_bytes(dir_.file("scan102.dat"), bytes));
    const std::string out = "cube" + std::to_string(&c - cases) + ".fits";
    const Outcome outcome = run(with(kCommon, {"-o", out}));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(std::string("scan102.dat is left out: ") + c.says + "\n"));
    const size_t count = outcome.err.find("\n 1 of 5 scans left out\n");
    ASSERT_NE(count, std::string::npos) << outcome.err;
    EXPECT_LT(count, outcome.err.find("Regridding done"));
    const CubeRead read = read_with_astropy(dir_.file(out));
    ASSERT_TRUE(read.read);
    EXPECT_EQ(read.values.non_finite, 0);
    EXPECT_NEAR(read.values.min, kSky, 1e-4);
    EXPECT_NEAR(read.values.max, kSky, 1e-4);
  }
}

// The data section of a FITS file: from the 2880-byte record after its END card on.
std::string fits_data(const std::string& fits) {
  for (size_t i = 0; i + 80 <= fits.size(); i += 80) {
    if (fits.compare(i, 8, "END     ") == 0) return fits.substr((i / 2880 + 1) * 2880);
  }
  return "";
}

// A line in channels 6 to 9 over a sloping baseline, on the raster of the survey: a window
// makes a difference to the map.
void write_line_survey(TempDir& dir) {
  const short numbers[] = {101, 102, 103, 105, 106};
  std::string list;
  for (int i = 0; i < 5; ++i) {
    scangen::ScanSpec spec = raster_row(numbers[i], -2.0f + i);
    const auto tsys = spec.tsys;
    const int last = spec.nsample - 1;
    spec.sample = [tsys, last, i](int d, int h, int c) {
      if (d == 0 || d == last) return 100.0f;
      const float sky = 2.0f + 0.1f * c + 0.02f * i * c + (c >= 6 && c <= 9 ? 4.0f : 0.0f) +
                        0.03f * std::sin(7.1f * d + 3.3f * c + h);
      return static_cast<float>(100.0 * (1.0 + sky / tsys[h]));
    };
    const std::string path = dir.file("scan" + std::to_string(numbers[i]) + ".dat");
    scangen::write_scan(path, spec);
    list += path + "\n";
  }
  write_file(dir.file("survey.list"), list);
}

// An extension record of scan iscan with the baseline order and one window, horn 1 masked in
// dumps 10 to 20; bytes by the file's offsets.
std::string extension_record(short iscan, short order, short w1, short w2) {
  std::string bytes(5120, '\0');
  for (int d = 0; d < 1024; ++d) {
    const uint32_t word = d >= 10 && d <= 20 ? 0xFFFFFFFEu : 0xFFFFFFFFu;
    memcpy(&bytes[4 * d], &word, 4);
  }
  const short nwind = 1;
  memcpy(&bytes[4096], &iscan, 2);
  memcpy(&bytes[4098], &order, 2);
  memcpy(&bytes[4100], &w1, 2);
  memcpy(&bytes[4110], &w2, 2);
  memcpy(&bytes[4120], &nwind, 2);
  return bytes;
}

// A window given from its end, on the command line or in an extension file, leaves the same
// channels out of the fit as the window given from its start.
TEST_F(VekmapTest, WindowsGivenFromTheirEndCoverTheirChannels) {
  write_line_survey(dir_);
  const std::vector<std::string> base =
      with(kCommon, {"-base", "yes", "-order", "1", "-windtype", "channel"});
  ASSERT_EQ(run(with(base, {"-o", "forward.fits", "-wind", "6:9"})).status, 0);
  ASSERT_EQ(run(with(base, {"-o", "reversed.fits", "-wind", "9:6"})).status, 0);
  const std::string forward = fits_data(read_file(dir_.file("forward.fits")));
  ASSERT_FALSE(forward.empty());
  EXPECT_EQ(fits_data(read_file(dir_.file("reversed.fits"))), forward);

  ASSERT_TRUE(write_file(dir_.file("scan103.dat.X"), extension_record(103, 2, 6, 9)));
  ASSERT_EQ(run(with(base, {"-o", "x_forward.fits", "-wind", "1:2"})).status, 0);
  ASSERT_TRUE(write_file(dir_.file("scan103.dat.X"), extension_record(103, 2, 9, 6)));
  ASSERT_EQ(run(with(base, {"-o", "x_reversed.fits", "-wind", "1:2"})).status, 0);
  EXPECT_EQ(without_date(read_file(dir_.file("x_reversed.fits"))),
            without_date(read_file(dir_.file("x_forward.fits"))));
}

// An extension file that cannot be taken leaves its scan exactly as one without it, and the run
// says so once, naming the file and why, after the scan's "Processing:" line.
TEST_F(VekmapTest, RefusedExtensionFilesAreNamedOnceAndLeaveTheMapAsWithoutThem) {
  write_line_survey(dir_);
  const std::vector<std::string> args =
      with(kCommon, {"-base", "yes", "-order", "1", "-windtype", "channel", "-wind", "6:9"});
  ASSERT_EQ(run(with(args, {"-o", "without.fits"})).status, 0);
  const struct {
    const char* file;
    std::string record;
    const char* reason;
  } refused[] = {
      {"scan102.dat.X", extension_record(102, -5, 6, 9),
       "its baseline order -5 is not one of 0 to 5"},
      {"scan103.dat.X", extension_record(999, 1, 6, 9), "it belongs to scan 999, not to scan 103"},
      {"scan105.dat.X", extension_record(105, 6, 6, 9),
       "its baseline order 6 is not one of 0 to 5"},
      {"scan106.dat.X", extension_record(106, 1, 6, 9).substr(0, 5000),
       "it holds 5000 bytes, an extension record 5120"},
  };
  for (const auto& r : refused) ASSERT_TRUE(write_file(dir_.file(r.file), r.record));
  const Outcome outcome = run(with(args, {"-o", "refused.fits"}));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(without_date(read_file(dir_.file("refused.fits"))),
            without_date(read_file(dir_.file("without.fits"))));
  for (const auto& r : refused) {
    SCOPED_TRACE(r.file);
    const std::string line = std::string("\n eXtension file ") + r.file +
                             " is refused: " + r.reason +
                             "; its masks and baseline settings are not used\n";
    const size_t at = outcome.err.find(line);
    ASSERT_NE(at, std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find(line, at + 1), std::string::npos) << "said once";
    const std::string scan = std::string(r.file).substr(0, 11);
    const size_t processing = outcome.err.find("Processing: " + dir_.file(scan));
    EXPECT_LT(processing, at);
  }
  const std::string note = "\n Data Scan number   103: Header Scan number   999\n";
  const size_t at = outcome.err.find(note);
  ASSERT_NE(at, std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find(note, at + 1), std::string::npos) << "said once";
  EXPECT_LT(outcome.err.find("Processing: " + dir_.file("scan103.dat")), at);
}

#ifdef VEK_SAMPLE_SURVEY
// The README's main job: the sample survey regridded into a cube.
TEST_F(VekmapTest, SampleSurvey) {
  const std::string survey = dir_.file("survey");
  ASSERT_EQ(std::system((std::string(VEK_SAMPLE_SURVEY) + " '" + survey + "' >/dev/null").c_str()),
            0);
  const Outcome outcome = run({"-f",        survey + "/sample.list",
                               "-o",        "sample.fits",
                               "-t",        "fits",
                               "-cell",     "30",
                               "-wt",       "biased",
                               "-base",     "yes",
                               "-windtype", "vel",
                               "-wind",     "0:18",
                               "-order",    "1",
                               "-l",        "13CO(1-0)"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const CubeRead read = read_with_astropy(dir_.file("sample.fits"));
  ASSERT_TRUE(read.read);
  ASSERT_EQ(read.shape.size(), 3u);
  EXPECT_EQ(read.shape[2], 256) << "channels";
  EXPECT_GT(read.shape[0] * read.shape[1], 100) << "pixels";
  EXPECT_EQ(read.values.non_finite, 0);
  EXPECT_GT(read.values.max, 1.0) << "the cloud is seen";
  ASSERT_NE(read.card("OBJECT"), nullptr);
  ASSERT_FALSE(read.history.empty());
  EXPECT_EQ(read.history[1], "Baseline Subtracted");
}
#endif

}  // namespace
