// Batch baselining of every scan of the scan list.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "baseline/statistics.h"
#include "messages/log.h"
#include "messages/progress.h"
#include "vek.h"

// Holds each listed scan open in the shared vekfp while Baseline_AllHorns works on it; the first
// failure returns -1, skipping the remaining files and CompileStats.
int Baseline_All() {
  update_plabel(2, "Working on file");
  for (int f = 0; f < nfiles; ++f) {
    const char* path = infile[f].c_str();
    update_plabel(3, path);
    // Counts finished files only: the third of four (f = 2) starts at 50, and Baseline_AllHorns
    // advances it per horn when baselinemode is 1.
    update_progressbar(1, static_cast<float>(f) / nfiles * 100.0f);
    vekfp = std::fopen(path, "rb");
    if (vekfp == nullptr) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot open file %s%s", path,
                 std::strerror(errno));
      return -1;
    }
    const int result = Baseline_AllHorns(f);
    std::fclose(vekfp);
    vekfp = nullptr;
    if (result != 0) return -1;
  }
  CompileStats(0, nfiles);
  return 0;
}
