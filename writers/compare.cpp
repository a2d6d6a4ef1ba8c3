// Scan numbers sorted and split into runs.
#include <cstdlib>
#include <vector>

#include "writers/scan_runs.h"

int compare(const void* a, const void* b) {
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

std::vector<ScanRun> scan_runs(std::vector<int> scans) {
  std::vector<ScanRun> runs;
  if (scans.empty()) return runs;
  std::qsort(scans.data(), scans.size(), sizeof(int), compare);
  ScanRun run{scans[0], scans[0]};
  for (size_t i = 1; i < scans.size(); ++i) {
    // A repeated number is not last + 1, so it starts a new run: 4, 5, 5, 6 gives 4-5 and 5-6.
    if (scans[i] == run.last + 1) {
      run.last = scans[i];
    } else {
      runs.push_back(run);
      run = ScanRun{scans[i], scans[i]};
    }
  }
  // The loop stores a run only when another begins, so the final one is still pending.
  runs.push_back(run);
  return runs;
}
