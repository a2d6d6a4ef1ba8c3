/*
 * Points each console sink at a temporary file in place of a terminal, installs it as the current
 * sink, sends messages through the ordinary calls and reads the file back.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "messages/console_sinks.h"
#include "messages/log.h"
#include "messages/progress.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ConsoleSinksTest, StreamSinkPrintsEveryMessageWhateverItsTarget) {
  TempDir dir;
  FILE* out = fopen(dir.file("err.txt").c_str(), "w");
  ASSERT_NE(out, nullptr);
  StreamLogSink sink(out);
  LogSink* previous = set_log_sink(&sink);
  append_log(kBlack, kWhite, kMedium, nullptr, "Processing: %s\n", "a.vek");
  // The target is merely a non-null address that is no widget: the message must be printed all the
  // same.
  append_log(kRed, kWhite, kMedium, reinterpret_cast<GtkWidget*>(&sink), "%s", "red\n");
  set_log_sink(previous);
  // Closing flushes the stream's buffer, so the file is complete when it is read.
  fclose(out);
  EXPECT_EQ(read_file(dir.file("err.txt")), "Processing: a.vek\nred\n");
}

TEST(ConsoleSinksTest, ProgressIsDrawnOnlyOnATerminal) {
  TempDir dir;
  FILE* out = fopen(dir.file("progress.txt").c_str(), "w");
  ASSERT_NE(out, nullptr);
  TerminalProgressSink sink(out);
  ProgressSink* previous = set_progress_sink(&sink);
  update_plabel(0, "Working on file");
  update_progressbar(0, 50.0f);
  sink.finish();
  set_progress_sink(previous);
  fclose(out);
  EXPECT_EQ(read_file(dir.file("progress.txt")), "") << "a redirected stream stays clean";
}

}  // namespace
