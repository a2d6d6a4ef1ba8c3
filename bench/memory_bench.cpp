// The memory of vekmap runs: for clean and imperfect surveys (bench/timing_survey.h) of some
// channel counts, on some cells and thread counts, the peak resident memory of a run without a
// limit against the need that the run states when a memory control group holds it just below
// that peak; with --sweep, the run again in groups whose limits go from below its peak to above
// it, each ending whole (exit 0, the cube of its full size), refused (exit 4 and its red line) or
// killed (the kernel's OOM killer: what must never happen). Needs the right to make a child
// memory control group of its own (root); prints a Markdown table.
//
//   memory_bench --vekmap build/apps/vekmap [--folder memory-surveys] [--channels 128,4096]
//                [--cells 4,7] [--threads 1,15] [--sweep] [--scans 4] [--dumps 60]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/timing_survey.h"
#include "tests/support/memory_group.h"

namespace {

constexpr double kMB = 1048576.0;

struct Options {
  std::string vekmap;
  std::string folder = "memory-surveys";
  std::vector<int> channels = {128, 1024, 4096};
  std::vector<double> cells = {4.0, 15.0};
  std::vector<int> threads = {1, 15};
  int scans = 4;
  int dumps = 60;
  bool sweep = false;
};

std::vector<double> numbers(const char* text) {
  std::vector<double> values;
  std::stringstream in(text);
  std::string word;
  while (std::getline(in, word, ',')) values.push_back(std::atof(word.c_str()));
  return values;
}

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How a run ended.
struct Run {
  int status = -1;           // exit status, -1 when ended by a signal
  int signal = 0;            // the signal that ended it
  double peak = 0.0;         // its peak resident memory, bytes (the kernel's maxrss)
  std::string err;           // its standard error stream
  double cube = 0.0;         // bytes of the cube it left
  double group_peak = -1.0;  // the most its memory group held, bytes
};

// Runs vekmap on the list into folder/cube.fits on threads threads, in a memory group of limit
// bytes when limit > 0.
Run run_vekmap(const Options& o, const std::string& list, double cell, int threads,
               const std::string& folder, double limit) {
  Run run;
  const std::string cube = folder + "/cube.fits";
  const std::string err = folder + "/vekmap.err";
  unlink(cube.c_str());
  MemoryGroup group(limit > 0.0 ? limit : 1.0);
  if (limit > 0.0 && !group.ok()) {
    run.err = "no memory group: " + group.why();
    return run;
  }
  char cell_text[32];
  snprintf(cell_text, sizeof cell_text, "%g", cell);
  const pid_t pid = fork();
  if (pid == 0) {
    if (limit > 0.0 && !group.enter()) _exit(126);
    if (!freopen(err.c_str(), "w", stderr) || chdir(folder.c_str()) != 0) _exit(127);
    setenv("VEK_THREADS", std::to_string(threads).c_str(), 1);
    execl(o.vekmap.c_str(), o.vekmap.c_str(), "-f", list.c_str(), "-o", cube.c_str(), "-t", "fits",
          "-cell", cell_text, static_cast<char*>(nullptr));
    _exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  if (pid > 0 && wait4(pid, &wstatus, 0, &usage) == pid) {
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
    run.peak = usage.ru_maxrss * 1024.0;
  }
  run.err = text_of(err);
  struct stat st;
  if (stat(cube.c_str(), &st) == 0) run.cube = static_cast<double>(st.st_size);
  run.group_peak = group.peak();
  unlink(cube.c_str());
  return run;
}

// The need a refusal states ("the run needs 12.3 MB"), bytes; -1 without one.
double stated_need(const std::string& err) {
  for (const char* key : {"The run needs ", "the run needs "}) {
    const size_t at = err.rfind(key);
    if (at == std::string::npos) continue;
    char unit[4] = "";
    double value = 0.0;
    if (sscanf(err.c_str() + at + strlen(key), "%lf %2s", &value, unit) != 2) continue;
    return value * (strcmp(unit, "MB") == 0 ? kMB : 1024.0);
  }
  return -1.0;
}

// The outcome of a run in a group: "whole", "refused", "KILLED" or "FAILED".
std::string outcome(const Run& r, double cube_bytes) {
  if (r.signal != 0) return "KILLED (" + std::string(strsignal(r.signal)) + ")";
  if (r.status == 0 && r.cube >= cube_bytes) return "whole";
  if (r.status == 4 && stated_need(r.err) >= 0.0) return "refused";
  return "FAILED (" + std::to_string(r.status) + ")";
}

// The grid a run logged ("Output Cube dimensions:  16 x  21 x  13"): "21x13", or "?".
std::string grid_of(const std::string& err) {
  const size_t at = err.find("Output Cube dimensions:");
  long c = 0, x = 0, y = 0;
  if (at == std::string::npos ||
      sscanf(err.c_str() + at, "Output Cube dimensions: %ld x %ld x %ld", &c, &x, &y) != 3) {
    return "?";
  }
  return std::to_string(x) + "x" + std::to_string(y);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--vekmap") {
      o.vekmap = v, ++i;
    } else if (a == "--folder") {
      o.folder = v, ++i;
    } else if (a == "--channels") {
      o.channels.clear();
      for (double n : numbers(v)) o.channels.push_back(static_cast<int>(n));
      ++i;
    } else if (a == "--cells") {
      o.cells = numbers(v), ++i;
    } else if (a == "--threads") {
      o.threads.clear();
      for (double n : numbers(v)) o.threads.push_back(static_cast<int>(n));
      ++i;
    } else if (a == "--scans") {
      o.scans = std::atoi(v), ++i;
    } else if (a == "--dumps") {
      o.dumps = std::atoi(v), ++i;
    } else if (a == "--sweep") {
      o.sweep = true;
    } else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (o.vekmap.empty()) {
    fprintf(stderr, "usage: memory_bench --vekmap path/to/vekmap [options]\n");
    return 2;
  }
  char resolved[4096];
  if (realpath(o.vekmap.c_str(), resolved) != nullptr) o.vekmap = resolved;
  mkdir(o.folder.c_str(), 0777);
  {
    MemoryGroup probe(1e9);
    if (!probe.ok()) {
      fprintf(stderr, "memory_bench needs a memory control group of its own: %s\n",
              probe.why().c_str());
      return 3;
    }
  }
  printf(
      "| survey | channels | cell | grid | threads | stated need (MB) | peak (group's peak) (MB) | "
      "need - peak "
      "(MB) | within peak .. 1.1 x peak + 25 MB |%s\n",
      o.sweep ? " groups from 0.7 to 1.5 x peak: outcome |" : "");
  printf("|---|---|---|---|---|---|---|---|---|%s\n", o.sweep ? "---|" : "");
  bool all_good = true;
  for (int channels : o.channels) {
    for (bool imperfect : {false, true}) {
      const timing_survey::Shape shape{channels, o.dumps, o.scans, 10.0, 10.0 / (o.scans - 1),
                                       1.5,      1.0};
      const std::string folder =
          o.folder + "/" + (imperfect ? "imperfect-" : "clean-") + std::to_string(channels);
      struct stat st;
      if (stat(timing_survey::list_path(folder).c_str(), &st) != 0 &&
          timing_survey::write(folder, shape, imperfect).empty()) {
        return 1;
      }
      const std::string work = realpath(folder.c_str(), resolved) ? resolved : folder;
      const std::string list = timing_survey::list_path(work);
      for (double cell : o.cells) {
        for (int threads : o.threads) {
          // In a group whose limit is never met: the peak of the group's charge (the process's
          // memory less the pages of its libraries that others brought in) beside the resident
          // peak.
          const Run free = run_vekmap(o, list, cell, threads, work, 1e12);
          if (free.status != 0) {
            printf("| %s | %d | %g\" | %s | %d | run failed: %d %s |\n",
                   imperfect ? "imperfect" : "clean", channels, cell, grid_of(free.err).c_str(),
                   threads, free.status,
                   free.err.substr(free.err.size() > 300 ? free.err.size() - 300 : 0).c_str());
            all_good = false;
            continue;
          }
          // A run in a limit is whole when its cube is as large as this one's.
          const double cube_bytes = free.cube;
          // Below what the group held at its peak, lower and lower until the run is refused,
          // stating what it needs: up front, or (a survey with partly blank spectra) when the
          // channel sums come.
          Run held;
          double need = -1.0;
          for (double f = 0.97; f > 0.3 && need < 0.0; f -= 0.05) {
            held = run_vekmap(o, list, cell, threads, work, f * free.group_peak);
            need = stated_need(held.err);
          }
          const bool mid_run = held.err.find("regridding stops") != std::string::npos;
          const bool within =
              need >= free.peak && need <= 1.1 * free.peak + 25.0 * kMB && held.signal == 0;
          all_good = all_good && within;
          std::string sweep;
          if (o.sweep) {
            for (double f : {0.7, 0.85, 0.95, 1.0, 1.05, 1.12, 1.25, 1.5}) {
              // Limits by the resident peak, as a user sets them (the group's charge is less).
              const Run r = run_vekmap(o, list, cell, threads, work, f * free.peak);
              const std::string what = outcome(r, cube_bytes);
              // Killed anywhere, or refused in a group that the run's peak leaves 10 % of.
              const bool bad = what.rfind("KILLED", 0) == 0 || what.rfind("FAILED", 0) == 0 ||
                               (f >= 1.0 / 0.9 && what != "whole");
              all_good = all_good && !bad;
              char item[80];
              snprintf(item, sizeof item, "%s%.2f %s%s", sweep.empty() ? "" : ", ", f, what.c_str(),
                       bad ? " (!)" : "");
              sweep += item;
            }
            sweep += " |";
          }
          printf(
              "| %s | %d | %g\" | %s | %d | %s | %.1f (%.1f) | %s | %s |%s\n",
              imperfect ? "imperfect" : "clean", channels, cell, grid_of(free.err).c_str(), threads,
              need < 0 ? ("never refused, " + outcome(held, cube_bytes)).c_str()
                       : (std::to_string(need / kMB).substr(0, 7) + (mid_run ? " (mid-run)" : ""))
                             .c_str(),
              free.peak / kMB, free.group_peak / kMB,
              need < 0 ? "-" : std::to_string((need - free.peak) / kMB).substr(0, 6).c_str(),
              within ? "yes" : "NO", sweep.c_str());
          fflush(stdout);
        }
      }
    }
  }
  return all_good ? 0 : 1;
}
