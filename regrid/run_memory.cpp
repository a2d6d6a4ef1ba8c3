// The memory of a regridding run.
#include "regrid/run_memory.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>

#include "messages/log.h"
#include "vektool.h"

namespace {

constexpr double kMB = 1048576.0;
// The program's work beside its buffers, whatever the grid: the output's buffers and row lists,
// the pages of its libraries first touched in the run, what freed memory leaves behind.
constexpr double kRunWork = 5.0 * kMB;
// A worker thread's work: its scratch for gridding, and the touched parts of its stack and
// memory pool (its dump and reference are among the spectra).
constexpr double kThreadWork = 0.7 * kMB;
// The address space a worker thread's memory pool reserves (the C library's arena of 64 MB; the
// first of them maps twice as much while it aligns itself), and the slack of a mapping of the
// sums that is aligned to 2 MB.
constexpr double kPoolReserve = 64.0 * kMB;
constexpr double kAlignSlack = 2.0 * kMB;

// An amount of memory for a message: "%.1f MB", or "%.1f kB" below a megabyte.
std::string byte_figure(double bytes) {
  char text[40];
  if (bytes >= kMB) {
    snprintf(text, sizeof text, "%.1f MB", bytes / kMB);
  } else {
    snprintf(text, sizeof text, "%.1f kB", bytes / 1024.0);
  }
  return text;
}

// The stack a thread gets, with its guard page.
double thread_stack_bytes() {
  size_t size = 8u << 20;
  size_t guard = 4096;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
  }
  return static_cast<double>(size + guard);
}

// Worker threads of a run on threads threads: none with one (the run's own thread works).
int workers(int threads) { return threads >= 2 ? threads : 0; }

std::string threads_text(int threads) {
  return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

}  // namespace

double run_work_bytes(int threads) { return kRunWork + workers(threads) * kThreadWork; }

double RunMemory::need(int threads) const {
  return held_ + sums_ + shape_.spectra + run_work_bytes(threads);
}

int RunMemory::plan(const RunMemoryShape& shape, int wanted) {
  shape_ = shape;
  // As GridSums holds them: T and the pixel sums WT, TSYS, MAX_WT, INT_TIME (and NEG_WT with a
  // kernel that has negative values) in floats; then per channel CHAN_WT in floats, CHAN_KERNEL
  // in bytes (and CHAN_NEG_WT in floats).
  const double pixels = static_cast<double>(shape.nx) * static_cast<double>(shape.ny);
  const double cells = pixels * static_cast<double>(shape.nchan);
  sums_ = (cells + pixels * (shape.signed_weights ? 5 : 4)) * sizeof(float);
  channel_sums_ = cells * ((shape.signed_weights ? 2 : 1) * sizeof(float) + 1);
  const MemoryRoom room = memory_room();
  held_ = room.process_uses;
  const double free = room.bytes();
  const double stack = thread_stack_bytes();
  // What each limit leaves for the run on t threads.
  const auto resident_fits = [&](int t) { return free < 0.0 || need(t) - held_ <= free; };
  const auto mapped = [&](int t) { return need(t) - held_ + kAlignSlack; };
  const auto address_space = [&](int t) {
    const int w = workers(t);
    return mapped(t) + w * (stack + kPoolReserve) + (w > 0 ? kPoolReserve : 0.0);
  };
  const auto data = [&](int t) { return mapped(t) + workers(t) * stack; };
  const auto limits_fit = [&](int t) {
    return (room.address_space_left < 0.0 || address_space(t) <= room.address_space_left) &&
           (room.data_left < 0.0 || data(t) <= room.data_left);
  };
  const int asked = std::max(wanted, 1);
  // Fewer threads than asked for need little less resident memory, but far less address space.
  for (int t = resident_fits(asked) ? asked : 0; t >= 1; --t) {
    if (!limits_fit(t)) continue;
    if (t < asked) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "\n The process's limits of address space and data (ulimit -v, -d) leave room "
                 "for %s of %d: regridding on %s\n",
                 threads_text(t).c_str(), asked, threads_text(t).c_str());
    }
    threads_ = t;
    return t;
  }
  // Not even on one thread: the figures of the one that failed.
  const std::string run_figures =
      byte_figure(need(asked)) + ": " + byte_figure(sums_) + " for the sums of the output grid (" +
      std::to_string(shape.nchan) + " x " + std::to_string(shape.nx) + " x " +
      std::to_string(shape.ny) + "), " + byte_figure(shape.spectra) + " for the spectra in hand, " +
      byte_figure(run_work_bytes(asked)) + " for its work on " + threads_text(asked) +
      ", and the " + byte_figure(held_) + " the process holds";
  if (!resident_fits(asked)) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n The run needs %s; the process may use %s (%s): no regridding\n",
               run_figures.c_str(), byte_figure(held_ + free).c_str(), room.source().c_str());
  } else {
    const bool address =
        room.address_space_left >= 0.0 && address_space(1) > room.address_space_left;
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n The run needs %s more %s on one thread; the process's limit of %s leaves %s: "
               "no regridding\n",
               byte_figure(address ? address_space(1) : data(1)).c_str(),
               address ? "address space" : "data",
               address ? "address space (ulimit -v)" : "data (ulimit -d)",
               byte_figure(address ? room.address_space_left : room.data_left).c_str());
  }
  return 0;
}

bool RunMemory::channel_sums_fit() const {
  const MemoryRoom room = memory_room();
  const double free = room.bytes();
  // What the run has still to take of its planned need (the sums' pages are taken as they are
  // first written), then the channel sums.
  const double to_come = std::max(0.0, need(threads_) - room.process_uses);
  const double more = to_come + channel_sums_;
  const bool resident = free < 0.0 || more <= free;
  const bool address =
      room.address_space_left < 0.0 || channel_sums_ + kAlignSlack <= room.address_space_left;
  const bool data = room.data_left < 0.0 || channel_sums_ + kAlignSlack <= room.data_left;
  if (resident && address && data) return true;
  const std::string grid = std::to_string(shape_.nchan) + " x " + std::to_string(shape_.nx) +
                           " x " + std::to_string(shape_.ny);
  if (!resident) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n Partly blank spectra need %s for the channel sums of the output grid (%s): the "
               "run needs %s, and the process may use %s (%s): regridding stops, nothing is "
               "written\n",
               byte_figure(channel_sums_).c_str(), grid.c_str(),
               byte_figure(room.process_uses + more).c_str(),
               byte_figure(room.process_uses + free).c_str(), room.source().c_str());
  } else {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n Partly blank spectra need %s for the channel sums of the output grid (%s); the "
               "process's limit of %s leaves %s: regridding stops, nothing is written\n",
               byte_figure(channel_sums_).c_str(), grid.c_str(),
               !address ? "address space (ulimit -v)" : "data (ulimit -d)",
               byte_figure(!address ? room.address_space_left : room.data_left).c_str());
  }
  return false;
}
