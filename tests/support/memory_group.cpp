/*
 * Makes a child memory control group as a folder, writes the limit into its control files, lets a
 * process enter by its id and reads back the peak. folder_ is set last, once folder and limit have
 * both succeeded, so ok() guards enter(), peak() and the removal.
 */
#include "tests/support/memory_group.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "regrid/memory_room.h"

namespace {

std::string text_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes text into a control file in one write; false with errno set.
bool put(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  // A short text stays in the stdio buffer until fclose, so a value the kernel refuses shows up
  // there.
  return fclose(f) == 0 && written;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

MemoryGroup::MemoryGroup(double limit) {
  const std::vector<std::string> folders =
      memory_cgroup_folders(text_of("/proc/self/cgroup"), text_of("/proc/self/mountinfo"), "");
  if (folders.empty()) {
    why_ = "no memory control group";
    return;
  }
  // Process id and counter keep the names apart: the first group of process 4711 ends in
  // vek-test-4711-0.
  static std::atomic<int> made{0};
  const std::string folder =
      folders[0] + "/vek-test-" + std::to_string(getpid()) + "-" + std::to_string(made++);
  if (mkdir(folder.c_str(), 0755) != 0) {
    why_ = "cannot make " + folder + ": " + std::strerror(errno);
    return;
  }
  // The kernel fills a new group's folder with control files; this one exists only under v1.
  v2_ = !exists(folder + "/memory.limit_in_bytes");
  const std::string value = std::to_string(static_cast<long long>(limit));
  if (!put(folder + (v2_ ? "/memory.max" : "/memory.limit_in_bytes"), value)) {
    why_ = "cannot limit " + folder + ": " + std::strerror(errno);
    rmdir(folder.c_str());
    return;
  }
  // Without swap beside it, where the controller counts it.
  if (v2_) {
    put(folder + "/memory.swap.max", "0");
  } else if (exists(folder + "/memory.memsw.limit_in_bytes")) {
    // This limit counts memory plus swap, so the same value leaves no room for swap. It must
    // follow the memory limit, as it may not be below it.
    put(folder + "/memory.memsw.limit_in_bytes", value);
  }
  folder_ = folder;
}

MemoryGroup::~MemoryGroup() {
  if (folder_.empty()) return;
  // The processes of a group may take a moment to leave it after their end.
  for (int attempt = 0; attempt < 100 && rmdir(folder_.c_str()) != 0 && errno == EBUSY; ++attempt)
    usleep(10000);
}

bool MemoryGroup::enter() const {
  return ok() && put(folder_ + "/cgroup.procs", std::to_string(getpid()));
}

double MemoryGroup::peak() const {
  if (!ok()) return -1.0;
  const std::string text = text_of(folder_ + (v2_ ? "/memory.peak" : "/memory.max_usage_in_bytes"));
  return text.empty() ? -1.0 : std::strtod(text.c_str(), nullptr);
}
