// End-to-end timing of vekmap on a survey of bench/timing_survey.h: for 1, 2, 4, ... threads,
// spectra per second, CPU time, peak memory and the longest gap between two updates of the
// progress line, side by side with another vekmap (the engine before a change) at the same
// thread counts, a check that every cube holds the same data bytes, and the shares of reading,
// preparation and gridding in the engine under test.
//
//   survey_bench --vekmap build/apps/vekmap [--before other/vekmap] [--case timing|small-cell]
//                [--survey folder] [--scans n] [--imperfect] [--threads 1,2,4] [--repeat k]
//                [--no-shares] [-- vekmap options]
//
// The case chooses the survey and the grid: "timing" (the default) the timing survey on 15
// arcsecond cells, "small-cell" the small-cell survey on 1 arcsecond cells. The survey is
// written into the folder (default the case's name followed by "-survey" in the working folder)
// when its list file is missing, and kept for later runs; --imperfect writes one with dead,
// blank and overflowing channels into the folder's name followed by "-imperfect". Every run is a
// child process on a terminal of its own (a pseudo-terminal, so that vekmap draws its progress
// line): its wall time and CPU time (user and system), each the least of k runs, peak resident
// memory (the largest of the repeats) and longest gap between two redraws of its progress line
// or log (the largest of the repeats, from its first drawing to its end) are its own.
// VEK_THREADS sets the thread count of both engines. The shares come from runs of the engine in
// this process, with the output discarded.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/timing_survey.h"
#include "messages/log.h"
#include "apps/arguments.h"
#include "regrid/grid_geometry.h"
#include "regrid/map_extent.h"
#include "regrid/regrid_data.h"
#include "writers/regrid_writer.h"
#include "scan/scan_list.h"
#include "vek.h"
#include "vektool.h"

extern char** environ;

namespace {

struct Options {
  std::string vekmap;
  std::string before;
  std::string survey;
  std::string name = "timing";  // the case
  timing_survey::Shape shape = timing_survey::kTiming;
  int scans = 0;  // 0: the case's
  std::vector<int> threads;
  int repeat = 3;
  bool imperfect = false;
  bool shares = true;
  // The run the survey was made for, gaussian kernel, equal reference weights, no baseline;
  // the cell is the case's.
  std::vector<std::string> vekmap_options;
};

struct RunResult {
  bool ok = false;
  double seconds = 0.0;      // best wall time
  double cpu_seconds = 0.0;  // least user and system time of the repeats
  long peak_kb = 0;          // largest peak resident memory of the repeats
  double longest_gap = 0.0;  // largest of the repeats' longest gaps between progress redraws, s
  std::string data;          // data bytes of the cube
  long grid_bytes = 0;       // bytes of the grid's sums: (channels + 4) floats per pixel
};

int usage() {
  fprintf(stderr,
          "usage: survey_bench --vekmap <vekmap> [--before <vekmap>] [--case timing|small-cell]\n"
          "                    [--survey <folder>] [--scans n] [--imperfect] [--threads 1,2,4]\n"
          "                    [--repeat k] [--no-shares] [-- vekmap options]\n");
  return 2;
}

std::vector<int> default_threads() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> counts;
  for (int t = 1; t < cores; t *= 2) counts.push_back(t);
  counts.push_back(cores > 0 ? cores : 1);
  return counts;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      o->vekmap_options.assign(argv + i + 1, argv + argc);
      break;
    }
    if (a == "--imperfect") {
      o->imperfect = true;
      continue;
    }
    if (a == "--no-shares") {
      o->shares = false;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--vekmap") {
      o->vekmap = v;
    } else if (a == "--before") {
      o->before = v;
    } else if (a == "--survey") {
      o->survey = v;
    } else if (a == "--case") {
      if (v != "timing" && v != "small-cell") return false;
      o->name = v;
    } else if (a == "--scans") {
      o->scans = std::atoi(v.c_str());
      if (o->scans < 1 || o->scans > 1000) return false;
    } else if (a == "--repeat") {
      o->repeat = std::atoi(v.c_str());
      if (o->repeat < 1) return false;
    } else if (a == "--threads") {
      std::stringstream list(v);
      std::string item;
      while (std::getline(list, item, ',')) {
        const int t = std::atoi(item.c_str());
        if (t < 1) return false;
        o->threads.push_back(t);
      }
    } else {
      return false;
    }
  }
  if (o->threads.empty()) o->threads = default_threads();
  const bool small = o->name == "small-cell";
  if (small) o->shape = timing_survey::kSmallCell;
  if (o->scans > 0) o->shape.scans = o->scans;
  if (o->vekmap_options.empty()) {
    o->vekmap_options = {"-t", "fits", "-cell", small ? "1" : "15", "-wt", "equal", "-kopt", "4"};
  }
  if (o->survey.empty()) o->survey = o->name + "-survey";
  // The imperfect survey lives beside the clean one.
  if (o->imperfect) o->survey += "-imperfect";
  return !o->vekmap.empty();
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of an integer keyword of a FITS header, or -1.
long header_integer(const std::string& header, const std::string& key) {
  for (size_t i = 0; i + 80 <= header.size(); i += 80) {
    if (header.compare(i, key.size(), key) == 0 && header[i + key.size()] == ' ')
      return std::atol(header.c_str() + i + 10);
  }
  return -1;
}

