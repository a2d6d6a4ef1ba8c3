// The memory a run may still take.
#include "regrid/memory_room.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace {

constexpr double kKilobyte = 1024.0;
// A v1 limit at or above this is the controller's "no limit" (2^63 rounded down to a page).
constexpr double kNoLimit = 4611686018427387904.0;  // 2^62

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value in kB of the line "key:   value kB" of a /proc text, bytes; -1 without the line.
double kilobyte_field(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
    const char* value = line.c_str() + key.size() + 1;
    char* end = nullptr;
    const double kb = std::strtod(value, &end);
    if (end == value || kb < 0.0) return -1.0;
    return kb * kKilobyte;
  }
  return -1.0;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// A path of /proc/self/mountinfo with its octal escapes (\040 for a blank) undone.
std::string unescaped(const std::string& field) {
  std::string path;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      path += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

// A mount of a control-group hierarchy: the folder of the hierarchy it shows (its root) and
// where it is mounted.
struct CgroupMount {
  std::string root;
  std::string mount_point;
};

// The mounts of the hierarchy: the v2 one (v2) or the v1 one that holds the memory controller.
std::vector<CgroupMount> cgroup_mounts(const std::string& mountinfo, bool v2) {
  std::vector<CgroupMount> mounts;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::vector<std::string> fields{std::istream_iterator<std::string>(in),
                                    std::istream_iterator<std::string>()};
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    // id, parent, device, root, mount point, options, optional fields; then type, source,
    // super options.
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string& type = *(dash + 1);
    const std::vector<std::string> options = split(*(dash + 3), ',');
    const bool wanted = v2 ? type == "cgroup2"
                           : type == "cgroup" && std::find(options.begin(), options.end(),
                                                           "memory") != options.end();
    if (wanted) mounts.push_back(CgroupMount{unescaped(fields[3]), unescaped(fields[4])});
  }
  return mounts;
}

// The folder of cgroup path (as /proc/self/cgroup gives it) below one of the mounts, and the
// folders above it up to that mount point, with root in front; none when no mount shows it.
void add_folders(const std::string& path, const std::vector<CgroupMount>& mounts,
                 const std::string& root, std::vector<std::string>* folders) {
  for (const CgroupMount& mount : mounts) {
    std::string below;
    if (mount.root == "/") {
      below = path;
    } else if (path == mount.root ||
               path.compare(0, mount.root.size() + 1, mount.root + "/") == 0) {
      below = path.substr(mount.root.size());
    } else {
      continue;
    }
    // A group outside the mount's view (a namespace's "/.." paths) has no folder here.
    if (below.find("/..") != std::string::npos) continue;
    while (!below.empty() && below.back() == '/') below.pop_back();
    std::string top = root + mount.mount_point;
    while (!top.empty() && top.back() == '/') top.pop_back();
    for (;;) {
      folders->push_back(top + below);
      if (below.empty()) break;
      below.erase(below.rfind('/'));
    }
    return;
  }
}

MemoryRoomReader& installed_reader() {
  static MemoryRoomReader reader;
  return reader;
}

}  // namespace

double MemoryRoom::bytes() const {
  double room = available;
  if (cgroup_limit >= 0.0) {
    const double held = cgroup_usage >= 0.0 ? cgroup_usage : process_uses;
    const double left = std::max(0.0, cgroup_limit - held);
    room = room < 0.0 ? left : std::min(room, left);
  }
  return room;
}

std::string MemoryRoom::source() const {
  if (cgroup_limit >= 0.0 && (available < 0.0 || bytes() < available)) {
    return "the memory limit of " + cgroup + " less what its processes hold";
  }
  return "MemAvailable and free swap";
}

double meminfo_available(const std::string& meminfo) {
  const double available = kilobyte_field(meminfo, "MemAvailable");
  if (available < 0.0) return -1.0;
  return available + std::max(0.0, kilobyte_field(meminfo, "SwapFree"));
}

double status_resident(const std::string& status) {
  return std::max(0.0, kilobyte_field(status, "VmRSS"));
}

double status_field(const std::string& status, const std::string& key) {
  return kilobyte_field(status, key);
}

double soft_limit(const std::string& limits, const std::string& name) {
  std::istringstream lines(limits);
  std::string line;
  while (std::getline(lines, line)) {
    // The name, then blanks up to the soft limit's column.
    if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size() ||
        line[name.size()] != ' ') {
      continue;
    }
    std::istringstream in(line.substr(name.size()));
    std::string value;
    in >> value;
    char* end = nullptr;
    const double bytes = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !(bytes >= 0.0)) return -1.0;
    return bytes;
  }
  return -1.0;
}

