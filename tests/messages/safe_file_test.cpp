#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "messages/safe_file.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/killed_write.h"
#include "tests/support/plain_user.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SafeFileTest, ReplacesTheEarlierFileOnlyWhenComplete) {
  TempDir dir;
  std::string path = dir.file("settings.txt");
  ASSERT_TRUE(write_file(path, "old"));

  {
    SafeFile file(path);
    ASSERT_TRUE(file.ok());
    file.write("half");
    // Dropped without commit: the earlier version stays and no temporary file is left.
  }
  EXPECT_EQ(read_file(path), "old");

  std::string error;
  EXPECT_TRUE(write_file_safely(path, "new text\n", &error)) << error;
  EXPECT_EQ(read_file(path), "new text\n");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
  EXPECT_EQ(entries, 1);
}

TEST(SafeFileTest, FailureIsReportedAndLosesNothing) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(write_file_safely(dir.file("missing/out.txt"), "x", &error));
  EXPECT_FALSE(error.empty());

  // The rename fails (a folder stands at the path): reported, and nothing is left behind.
  std::string folder = dir.file("taken");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_TRUE(write_file(folder + "/inside", "kept"));
  EXPECT_FALSE(write_file_safely(folder, "x", &error));
  EXPECT_EQ(read_file(folder + "/inside"), "kept");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
  EXPECT_EQ(entries, 1) << "no temporary file is left";
}

TEST(SafeFileTest, KeepsThePermissionsOfTheFileItReplaces) {
  TempDir dir;
  std::string path = dir.file("list.txt");
  ASSERT_TRUE(write_file(path, "a"));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_safely(path, "b"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Any name the file system allows can be written, however little room it leaves for another
// name beside it (a name of 255 bytes is the longest most file systems take).
TEST(SafeFileTest, LongestLegalNamesAreWritten) {
  TempDir dir;
  for (size_t length : {244, 250, 255}) {
    const std::string name(length, 'n');
    const std::string path = dir.file(name);
    std::string error;
    EXPECT_TRUE(write_file_safely(path, "first", &error)) << length << ": " << error;
    EXPECT_TRUE(write_file_safely(path, "second", &error)) << length << ": " << error;
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name}) << "no temporary file is left";
    std::filesystem::remove(path);
  }
}

// A name that is a symbolic link is written through: the file the link leads to gets the text
// (the temporary file beside it), and the link stays a link, however the link is made.
TEST(SafeFileTest, SymbolicLinksAreWrittenThrough) {
  TempDir dir;
  const std::string common = dir.file("common");
  ASSERT_TRUE(std::filesystem::create_directory(common));
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("work")));
  struct Case {
    const char* what;
    const char* link;     // in work/
    const char* target;   // what the link holds
    const char* written;  // the file that must get the text, below dir
    bool exists;          // the written file exists before
  };
  const Case cases[] = {
      {"absolute link", "vektool.sav", nullptr, "common/target.sav", true},
      {"relative link", "list.lis", "../common/list.lis", "common/list.lis", true},
      {"link to a link", "chain.X", "list.lis", "common/list.lis", true},
      {"dangling link", "new.sav", "../common/new.sav", "common/new.sav", false},
  };
  for (const Case& c : cases) {
    const std::string written = dir.file(c.written);
    if (c.exists && read_file(written).empty()) {
      ASSERT_TRUE(write_file(written, "old"));
    }
    const std::string link = dir.file(std::string("work/") + c.link);
    const std::string target = c.target != nullptr ? c.target : written;
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << c.what;
    std::string error;
    EXPECT_TRUE(write_file_safely(link, std::string("new by ") + c.what, &error))
        << c.what << ": " << error;
    EXPECT_EQ(read_file(written), std::string("new by ") + c.what) << c.what;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.what;
  }
  EXPECT_EQ(names_in(dir.file("work")),
            (std::vector<std::string>{"chain.X", "list.lis", "new.sav", "vektool.sav"}));
  EXPECT_EQ(names_in(common), (std::vector<std::string>{"list.lis", "new.sav", "target.sav"}))
      << "no temporary file is left";

  // Links that lead round in a circle lead to no file.
  ASSERT_EQ(symlink("loop.b", dir.file("work/loop.a").c_str()), 0);
  ASSERT_EQ(symlink("loop.a", dir.file("work/loop.b").c_str()), 0);
  std::string error;
  EXPECT_FALSE(write_file_safely(dir.file("work/loop.a"), "x", &error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("work/loop.a")));
}

