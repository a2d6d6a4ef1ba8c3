// Fatal exits end the process at once, from whichever thread meets the failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "messages/fatal.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::AllOf;
using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::Not;

// Stands for the process's exit-time work: static destructors and exit handlers. When a worker
// thread (the scan editor) meets a fatal failure, running them would tear down records that the
// main thread is still using.
void exit_handler() { std::fputs("exit handler ran", stderr); }

TEST(FatalDeathTest, EndsWithItsStatusWithoutExitHandlersFromAWorkerThread) {
  for (int status : {kExitNumerical, kExitNoMemory}) {
    EXPECT_EXIT(
        {
          std::atexit(exit_handler);
          std::thread worker([status] { vek_fatal(status, "failed %d\n", status); });
          worker.join();
        },
        ExitedWithCode(status),
        AllOf(HasSubstr("failed " + std::to_string(status) + "\n"),
              Not(HasSubstr("exit handler ran"))));
  }
  EXPECT_EXIT(
      {
        std::atexit(exit_handler);
        std::thread worker([] { vek_fatal_errno(kExitNoMemory, "row text error: malloc"); });
        worker.join();
      },
      ExitedWithCode(kExitNoMemory),
      AllOf(HasSubstr("row text error: malloc: "), Not(HasSubstr("exit handler ran"))));
}

TEST(FatalDeathTest, OutputWrittenBeforeTheFailureIsNotLost) {
  // The child runs this test afresh in a working folder of its own; the file's path reaches it
  // through the environment (the child keeps the value its parent set first).
  TempDir dir;
  setenv("VEK_FATAL_TEST_FILE", dir.file("before.txt").c_str(), 0);
  const std::string path = getenv("VEK_FATAL_TEST_FILE");
  EXPECT_EXIT(
      {
        std::FILE* out = std::fopen(path.c_str(), "w");
        std::fputs("written before", out);  // still in the stream's buffer
        vek_fatal(kExitNoMemory, "failed\n");
      },
      ExitedWithCode(kExitNoMemory), "failed\n");
  unsetenv("VEK_FATAL_TEST_FILE");
  EXPECT_EQ(read_file(path), "written before");
}

}  // namespace
