// The memory a run may take, read from fixture trees laid out as /proc and the control-group
// file systems are: pure v2, the v1 memory controller beside an empty v2 hierarchy, a container
// whose mount shows only its own group, limits on a group above the process's, no limit, and
// systems that lack the figures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "regrid/memory_room.h"
#include "tests/support/temp_dir.h"

namespace {

// Two table-driven tests write small copies of system files below a temporary folder, hand that
// folder to read_memory_room as the root of the file system, and compare the figures it returns
// with sums worked out by hand. The other three need no files: they fill a MemoryRoom directly or
// pass text to the parsing functions. Expected values are written in units of kMB but compared in
// bytes, as doubles; they are whole numbers far below 2^53, so exact equality holds. A figure that
// could not be found is -1, which differs from a true 0.
constexpr double kMB = 1048576.0;

// meminfo with MemAvailable and SwapFree in kB (a negative value leaves the line out).
std::string meminfo(long available_kb, long swap_free_kb) {
  // MemFree is set far above the MemAvailable figures used here, so a reader that took the wrong
  // line would miss the expected value. With 8388608 kB available and 1048576 kB of free swap the
  // sum is 9437184 kB, the 9 * 1024 MB of the first case.
  std::string text = "MemTotal:       24680456 kB\nMemFree:        21382848 kB\n";
  if (available_kb >= 0) text += "MemAvailable:   " + std::to_string(available_kb) + " kB\n";
  text += "Buffers:           32808 kB\nSwapTotal:       4194300 kB\n";
  if (swap_free_kb >= 0) text += "SwapFree:       " + std::to_string(swap_free_kb) + " kB\n";
  return text;
}

// VmRSS of 20480 kB is the 20 MB that the first test expects as process_uses. VmPeak is larger, so
// mixing up the two lines would show.
const char* const kStatus =
    "Name:\tvekmap\nVmPeak:\t  200000 kB\nVmRSS:\t   20480 kB\nThreads:\t1\n";

// The cgroup2 line has an optional field, shared:9, before the lone dash, while kV1Mounts has
// none. The file system type therefore has no fixed column and has to be looked for after the
// dash.
const char* const kV2Mounts =
    "23 1 0:21 / /proc rw,nosuid - proc proc rw\n"
    "31 23 0:27 / /sys/fs/cgroup rw,nosuid,nodev shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";

// The layout of a hybrid system: v1 controllers, the memory one among them, and an empty v2
// hierarchy.
const char* const kV1Mounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// The memory controller is neither the first line nor the one with an empty controller list, and
// its path goes one level deeper than that of the systemd line. The group must be picked by
// controller name: the 0:: line would lead to the root of the empty v2 hierarchy.
const char* const kV1Groups =
    "9:name=systemd:/batch/job7\n4:memory:/batch/job7/step0\n2:cpu,cpuacct:/\n0::/\n";

// A throwaway root folder for one case. The tests declare it inside their loops, so the files of
// one case do not turn up in the next.
struct Tree {
  TempDir dir;
  void put(const std::string& path, const std::string& text) {
    // Makes the parent folders one by one, starting the search at 1 to pass over the leading
    // slash: /proc/self/status gives /proc, then /proc/self. The result of mkdir is ignored
    // because an earlier file of the case may have made the folder already; a folder that is
    // really lacking shows up when the file is written.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
      mkdir((dir.path() + path.substr(0, at)).c_str(), 0755);
    }
    // In a helper, ASSERT_TRUE leaves put() but not the calling test, which goes on and reports
    // the failure.
    ASSERT_TRUE(write_file(dir.path() + path, text)) << path;
  }
};