// What is not a plain file is neither replaced nor written, nor opened for reading: a pipe would
// make the open wait for the other side for ever. Directly and through a link.
TEST(SafeFileTest, WhatIsNotAPlainFileIsRefusedBeforeItIsOpened) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("folder")));
  ASSERT_EQ(symlink("pipe", dir.file("link to pipe").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", dir.file("device").c_str()), 0);
  const struct {
    const char* name;
    const char* refusal;
    bool is_fifo;
  } cases[] = {
      {"pipe", "not a plain file (a pipe)", true},
      {"link to pipe", "not a plain file (a pipe)", true},
      {"folder", "not a plain file (a folder)", false},
      {"device", "not a plain file (a device)", false},
  };
  alarm(20);  // a read or write that waits on a pipe fails the test instead of holding it
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(write_file_safely(dir.file(c.name), "x", &error)) << c.name;
    EXPECT_EQ(error, c.refusal) << c.name;
    std::string refusal;
    FILE* fp = open_plain_file(dir.file(c.name), &refusal);
    EXPECT_EQ(fp, nullptr) << c.name;
    if (fp != nullptr) fclose(fp);
    EXPECT_EQ(refusal, c.refusal) << c.name;
  }
  alarm(0);
  struct stat st;
  ASSERT_EQ(stat(dir.file("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is still a pipe";
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"device", "folder", "link to pipe", "pipe"}));

  // A plain file is read, also through a link; a missing one says why.
  ASSERT_TRUE(write_file(dir.file("plain"), "text"));
  ASSERT_EQ(symlink("plain", dir.file("link to plain").c_str()), 0);
  for (const char* name : {"plain", "link to plain"}) {
    FILE* fp = open_plain_file(dir.file(name));
    ASSERT_NE(fp, nullptr) << name;
    char buffer[8] = {};
    EXPECT_EQ(fread(buffer, 1, sizeof buffer, fp), 4u);
    EXPECT_STREQ(buffer, "text");
    fclose(fp);
  }
  std::string refusal;
  EXPECT_EQ(open_plain_file(dir.file("missing"), &refusal), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(refusal, strerror(ENOENT));
}

// Files of a folder that only root may add files to, each writable by anyone, and their texts
// before and after write_where_the_folder_refuses_new_files().
const struct InPlaceFile {
  const char* name;
  const char* before;
  const char* after;
} kInPlaceFiles[] = {
    {"shrinks.txt", "an earlier text, longer than the new one\n", "new 1\n"},
    {"grows.txt", "short\n", "a text much longer than the one before\n"},
    {"limited.txt", "kept whole\n", "kept whole\n"},
};

// As a plain user in the working folder, which that user may not add files to: writes, then
// checks what each write gave and left. One line per surprise; "" when all was as expected.
std::string write_where_the_folder_refuses_new_files() {
  std::vector<ino_t> inodes;
  for (const InPlaceFile& f : kInPlaceFiles) {
    struct stat st;
    inodes.push_back(stat(f.name, &st) == 0 ? st.st_ino : 0);
  }
  if (!become_plain_user()) return "cannot give up root\n";
  std::string surprises;
  auto expect = [&](bool held, const std::string& what) {
    if (!held) surprises += what + "\n";
  };
  std::string error;
  {
    SafeFile file("shrinks.txt");
    expect(file.in_place(), "an existing file that may be written is written in place");
    file.printf("%s %d\n", "new", 1);
    expect(file.commit(), "the shorter text is written: " + file.error());
  }
  bool written = write_file_safely("grows.txt", "a text much longer than the one before\n", &error);
  expect(written, "the longer text is written: " + error);
  written = write_file_safely("new.txt", "x", &error);
  expect(!written &&
             error.find("cannot create a temporary file in its folder") != std::string::npos &&
             error.find("Permission denied") != std::string::npos,
         "a new file cannot be created, and the refusal says why: " + error);
  written = write_file_safely("device.txt", "x", &error);
  expect(!written && error.find("not a plain file") != std::string::npos,
         "a name that leads to a device is not written in place: " + error);
  // Opening a pipe for writing would wait for a reader for ever.
  written = write_file_safely("pipe.txt", "x", &error);
  expect(!written && error.find("not a plain file") != std::string::npos,
         "a pipe is not written in place: " + error);
  // A link to a file in a folder that takes new files: that file is replaced, not the link.
  written = write_file_safely("linked.txt", "through the link\n", &error);
  expect(written && read_file("open/target.txt") == "through the link\n",
         "the file a link leads to is written: " + error);
  expect(names_in("open") == std::vector<std::string>{"target.txt"},
         "no temporary file is left beside it");
  {
    FileSizeLimit limit(8192);  // room for the earlier text's copy and its record
    written = write_file_safely("limited.txt", std::string(10000, 'x'), &error);
  }
  // The limit is met in the middle of the write: the earlier text is put back, and said to be.
  expect(!written && error.find("File too large") != std::string::npos &&
             error.find("the file holds its earlier text") != std::string::npos,
         "a text beyond the file size limit is refused: " + error);

  for (size_t i = 0; i < std::size(kInPlaceFiles); ++i) {
    const InPlaceFile& f = kInPlaceFiles[i];
    const std::string text = read_file(f.name);
    expect(text == f.after, std::string(f.name) + " holds \"" + text + "\"");
    struct stat st;
    expect(stat(f.name, &st) == 0 && st.st_ino == inodes[i] && (st.st_mode & 0777) == 0666,
           std::string(f.name) + " is the same file with the same permissions");
  }
  struct stat link;
  expect(lstat("linked.txt", &link) == 0 && S_ISLNK(link.st_mode), "the link stays a link");
  expect(names_in(".") == std::vector<std::string>{"device.txt", "grows.txt", "limited.txt",
                                                   "linked.txt", "open", "pipe.txt", "shrinks.txt"},
         "nothing new is left in the folder");
  // The earlier texts were kept aside in the folder of records, this folder taking no copy.
  const std::string records = std::string(getenv("XDG_STATE_HOME")) + "/vektool/unfinished-saves";
  struct stat st;
  expect(stat(records.c_str(), &st) == 0 && names_in(records).empty(),
         "the copies of the earlier texts and their records are gone");
  return surprises;
}

TEST(SafeFileTest, FolderThatRefusesNewFilesIsWrittenInPlace) {
  TempDir dir;
  for (const InPlaceFile& f : kInPlaceFiles) {
    ASSERT_TRUE(write_file(dir.file(f.name), f.before));
    ASSERT_EQ(chmod(dir.file(f.name).c_str(), 0666), 0);
  }
  ASSERT_EQ(symlink("/dev/null", dir.file("device.txt").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("pipe.txt").c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.file("pipe.txt").c_str(), 0666), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("open")));
  ASSERT_EQ(chmod(dir.file("open").c_str(), 0777), 0);
  ASSERT_TRUE(write_file(dir.file("open/target.txt"), "before\n"));
  ASSERT_EQ(chmod(dir.file("open/target.txt").c_str(), 0666), 0);
  ASSERT_EQ(symlink("open/target.txt", dir.file("linked.txt").c_str()), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // only its owner, root, may add files
  PlainUserFolder state;
  ASSERT_TRUE(state.ok());
  // The writes and their checks run in a child process of their own, which gives root up.
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0) _exit(3);
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        alarm(10);  // a write that waits for ever fails the test instead of holding it
        const std::string surprises = write_where_the_folder_refuses_new_files();
        fputs(surprises.c_str(), stderr);
        _exit(surprises.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// What a file at path is: its text, owner, group, permissions and inode.
struct FileState {
  std::string text;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  ino_t inode = 0;
};

FileState state_of(const std::string& path) {
  FileState state;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return state;
  state.text = read_file(path);
  state.uid = st.st_uid;
  state.gid = st.st_gid;
  state.mode = st.st_mode & 07777;
  state.inode = st.st_ino;
  return state;
}

// A file of the given owner, group and permissions holding "old\n"; its inode.
ino_t make_file(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  if (!write_file(path, "old\n") || chown(path.c_str(), uid, gid) != 0 ||
      chmod(path.c_str(), mode) != 0) {
    return 0;
  }
  return state_of(path).inode;
}

// Saving as root, the program's usual user on shared machines: the file stays its owner's and
// its group's with its permissions, and a file with a second name is written itself, so that
// both names read the new text.
TEST(SafeFileTest, ReplacedFileKeepsItsOwnerGroupAndOtherNames) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes files of other users";
  TempDir dir;
  const struct {
    const char* name;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    const char* second_name;  // a hard link, or null
  } cases[] = {
      {"vektool.sav", 65534, 65534, 0600, nullptr},
      {"linked.sav", 65534, 65534, 0600, "second.sav"},
      {"shared.lis", 1, 100, 0660, nullptr},
      {"mine.X", 0, 0, 0640, "again.X"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    const ino_t inode = make_file(path, c.uid, c.gid, c.mode);
    ASSERT_NE(inode, 0u);
    if (c.second_name != nullptr) {
      ASSERT_EQ(link(path.c_str(), dir.file(c.second_name).c_str()), 0);
    }
    std::string error;
    ASSERT_TRUE(write_file_safely(path, "new\n", &error)) << error;
    const FileState after = state_of(path);
    EXPECT_EQ(after.text, "new\n");
    EXPECT_EQ(after.uid, c.uid);
    EXPECT_EQ(after.gid, c.gid);
    EXPECT_EQ(after.mode, c.mode);
    if (c.second_name != nullptr) {
      EXPECT_EQ(after.inode, inode);
      EXPECT_EQ(read_file(dir.file(c.second_name)), "new\n");
    }
  }
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"again.X", "linked.sav", "mine.X", "second.sav", "shared.lis",
                                      "vektool.sav"}))
      << "no temporary file is left";
}