double cgroup_limit_value(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end == begin || !(value >= 0.0 && value < kNoLimit)) return -1.0;
  // Only blanks and the line end may follow the number ("max" is no number).
  for (; *end != '\0'; ++end) {
    if (*end != '\n' && *end != ' ') return -1.0;
  }
  return value;
}

std::vector<std::string> memory_cgroup_folders(const std::string& cgroup,
                                               const std::string& mountinfo,
                                               const std::string& root) {
  std::vector<std::string> folders;
  std::istringstream lines(cgroup);
  std::string line;
  while (std::getline(lines, line)) {
    // hierarchy id:controllers:path; the v2 hierarchy is 0 with no controllers.
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::vector<std::string> controllers =
        split(line.substr(first + 1, second - first - 1), ',');
    const std::string path = line.substr(second + 1);
    const bool v2 = id == "0" && controllers.empty();
    if (!v2 && std::find(controllers.begin(), controllers.end(), "memory") == controllers.end()) {
      continue;
    }
    add_folders(path, cgroup_mounts(mountinfo, v2), root, &folders);
  }
  return folders;
}

namespace {

// The value of the line "key value" of a memory.stat text, bytes; -1 without it.
double stat_field(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, key.size() + 1, key + " ") != 0) continue;
    char* end = nullptr;
    const double value = std::strtod(line.c_str() + key.size() + 1, &end);
    return end == line.c_str() + key.size() + 1 ? -1.0 : value;
  }
  return -1.0;
}

// What the group of folder holds less the page cache its kernel reclaims first; -1 when not known.
double group_usage(const std::string& folder) {
  const std::string v2 = file_text(folder + "/memory.current");
  const bool is_v2 = !v2.empty();
  const double usage =
      cgroup_limit_value(is_v2 ? v2 : file_text(folder + "/memory.usage_in_bytes"));
  if (usage < 0.0) return -1.0;
  const double cache = stat_field(file_text(folder + "/memory.stat"),
                                  is_v2 ? "inactive_file" : "total_inactive_file");
  return std::max(0.0, usage - std::max(0.0, cache));
}

// The room the limit of soft_limit() leaves beside used, -1 without a limit.
double limit_left(double limit, double used) {
  return limit < 0.0 ? -1.0 : std::max(0.0, limit - std::max(0.0, used));
}

}  // namespace

MemoryRoom read_memory_room(const std::string& root) {
  MemoryRoom room;
  room.available = meminfo_available(file_text(root + "/proc/meminfo"));
  const std::string status = file_text(root + "/proc/self/status");
  room.process_uses = status_resident(status);
  const std::string limits = file_text(root + "/proc/self/limits");
  room.address_space_left =
      limit_left(soft_limit(limits, "Max address space"), status_field(status, "VmSize"));
  room.data_left = limit_left(soft_limit(limits, "Max data size"), status_field(status, "VmData"));
  const std::vector<std::string> folders = memory_cgroup_folders(
      file_text(root + "/proc/self/cgroup"), file_text(root + "/proc/self/mountinfo"), root);
  bool found = false;
  double least = 0.0;
  for (const std::string& folder : folders) {
    double limit = -1.0;
    for (const char* name : {"/memory.max", "/memory.high", "/memory.limit_in_bytes"}) {
      const double value = cgroup_limit_value(file_text(folder + name));
      if (value >= 0.0 && (limit < 0.0 || value < limit)) limit = value;
    }
    if (limit < 0.0) continue;
    const double usage = group_usage(folder);
    const double left = limit - (usage >= 0.0 ? usage : room.process_uses);
    if (!found || left < least) {
      found = true;
      least = left;
      room.cgroup_limit = limit;
      room.cgroup_usage = usage;
      room.cgroup = folder.substr(root.size());
    }
  }
  return room;
}

MemoryRoomReader set_memory_room_reader(MemoryRoomReader reader) {
  std::swap(installed_reader(), reader);
  return reader;
}

MemoryRoom memory_room() {
  const MemoryRoomReader& reader = installed_reader();
  return reader ? reader() : read_memory_room();
}

bool memory_room_is_the_systems() { return !installed_reader(); }
