// The memory of a regridding run.
#include "regrid/run_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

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

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder of this user's ledgers, /tmp/vektool-memory-<uid>: made private to the user, and
// taken only when it is a folder of the user's own that no one else may write in, so that
// another user can neither plant links in it nor enter needs that refuse this user's runs.
// Empty when it cannot be had: the run is then planned without the ledger.
std::string ledger_folder() {
  const uid_t uid = geteuid();
  const std::string folder = "/tmp/vektool-memory-" + std::to_string(uid);
  mkdir(folder.c_str(), 0700);
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::string();
  }
  return folder;
}

// The ledger of the runs of one control group, locked while it exists. A user's ledgers of all
// groups share one folder and one lock (held for moments), so that nothing is left per group:
// an entry is named by its group (hashed) and process, and an entry whose process has ended goes
// at the next reading. Runs of other users are not in it: their needs could not be trusted.
class GroupLedger {
 public:
  explicit GroupLedger(const std::string& group) : folder_(ledger_folder()) {
    // FNV-1a of the group's folder.
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : group) hash = (hash ^ c) * 1099511628211ull;
    char name[32];
    snprintf(name, sizeof name, "%016llx.", static_cast<unsigned long long>(hash));
    prefix_ = name;
    if (folder_.empty()) return;
    fd_ = open((folder_ + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~GroupLedger() {
    if (fd_ >= 0) close(fd_);  // and with it the lock
  }
  GroupLedger(const GroupLedger&) = delete;
  GroupLedger& operator=(const GroupLedger&) = delete;

  bool locked() const { return fd_ >= 0; }
  // This process's entry.
  std::string entry() const {
    return folder_ + "/" + prefix_ + std::to_string(getpid());
  }

  // What the other runs of the group have still to take of their needs: each need less the
  // resident memory of its process. Entries of processes that have ended go.
  double outstanding() const {
    double sum = 0.0;
    DIR* dir = opendir(folder_.c_str());
    if (dir == nullptr) return 0.0;
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() <= prefix_.size() + 1 || name[prefix_.size() - 1] != '.') continue;
      char* end = nullptr;
      const long pid = std::strtol(name.c_str() + prefix_.size(), &end, 10);
      if (*end != '\0' || pid <= 0) continue;
      const std::string entry = folder_ + "/" + name;
      if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        unlink(entry.c_str());
        continue;
      }
      if (name.compare(0, prefix_.size(), prefix_) != 0 || pid == getpid()) continue;
      const double need = std::strtod(file_text(entry).c_str(), nullptr);
      const double held = status_resident(file_text("/proc/" + std::to_string(pid) + "/status"));
      sum += std::max(0.0, need - held);
    }
    closedir(dir);
    return sum;
  }

  // Notes the need of this process's run, bytes.
  void note(double need) const {
    std::ofstream out(entry(), std::ios::trunc);
    out << static_cast<long long>(need) << "\n";
  }

 private:
  std::string folder_;  // this user's ledgers
  std::string prefix_;  // the group's hash and a dot
  int fd_ = -1;
};

// The ledger of the room's group, locked, when the room is the system's and has a group.
std::unique_ptr<GroupLedger> lock_ledger(const MemoryRoom& room) {
  if (!memory_room_is_the_systems() || room.cgroup.empty() || room.cgroup_limit < 0.0) {
    return nullptr;
  }
  auto ledger = std::make_unique<GroupLedger>(room.cgroup);
  if (!ledger->locked()) ledger.reset();
  return ledger;
}

// The room's source, with what other runs of the group have still to take.
std::string source_with(const MemoryRoom& room, double others) {
  if (others <= 0.0) return room.source();
  return room.source() + ", and the " + byte_figure(others) +
         " other runs of the group have still to take";
}

}  // namespace

RunMemory::~RunMemory() {
  if (!ledger_.empty()) unlink(ledger_.c_str());
}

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
  MemoryRoom room = memory_room();
  // The room is read again under the ledger's lock, with what the other runs still take.
  const std::unique_ptr<GroupLedger> ledger = lock_ledger(room);
  if (ledger) room = memory_room();
  const double others = ledger ? ledger->outstanding() : 0.0;
  held_ = room.process_uses;
  const double free = room.bytes() < 0.0 ? -1.0 : std::max(0.0, room.bytes() - others);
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
    if (ledger) {
      ledger->note(need(t));
      ledger_ = ledger->entry();
    }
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
               run_figures.c_str(), byte_figure(held_ + free).c_str(),
               source_with(room, others).c_str());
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
  MemoryRoom room = memory_room();
  const std::unique_ptr<GroupLedger> ledger = lock_ledger(room);
  if (ledger) room = memory_room();
  const double others = ledger ? ledger->outstanding() : 0.0;
  const double free = room.bytes() < 0.0 ? -1.0 : std::max(0.0, room.bytes() - others);
  // What the run has still to take of its planned need (the sums' pages are taken as they are
  // first written), then the channel sums.
  const double to_come = std::max(0.0, need(threads_) - room.process_uses);
  const double more = to_come + channel_sums_;
  const bool resident = free < 0.0 || more <= free;
  const bool address =
      room.address_space_left < 0.0 || channel_sums_ + kAlignSlack <= room.address_space_left;
  const bool data = room.data_left < 0.0 || channel_sums_ + kAlignSlack <= room.data_left;
  if (resident && address && data) {
    if (ledger) {
      ledger->note(need(threads_) + channel_sums_);
      ledger_ = ledger->entry();
    }
    return true;
  }
  const std::string grid = std::to_string(shape_.nchan) + " x " + std::to_string(shape_.nx) +
                           " x " + std::to_string(shape_.ny);
  if (!resident) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n Partly blank spectra need %s for the channel sums of the output grid (%s): the "
               "run needs %s, and the process may use %s (%s): regridding stops, nothing is "
               "written\n",
               byte_figure(channel_sums_).c_str(), grid.c_str(),
               byte_figure(room.process_uses + more).c_str(),
               byte_figure(room.process_uses + free).c_str(), source_with(room, others).c_str());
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
