/*
 * Checks how ReadList splits a text file into paths, which it leaves in the shared infile and
 * nfiles, and that reads_back_as_one_path agrees with that split. The fixture seeds both variables
 * with a two-entry list before its tests, so a successful read has to replace that list and a
 * failed one has to leave it alone. Failures are also judged by the return value -1 and by the
 * single message that LogRecorder catches.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scan/scan_list.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "vek.h"

namespace {

using Paths = std::vector<std::string>;

class ReadListTest : public testing::Test {
 protected:
  void SetUp() override {
    infile = {"/old/one.dat", "/old/two.dat"};
    nfiles = 2;
  }
  void expect_old_list() {
    EXPECT_EQ(infile, (Paths{"/old/one.dat", "/old/two.dat"}));
    EXPECT_EQ(nfiles, 2);
  }
  TempDir dir_;
};

TEST_F(ReadListTest, PathsSeparatedByAnyWhiteSpace) {
  const Paths three = {"/raw/a/s1.dat", "rel/s2.dat", "/raw/b/s3.dat"};
  // The second text ends without a newline, so end of file must close the last path. In the third,
  // the carriage return must count as white space or it would stick to rel/s2.dat.
  const char* texts[] = {
      "/raw/a/s1.dat\nrel/s2.dat\n/raw/b/s3.dat\n",
      "/raw/a/s1.dat rel/s2.dat\t/raw/b/s3.dat",
      "\n\n  /raw/a/s1.dat  \n\n\trel/s2.dat\r\n/raw/b/s3.dat   \n\n",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::string path = dir_.file("list.txt");
    ASSERT_TRUE(write_file(path, text));
    ASSERT_EQ(ReadList(path), 0);
    EXPECT_EQ(infile, three);
    EXPECT_EQ(nfiles, 3);
  }
}

// No paths is a success with an empty list, not a failure that keeps the seeded one.
TEST_F(ReadListTest, EmptyFilesGiveAnEmptyList) {
  for (const char* text : {"", " \n\t \n"}) {
    std::string path = dir_.file("empty.txt");
    ASSERT_TRUE(write_file(path, text));
    ASSERT_EQ(ReadList(path), 0);
    EXPECT_TRUE(infile.empty());
    EXPECT_EQ(nfiles, 0);
  }
}

TEST_F(ReadListTest, ShorterListReplacesTheWholeList) {
  std::string path = dir_.file("short.txt");
  ASSERT_TRUE(write_file(path, "only.dat\n"));
  ASSERT_EQ(ReadList(path), 0);
  EXPECT_EQ(infile, Paths{"only.dat"});
  EXPECT_EQ(nfiles, 1);
}

TEST_F(ReadListTest, LongPathsAreKeptWhole) {
  // The slash and 4095 letters make 4096 characters; the short neighbours show that the long path
  // is neither cut nor split.
  std::string longest = "/" + std::string(4095, 'p');
  std::string path = dir_.file("long.txt");
  ASSERT_TRUE(write_file(path, "a.dat\n" + longest + "\nb.dat"));
  ASSERT_EQ(ReadList(path), 0);
  EXPECT_EQ(infile, (Paths{"a.dat", longest, "b.dat"}));
}

TEST_F(ReadListTest, FailuresKeepThePreviousList) {
  LogRecorder log;
  EXPECT_EQ(ReadList(dir_.file("missing.txt")), -1);
  expect_old_list();
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].text, "Cannot open VEK List File; No such file or directory\n");
  EXPECT_EQ(log.messages()[0].fg, kRed);
  EXPECT_EQ(log.messages()[0].bg, kWhite);
  EXPECT_EQ(log.messages()[0].font, kMedium);

  // Cleared so that the size check below counts this read's message alone.
  log.clear();
  EXPECT_EQ(ReadList(dir_.path()), -1);
  expect_old_list();
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].text,
            "Cannot open VEK List File; " + dir_.path() + " - It is a directory\n");
  EXPECT_EQ(log.messages()[0].fg, kRed);

  // A pipe is not opened: the open would wait for a writer for ever.
  const std::string pipe = dir_.file("pipe.lis");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  log.clear();
  alarm(20);  // a read that waits on the pipe fails the test instead of holding it
  EXPECT_EQ(ReadList(pipe), -1);
  // Cancels the pending alarm, which would otherwise end the process during a later test.
  alarm(0);
  expect_old_list();
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].text, "Cannot open VEK List File; not a plain file (a pipe)\n");
}

// What the list reader reads back as one path, as the list-file writer needs to know.
TEST(ListPathTest, OnePathHasNoWhiteSpace) {
  EXPECT_TRUE(reads_back_as_one_path("/raw/jux/a01.raw"));
  for (const char* path : {"", "/raw/a b.raw", "/raw/a\tb.raw", "/raw/a\nb.raw", "/raw/a\rb.raw",
                           "/raw/a\fb.raw", "/raw/a\vb.raw"}) {
    EXPECT_FALSE(reads_back_as_one_path(path)) << path;
    // The reader indeed takes it for another number of paths than one.
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("l.lis"), std::string(path) + "\n"));
    LogRecorder quiet;
    // Must succeed first, because a failed read keeps the old nfiles and the next check would
    // judge a stale count.
    ASSERT_EQ(ReadList(dir.file("l.lis")), 0);
    // The count varies: the empty path gives 0, while "/raw/a b.raw" gives 2, /raw/a and b.raw.
    EXPECT_NE(nfiles, 1) << path;
  }
}

}  // namespace