// Files that the plain user "nobody" may write through their group, of another user (daemon), in
// a folder where anyone may add files and in a sticky one, where only a file's owner may replace
// it; and files the plain user may not write, which are not written whatever the folder allows:
// another user's, and the user's own made read-only.
const struct SharedFile {
  const char* path;
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool written;  // else refused, the file left as it was
} kSharedFiles[] = {
    {"shared/group.lis", 1, 65534, 0660, true},
    {"sticky/group.lis", 1, 65534, 0660, true},
    {"shared/read-only.lis", 1, 1, 0644, false},
    {"shared/own-read-only.lis", 65534, 65534, 0444, false},
};

TEST(SafeFileTest, PlainUserWritesWhatTheFileAllowsAndLeavesItTheirs) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("shared")));
  ASSERT_EQ(chmod(dir.file("shared").c_str(), 0777), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("sticky")));
  ASSERT_EQ(chmod(dir.file("sticky").c_str(), 01777), 0);
  std::vector<ino_t> inodes;
  for (const SharedFile& f : kSharedFiles) {
    inodes.push_back(make_file(dir.file(f.path), f.uid, f.gid, f.mode));
    ASSERT_NE(inodes.back(), 0u) << f.path;
  }
  PlainUserFolder state;  // for the records of writes in place
  ASSERT_TRUE(state.ok());
  // The writes run in a child process of their own, which gives root up.
  EXPECT_EXIT(
      {
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        if (chdir(dir.path().c_str()) != 0 || !become_plain_user()) _exit(3);
        std::string surprises;
        for (size_t i = 0; i < std::size(kSharedFiles); ++i) {
          const SharedFile& f = kSharedFiles[i];
          std::string error;
          const bool written = write_file_safely(f.path, "new\n", &error);
          const FileState after = state_of(f.path);
          const bool as_expected =
              after.text == (f.written ? "new\n" : "old\n") && after.mode == f.mode &&
              after.uid == f.uid && after.gid == f.gid && after.inode == inodes[i] &&
              written == f.written &&
              (written || error.find("Permission denied") != std::string::npos);
          if (!as_expected) {
            surprises += std::string(f.path) + (written ? " written" : " refused: " + error) +
                         ", holds \"" + after.text + "\", owned by " + std::to_string(after.uid) +
                         ":" + std::to_string(after.gid) +
                         (after.inode == inodes[i] ? "" : ", a new file") + "\n";
          }
        }
        if (names_in("shared").size() != 3 || names_in("sticky").size() != 1) {
          surprises += "a temporary file is left\n";
        }
        fputs(surprises.c_str(), stderr);
        _exit(surprises.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A folder may refuse the rename even where the file may be given its owner: root without the
// right to override a sticky folder, in the folder of the file's owner. The file itself is
// written, and the temporary file, given to that owner, is still removed.
TEST(SafeFileTest, RefusedRenameWritesTheFileItself) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes files of other users";
  TempDir dir;
  const std::string folder = dir.file("daemons");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_EQ(chown(folder.c_str(), 1, 1), 0);
  ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
  const std::string path = folder + "/list.lis";
  const ino_t inode = make_file(path, 1, 1, 0644);
  ASSERT_NE(inode, 0u);
  EXPECT_EXIT(
      {
        if (!drop_capability(CAP_FOWNER)) _exit(3);
        std::string error;
        const bool written = write_file_safely(path, "new\n", &error);
        const FileState after = state_of(path);
        fprintf(stderr, "%s|%s|%u:%u|%s|%zu", written ? "written" : error.c_str(),
                after.text.c_str(), static_cast<unsigned>(after.uid),
                static_cast<unsigned>(after.gid), after.inode == inode ? "same" : "new",
                names_in(folder).size());
        _exit(0);
      },
      testing::ExitedWithCode(0), "^written\\|new\n\\|1:1\\|same\\|1$");
}

// The process's file-creation mask as the kernel reports it; -1 when it cannot be read.
int current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return std::stoi(line.substr(6), nullptr, 8);
  }
  return -1;
}

