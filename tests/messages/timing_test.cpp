/*
 * Sets the start and end globals behind cputime() and realtime() to known values and checks the
 * differences returned.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "messages/timing.h"
#include "vek.h"

namespace {

TEST(TimingTest, CpuTimeCountsUserTicksOnly) {
  long ticks = sysconf(_SC_CLK_TCK);
  StartTime = tms{};
  EndTime = tms{};
  // Not zero, so that leaving out the subtraction would show: at 100 ticks per second, (290 - 40)
  // / 100 = 2.5.
  StartTime.tms_utime = 40;
  EndTime.tms_utime = 40 + 2 * ticks + ticks / 2;  // 2.5 s of user time
  EndTime.tms_stime = 7 * ticks;                   // system time is not counted
  EXPECT_FLOAT_EQ(cputime(), 2.5f);
}

TEST(TimingTest, RealTimeIsTheWallClockDifference) {
  STime = 1000;
  ETime = 1125;
  EXPECT_FLOAT_EQ(realtime(), 125.0f);
}

}  // namespace
