#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages/safe_file.h"
#include "tests/support/file_size_limit.h"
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
    FileSizeLimit limit(16);
    written = write_file_safely("limited.txt", std::string(100, 'x'), &error);
  }
  expect(!written && error.find("File too large") != std::string::npos,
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
  // The writes and their checks run in a child process of their own, which gives root up.
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0) _exit(3);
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

// Files of another user (daemon) that the plain user "nobody" may write through their group,
// in a folder where anyone may add files and in a sticky one, where only a file's owner may
// replace it; and one the plain user may not write.
const struct SharedFile {
  const char* path;
  gid_t gid;
  mode_t mode;
  bool stays_theirs;  // else replaced by a file of the plain user
} kSharedFiles[] = {
    {"shared/group.lis", 65534, 0660, true},
    {"sticky/group.lis", 65534, 0660, true},
    {"shared/read-only.lis", 1, 0644, false},
};

TEST(SafeFileTest, PlainUserSavingAnotherUsersFileLeavesItTheirs) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("shared")));
  ASSERT_EQ(chmod(dir.file("shared").c_str(), 0777), 0);
  ASSERT_TRUE(std::filesystem::create_directory(dir.file("sticky")));
  ASSERT_EQ(chmod(dir.file("sticky").c_str(), 01777), 0);
  std::vector<ino_t> inodes;
  for (const SharedFile& f : kSharedFiles) {
    inodes.push_back(make_file(dir.file(f.path), 1, f.gid, f.mode));
    ASSERT_NE(inodes.back(), 0u) << f.path;
  }
  // The writes run in a child process of their own, which gives root up.
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0 || !become_plain_user()) _exit(3);
        std::string surprises;
        for (size_t i = 0; i < std::size(kSharedFiles); ++i) {
          const SharedFile& f = kSharedFiles[i];
          std::string error;
          if (!write_file_safely(f.path, "new\n", &error)) {
            surprises += std::string(f.path) + ": " + error + "\n";
            continue;
          }
          const FileState after = state_of(f.path);
          const bool as_expected =
              after.text == "new\n" && after.mode == f.mode &&
              (f.stays_theirs ? after.uid == 1 && after.gid == f.gid && after.inode == inodes[i]
                              : after.uid == 65534 && after.gid == 65534);
          if (!as_expected) {
            surprises += std::string(f.path) + " is owned by " + std::to_string(after.uid) + ":" +
                         std::to_string(after.gid) +
                         (after.inode == inodes[i] ? "" : ", a new file") + "\n";
          }
        }
        if (names_in("shared").size() != 2 || names_in("sticky").size() != 1) {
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

}  // namespace