// Files are written safely from worker threads too (the scan editor's extension file, the noise
// plot), so the writer must never change the process-wide mask, not even for a moment: another
// thread creating a file meanwhile would make it writable by everyone.
TEST(SafeFileTest, NeverChangesTheFileCreationMask) {
  const mode_t previous = umask(027);
  ASSERT_EQ(current_umask(), 027) << "the mask cannot be read here";
  TempDir dir;
  std::atomic<bool> done{false};
  std::atomic<int> other_masks{0};
  std::thread watcher([&] {
    while (!done) other_masks += current_umask() != 027;
  });
  for (int i = 0; i < 1000; ++i) write_file_safely(dir.file("new" + std::to_string(i % 10)), "x");
  done = true;
  watcher.join();
  umask(previous);
  EXPECT_EQ(other_masks, 0);

  struct stat st;
  ASSERT_EQ(stat(dir.file("new0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a new file gets the permissions the mask leaves";
}

// ---- Access lists and extended attributes ----

// Tags of the entries of a POSIX access list.
enum AclTag : uint16_t {
  kUserObj = 0x01,
  kUser = 0x02,
  kGroupObj = 0x04,
  kGroup = 0x08,
  kMask = 0x10,
  kOther = 0x20
};
constexpr uint32_t kNoId = 0xffffffff;

struct AclEntry {
  AclTag tag;
  uint16_t perm;  // 4 read, 2 write, 1 execute
  uint32_t id;
};

// An access list in the kernel's attribute form: version 2, then each entry's tag, permissions
// and id, little-endian.
std::string access_list(std::initializer_list<AclEntry> entries) {
  std::string bytes;
  auto put = [&bytes](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return bytes;
}

constexpr const char* kAccessAttribute = "system.posix_acl_access";
constexpr const char* kDefaultAttribute = "system.posix_acl_default";

// Every extended attribute of the file at path by name, as the kernel gives them.
std::map<std::string, std::string> attributes_of(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t n = listxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t size = getxattr(path.c_str(), names + at, value, sizeof value);
    attributes[names + at] = size < 0 ? "?" : std::string(value, static_cast<size_t>(size));
  }
  return attributes;
}

bool set_attribute(const std::string& path, const std::string& name, const std::string& value) {
  return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// The file's owner, group, permission bits (the group bits are the access list's mask where it
// has one) and attributes: all that decides who may read or write it.
std::string access_of(const std::string& path) {
  const FileState state = state_of(path);
  std::string text = std::to_string(state.uid) + ":" + std::to_string(state.gid) + " " +
                     std::to_string(state.mode);
  for (const auto& [name, value] : attributes_of(path)) {
    text += " " + name + "=";
    for (unsigned char c : value) text += std::to_string(c) + ",";
  }
  return text;
}

// A save never widens or narrows who may use the file: the access list and the other attributes
// are carried over, owner, group and permission bits kept (an access list's mask stays the mask,
// not the group's own bits), and a folder's default access list does not reach a file that had
// none. Root saves the files of other users; the plain user "nobody" saves a file of their own,
// which is replaced, and one of daemon's that an access list lets them write, which cannot be
// given away and is written in place.
TEST(SafeFileTest, AccessListsAndAttributesStayAsTheyWere) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes files of other users";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string group_shared = access_list({{kUserObj, 6, kNoId},
                                                {kUser, 6, 1},
                                                {kGroupObj, 4, kNoId},
                                                {kMask, 6, kNoId},
                                                {kOther, 0, kNoId}});
  const std::string lets_nobody_write = access_list({{kUserObj, 6, kNoId},
                                                     {kUser, 6, 65534},
                                                     {kGroupObj, 4, kNoId},
                                                     {kMask, 6, kNoId},
                                                     {kOther, 4, kNoId}});
  const std::string inherited = access_list({{kUserObj, 7, kNoId},
                                             {kGroupObj, 5, kNoId},
                                             {kGroup, 7, 100},
                                             {kMask, 7, kNoId},
                                             {kOther, 5, kNoId}});
  const struct {
    const char* path;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    const std::string* acl;  // or null
    bool plain_user;         // saved by "nobody", else by root
    bool same_inode;         // written in place
  } cases[] = {
      {"root/vektool.sav", 65534, 65534, 0640, &group_shared, false, false},
      {"root/inheriting/plain.lis", 1, 1, 0644, nullptr, false, false},
      {"nobody/own.lis", 65534, 65534, 0640, &group_shared, true, false},
      {"nobody/daemons.lis", 1, 1, 0644, &lets_nobody_write, true, true},
  };
  for (const char* folder : {"root", "root/inheriting", "nobody"}) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.file(folder)));
  }
  ASSERT_EQ(chown(dir.file("nobody").c_str(), 65534, 65534), 0);
  // New files in this folder get an access list of their own.
  ASSERT_TRUE(set_attribute(dir.file("root/inheriting"), kDefaultAttribute, inherited));
  std::vector<std::string> before;
  std::vector<ino_t> inodes;
  for (const auto& c : cases) {
    const std::string path = dir.file(c.path);
    inodes.push_back(make_file(path, c.uid, c.gid, c.mode));
    ASSERT_NE(inodes.back(), 0u) << c.path;
    ASSERT_TRUE(set_attribute(path, kAccessAttribute, inherited)) << "no access lists here";
    ASSERT_EQ(removexattr(path.c_str(), kAccessAttribute), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (c.acl != nullptr) {
      ASSERT_TRUE(set_attribute(path, kAccessAttribute, *c.acl));
    }
    ASSERT_TRUE(set_attribute(path, "user.tag", std::string("kept ") + c.path));
    before.push_back(access_of(path));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].plain_user) continue;
    std::string error;
    EXPECT_TRUE(write_file_safely(dir.file(cases[i].path), "new\n", &error)) << error;
  }
  // The plain user's saves, and the checks of all, in a child process that gives root up (and
  // makes the files above afresh for itself).
  PlainUserFolder state;  // for the record of the write in place
  ASSERT_TRUE(state.ok());
  EXPECT_EXIT(
      {
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        if (!become_plain_user()) _exit(3);
        std::string report;
        for (const auto& c : cases) {
          std::string error;
          if (c.plain_user && !write_file_safely(dir.file(c.path), "new\n", &error)) {
            report += std::string(c.path) + ": " + error + "\n";
          }
        }
        for (size_t i = 0; i < std::size(cases); ++i) {
          const std::string path = dir.file(cases[i].path);
          const std::string now = access_of(path);
          if (read_file(path) != "new\n" || now != before[i] ||
              (state_of(path).inode == inodes[i]) != cases[i].same_inode) {
            report += std::string(cases[i].path) + ": " + now + " instead of " + before[i] +
                      (state_of(path).inode == inodes[i] ? ", the same file" : ", a new file") +
                      "\n";
          }
        }
        fputs(report.c_str(), stderr);
        _exit(report.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A file mounted over its name (a container's settings, bound in from another folder) cannot be
// replaced by a rename (EBUSY): it is written in place, and the file it is gets the text.
TEST(SafeFileTest, FileMountedOverItsNameIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "only root mounts";
  TempDir dir;
  for (const char* folder : {"container", "host"}) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.file(folder)));
  }
  ASSERT_TRUE(write_file(dir.file("host/vektool.sav"), "old\n"));
  ASSERT_TRUE(write_file(dir.file("container/vektool.sav"), "under the mount\n"));
  EXPECT_EXIT(
      {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(dir.file("host/vektool.sav").c_str(), dir.file("container/vektool.sav").c_str(),
                  nullptr, MS_BIND, nullptr) != 0) {
          fprintf(stderr, "cannot bind-mount: %s", strerror(errno));
          _exit(3);
        }
        std::string error;
        const bool written = write_file_safely(dir.file("container/vektool.sav"), "new\n", &error);
        fprintf(stderr, "%s|%s|%zu", written ? "written" : error.c_str(),
                read_file(dir.file("host/vektool.sav")).c_str(),
                names_in(dir.file("container")).size() + names_in(dir.file("host")).size());
        _exit(0);
      },
      testing::ExitedWithCode(0), "^written\\|new\n\\|2$");
  EXPECT_EQ(read_file(dir.file("container/vektool.sav")), "under the mount\n");
}

