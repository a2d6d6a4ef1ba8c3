// End-to-end timing of vekmap on the timing survey (bench/timing_survey.h): spectra per second
// and peak memory for 1, 2, 4, ... threads, side by side with another vekmap (the engine before
// a change), a check that every cube holds the same data bytes, and the shares of reading,
// preparation and gridding in the engine under test.
//
//   survey_bench --vekmap build/apps/vekmap [--before other/vekmap] [--survey folder]
//                [--scans n] [--imperfect] [--threads 1,2,4] [--repeat k] [-- vekmap options]
//
// The survey is written into the folder (default timing-survey in the working folder) when its
// list file is missing, and kept for later runs; --imperfect writes one with dead, blank and
// overflowing channels into the folder's name followed by "-imperfect". Every run is a child
// process: its wall time (best of k) and peak resident memory are its own. VEK_THREADS sets the
// thread count of the engine under test; the engine before may ignore it. The shares come from
// runs of the engine in this process, with the output discarded.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <algorithm>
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
  std::string survey = "timing-survey";
  int scans = timing_survey::kDefaultScans;
  std::vector<int> threads;
  int repeat = 3;
  bool imperfect = false;
  // The run the survey was made for: a 15 arcsec grid of 61 x 59 pixels, gaussian kernel,
  // equal reference weights, no baseline.
  std::vector<std::string> vekmap_options = {"-t",  "fits",  "-cell", "15",
                                             "-wt", "equal", "-kopt", "4"};
};

struct RunResult {
  bool ok = false;
  double seconds = 0.0;  // best wall time
  long peak_kb = 0;      // largest peak resident memory of the repeats
  std::string data;      // data bytes of the cube
  long grid_bytes = 0;   // bytes of the grid's sums: (channels + 4) floats per pixel
};

int usage() {
  fprintf(stderr,
          "usage: survey_bench --vekmap <vekmap> [--before <vekmap>] [--survey <folder>]\n"
          "                    [--scans n] [--imperfect] [--threads 1,2,4] [--repeat k]\n"
          "                    [-- vekmap options]\n");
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
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--vekmap") {
      o->vekmap = v;
    } else if (a == "--before") {
      o->before = v;
    } else if (a == "--survey") {
      o->survey = v;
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

// Runs vekmap with the thread count (0: VEK_THREADS unset) into cube, its log beside it.
// Returns the wall time, or a negative value when it failed.
double run_once(const Options& o, const std::string& vekmap, int threads, const std::string& cube,
                long* peak_kb) {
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
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return -1.0;
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return -1.0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *peak_kb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed (status %d); its output is in %s\n", vekmap.c_str(), status,
            log.c_str());
    return -1.0;
  }
  return seconds;
}

RunResult run(const Options& o, const std::string& vekmap, int threads, const std::string& cube) {
  RunResult r;
  for (int k = 0; k < o.repeat; ++k) {
    long peak = 0;
    const double s = run_once(o, vekmap, threads, cube, &peak);
    if (s < 0.0) return r;
    r.seconds = k == 0 ? s : std::min(r.seconds, s);
    r.peak_kb = std::max(r.peak_kb, peak);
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

void print_row(const char* engine, const std::string& threads, const RunResult& r, long spectra,
               double before_seconds, const char* cube) {
  char speedup[32] = "";
  if (before_seconds > 0.0) snprintf(speedup, sizeof speedup, "%.2f", before_seconds / r.seconds);
  printf("| %-6s | %7s | %8.2f | %9.0f | %7s | %8.0f | %s |\n", engine, threads.c_str(), r.seconds,
         spectra / r.seconds, speedup, r.peak_kb / 1024.0, cube);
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
  const long spectra = timing_survey::spectra(o.scans);
  if (!exists(timing_survey::list_path(o.survey))) {
    printf("Writing the %stiming survey (%d scans, %ld spectra of %d channels) into %s\n",
           o.imperfect ? "imperfect " : "", o.scans, spectra, timing_survey::kChannels,
           o.survey.c_str());
    if (timing_survey::write(o.survey, o.scans, o.imperfect).empty()) return 1;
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

  printf("\nvekmap %s on %ld spectra; best of %d runs each\n\n", o.vekmap.c_str(), spectra,
         o.repeat);
  printf("| engine | threads | seconds | spectra/s | speed-up | peak MB | cube data |\n");
  printf("|--------|---------|----------|-----------|---------|----------|-----------|\n");
  RunResult reference;
  double before_seconds = 0.0;
  if (!o.before.empty()) {
    reference = run(o, o.before, 0, work + "/before.fits");
    if (!reference.ok) return 1;
    before_seconds = reference.seconds;
    print_row("before", "1", reference, spectra, before_seconds, "reference");
  }
  bool all_same = true;
  long grid_bytes = reference.grid_bytes;
  for (int t : o.threads) {
    RunResult r = run(o, o.vekmap, t, work + "/after.fits");
    if (!r.ok) return 1;
    grid_bytes = r.grid_bytes;
    const char* cube = "reference";
    if (!reference.ok) {
      reference = r;
    } else if (r.data == reference.data) {
      cube = "identical";
    } else {
      cube = "DIFFERS";
      all_same = false;
    }
    print_row("after", std::to_string(t), r, spectra, before_seconds, cube);
  }
  printf("\nGrid sums: %.0f MB\n", grid_bytes / 1048576.0);
  print_shares(o, {1, o.threads.back()});
  if (!all_same) {
    printf("Cube data differ.\n");
    return 1;
  }
  return 0;
}
