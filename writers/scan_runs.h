// Scan numbers of a regrid condensed into runs of consecutive numbers, for the FITS history.
#ifndef VEK_WRITERS_SCAN_RUNS_H
#define VEK_WRITERS_SCAN_RUNS_H

#include <vector>

// Order of two scan numbers for qsort: *a - *b (a and b point at ints).
int compare(const void* a, const void* b);

// First and last scan number of a run of consecutive numbers.
struct ScanRun {
  int first;
  int last;
};

// The numbers sorted ascending and split into runs: a run goes on while the next number is
// exactly one more than the one before; a gap or a repeat starts a new run. No numbers, no runs.
std::vector<ScanRun> scan_runs(std::vector<int> scans);

#endif  // VEK_WRITERS_SCAN_RUNS_H
