// The memory a run may still take, from the system's own figures: what the kernel counts as
// available (with the free swap), the memory limit of the process's control group less what the
// group's processes hold, and the process's address-space and data limits. A run that does not
// fit is refused before its buffers are allocated (RunMemory): the allocation itself succeeds
// (the kernel overcommits) and the run is killed when it touches them.
#ifndef VEK_REGRID_MEMORY_ROOM_H
#define VEK_REGRID_MEMORY_ROOM_H

#include <functional>
#include <string>
#include <vector>

struct MemoryRoom {
  // Bytes; negative where the figure is not known (no such file, no limit).
  double available = -1.0;  // MemAvailable plus SwapFree (/proc/meminfo)
  // The control group (the process's own or one above it) whose limit leaves the least room:
  double cgroup_limit = -1.0;  // its limit: v1 memory.limit_in_bytes, v2 the smaller of
                               // memory.max and memory.high
  double cgroup_usage = -1.0;  // what it holds (every process in it) less the page cache the
                               // kernel reclaims first: v1 memory.usage_in_bytes less
                               // total_inactive_file, v2 memory.current less inactive_file; -1
                               // when not known (the process's resident memory then stands in)
  std::string cgroup;          // its folder
  double process_uses = 0.0;   // resident memory of the process (VmRSS of /proc/self/status)
  // The address space (ulimit -v, RLIMIT_AS) and the data (ulimit -d, RLIMIT_DATA) the process
  // may still map: the soft limit less VmSize, and less VmData (not below 0).
  double address_space_left = -1.0;
  double data_left = -1.0;

  // The resident memory the process may still add: the smaller of available and the group's
  // limit less what the group holds (not below 0); negative when neither is known.
  double bytes() const;
  // Where bytes() comes from, for a message: "MemAvailable and free swap" or "the memory limit
  // of <folder> less what its processes hold".
  std::string source() const;
};

// MemAvailable plus SwapFree of the text of /proc/meminfo, bytes; -1 without MemAvailable.
double meminfo_available(const std::string& meminfo);
// VmRSS of the text of /proc/self/status, bytes; 0 without it.
double status_resident(const std::string& status);
// The field (VmSize, VmData...) of the text of /proc/self/status, bytes; -1 without it.
double status_field(const std::string& status, const std::string& key);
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

// The soft limit of the line of /proc/self/limits whose name is name ("Max address space"),
// bytes; -1 for "unlimited" or without the line.
double soft_limit(const std::string& limits, const std::string& name);

// The figures read from the files below root ("" for the system's own: /proc/meminfo,
// /proc/self/status, /proc/self/limits, /proc/self/cgroup, /proc/self/mountinfo and the limit,
// usage and statistics files of the folders they name).
MemoryRoom read_memory_room(const std::string& root = "");

// What the run asks for its room; tests install their own. An empty reader restores
// read_memory_room of the system. Returns the previous reader.
using MemoryRoomReader = std::function<MemoryRoom()>;
MemoryRoomReader set_memory_room_reader(MemoryRoomReader reader);
// The room from the installed reader.
MemoryRoom memory_room();
// True when no reader of a test is installed: the room is the system's.
bool memory_room_is_the_systems();

#endif  // VEK_REGRID_MEMORY_ROOM_H