// No case here gives the group's own usage, so what the process uses is taken off the limit: 300
// MB less 20 MB leaves 280 MB. The room is the smaller of that and the available memory, from
// which nothing is deducted: with 100 MB available under a 1024 MB limit it is 100 MB.
TEST(MemoryRoom, FiguresOfTheSystemFiles) {
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    double available, cgroup_limit, room;  // bytes; -1 not known
    const char* cgroup;
  } cases[] = {
      {"v2, the limit on the process's own group",
       {{"/proc/meminfo", meminfo(8388608, 1048576)},
        {"/proc/self/status", kStatus},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/proc/self/cgroup", "0::/user.slice/job.scope\n"},
        {"/sys/fs/cgroup/user.slice/job.scope/memory.max", "314572800\n"},
        {"/sys/fs/cgroup/user.slice/memory.max", "max\n"}},
       9.0 * 1024 * kMB,
       300 * kMB,
       280 * kMB,
       "/sys/fs/cgroup/user.slice/job.scope"},
      {"v2, the limit on a group above, the smaller of two",
       {{"/proc/meminfo", meminfo(8388608, 0)},
        {"/proc/self/status", kStatus},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/proc/self/cgroup", "0::/job/step/task\n"},
        {"/sys/fs/cgroup/job/step/task/memory.max", "max\n"},
        {"/sys/fs/cgroup/job/step/memory.max", "1073741824\n"},
        {"/sys/fs/cgroup/job/memory.max", "524288000\n"}},
       8.0 * 1024 * kMB,
       500 * kMB,
       480 * kMB,
       "/sys/fs/cgroup/job"},
      {"v1 memory controller beside an empty v2 hierarchy",
       {{"/proc/meminfo", meminfo(8388608, 0)},
        {"/proc/self/status", kStatus},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/proc/self/cgroup", kV1Groups},
        {"/sys/fs/cgroup/memory/batch/job7/step0/memory.limit_in_bytes", "9223372036854771712\n"},
        {"/sys/fs/cgroup/memory/batch/job7/memory.limit_in_bytes", "209715200\n"},
        {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       8.0 * 1024 * kMB,
       200 * kMB,
       180 * kMB,
       "/sys/fs/cgroup/memory/batch/job7"},
      {"a container: the mount shows its own group as its root",
       {{"/proc/meminfo", meminfo(8388608, 0)},
        {"/proc/self/status", kStatus},
        {"/proc/self/mountinfo",
         "700 600 0:27 /docker/abc /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n"},
        {"/proc/self/cgroup", "0::/docker/abc\n"},
        {"/sys/fs/cgroup/memory.max", "268435456\n"}},
       8.0 * 1024 * kMB,
       256 * kMB,
       236 * kMB,
       "/sys/fs/cgroup"},
      {"no limit: what the system has available, with the free swap",
       {{"/proc/meminfo", meminfo(204800, 102400)},
        {"/proc/self/status", kStatus},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/proc/self/cgroup", "0::/user.slice\n"},
        {"/sys/fs/cgroup/user.slice/memory.max", "max\n"}},
       300 * kMB,
       -1.0,
       300 * kMB,
       ""},
      {"a limit above what is available",
       {{"/proc/meminfo", meminfo(102400, 0)},
        {"/proc/self/status", kStatus},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/memory.max", "1073741824\n"}},
       100 * kMB,
       1024 * kMB,
       100 * kMB,
       "/sys/fs/cgroup/job"},
      {"a kernel without MemAvailable: the limit alone",
       {{"/proc/meminfo", meminfo(-1, 0)},
        {"/proc/self/status", kStatus},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/memory.max", "104857600\n"}},
       -1.0,
       100 * kMB,
       80 * kMB,
       "/sys/fs/cgroup/job"},
      {"a process that uses more than its group's limit leaves no room",
       {{"/proc/meminfo", meminfo(8388608, 0)},
        {"/proc/self/status", kStatus},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/memory.max", "10485760\n"}},
       8.0 * 1024 * kMB,
       10 * kMB,
       0.0,
       "/sys/fs/cgroup/job"},
      {"nothing to read", {}, -1.0, -1.0, -1.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    for (const auto& file : c.files) tree.put(file.first, file.second);
    const MemoryRoom room = read_memory_room(tree.dir.path());
    EXPECT_EQ(room.available, c.available);
    EXPECT_EQ(room.cgroup_limit, c.cgroup_limit);
    // The difference is held at 0 when the process is over its limit (10 MB less 20 MB), so that
    // it cannot be mistaken for -1, which stands for neither figure being known.
    EXPECT_EQ(room.bytes(), c.room);
    EXPECT_EQ(room.cgroup, c.cgroup);
    // The case without files has no status to read, so there is no usage to expect.
    if (!c.files.empty()) {
      EXPECT_EQ(room.process_uses, 20 * kMB);
    }
  }
}

// What the group holds counts, every process of it, less the page cache its kernel reclaims
// first (v2 memory.current less inactive_file, v1 memory.usage_in_bytes less
// total_inactive_file), and memory.high where it is below memory.max; of several groups, the one
// that leaves the least room. The address space and data limits (ulimit -v, -d) leave their soft
// limit less VmSize and VmData.
TEST(MemoryRoom, WhatTheGroupHoldsAndTheProcessLimits) {
  // Soft and hard limits of the address space differ on purpose: 400 MB soft less 100 MB of VmSize
  // gives the expected 300 MB, where the hard limit would give 400 MB. For the data size it is 300
  // MB less 50 MB of VmData, hence 250 MB.
  const char* const kLimits =
      "Limit                     Soft Limit           Hard Limit           Units     \n"
      "Max cpu time              unlimited            unlimited            seconds   \n"
      "Max data size             314572800            unlimited            bytes     \n"
      "Max stack size            8388608              unlimited            bytes     \n"
      "Max address space         419430400            524288000            bytes     \n";
  const char* const kSizes =
      "Name:\tvekmap\nVmPeak:\t  200000 kB\nVmSize:\t  102400 kB\nVmRSS:\t   20480 kB\n"
      "VmData:\t   51200 kB\nThreads:\t1\n";
  // In the first case the group holds 200 MB less 50 MB of inactive files, so 150 MB of its 300 MB
  // remain. In the v1 case step0 has the smaller limit but 200 - 20 = 180 MB left, while job7 has
  // 240 - (180 - 30) = 90 MB left and is the one reported. Its inactive_file of 1 is there to be
  // passed over in favour of total_inactive_file. Cases without /proc/self/limits expect -1 for
  // both process limits.
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    double cgroup_limit, cgroup_usage, room, address_space_left, data_left;
    const char* cgroup;
  } cases[] = {
      {"v2: what the group holds less its inactive files",
       {{"/proc/meminfo", meminfo(8388608, 0)},
        {"/proc/self/status", kSizes},
        {"/proc/self/limits", kLimits},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/proc/self/cgroup", "0::/job/step\n"},
        {"/sys/fs/cgroup/job/step/memory.max", "314572800\n"},
        {"/sys/fs/cgroup/job/step/memory.current", "209715200\n"},
        {"/sys/fs/cgroup/job/step/memory.stat",
         "anon 94371840\nfile 115343360\n"
         "inactive_file 52428800\nactive_file 1\n"}},
       300 * kMB,
       150 * kMB,
       150 * kMB,
       300 * kMB,
       250 * kMB,
       "/sys/fs/cgroup/job/step"},
      {"v2: memory.high below memory.max",
       {{"/proc/meminfo", meminfo(8388608, 0)},
        {"/proc/self/status", kSizes},
        {"/proc/self/mountinfo", kV2Mounts},
        {"/proc/self/cgroup", "0::/job\n"},
        {"/sys/fs/cgroup/job/memory.max", "314572800\n"},
        {"/sys/fs/cgroup/job/memory.high", "209715200\n"},
        {"/sys/fs/cgroup/job/memory.current", "52428800\n"}},
       200 * kMB,
       50 * kMB,
       150 * kMB,
       -1.0,
       -1.0,
       "/sys/fs/cgroup/job"},
      {"v1: two processes in the group above, whose room is the least",
       {{"/proc/meminfo", meminfo(8388608, 0)},
        {"/proc/self/status", kSizes},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/proc/self/cgroup", kV1Groups},
        {"/sys/fs/cgroup/memory/batch/job7/step0/memory.limit_in_bytes", "209715200\n"},
        {"/sys/fs/cgroup/memory/batch/job7/step0/memory.usage_in_bytes", "20971520\n"},
        {"/sys/fs/cgroup/memory/batch/job7/memory.limit_in_bytes", "251658240\n"},
        {"/sys/fs/cgroup/memory/batch/job7/memory.usage_in_bytes", "188743680\n"},
        {"/sys/fs/cgroup/memory/batch/job7/memory.stat",
         "cache 83886080\nrss 104857600\ninactive_file 1\ntotal_inactive_file 31457280\n"}},
       240 * kMB,
       150 * kMB,
       90 * kMB,
       -1.0,
       -1.0,
       "/sys/fs/cgroup/memory/batch/job7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    for (const auto& file : c.files) tree.put(file.first, file.second);
    const MemoryRoom room = read_memory_room(tree.dir.path());
    EXPECT_EQ(room.cgroup_limit, c.cgroup_limit);
    // Limit, usage and folder must all come from the same group, the one with the least room, and
    // not be the smallest of each figure.
    EXPECT_EQ(room.cgroup_usage, c.cgroup_usage);
    EXPECT_EQ(room.bytes(), c.room);
    EXPECT_EQ(room.cgroup, c.cgroup);
    EXPECT_EQ(room.address_space_left, c.address_space_left);
    EXPECT_EQ(room.data_left, c.data_left);
  }
}

// The choice is made on what is left after the deduction, not on the bare limit. At first 300 - 20
// = 280 MB lies above the 100 MB available, so the system's figure is named.
TEST(MemoryRoom, SourceNamesTheSmallerFigure) {
  MemoryRoom room;
  room.available = 100 * kMB;
  room.cgroup_limit = 300 * kMB;
  room.process_uses = 20 * kMB;
  room.cgroup = "/sys/fs/cgroup/job";
  EXPECT_EQ(room.source(), "MemAvailable and free swap");
  // 110 MB is still above the 100 MB available, but less the 20 MB in use it leaves 90 MB, so the
  // source changes to the group.
  room.cgroup_limit = 110 * kMB;
  EXPECT_EQ(room.source(), "the memory limit of /sys/fs/cgroup/job less what its processes hold");
}

// A value counts only if the whole text is a number: 12abc must not pass as 12, nor nan as a
// figure, since comparisons with it would be false. A limit of 0 is kept as a real limit, while
// max and the huge v1 value both mean no limit and give -1.
TEST(MemoryRoom, LimitFileValues) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"314572800\n", 314572800.0},
               {"max\n", -1.0},
               {"9223372036854771712\n", -1.0},
               {"", -1.0},
               {"12abc\n", -1.0},
               {"nan\n", -1.0},
               {"0\n", 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cgroup_limit_value(c.text), c.value);
  }
}

TEST(MemoryRoom, MountPointsWithBlanksAreUnescaped) {
  // The doubled backslash puts the four characters \040 into the text, the octal escape that
  // mountinfo uses for a blank. It has to be decoded after the line is split at blanks, or the
  // mount point would break in two.
  const std::vector<std::string> folders = memory_cgroup_folders(
      "0::/a/b\n", "31 23 0:27 / /my\\040groups rw - cgroup2 cgroup2 rw\n", "/root");
  // The folders run from the process's own group up to the mount point, each with the given root
  // in front.
  EXPECT_EQ(folders, (std::vector<std::string>{"/root/my groups/a/b", "/root/my groups/a",
                                               "/root/my groups"}));
}

}  // namespace
