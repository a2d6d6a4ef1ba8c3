// CPU and wall-clock time of a regrid, from the samples in vek.h.
#ifndef VEK_MESSAGES_TIMING_H
#define VEK_MESSAGES_TIMING_H

// User CPU seconds between StartTime and EndTime (system time not counted).
float cputime();

// Wall-clock seconds between STime and ETime.
float realtime();

#endif  // VEK_MESSAGES_TIMING_H