// Splits a FITS file after the header block that holds the END card.
bool split_fits(const std::string& file, std::string* header, std::string* data) {
  for (size_t i = 0; i + 80 <= file.size(); i += 80) {
    if (file.compare(i, 3, "END") == 0 && file.find_first_not_of(' ', i + 3) >= i + 80) {
      const size_t end = (i / 2880 + 1) * 2880;
      *header = file.substr(0, end);
      *data = file.substr(std::min(end, file.size()));
      return true;
    }
  }
  return false;
}

// What one run of vekmap measured.
struct Measured {
  double seconds = 0.0;      // wall time
  double cpu_seconds = 0.0;  // user and system time
  long peak_kb = 0;          // peak resident memory
  double longest_gap = 0.0;  // seconds between two redraws of the terminal, from the first on
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; }

// Runs vekmap with the thread count (0: VEK_THREADS unset) into cube on a pseudo-terminal,
// whose output goes to a log beside the cube. false when it failed.
bool run_once(const Options& o, const std::string& vekmap, int threads, const std::string& cube,
              Measured* m) {
  unlink(cube.c_str());
  std::vector<std::string> args = {vekmap, "-f", timing_survey::list_path(o.survey), "-o", cube};
  args.insert(args.end(), o.vekmap_options.begin(), o.vekmap_options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "VEK_THREADS=", 12) != 0) env_text.push_back(*e);
  }
  if (threads > 0) env_text.push_back("VEK_THREADS=" + std::to_string(threads));
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string log = cube + ".log";
  FILE* out = fopen(log.c_str(), "w");
  if (out == nullptr) {
    perror(log.c_str());
    return false;
  }
  // Raw output: every carriage return on the terminal is vekmap's own, a redraw of its line.
  struct termios raw;
  memset(&raw, 0, sizeof raw);
  cfmakeraw(&raw);
  int master = -1;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const pid_t pid = forkpty(&master, nullptr, &raw, nullptr);
  if (pid < 0) {
    perror("forkpty");
    fclose(out);
    return false;
  }
  if (pid == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  bool drawn = false;
  Clock::time_point last_redraw = start;
  m->longest_gap = 0.0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once vekmap and its terminal are gone
    const Clock::time_point now = Clock::now();
    if (std::memchr(buffer, '\r', static_cast<size_t>(n)) != nullptr) {
      if (drawn) {
        m->longest_gap =
            std::max(m->longest_gap, std::chrono::duration<double>(now - last_redraw).count());
      }
      drawn = true;
      last_redraw = now;
    }
    fwrite(buffer, 1, static_cast<size_t>(n), out);
  }
  close(master);
  fclose(out);
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  m->seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m->cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  m->peak_kb = usage.ru_maxrss;
  if (drawn) {
    m->longest_gap =
        std::max(m->longest_gap, std::chrono::duration<double>(Clock::now() - last_redraw).count());
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed (status %d); its output is in %s\n", vekmap.c_str(), status,
            log.c_str());
    return false;
  }
  return true;
}

