// Batch baselining: the noise of every usable map spectrum of one scan or of every scan of the
// scan list, condensed into the statistics record rmsstat (per file and horn, per file, per horn
// and overall). Nothing is written back to the scans.
//
// Everything here runs on the main thread and uses its scan context, fit workspace and noise
// array rms. Progress goes to the progress rows the caller has made: labels 0 and 1 and bar 0
// follow the horns of a scan, labels 2 and 3 and bar 1 the files of the list.
#ifndef VEK_BASELINE_STATISTICS_H
#define VEK_BASELINE_STATISTICS_H

// Baselines every horn of the scan at list position ifile, which the caller has opened on
// vekfp (and closes afterwards): reads its header and extension record, calibrates each map
// spectrum against the interpolated reference (with the calibration dump when the scan has one,
// otherwise the horn's system temperature), removes its baseline, measures its noise into rms,
// and adds the accepted noise values (not 0, below rmsthreshold and 1.0e30) of the dumps that
// pass their masks to the sums s0, s1, s2 of rmsstat for that file, which it clears first. A
// spectrum whose baseline fit fails is not counted (its noise is blank; see baseline); a scan
// that had such spectra gets one red line with their count.
// Positions from kMaxStatFiles on are baselined but not recorded (the log says so).
// 0; -1 when the scan cannot be read (logged in red; its sums stay cleared and rms untouched) or
// a work buffer cannot be allocated (logged in red). A calibration buffer that cannot be
// allocated ends the process (status 3). When baselinemode is 1, bar 1 shows the position
// within the whole list.
int Baseline_AllHorns(int ifile);

// Baselines every scan of the scan list in order and compiles the statistics of the whole list.
// 0; -1 when a scan cannot be opened ("Cannot open file <path><system's error text>" in red) or
// Baseline_AllHorns fails: the remaining files are not baselined and nothing is compiled.
int Baseline_All();

// Compiles the means and deviations of rmsstat for the list positions jfile to
// jfile + NFILES - 1 (those below kMaxStatFiles) from their sums, over the horns of the header
// read last: per horn (horns of the header only), per file, overall, and per file and horn
// (all 32 horns). 1.0e35 marks a mean without values or a deviation without two of them.
void CompileStats(int jfile, int NFILES);

#endif  // VEK_BASELINE_STATISTICS_H
