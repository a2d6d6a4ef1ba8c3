#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