RunResult run(const Options& o, const std::string& vekmap, int threads, const std::string& cube) {
  RunResult r;
  for (int k = 0; k < o.repeat; ++k) {
    Measured m;
    if (!run_once(o, vekmap, threads, cube, &m)) return r;
    r.seconds = k == 0 ? m.seconds : std::min(r.seconds, m.seconds);
    r.cpu_seconds = k == 0 ? m.cpu_seconds : std::min(r.cpu_seconds, m.cpu_seconds);
    r.peak_kb = std::max(r.peak_kb, m.peak_kb);
    r.longest_gap = std::max(r.longest_gap, m.longest_gap);
  }
  std::string header;
  if (!split_fits(read_file(cube), &header, &r.data)) {
    fprintf(stderr, "%s is not a FITS file\n", cube.c_str());
    return r;
  }
  const long pixels = header_integer(header, "NAXIS2") * header_integer(header, "NAXIS3");
  r.grid_bytes = pixels * (header_integer(header, "NAXIS1") + 4) * 4;
  unlink(cube.c_str());
  r.ok = true;
  return r;
}

void print_header() {
  printf(
      "| engine | threads | seconds | spectra/s | speed-up | CPU s | peak MB | over grid MB | "
      "longest gap s | cube data |\n");
  printf(
      "|--------|---------|---------|-----------|----------|-------|---------|--------------|"
      "---------------|-----------|\n");
}

// speed-up: against the engine before at the same thread count (0: none).
void print_row(const char* engine, int threads, const RunResult& r, long spectra,
               double before_seconds, const char* cube) {
  char speedup[32] = "";
  if (before_seconds > 0.0) snprintf(speedup, sizeof speedup, "%.2f", before_seconds / r.seconds);
  printf("| %-6s | %7d | %7.3f | %9.0f | %8s | %5.2f | %7.0f | %12.0f | %13.2f | %s |\n", engine,
         threads, r.seconds, spectra / r.seconds, speedup, r.cpu_seconds, r.peak_kb / 1024.0,
         (r.peak_kb * 1024.0 - r.grid_bytes) / 1048576.0, r.longest_gap, cube);
  fflush(stdout);
}

// Takes every pixel and keeps nothing.
class DiscardingWriter : public RegridWriter {
 public:
  float blank() const override { return 0.0f; }
  int open(const RegridOutputInfo&) override { return 0; }
  int pixel(long, long, bool, const float*, float, float) override { return 0; }
  int close() override { return 0; }
};

// Keeps log lines away from the table.
class QuietLog : public LogSink {
 public:
  void show(const LogMessage&) override {}
};

