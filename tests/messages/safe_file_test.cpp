#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "messages/safe_file.h"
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