// ---- Writes in place that a kill or a full disk ends ----

// Lines of a list file: count lines of "/raw/jux/<word>/scan<n>.raw".
std::string list_text(const std::string& word, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "/raw/jux/" + word + "/scan" + std::to_string(i) + ".raw\n";
  return text;
}

// A kill in the middle of a write in place (a file with a second name) leaves the file with its
// earlier text, with its new text, or with a record that names it and a copy of its earlier text
// which unfinished_saves() finds; once the copy is dealt with, the record goes too.
TEST(SafeFileTest, KillDuringAWriteInPlaceLeavesTheEarlierTextKeptAndNamed) {
  TempDir dir;
  const std::string path = dir.file("list.lis");
  const std::string old_text = list_text("old", 300000);
  const std::string new_text = list_text("new", 1000000);
  int cut_short = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(write_file(path, old_text));
    if (attempt == 0) {
      ASSERT_EQ(link(path.c_str(), dir.file("again.lis").c_str()), 0);
    }
    const bool met = kill_during_save(path, new_text, old_text);
    const std::string now = read_file(path);
    const std::vector<UnfinishedSave> saves = unfinished_saves();
    if (!met) {
      EXPECT_LE(saves.size(), 1u);
    } else {
      ++cut_short;
      ASSERT_EQ(saves.size(), 1u) << "a file of " << now.size() << " bytes and no copy named";
    }
    for (const UnfinishedSave& save : saves) {
      EXPECT_EQ(save.file, path);
      EXPECT_EQ(folder_of(save.copy), dir.path() + "/") << "the copy lies beside the file";
      EXPECT_TRUE(read_file(save.copy) == old_text) << "the copy holds the earlier text";
      ASSERT_EQ(unlink(save.copy.c_str()), 0);
    }
    EXPECT_TRUE(unfinished_saves().empty()) << "the record goes with its copy";
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"again.lis", "list.lis"}));
  }
  EXPECT_GT(cut_short, 0) << "no kill met the write";
}

