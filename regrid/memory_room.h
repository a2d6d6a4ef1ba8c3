// The memory a run may still take, from the system's own figures: what the kernel counts as
// available (with the free swap), and the memory limit of the process's control group less
// what the process already uses. A grid whose sums do not fit is refused before they are
// allocated: the allocation itself succeeds (the kernel overcommits) and the run is killed when
// it touches the sums.
#ifndef VEK_REGRID_MEMORY_ROOM_H
#define VEK_REGRID_MEMORY_ROOM_H

#include <functional>
#include <string>
#include <vector>

struct MemoryRoom {
  // Bytes; negative where the figure is not known (no such file, no limit).
  double available = -1.0;     // MemAvailable plus SwapFree (/proc/meminfo)
  double cgroup_limit = -1.0;  // the smallest memory limit of the process's control groups and
                               // those above them (v1 memory.limit_in_bytes, v2 memory.max)
  double process_uses = 0.0;   // resident memory of the process (VmRSS of /proc/self/status)
  std::string cgroup;          // the folder whose limit cgroup_limit is

  // The room: the smaller of available and cgroup_limit less process_uses (not below 0);
  // negative when neither is known.
  double bytes() const;
  // Where bytes() comes from, for a message: "MemAvailable and free swap" or "the memory limit
  // of <folder> less the process's resident memory".
  std::string source() const;
};

// MemAvailable plus SwapFree of the text of /proc/meminfo, bytes; -1 without MemAvailable.
double meminfo_available(const std::string& meminfo);
// VmRSS of the text of /proc/self/status, bytes; 0 without it.
double status_resident(const std::string& status);
// A limit file's value (memory.max, memory.limit_in_bytes), bytes; -1 for "max", for the
// v1 "no limit" (2^62 bytes and more) and for text that is no number.
double cgroup_limit_value(const std::string& text);
// The folders of the process's memory control groups, deepest first, each followed by those
// above it up to its mount point: from the texts of /proc/self/cgroup and /proc/self/mountinfo
// (the v1 memory controller's hierarchy and the v2 unified one), with root put in front of the
// mount points.
std::vector<std::string> memory_cgroup_folders(const std::string& cgroup,
                                               const std::string& mountinfo,
                                               const std::string& root);

// The figures read from the files below root ("" for the system's own: /proc/meminfo,
// /proc/self/status, /proc/self/cgroup, /proc/self/mountinfo and the limit files of the
// folders they name).
MemoryRoom read_memory_room(const std::string& root = "");

// What the run asks for its room; tests install their own. An empty reader restores
// read_memory_room of the system. Returns the previous reader.
using MemoryRoomReader = std::function<MemoryRoom()>;
MemoryRoomReader set_memory_room_reader(MemoryRoomReader reader);
// The room from the installed reader.
MemoryRoom memory_room();

#endif  // VEK_REGRID_MEMORY_ROOM_H
