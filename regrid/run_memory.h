// The memory of a regridding run, planned before it starts and checked again before it grows.
//
// What the run certainly holds is counted up front: the sums of the output grid, the spectra
// in hand, and its own work (the program's buffers, and per worker thread its scratch, the
// touched part of its stack and of its memory pool), beside what the process holds already.
// That must fit the resident memory the process may take (memory_room: what the system has
// available, and the limit of its control group less what every process of the group holds),
// and, under an address-space or data limit (ulimit -v, ulimit -d), the mappings of the run with
// the worker threads' stacks and pools; a limit that leaves room for fewer threads than asked
// for gets fewer. The channel sums that a partly blank spectrum starts in the middle of a run
// (5 or 9 bytes per pixel and channel) are only counted then, when the room is read again.
//
// A run takes its memory as it goes, so what its group holds says little of what a run started a
// moment before still takes. A user's runs in one control group therefore note their planned
// need in a ledger (a file per process in /tmp/vektool-memory-<uid>, a folder private to the
// user, named after its group and process, changed under one lock), and each counts what the
// others have still to take of theirs (their need less their resident memory) as taken: two runs
// started together in a group that holds one do not both start.
#ifndef VEK_REGRID_RUN_MEMORY_H
#define VEK_REGRID_RUN_MEMORY_H

#include <string>

#include "regrid/memory_room.h"

// The grid and buffers of a run.
struct RunMemoryShape {
  long nchan = 0;               // channels of the grid
  long nx = 0, ny = 0;          // its pixels
  bool signed_weights = false;  // the kernel has negative values: the negative weights are summed
  double spectra = 0.0;         // bytes of the spectra the run holds (dumps, batches)
};

// Bytes the run adds for its work on threads threads beside its buffers: fixed, and per worker
// thread (measured: bench/memory_bench).
double run_work_bytes(int threads);

class RunMemory {
 public:
  RunMemory() = default;
  // Takes the run's entry out of its group's ledger.
  ~RunMemory();
  RunMemory(const RunMemory&) = delete;
  RunMemory& operator=(const RunMemory&) = delete;

  // Plans the run on at most wanted threads: the most (from wanted down to 1) whose need fits
  // the room. 0 after a red log line that gives the need and the room when not even one fits.
  int plan(const RunMemoryShape& shape, int wanted);

  // Before the channel sums are allocated: true when they fit beside what is still to come of
  // the run's need, false after a red log line that gives both figures.
  bool channel_sums_fit() const;

  // The need of the run on threads threads (what the process holds included), as planned.
  double need(int threads) const;

 private:
  RunMemoryShape shape_;
  int threads_ = 1;
  double sums_ = 0.0;
  double channel_sums_ = 0.0;
  double held_ = 0.0;  // resident memory of the process when the run was planned
  // Its entry in its group's ledger, "" when it has none.
  mutable std::string ledger_;
};

#endif  // VEK_REGRID_RUN_MEMORY_H
