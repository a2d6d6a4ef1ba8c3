// The work that the regridding run hands to its worker threads: the spectra of a batch of dumps
// of one scan, read, prepared and measured for the grid (one task per dump), then added to the
// grid's sums (one task per range of pixels). Everything here is pure computation: no log
// lines, no progress, no GTK; what a spectrum has to say waits in its slot until the run's own
// thread tells it, in list order.
//
// Every pixel's and channel's sums are added in the order of the slots, whichever thread does
// it, so the grid holds the same bytes for any number of threads.
#ifndef VEK_REGRID_BATCH_H
#define VEK_REGRID_BATCH_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "baseline/ChebychevFit.h"
#include "regrid/convolve.h"
#include "regrid/preparation.h"
#include "vek.h"

// Closes a scan file.
struct ScanFileCloser {
  void operator()(FILE* fp) const { fclose(fp); }
};

// A scan of the run in hand: what its spectra are made from. The run's thread fills it when it
// opens the scan; the workers only read it.
struct ScanInHand {
  int index = 0;     // position in the scan list
  std::string path;  // as listed
  ScanContext ctx;   // header, positions, masks and windows; ctx.fp is the file below
  // The open scan, closed with the scan in hand (or before, once every dump has been read): the
  // run keeps its scans until its workers have ended, so a run that ends early (stopped, failed)
  // never closes a file that a worker still reads.
  std::unique_ptr<FILE, ScanFileCloser> file;
  std::vector<float> CALSCAN, R1, R2;  // calibration and reference dumps (nhorns x nchan)
  std::vector<float> R;  // the reference of every dump, when it does not depend on the dump
  bool reference_by_dump = false;  // else R holds it

  const float* calscan() const { return ctx.header.caltype != 0 ? CALSCAN.data() : nullptr; }
};

// One spectrum of a batch: horn h of dump d.
struct SpectrumSlot {
  enum class State : unsigned char {
    kNone,      // no spectrum: a dump without sky position or a masked horn
    kUnread,    // the first horn of a dump that cannot be read (the run stops there)
    kLeftOut,   // the horn's coefficient or gain is 0
    kAwaiting,  // calibrated; the fit set-up is still to be made, in list order
    kNoSetup,   // no set-up could be made for it: left out
    kNoFit,     // its baseline fit failed: left out
    kReady,     // prepared and measured for the grid
  };
  State state = State::kNone;
  PreparedNoise noise;
  Footprint footprint;
  std::string messages;  // what its fits wrote, for the standard error stream
};

// The spectra of dumps first .. end - 1 of one scan, horn after horn.
class SpectrumBatch {
 public:
  // Sizes the batch for at most dumps dumps of nhorns horns of nchan channels, on a grid of
  // pixels pixels. Throws std::bad_alloc.
  void allocate(int dumps, int nhorns, long nchan, long pixels);
  // Takes dumps first .. end - 1 of scan (at most the dumps allocated). awaiting: the fit
  // set-up was still awaited when the batch was handed out.
  void reset(const ScanInHand* scan, int first, int end, bool awaiting);

  const ScanInHand& scan() const { return *scan_; }
  int first() const { return first_; }
  int end() const { return end_; }
  int nhorns() const { return nhorns_; }
  bool awaiting() const { return awaiting_; }
  size_t size() const { return static_cast<size_t>(end_ - first_) * nhorns_; }
  // Slot of horn h in dump d.
  size_t slot_of(int d, int h) const { return static_cast<size_t>(d - first_) * nhorns_ + h; }
  SpectrumSlot& slot(size_t s) { return slots_[s]; }
  float* Z(size_t s) { return spectra_.data() + s * nchan_; }
  // Counts the contributions of a footprint to its pixels (any thread).
  void count_hits(const Footprint& f);
  // Contributions per pixel of the footprints counted since reset().
  uint32_t hits(long p) const { return hits_[p].load(std::memory_order_relaxed); }

 private:
  const ScanInHand* scan_ = nullptr;
  int first_ = 0, end_ = 0;
  int nhorns_ = 0;
  long nchan_ = 0;
  bool awaiting_ = false;
  std::vector<SpectrumSlot> slots_;
  SumVector<float> spectra_;                       // slot s at s x nchan
  std::unique_ptr<std::atomic<uint32_t>[]> hits_;  // per pixel, to share the gridding out
  long pixels_ = 0;
};

// What a gridding task gathers: the contributions of a group of spectra to its pixels, then the
// same by pixel.
struct GridScratch {
  std::vector<PixelContribution> gathered, by_pixel;
  std::vector<int32_t> pixel;    // pixel of each gathered contribution, from the range's first
  std::vector<uint32_t> counts;  // contributions per pixel of the range, then where they end
};

// Scratch of one worker thread.
struct BatchWorker {
  std::vector<float> M, R;  // a dump and its reference
  ChebychevWorkspace fit;   // the run's fit set-up, made again on the worker
  std::string fit_messages;
  GridScratch grid;
  double reading = 0.0, preparation = 0.0, gridding = 0.0;  // seconds spent

  BatchWorker() { fit.set_message_text(&fit_messages); }
};

// Dump d of the batch: reads it, and for every horn that the masks let through prepares its
// spectrum (calibration; then, unless the batch awaits the fit set-up, baseline and noise) and
// finds its footprint on the grid of naxes.
void prepare_dump(SpectrumBatch& batch, int d, const SpectrumPreparer& prep, BatchWorker& w);

// Baseline, noise and footprint of a slot calibrated while the set-up was awaited, once it is
// made (kReady, or kNoFit without a footprint); fit: the workspace that made it (its
// messages go where it says).
void finish_slot(SpectrumBatch& batch, int d, int h, const SpectrumPreparer& prep,
                 ChebychevWorkspace& fit);

// The parts the gridding of a batch is split into: ranges of pixel indices, each added by one
// task, with about equal numbers of the spectra's contributions.
class PixelRanges {
 public:
  // Splits the pixels 0 .. pixels - 1 that the batch's spectra reach into at most parts ranges.
  void split(const SpectrumBatch& batch, long pixels, int parts);
  // first pixel and one past the last of each range
  const std::vector<std::pair<long, long>>& ranges() const { return ranges_; }

 private:
  std::vector<std::pair<long, long>> ranges_;  // first pixel, one past the last
};

// Adds slots from .. to - 1 (those ready) of the batch, in order, to the pixels first .. end - 1
// of the grid: a group of spectra at a time, pixel by pixel, each pixel's channels read and
// written once per group.
void grid_batch(SpectrumBatch& batch, size_t from, size_t to, long first, long end,
                const GridView& grid, GridScratch* scratch);

#endif  // VEK_REGRID_BATCH_H