// Records are taken only from a folder of the user's own that no one else may write in: a record
// that another user planted (a folder of theirs where the user's would be, as in /var/tmp) names
// nothing, and the file it names as a copy is not removed.
TEST(SafeFileTest, RecordsOfAnotherUsersFolderAreNotTaken) {
  if (geteuid() != 0) GTEST_SKIP() << "only root makes folders of other users";
  TempDir dir;
  const std::string keep = dir.file("thesis.tex");
  ASSERT_TRUE(write_file(keep, "mine\n"));
  const std::string records = std::string(getenv("XDG_STATE_HOME")) + "/vektool/unfinished-saves";
  std::filesystem::create_directories(records);
  const struct {
    const char* what;
    uid_t owner;
    mode_t mode;
  } cases[] = {{"another user's folder", 65534, 0755}, {"a folder others may write in", 0, 0777}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* mark : {"", "K"}) {
      ASSERT_EQ(chown(records.c_str(), 0, 0), 0);
      ASSERT_EQ(chmod(records.c_str(), 0700), 0);
      const std::string record = records + "/save-planted";
      ASSERT_TRUE(write_file(record, dir.file("list.lis") + std::string(1, '\0') + keep +
                                         std::string(1, '\0') + mark));
      ASSERT_EQ(chown(records.c_str(), c.owner, c.owner), 0);
      ASSERT_EQ(chmod(records.c_str(), c.mode), 0);
      EXPECT_TRUE(unfinished_saves().empty()) << "a planted record is named";
      EXPECT_EQ(read_file(keep), "mine\n") << "the file named as a copy is removed";
      unlink(record.c_str());
    }
  }
  ASSERT_EQ(chown(records.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(records.c_str(), 0700), 0);
}

