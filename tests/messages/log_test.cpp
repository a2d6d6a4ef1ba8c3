#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages/log.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"

namespace {

// Each case starts from an empty log file and a fresh time-stamp memory, as after start-up.
class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::remove(kLogFileName);
    last_append_terminated = 0;
  }
};

const std::string kStamp =
    R"([A-Z][a-z]{2} [A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2} (AM|PM) \d{4} \S+  :)";

TEST_F(LogFileTest, TimeStampFollowsOnlyAMessageThatHeldANewline) {
  append_log(kBlack, kWhite, kMedium, nullptr, "P");
  append_log(kBlack, kWhite, kMedium, nullptr, "\nQ");
  append_log(kBlack, kWhite, kMedium, nullptr, "R\n");
  append_log(kBlack, kWhite, kMedium, nullptr, "S");
  std::string log = read_file(kLogFileName);
  EXPECT_TRUE(std::regex_match(log, std::regex("P\nQ" + kStamp + "R\n" + kStamp + "S"))) << log;
}

// A failure logged where the line before was left open (a label without its line end) starts a
// line of its own; after a line that ended, or as the first message, it is as given, in the
// window (the sink) and in the file.
TEST_F(LogFileTest, FailureLineStartsALineOfItsOwn) {
  const struct {
    const char* before;
    const char* expected;
  } cases[] = {
      {"\n ctype3 = DEC--GLS", "\n ctype3 = DEC--GLS\nCan not allocate memory for array Z\n"},
      {"Processing: a.dat\n", "Processing: a.dat\nCan not allocate memory for array Z\n"},
      {"", "Can not allocate memory for array Z\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    std::remove(kLogFileName);
    append_log(kBlack, kWhite, kMedium, nullptr, "earlier\n");
    std::remove(kLogFileName);
    last_append_terminated = 0;
    LogRecorder log;
    append_log(kBlack, kWhite, kMedium, nullptr, "%s", c.before);
    append_log_line(kRed, kWhite, kMedium, nullptr, "Can not allocate memory for array Z\n");
    EXPECT_EQ(log.text(), c.expected);
    // The file has the time stamps besides.
    EXPECT_EQ(std::regex_replace(read_file(kLogFileName), std::regex(kStamp), ""), c.expected);
  }
}

TEST_F(LogFileTest, TimeStringReadsDayMonthDateTimeMeridiemYearZone) {
  std::string stamp = timestring();
  EXPECT_TRUE(std::regex_match(
      stamp,
      std::regex(
          R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{2} ([01]\d|2[0-3]):[0-5]\d:[0-6]\d (AM|PM) \d{4} \S+)")))
      << stamp;
  EXPECT_LT(stamp.size(), 40u);
}

TEST_F(LogFileTest, CallerTextIsNeverAFormatAndLongMessagesAreCut) {
  LogRecorder recorder;
  append_log(kRed, kWhite, kBold, nullptr, "%s", "100% of %s %n done\n");
  std::string long_text(600, 'x');
  append_log(kBlack, kWhite, kMedium, nullptr, "%s", long_text.c_str());

  ASSERT_EQ(recorder.messages().size(), 2u);
  EXPECT_EQ(recorder.messages()[0].text, "100% of %s %n done\n");
  EXPECT_EQ(recorder.messages()[0].fg, kRed);
  EXPECT_EQ(recorder.messages()[0].font, kBold);
  EXPECT_EQ(recorder.messages()[1].text, std::string(kLogMessageMax, 'x'));
  std::string log = read_file(kLogFileName);
  EXPECT_EQ(log.substr(0, 19), "100% of %s %n done\n");
  EXPECT_NE(log.find(std::string(kLogMessageMax, 'x')), std::string::npos);
  EXPECT_EQ(log.find(std::string(kLogMessageMax + 1, 'x')), std::string::npos);
}

TEST_F(LogFileTest, MessageStillReachesTheSinkWhenTheLogFileCannotBeOpened) {
  // A folder in place of the log file makes the open fail.
  ASSERT_EQ(mkdir(kLogFileName, 0755), 0);
  LogRecorder recorder;
  append_log(kBlack, kWhite, kMedium, nullptr, "line\n");
  EXPECT_TRUE(recorder.contains("line\n"));
  EXPECT_EQ(last_append_terminated, 0) << "the memory changes only when the file was written";
  rmdir(kLogFileName);
}

// A pipe named vektool.log is never waited for: without a reader nothing goes to it and the
// messages reach the sink alone; with one, it gets them.
TEST_F(LogFileTest, PipeAtTheLogFileIsNotWaitedFor) {
  ASSERT_EQ(mkfifo(kLogFileName, 0644), 0);
  alarm(20);  // an open that waits for a reader fails the test instead of holding it
  std::string why;
  EXPECT_FALSE(empty_log_file(&why));
  EXPECT_EQ(why, "a pipe that nothing reads");
  LogRecorder recorder;
  append_log(kBlack, kWhite, kMedium, nullptr, "unread\n");
  EXPECT_TRUE(recorder.contains("unread\n"));
  EXPECT_EQ(last_append_terminated, 0) << "nothing was written";

  const int reader = open(kLogFileName, O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(empty_log_file(&why));
  append_log(kBlack, kWhite, kMedium, nullptr, "read\n");
  char buffer[16] = {};
  EXPECT_EQ(read(reader, buffer, sizeof buffer - 1), 5);
  EXPECT_STREQ(buffer, "read\n");
  close(reader);
  alarm(0);
  struct stat st;
  EXPECT_TRUE(stat(kLogFileName, &st) == 0 && S_ISFIFO(st.st_mode));
  std::remove(kLogFileName);
}

}  // namespace
