// Reduction state shared by every subsystem: scan records, noise statistics, reduction and
// regrid settings, regrid state and the run-time samples.
#ifndef VEK_H
#define VEK_H

#include <sys/times.h>
#include <ctime>

// Run-time samples of a regrid, taken by the regrid driver just before and after the run.
extern struct tms StartTime;  // process CPU times before the run
extern struct tms EndTime;    // process CPU times after the run
extern time_t STime;          // wall clock before the run, whole seconds
extern time_t ETime;          // wall clock after the run, whole seconds

#endif  // VEK_H