// In a mount namespace of its own, mounts the ext2 image at disk and writes a list with a second
// name in place over old_text, with room on the disk for the copy of old_text and 300 KB more:
// a text that grows beyond that room and one that grows within it. One line per surprise.
std::string write_on_a_full_disk(const std::string& image, const std::string& disk,
                                 const std::string& old_text) {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      system(("mount -o loop " + image + " " + disk).c_str()) != 0) {
    return "cannot mount the disk\n";
  }
  const std::string path = disk + "/list.lis";
  const std::string filler = disk + "/filler";
  std::string report;
  const struct {
    const char* what;
    int lines;  // of the new text
    bool fits;
  } cases[] = {{"grows beyond the room", 100000, false}, {"grows within it", 42000, true}};
  for (const auto& c : cases) {
    write_file(path, old_text);
    unlink((disk + "/again.lis").c_str());
    link(path.c_str(), (disk + "/again.lis").c_str());
    std::filesystem::remove(filler);
    {
      std::ofstream fill(filler, std::ios::binary);
      const std::string block(1 << 16, 'f');
      while (fill.write(block.data(), block.size())) fill.flush();
    }
    struct statvfs fs;
    statvfs(disk.c_str(), &fs);
    const off_t free_now = static_cast<off_t>(fs.f_bfree * fs.f_frsize);
    const off_t wanted = static_cast<off_t>(old_text.size()) + (300 << 10);
    truncate(filler.c_str(),
             static_cast<off_t>(std::filesystem::file_size(filler)) + free_now - wanted);
    const std::string new_text = list_text("new", c.lines);
    std::string error;
    const bool written = write_file_safely(path, new_text, &error);
    const std::string now = read_file(path);
    if (written != c.fits || now != (c.fits ? new_text : old_text) ||
        (!written && error.find("No space left on device") == std::string::npos)) {
      report += std::string(c.what) + ": " + (written ? "written" : error) + ", " +
                std::to_string(now.size()) + " bytes\n";
    }
    if (names_in(disk) !=
        std::vector<std::string>{"again.lis", "filler", "list.lis", "lost+found"}) {
      report += std::string(c.what) + ": a file is left beside\n";
    }
  }
  return report;
}

// On a file system that cannot reserve room (ext2), a write in place that would not fit is
// refused before the file is touched, counting the copy of the earlier text; one that fits is
// written. A small ext2 disk of the test's own, mounted in a child process.
TEST(SafeFileTest, FullDiskThatCannotReserveRoomLeavesTheFileAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "only root mounts";
  if (access("/dev/loop-control", F_OK) != 0 || system("command -v mkfs.ext2 >/dev/null") != 0) {
    GTEST_SKIP() << "no loop devices or no mkfs.ext2";
  }
  TempDir dir;
  const std::string image = dir.file("disk.img");
  const std::string disk = dir.file("disk");
  ASSERT_TRUE(write_file(image, ""));
  ASSERT_EQ(truncate(image.c_str(), 8 << 20), 0);
  ASSERT_EQ(system(("mkfs.ext2 -q -F -b 1024 -m 0 " + image).c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(disk));
  const std::string old_text = list_text("old", 40000);  // 1.1 MB
  EXPECT_EXIT(
      {
        const std::string report = write_on_a_full_disk(image, disk, old_text);
        fputs(report.c_str(), stderr);
        _exit(report.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
