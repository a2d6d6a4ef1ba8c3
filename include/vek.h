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

// ---- Reduction and regrid settings ----------------------------------------------------------
// Start values are given by settings_set_startup_values(); the persistent ones are kept in the
// defaults file.
extern float THETA_N;        // output cell size, arcseconds; 0 = not set
extern int kopt;             // convolution kernel code 1 to 4
extern float rmsthreshold;   // spectra noisier than this are dropped; 1.0e35 = off
extern short ORDER;          // baseline order 0 to 5 (page form)
extern short NWIND;          // number of baseline windows 1 to 5 (page form)
extern short wind_type;      // unit of W1/W2: 1 channels, otherwise velocity (km/s)
extern float W1[5];          // lower window edges in wind_type units; -1000 = unset window
extern float W2[5];          // upper window edges in wind_type units; -1000 = unset window
extern short flatfield;      // 1: flat-field the spectra before regridding
extern short base;           // 1: remove a baseline before regridding
extern short include_margin; // 1: the map extent includes the ramps (observed positions)
extern long CmdLineMASK;     // horn mask word: bit h-1 set = horn h used; all bits at start

// ---- Scan files --------------------------------------------------------------------------------

// ---- Baselines and statistics ------------------------------------------------------------------

// ---- Regridding --------------------------------------------------------------------------------

#endif  // VEK_H
