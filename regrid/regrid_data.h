// The regridding run: every map spectrum of every scan of the list, prepared (calibration,
// coefficient, flat field, baseline, noise) and convolved onto the output grid, then the grid
// normalised and handed pixel by pixel to the output writer.
#ifndef VEK_REGRID_REGRID_DATA_H
#define VEK_REGRID_REGRID_DATA_H

#include <string>

#include "regrid/convolve.h"
#include "writers/regrid_writer.h"

// Result codes of a run.
constexpr int kRegridDone = 0;      // output written
constexpr int kRegridFailed = -1;   // a buffer cannot be allocated, the kernel code or the
                                    // grid is unusable, the run does not fit the memory the
                                    // process may use, nothing was mapped, there is no
                                    // writer, or the writer failed (then possibly after opening
                                    // the output)
constexpr int kRegridNoInput = -2;  // the calibration file or an input scan cannot be opened,
                                    // or a dump of a scan being worked cannot be read
constexpr int kRegridStopped = -5;  // the stop flag stop_regrid was found set

// Regrids the scan list infile/nfiles onto the grid of the axis description (SetFITSHEADERS
// first; the per-spectrum buffers are sized from the header H in memory, the last scan the
// map-extent search read) with the settings of the run (kopt, THETA_N, rmsthreshold, base,
// noise_weight, rmsweight, tsysweight, flatfield, WTmode, calfile, CmdLineMASK), and writes the
// normalised grid through writer, whose blank fills channels without data. A run whose grid
// sums, spectra and work do not fit the memory the process may take (RunMemory: memory_room, and
// the address-space and data limits, which may leave room for fewer threads) is refused before
// anything is allocated, with a red line that gives both figures; the channel sums that the
// first partly blank spectrum starts (5 or 9 bytes per pixel and channel) are checked when it
// comes, and a run they do not fit stops there without output (-1). Logs, shows progress
// on rows 0 and 1, tests stop_regrid once per dump before that dump's progress update (and
// while it waits, see below) and before each row of the output (a stopped run leaves no output
// behind), writes
// rms[horn][dump] of every spectrum whose noise it measures, and leaves H holding the header of
// the last scan it worked (the one the writer receives). A scan whose header, calibration dump
// or reference dumps cannot be read, or that does not fit the run's buffers (more horns, other
// channels, a velocity axis off by a thousandth of a channel or more at either end of the band,
// a calibration dump when the first header had none), is left out with a red log line naming
// it, and a run that left scans out ends with the red line "N of M scans left out". A dump that
// cannot be read once its scan is being worked (the file cut short or failing meanwhile) stops
// the run with a red line naming the dump and the file, without output. With baseline removal,
// a spectrum whose fit fails (or for which no fit set-up could be made) is left out of the grid,
// its noise blank: each scan that lost spectra so gets one red line with their count, and the
// run's closing lines give the total. Blank
// samples carry no weight: each channel of a pixel is the mean of the valid samples that reached
// it, blank where they do not make the pixel valid. Nothing is written unless the input loop
// completes, and nothing (the output not opened, -1) when no spectrum reached the grid or no
// pixel is valid, with a red line that says so. Returns one of the result codes above.
//
// The scans left out also take in one whose header ReadHEADER refuses (its line gives the
// reason: a file its header does not describe among them), one of another field (its centre an
// arcsecond or more from that of the header that sized the run, or another epoch), and one
// none of whose spectra reached the grid once it was worked.
//
// The run computes on regrid_threads() threads (VEK_THREADS; a value it cannot take is logged):
// as many worker threads read, prepare and grid batches of spectra and normalise the rows of
// the output, while the calling thread, which alone logs, shows progress, writes and sees
// stop_regrid, says in list order what each spectrum has to say. It computes nothing itself
// while there are workers, and lets the interface handle its events and looks at stop_regrid
// at least every 50 ms while it waits for them (with one thread there are none: it does the
// work itself, in turns as short). A batch's work is bounded, so its progress comes
// every few hundredths of a second, and the run keeps no list of the pixels its spectra reach:
// beside the grid's sums it needs a fixed amount of memory whatever the cell. Every pixel's and
// channel's sums are added in list order, so the output, the log lines, the warnings and rms
// are the same bytes for any number of threads.
int ReGridData(const std::string& outfile, RegridWriter& writer);

// The same with the writer that the installed factory makes for out_type; -1 with a red log
// line when there is none.
int ReGridData(const std::string& outfile);

// Normalises the grid's sums in place (T becomes the normalised cube, TSYS and INT_TIME the
// pixels' values) and hands every pixel to the writer, in order (iy outer, ix inner), a row at
// a time. A pixel is valid when its weight sum is sound (positive and, with a kernel that has
// negative values, not cancelled: weight_sum_is_sound) and a kernel value above 0.25 reached
// it; a channel is the weighted mean of the valid samples that reached it, valid by the
// pixel's rule applied to them, otherwise the writer's blank; nothing that is not a finite
// number reaches the writer. 0, the writer's first failure, or kRegridStopped when stop_regrid
// is found set (tested before each row of pixels). (The run itself normalises the rows on its
// workers while it writes them.)
int normalise_grid(const GridView& grid, RegridWriter& writer);

// True when pixel p of the grid is valid (by normalise_grid's rule), with *tsys its weighted
// mean system temperature (K); the grid is not changed.
bool pixel_is_valid(const GridView& grid, long p, float* tsys);

// Where the last run spent its time, seconds: reading (scans opened, dumps read), preparation
// (reference, calibration, baseline, noise), gridding (footprints and sums) summed over the
// threads that did it, then the output (normalisation and writing) and the whole run.
struct RegridTimes {
  double reading = 0.0;
  double preparation = 0.0;
  double gridding = 0.0;
  double output = 0.0;
  double wall = 0.0;
};
const RegridTimes& last_regrid_times();

#endif  // VEK_REGRID_REGRID_DATA_H