// Where the engine under test spends its time: the run in this process with the vekmap options
// (the cube discarded), best of the repeats, shares of the threads' time.
void print_shares(const Options& o, const std::vector<int>& threads) {
  std::vector<std::string> words = {"survey_bench", "-f", timing_survey::list_path(o.survey), "-o",
                                    "discarded"};
  words.insert(words.end(), o.vekmap_options.begin(), o.vekmap_options.end());
  std::vector<const char*> args;
  for (const std::string& w : words) args.push_back(w.c_str());
  QuietLog quiet;
  LogSink* previous = set_log_sink(&quiet);
  printf(
      "\nShares of the threads' time in the engine under test (in this process, output "
      "discarded):\n\n");
  printf("| threads | run s | busy | reading | preparation | gridding | output s |\n");
  printf("|---------|-------|------|---------|-------------|----------|----------|\n");
  for (int t : threads) {
    setenv("VEK_THREADS", std::to_string(t).c_str(), 1);
    RegridTimes best;
    for (int k = 0; k < o.repeat; ++k) {
      start_batch_settings();
      std::string list, out;
      ParseArguments(static_cast<int>(args.size()), args.data(), &list, &out);
      float xmin, xmax, ymin, ymax;
      DiscardingWriter writer;
      if (ReadList(list) != 0 || GetXYLimits(&xmin, &xmax, &ymin, &ymax) != 0 ||
          SetFITSHEADERS(xmin, xmax, ymin, ymax) != 0 || ReGridData(out, writer) != 0) {
        fprintf(stderr, "the run in this process failed\n");
        break;
      }
      const RegridTimes& times = last_regrid_times();
      if (k == 0 || times.wall < best.wall) best = times;
    }
    const double work = best.reading + best.preparation + best.gridding;
    if (work <= 0.0) continue;
    // busy: the threads' time spent on the spectra, of all the time they had.
    printf("| %7d | %5.3f | %3.0f%% | %6.1f%% | %10.1f%% | %7.1f%% | %8.3f |\n", t, best.wall,
           100.0 * work / (t * best.wall), 100.0 * best.reading / work,
           100.0 * best.preparation / work, 100.0 * best.gridding / work, best.output);
  }
  unsetenv("VEK_THREADS");
  set_log_sink(previous);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) return usage();
  const long spectra = timing_survey::spectra(o.shape);
  if (!exists(timing_survey::list_path(o.survey))) {
    printf("Writing the %s%s survey (%d scans, %ld spectra of %d channels) into %s\n",
           o.imperfect ? "imperfect " : "", o.name.c_str(), o.shape.scans, spectra,
           o.shape.channels, o.survey.c_str());
    if (timing_survey::write(o.survey, o.shape, o.imperfect).empty()) return 1;
  }
  // Everything runs in a folder of the survey's, where the runs leave their logs and cubes.
  for (std::string* path : {&o.survey, &o.vekmap, &o.before}) {
    char resolved[PATH_MAX];
    if (path->empty()) continue;
    if (realpath(path->c_str(), resolved) == nullptr) {
      perror(path->c_str());
      return 1;
    }
    *path = resolved;
  }
  const std::string work = o.survey + "/runs";
  mkdir(work.c_str(), 0777);
  if (chdir(work.c_str()) != 0) {
    perror(work.c_str());
    return 1;
  }

  std::string options;
  for (const std::string& v : o.vekmap_options) options += " " + v;
  printf("\nvekmap%s on the %s survey, %ld spectra; best of %d runs each\n\n", options.c_str(),
         o.name.c_str(), spectra, o.repeat);
  print_header();
  // Both engines at each thread count in turn, so that a change of the machine's load touches
  // both alike; the first cube is the reference of the others.
  RunResult reference;
  bool all_same = true;
  long grid_bytes = 0;
  auto compare = [&](const RunResult& r) {
    if (!reference.ok) {
      reference = r;
      return "reference";
    }
    if (r.data == reference.data) return "identical";
    all_same = false;
    return "DIFFERS";
  };
  for (int t : o.threads) {
    double before_seconds = 0.0;
    if (!o.before.empty()) {
      RunResult b = run(o, o.before, t, work + "/before.fits");
      if (!b.ok) return 1;
      before_seconds = b.seconds;
      const char* cube = compare(b);
      print_row("before", t, b, spectra, 0.0, cube);
    }
    RunResult r = run(o, o.vekmap, t, work + "/after.fits");
    if (!r.ok) return 1;
    grid_bytes = r.grid_bytes;
    const char* cube = compare(r);
    print_row("after", t, r, spectra, before_seconds, cube);
  }
  printf("\nGrid sums: %.1f MB\n", grid_bytes / 1048576.0);
  if (o.shares) print_shares(o, {1, o.threads.back()});
  if (!all_same) {
    printf("Cube data differ.\n");
    return 1;
  }
  return 0;
}
