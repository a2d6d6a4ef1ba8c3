// The work that the regridding run hands to its worker threads: the spectra of a batch of dumps
// of one scan, read, prepared and measured for the grid (one task per dump), then added to the
// grid's sums (one task per range of pixels). Everything here is pure computation: no log
// lines, no progress, no GTK; what a spectrum has to say waits in its slot until the run's own
// thread tells it, in list order.
//
// Every pixel's and channel's sums are added in the order of the slots, whichever thread does
// it, so the grid holds the same bytes for any number of threads. A batch keeps no list of the
// pixels its spectra reach: each gridding task finds those of its own range, so that a batch
// takes the same memory whatever the cell.
#ifndef VEK_REGRID_BATCH_H
#define VEK_REGRID_BATCH_H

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
  std::shared_ptr<FitForm> form;  // its baseline form (null when no noise is needed)
  // The open scan, closed with the scan in hand (or before, once every dump has been read): the
  // run keeps its scans until its workers have ended, so a run that ends early (stopped, failed)
  // never closes a file that a worker still reads.
  std::unique_ptr<FILE, ScanFileCloser> file;
  std::vector<float> CALSCAN, R1, R2;  // calibration and reference dumps (nhorns x nchan)
  std::vector<float> R;  // the reference of every dump, when it does not depend on the dump
  bool reference_by_dump = false;  // else R holds it
  int batches = 0;                 // batches of it that are not gridded yet

  const float* calscan() const { return ctx.header.caltype != 0 ? CALSCAN.data() : nullptr; }
};

// One spectrum of a batch: horn h of dump d.
struct SpectrumSlot {
  enum class State : unsigned char {
    kNone,      // no spectrum: a dump without sky position or a masked horn
    kUnread,    // the first horn of a dump that cannot be read (the run stops there)
    kLeftOut,   // the horn's coefficient or gain is not usable
    kAwaiting,  // calibrated; the fit set-up is still to be made, in list order
    kNoSetup,   // no set-up could be made for it: left out
    kNoFit,     // its baseline fit failed: left out
    kReady,     // prepared and measured for the grid
  };
  State state = State::kNone;
  int beyond_sky = 0;  // channels blanked for a calibrated value brighter than any sky
  PreparedNoise noise;
  Reach reach;
  std::string messages;  // what its fits wrote, for the standard error stream
};

// The gridding of some slots of a batch: tiles of the grid that together hold every pixel the
// slots may reach, and for each tile the slots that may reach it, in list order. Each tile is
// added by one task, which reads only its own slots. Square tiles keep the spectra that a task
// reads few beside the pixels it adds them to.
class GriddingPlan {
 public:
  // Tiles hold at most this many pixels, so that a task's scratch stays small.
  static constexpr long kMaxTilePixels = 256;

  // Plans slots from .. to - 1 (those that reach the grid) on a grid of nx x ny pixels, in at
  // least parts tiles where the spectra's reach allows.
  void make(const class SpectrumBatch& batch, size_t from, size_t to, long nx, long ny, int parts);
  // Tiles, the largest work first.
  size_t tiles() const { return tiles_.size(); }
  const PixelRect& tile(size_t i) const { return tiles_[i]; }
  // The slots that may reach tile i, in list order: count of them at the pointer.
  const uint32_t* slots(size_t i, size_t* count) const {
    *count = starts_[i + 1] - starts_[i];
    return slots_.data() + starts_[i];
  }

 private:
  std::vector<PixelRect> tiles_;
  std::vector<uint32_t> starts_;  // tile i's slots: starts_[i] .. starts_[i + 1] - 1
  std::vector<uint32_t> slots_;
  std::vector<int32_t> covered_;  // per row and column: candidate pixels begin (+) and end (-)
  std::vector<int32_t> tile_of_;  // tile of each cell of the tiling, -1 without one
  std::vector<double> work_;      // per tile: candidate pixels of the slots in it
};

// The spectra of dumps first .. end - 1 of one scan, horn after horn.
class SpectrumBatch {
 public:
  // Sizes the batch for at most dumps dumps of nhorns horns of nchan channels. Throws
  // std::bad_alloc.
  void allocate(int dumps, int nhorns, long nchan);
  // Takes dumps first .. end - 1 of scan (at most the dumps allocated). awaiting: the fit
  // set-up was still awaited when the batch was handed out.
  void reset(ScanInHand* scan, int first, int end, bool awaiting);

  ScanInHand& scan() const { return *scan_; }
  int first() const { return first_; }
  int end() const { return end_; }
  int nhorns() const { return nhorns_; }
  bool awaiting() const { return awaiting_; }
  size_t size() const { return static_cast<size_t>(end_ - first_) * nhorns_; }
  // Slot of horn h in dump d.
  size_t slot_of(int d, int h) const { return static_cast<size_t>(d - first_) * nhorns_ + h; }
  SpectrumSlot& slot(size_t s) { return slots_[s]; }
  const SpectrumSlot& slot(size_t s) const { return slots_[s]; }
  float* Z(size_t s) { return spectra_.data() + s * nchan_; }
  const float* Z(size_t s) const { return spectra_.data() + s * nchan_; }

  // The slot from which on the grid needs its channel sums (the first partly blank spectrum,
  // when the grid kept none before), or size().
  size_t channel_sums_from = 0;
  // The gridding of slots before channel_sums_from, and of those from it on.
  GriddingPlan before_channel_sums, from_channel_sums;

 private:
  ScanInHand* scan_ = nullptr;
  int first_ = 0, end_ = 0;
  int nhorns_ = 0;
  long nchan_ = 0;
  bool awaiting_ = false;
  std::vector<SpectrumSlot> slots_;
  SumVector<float> spectra_;  // slot s at s x nchan
};

// What a gridding task gathers: the contributions of a group of spectra to its tile, then the
// same by pixel.
struct GridScratch {
  struct Gathered {
    uint32_t pixel;  // in the tile, row after row
    uint32_t slot;
    float w;
    double cw;
  };
  std::vector<Gathered> gathered;
  std::vector<PixelContribution> by_pixel;
  std::vector<uint32_t> counts;  // contributions per pixel of the tile, then where they end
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
// finds its reach on the grid of naxes.
void prepare_dump(SpectrumBatch& batch, int d, const SpectrumPreparer& prep, BatchWorker& w);

// Baseline, noise and reach of a slot calibrated while the set-up was awaited, once it is
// made (kReady, or kNoFit without a reach); fit: the workspace that made it (its messages go
// where it says).
void finish_slot(SpectrumBatch& batch, int d, int h, const SpectrumPreparer& prep,
                 ChebychevWorkspace& fit);

// Adds the slots of tile i of the plan (those of batch), in order, to the grid: a group of
// spectra at a time, pixel by pixel, each pixel's channels read and written once per group.
void grid_tile(const SpectrumBatch& batch, const GriddingPlan& plan, size_t i, const GridView& grid,
               GridScratch* scratch);

#endif  // VEK_REGRID_BATCH_H
