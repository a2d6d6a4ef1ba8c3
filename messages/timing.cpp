/*
 * Elapsed times are end samples minus start samples, held in globals that must be filled first.
 */
#include "messages/timing.h"

#include <unistd.h>

#include "vek.h"

struct tms StartTime;
struct tms EndTime;
time_t STime;
time_t ETime;

float cputime() {
  return static_cast<float>(EndTime.tms_utime - StartTime.tms_utime) /
         static_cast<float>(sysconf(_SC_CLK_TCK));
}

float realtime() { return static_cast<float>(ETime - STime); }
