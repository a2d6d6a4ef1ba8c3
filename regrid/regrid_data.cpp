// The regridding run.
#include "regrid/regrid_data.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "baseline/ChebychevFit.h"
#include "baseline/baseline.h"
#include "messages/log.h"
#include "messages/progress.h"
#include "messages/text.h"
#include "regrid/calibration_file.h"
#include "regrid/convolve.h"
#include "regrid/kernels.h"
#include "regrid/map_extent.h"
#include "regrid/run_memory.h"
#include "regrid/preparation.h"
#include "regrid/run_checks.h"
#include "regrid/batch.h"
#include "regrid/thread_count.h"
#include "regrid/worker_pool.h"
#include "scan/raw_scan.h"
#include "scan/scan_list.h"
#include "scan/xheader.h"
#include "vek.h"
#include "vektool.h"

namespace {

// A buffer of n floats, or false after its red log line.
bool allocate(std::vector<float>& v, size_t n, const char* message) {
  try {
    v.assign(n, 0.0f);
    return true;
  } catch (const std::bad_alloc&) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s", message);
    return false;
  }
}

// What every scan of the run must match: the header in memory when the run started.
struct RunShape {
  int nhorns;
  int nchan;
  double xvel1;
  double dveldin;
  MapCentre centre;
  bool have_calscan;
  // Where the shape comes from: the scan whose header the map-extent search left in memory,
  // or "" when the header in memory is not known as one of its scans.
  std::string origin;
  // The run's memory plan, which the channel sums ask before they are allocated.
  const RunMemory* memory = nullptr;
};

// Why a scan cannot be worked with the run's buffers or on its map ("" when it can).
std::string mismatch(const VEKHeader_t& h, const RunShape& run) {
  char text[200];
  if (h.nhorns > run.nhorns) {
    snprintf(text, sizeof text, "it has %d horns, the run's buffers %d", h.nhorns, run.nhorns);
  } else if (h.nchan != run.nchan) {
    snprintf(text, sizeof text, "it has %d channels, the output grid %d", h.nchan, run.nchan);
  } else if (!same_velocity_axis(h, run.nchan, run.xvel1, run.dveldin)) {
    snprintf(text, sizeof text,
             "its velocity axis (%.9g km/s, step %.9g) is not the output grid's (%.9g km/s, step "
             "%.9g)",
             h.xvel1, h.dveldin, run.xvel1, run.dveldin);
  } else if (std::string field = other_field(centre_of(h), run.centre); !field.empty()) {
    return field;
  } else if (h.caltype != 0 && !run.have_calscan) {
    // A path may be longer than any fixed buffer.
    return "it has a calibration dump, " +
           (run.origin.empty() ? std::string("the scan whose header sized the run") : run.origin) +
           " has none";
  } else {
    return "";
  }
  return text;
}

// The scan open on the main context's handle; closed when it goes, unless it was handed on.
class OpenScanFile {
 public:
  explicit OpenScanFile(const std::string& path) : ctx_(main_scan_context) {
    ctx_.fp = fopen(path.c_str(), "rb");
  }
  ~OpenScanFile() {
    if (ctx_.fp != nullptr) fclose(ctx_.fp);
    ctx_.fp = nullptr;
  }
  OpenScanFile(const OpenScanFile&) = delete;
  OpenScanFile& operator=(const OpenScanFile&) = delete;
  bool ok() const { return ctx_.fp != nullptr; }
  // The open file, now the caller's to close.
  FILE* release() {
    FILE* fp = ctx_.fp;
    ctx_.fp = nullptr;
    return fp;
  }

 private:
  ScanContext& ctx_;
};

// Releases the fit workspace of the run on every way out.
class FitRelease {
 public:
  explicit FitRelease(ChebychevWorkspace& fit) : fit_(fit) {}
  ~FitRelease() {
    if (fit_.held()) ChebychevFree(fit_);
  }
  FitRelease(const FitRelease&) = delete;
  FitRelease& operator=(const FitRelease&) = delete;

 private:
  ChebychevWorkspace& fit_;
};

// The axis description must describe a grid of the scans' channels that SetFITSHEADERS
// accepted.
bool grid_is_usable(int nchan) {
  if (naxes[0] != nchan || naxes[1] < 0 || naxes[2] < 0 ||
      static_cast<double>(naxes[1]) * naxes[2] > static_cast<double>(kMaxGridPixels)) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n The output grid (%ld x %ld x %ld) does not fit the scans of %d channels: "
               "no regridding\n",
               naxes[0], naxes[1], naxes[2], nchan);
    return false;
  }
  return true;
}

// The weighted sum t over the weight sum wt, or the blank when the sum is not below 1.0e30 or
// the mean is not a finite number.
float mean_or_blank(float t, float wt, float blank) {
  if (!(t < kValidSampleLimit)) return blank;
  const float mean = t / wt;
  return std::isfinite(mean) ? mean : blank;
}

// Progress of dump d of nsample in file i of the list: label 3, bar 1 and the overall bar 0.
void show_dump_progress(int i, int d, int nsample) {
  char label[24];
  snprintf(label, sizeof label, " %d", d + 1);
  update_plabel(3, label);
  progress_val = 100.0f * static_cast<float>(d) / static_cast<float>(nsample);
  update_progressbar(1, progress_val);
  update_progressbar(0, 100.0f * (static_cast<float>(i) / static_cast<float>(nfiles) +
                                  (progress_val / 100.0f) / static_cast<float>(nfiles)));
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

RegridTimes g_times;

constexpr size_t kBatchBytes = size_t{4} << 20;  // spectra of one batch at most (three in hand)
constexpr int kBatchDumps = 64;  // dumps of one batch at most, so that a scan's batches overlap:
                                 // one is gridded while the next are told and prepared
constexpr int kBatches = 3;      // batches in hand: gridded, told, prepared
// Work of a batch at most per thread, in additions of a sample to a channel sum: about 30 ms,
// so that a batch's progress comes at least that often (a batch holds one dump at least). The
// preparation of a spectrum counts as kPreparationWork additions per channel, finding a pixel
// that a spectrum reaches and sorting it in as kPixelWork additions.
constexpr double kBatchWorkPerThread = 64.0 * (1 << 20);
constexpr double kPreparationWork = 64.0;
constexpr double kPixelWork = 24.0;
constexpr int kTilesPerWorker = 3;  // tiles of a batch's gridding per worker, at least
// Pixel-channels of a task that starts the channel sums (5 or 9 bytes each written, first
// touched): about 40 ms at 1 GB/s, whatever the channels of a pixel.
constexpr long kFillChannels = long{1} << 22;
constexpr long kLinePixels = 64;  // tasks of more pixels start on a multiple of it, so that no
                                  // two write into one cache line
// The run's thread lets the interface handle its events and looks at the stop flag at least
// this often while it waits for the workers.
constexpr std::chrono::milliseconds kLiveInterval{50};

// Waits for part while keeping the interface alive: false when the stop flag was seen.
bool wait_live(WorkerPool& pool, WorkerPool::Part part) {
  while (!pool.wait_for(part, kLiveInterval)) {
    update_events();
    if (stop_regrid) return false;
  }
  return true;
}

// The dumps of a batch of the scan: bounded by the bytes of its spectra, by kBatchDumps and by
// its work for threads threads.
int dumps_per_batch(const VEKHeader_t& h, int threads, int most) {
  const double spectrum_work =
      static_cast<double>(max_reach(h.fsky, naxes[1], naxes[2])) * (h.nchan + kPixelWork) +
      static_cast<double>(h.nchan) * kPreparationWork;
  const double dump_work = std::max(spectrum_work * h.nhorns, 1.0);
  const double dumps = kBatchWorkPerThread * threads / dump_work;
  return static_cast<int>(std::clamp(dumps, 1.0, static_cast<double>(most)));
}

// Floats of a dump of the header in memory, the size of the run's dump buffers.
size_t run_dump_floats() { return static_cast<size_t>(std::max(dump_floats(H), 0L)); }

// The dumps a batch holds at most, for dumps of dump floats: its spectra bounded by
// kBatchBytes, by kBatchDumps, and one dump at least.
int most_batch_dumps(size_t dump) {
  const size_t dump_bytes = std::max<size_t>(dump * sizeof(float), 1);
  return static_cast<int>(
      std::max<size_t>(1, std::min<size_t>(kBatchDumps, kBatchBytes / dump_bytes)));
}

// Plans the run's memory (RunMemory) on at most threads threads, with the spectra it holds: per
// scan in hand its two reference dumps, the reference they give a dump (and its calibration
// dump), per thread a dump and its reference, and the batches' spectra. The threads to run on;
// 0 after a red log line when the run does not fit.
int plan_run_memory(const RunShape& run, int threads, RunMemory* memory) {
  const size_t dump = run_dump_floats();
  const int slots = threads >= 2 ? threads : 1;
  const double dumps =
      kBatches * ((run.have_calscan ? 4.0 : 3.0) + most_batch_dumps(dump)) + 2.0 * slots;
  RunMemoryShape shape;
  shape.nchan = naxes[0];
  shape.nx = naxes[1];
  shape.ny = naxes[2];
  shape.signed_weights =
      std::any_of(weights, weights + kKernelTableSize, [](float w) { return w < 0.0f; });
  shape.spectra = dumps * static_cast<double>(dump) * sizeof(float);
  return memory->plan(shape, threads);
}

// The run's side of the batches: it opens the scans in list order, hands the batches of their
// dumps to the workers, says in list order what their spectra have to say (progress, log
// lines, warnings, noise values), makes the fit set-up in list order, plans each batch's
// gridding and starts the grid's channel sums at the spectrum that needs them. It alone sees
// the stop flag, and while the workers compute it keeps the interface alive and watches the
// flag, never running a task itself (without workers it runs the tasks in short turns).
//
// Three batches are in hand: one is gridded while the next is told and planned and the one
// after is prepared. A batch is gridded once the one before it is, so that every pixel gets
// its spectra in list order. A scan is opened once every batch of the one before has been told.
class BatchRun {
 public:
  BatchRun(WorkerPool& pool, std::deque<BatchWorker>& workers, SpectrumPreparer& prep,
           GridSums& sums, SpectrumBatch (&batches)[kBatches], ScanInHand (&scans)[kBatches],
           const RunShape& run, int threads, int most_dumps, std::vector<int>& scanhist,
           VEKHeader_t& last_header)
      : pool_(pool),
        workers_(workers),
        prep_(prep),
        sums_(sums),
        batches_(batches),
        scans_(scans),
        run_(run),
        threads_(threads),
        most_dumps_(most_dumps),
        scanhist_(scanhist),
        last_header_(last_header) {}
  // What is handed out is dropped.
  ~BatchRun() { drop(); }
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // Works every scan of the list. kRegridDone, kRegridStopped, kRegridNoInput (a scan cannot be
  // opened or a dump of it read; logged) or kRegridFailed (the channel sums could not get
  // memory; logged). A task that cannot get memory throws std::bad_alloc.
  int work();
  // Spectra of the scans worked so far that were left out without a baseline fit (a set-up or
  // their own fit failed).
  long unfitted() const { return unfitted_; }
  // Spectra of the scans worked so far that reached a pixel of the grid.
  long gridded() const { return gridded_; }
  // Spectra of the scans worked so far that had a valid channel, and of them those that the RMS
  // threshold dropped.
  long with_data() const { return with_data_; }
  long above_threshold() const { return above_threshold_; }

 private:
  struct InHand {
    SpectrumBatch* batch;
    WorkerPool::Part prepared;  // its preparation
    WorkerPool::Part gridded;   // its gridding, once handed out (0 before)
    bool told;
  };

  // Waits for part while keeping the interface alive; false when the stop flag was seen.
  bool wait(WorkerPool::Part part);
  // Drops what the workers are doing.
  void drop();
  // Hands out the preparation of further batches while fewer than kBatches are in hand, opening
  // the next scans of the list once every batch of the scan before has been told.
  int prepare_more();
  // Opens list entry i into scan: kRegridDone, 1 when the scan is left out (logged), or
  // kRegridNoInput.
  int open_scan(int i, ScanInHand& scan);
  // Says what the batch's spectra have to say, in order, and plans its gridding.
  int tell(SpectrumBatch& b);
  // Hands out the gridding of the batch (starting the channel sums on the way when it needs
  // them); the part to wait for. 0 when stopped.
  WorkerPool::Part grid(SpectrumBatch& b);
  WorkerPool::Part grid_part(const SpectrumBatch& b, const GriddingPlan& plan,
                             const GridView& view);
  // The gridded batch at the front goes; its scan's file is closed after its last batch.
  void release_front();

  WorkerPool& pool_;
  std::deque<BatchWorker>& workers_;
  SpectrumPreparer& prep_;
  GridSums& sums_;
  SpectrumBatch (&batches_)[kBatches];
  ScanInHand (&scans_)[kBatches];
  const RunShape& run_;
  int threads_;
  int most_dumps_;
  std::vector<int>& scanhist_;
  VEKHeader_t& last_header_;

  std::deque<InHand> in_hand_;  // in list order
  ScanInHand* scan_ = nullptr;  // the scan whose dumps are handed out
  int next_dump_ = 0;           // its next dump
  int batch_dumps_ = 1;         // its dumps per batch
  int next_file_ = 0;           // list entry of the next scan
  int unfitted_in_scan_ = 0;
  long unfitted_ = 0;
  long gridded_in_scan_ = 0;
  long gridded_ = 0;
  long above_threshold_in_scan_ = 0;
  long above_threshold_ = 0;  // spectra with a valid channel that the RMS threshold dropped
  long with_data_ = 0;        // spectra with a valid channel that reached the threshold test
  std::array<long, kMaxHorns> beyond_sky_in_scan_{};  // per horn: samples brighter than any sky
  ListedFiles listed_;                                // the files of the entries opened so far
};

bool BatchRun::wait(WorkerPool::Part part) { return wait_live(pool_, part); }

void BatchRun::drop() {
  pool_.cancel();
  try {
    pool_.wait_all();
  } catch (...) {
    // The run ends already; what a dropped task met changes nothing.
  }
}

int BatchRun::open_scan(int i, ScanInHand& scan) {
  ScanContext& ctx = main_scan_context;
  const std::string& path = infile[i];
  update_progressbar(0, 100.0f * static_cast<float>(i) / static_cast<float>(nfiles));
  update_plabel(1, path.c_str());
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Processing: %s\n", path.c_str());

  const Clock::time_point opened = Clock::now();
  OpenScanFile file(path);
  if (!file.ok()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot open input file %s :%s\n",
               path.c_str(), strerror(errno));
    return kRegridNoInput;
  }
  if (const int earlier = listed_.earlier_entry(ctx.fp, i); earlier >= 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n Scan %s is left out: %s\n", path.c_str(),
               ListedFiles::repeat_text(earlier).c_str());
    return 1;
  }
  if (ReadHEADER(ctx) != 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n Scan %s is left out: %s\n", path.c_str(),
               ctx.refusal.c_str());
    return 1;
  }
  const std::string refusal = mismatch(H, run_);
  if (!refusal.empty()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n Scan %s is left out: %s\n", path.c_str(),
               refusal.c_str());
    return 1;
  }
  if (const std::string lost = lost_positions_text(ctx); !lost.empty()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n Scan %s: %s\n", path.c_str(),
               lost.c_str());
  }
  // A refused extension file leaves the scan worked with the pages' settings (ReadXHeader); the
  // map-extent search read it before without a word, so the run says it once.
  if (ReadXHeader(path, ctx) != 0) report_xheader_refusal(path, ctx, {vekgui->logtext});
  // A file cut short ends inside its dumps, at the latest in the second reference. Its
  // spectra would calibrate to blanks that add weight without data and pull the map toward
  // 0, so such a scan is left out.
  if ((H.caltype != 0 && GetCALSCAN(scan.CALSCAN.data(), ctx) != 0) ||
      GetREFERENCE(1, scan.R1.data(), ctx) != 0 || GetREFERENCE(2, scan.R2.data(), ctx) != 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n Scan %s is left out: its calibration or reference dumps cannot be read\n",
               path.c_str());
    return 1;
  }
  if (flatfield != 0) {
    for (int h = 0; h < H.nhorns; ++h) {
      if (usable_gain(H.gain[h])) continue;
      // A damaged gain would scale the horn's map by up to a thousand or turn it upside down.
      const float g = static_cast<float>(H.gain[h] * 0.001);
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "\n Gain of horn %d is %g in %s%s: its spectra are left out\n", h + 1, g,
                 path.c_str(), divisor_fault(g).c_str());
    }
  }
  if (noise_weight * tsysweight != 0) {
    for (int h = 0; h < H.nhorns; ++h) {
      if (H.tsys[h] != 0 || (CmdLineMASK.load() >> h & 1L) == 0) continue;
      append_log(
          kRed, kWhite, kMedium, vekgui->logtext,
          "\n Tsys of horn %d is 0 in %s: its spectra are left out of the Tsys-weighted map\n",
          h + 1, path.c_str());
    }
  }
  check_calibration(path, ctx, H.caltype != 0 ? scan.CALSCAN.data() : nullptr, scan.R1.data(),
                    scan.R2.data());
  scan.index = i;
  scan.path = path;
  scan.ctx = ctx;
  scan.form = prep_.form_for(ctx);
  scan.file.reset(file.release());
  scan.batches = 0;
  // With equal weights every dump of the scan has the same reference: made once.
  scan.reference_by_dump = reference_weights_by_dump(WTmode.c_str());
  if (!scan.reference_by_dump) {
    WeightREF(WTmode, 0, scan.R1.data(), scan.R2.data(), scan.R.data(), ctx);
  }
  g_times.reading += seconds_since(opened);
  return kRegridDone;
}

int BatchRun::prepare_more() {
  while (in_hand_.size() < static_cast<size_t>(kBatches)) {
    if (scan_ == nullptr || next_dump_ >= scan_->ctx.header.nsample) {
      // The next scan is opened once everything of the one before has been said.
      for (const InHand& h : in_hand_) {
        if (!h.told) return kRegridDone;
      }
      if (scan_ != nullptr && scan_->batches == 0) {
        scan_->ctx.fp = nullptr;
        scan_->file.reset();
      }
      scan_ = nullptr;
      while (scan_ == nullptr && next_file_ < nfiles) {
        ScanInHand* free_scan = nullptr;
        for (ScanInHand& s : scans_) {
          if (s.batches == 0 && !s.file) free_scan = &s;
        }
        const int status = open_scan(next_file_++, *free_scan);
        if (status == kRegridNoInput) return status;
        if (status == kRegridDone) {
          scan_ = free_scan;
          next_dump_ = 0;
          batch_dumps_ = dumps_per_batch(scan_->ctx.header, threads_, most_dumps_);
        }
      }
      if (scan_ == nullptr) return kRegridDone;  // the list is done
    }
    SpectrumBatch* free_batch = nullptr;
    for (SpectrumBatch& b : batches_) {
      bool used = false;
      for (const InHand& h : in_hand_) used = used || h.batch == &b;
      if (!used) free_batch = &b;
    }
    const bool awaiting = SpectrumPreparer::awaits_setup(scan_->form.get());
    // While the set-up is awaited, batches of one dump keep the spectra that wait for it few.
    const int n = awaiting ? 1 : batch_dumps_;
    const int nsample = scan_->ctx.header.nsample;
    const int first = next_dump_;
    next_dump_ = first + n < nsample ? first + n : nsample;
    free_batch->reset(scan_, first, next_dump_, awaiting);
    ++scan_->batches;
    SpectrumBatch* b = free_batch;
    const WorkerPool::Part part =
        pool_.add(static_cast<size_t>(b->end() - b->first()), [this, b](size_t i, int worker) {
          prepare_dump(*b, b->first() + static_cast<int>(i), prep_,
                       workers_[static_cast<size_t>(worker)]);
        });
    in_hand_.push_back(InHand{b, part, 0, false});
  }
  return kRegridDone;
}

int BatchRun::tell(SpectrumBatch& b) {
  const ScanInHand& scan = b.scan();
  const ScanContext& ctx = scan.ctx;
  for (int d = b.first(); d < b.end(); ++d) {
    if (stop_regrid) return kRegridStopped;
    show_dump_progress(scan.index, d, ctx.header.nsample);
    for (int h = 0; h < b.nhorns(); ++h) {
      const size_t s = b.slot_of(d, h);
      SpectrumSlot& slot = b.slot(s);
      beyond_sky_in_scan_[h] += slot.beyond_sky;
      if (slot.state == SpectrumSlot::State::kUnread) {
        // Part of the scan may be in the grid already, so the run cannot go on without it.
        append_log(kRed, kWhite, kMedium, vekgui->logtext,
                   "\n Dump %d of %s cannot be read (the file ends before it or a read failed): "
                   "regridding stops, nothing is written\n",
                   d, scan.path.c_str());
        return kRegridNoInput;
      }
      if (slot.state == SpectrumSlot::State::kAwaiting) {
        FitForm* form = scan.form.get();
        if (prep_.needs_setup(form, b.Z(s)) &&
            prep_.make_setup(*form, ctx, b.Z(s), main_chebychev_fit) != PrepResult::kUse) {
          slot.state = SpectrumSlot::State::kNoSetup;
          ++unfitted_in_scan_;
          if (!form->setup_failure_told) {
            append_log(kRed, kWhite, kMedium, vekgui->logtext,
                       "\n No baseline fit set-up on dump %d, horn %d of %s: spectra are left "
                       "out until one succeeds\n",
                       d, h + 1, scan.path.c_str());
            form->setup_failure_told = true;
          }
          continue;
        }
        // Its fits write straight to the standard error stream, in order.
        finish_slot(b, d, h, prep_, main_chebychev_fit);
      }
      if (slot.state == SpectrumSlot::State::kNoFit) {
        // Why its fit failed, and the noise it has not.
        if (!slot.messages.empty()) fputs(slot.messages.c_str(), stderr);
        if (slot.noise.measured) rms[h][d] = slot.noise.rms;
        ++unfitted_in_scan_;
        continue;
      }
      if (slot.state != SpectrumSlot::State::kReady) continue;
      if (!slot.messages.empty()) fputs(slot.messages.c_str(), stderr);
      if (slot.noise.measured) rms[h][d] = slot.noise.rms;
      if (slot.reach.reaches()) ++gridded_in_scan_;
      if (slot.reach.valid_channels > 0) ++with_data_;
      if (slot.reach.dropped) ++above_threshold_in_scan_;
      if (slot.reach.partly_blank(naxes[0]) && !sums_.channel_sums_kept()) {
        // The channel sums start at this spectrum, from the pixel sums of every one before.
        if ((run_.memory != nullptr && !run_.memory->channel_sums_fit()) ||
            !sums_.allocate_channel_sums()) {
          return kRegridFailed;
        }
        b.channel_sums_from = s;
      }
      if (!slot.reach.warnings.empty()) fputs(slot.reach.warnings.c_str(), stderr);
    }
  }
  if (b.end() == ctx.header.nsample && unfitted_in_scan_ > 0) {
    // One line for the scan, however many spectra it lost.
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n %s\n",
               unfitted_spectra(unfitted_in_scan_, " of " + scan.path, "left out").c_str());
    unfitted_ += unfitted_in_scan_;
    unfitted_in_scan_ = 0;
  }
  if (b.end() == ctx.header.nsample) {
    // One line per horn of the scan, however many of its samples went.
    for (int h = 0; h < kMaxHorns; ++h) {
      if (beyond_sky_in_scan_[h] == 0) continue;
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "\n Calibration of horn %d in %s: %ld %s brighter than any sky (beyond %g K "
                 "either way): blanked\n",
                 h + 1, scan.path.c_str(), beyond_sky_in_scan_[h],
                 beyond_sky_in_scan_[h] == 1 ? "sample calibrates" : "samples calibrate",
                 kBrightestSky);
    }
    beyond_sky_in_scan_.fill(0);
  }
  if (b.end() == ctx.header.nsample) {
    // A scan that added nothing is not in the map, whatever kept its spectra out (all blank,
    // all outside the grid, all above the noise threshold, all without a fit).
    if (gridded_in_scan_ == 0) {
      const std::string why = above_threshold_in_scan_ == 0
                                  ? ""
                                  : format_text(" (%ld of them above the rms threshold %g)",
                                                above_threshold_in_scan_, rmsthreshold);
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "\n Scan %s is left out: none of its spectra reached the grid%s\n",
                 scan.path.c_str(), why.c_str());
    } else {
      scanhist_.push_back(ctx.header.iscan);
      last_header_ = ctx.header;
    }
    gridded_ += gridded_in_scan_;
    gridded_in_scan_ = 0;
    above_threshold_ += above_threshold_in_scan_;
    above_threshold_in_scan_ = 0;
  }
  const int parts = kTilesPerWorker * pool_.slots();
  b.before_channel_sums.make(b, 0, b.channel_sums_from, naxes[1], naxes[2], parts);
  b.from_channel_sums.make(b, b.channel_sums_from, b.size(), naxes[1], naxes[2], parts);
  return kRegridDone;
}

WorkerPool::Part BatchRun::grid_part(const SpectrumBatch& b, const GriddingPlan& plan,
                                     const GridView& view) {
  return pool_.add(plan.tiles(), [this, &b, &plan, view](size_t i, int worker) {
    const Clock::time_point begun = Clock::now();
    BatchWorker& w = workers_[static_cast<size_t>(worker)];
    grid_tile(b, plan, i, view, &w.grid);
    w.gridding += seconds_since(begun);
  });
}

WorkerPool::Part BatchRun::grid(SpectrumBatch& b) {
  const GridView view = sums_.view();
  if (b.channel_sums_from == b.size()) return grid_part(b, b.before_channel_sums, view);
  // The spectra before the first partly blank one add to the pixel sums alone; the channel
  // sums then start from them.
  GridView pixel_sums = view;
  pixel_sums.CHAN_WT = nullptr;
  pixel_sums.CHAN_KERNEL = nullptr;
  pixel_sums.CHAN_NEG_WT = nullptr;
  if (!wait(grid_part(b, b.before_channel_sums, pixel_sums))) return 0;
  const long pixels = naxes[1] * naxes[2];
  long per_task = std::max(1L, kFillChannels / std::max(1L, naxes[0]));
  if (per_task >= kLinePixels) per_task -= per_task % kLinePixels;
  const size_t tasks = static_cast<size_t>((pixels + per_task - 1) / per_task);
  const WorkerPool::Part filled = pool_.add(tasks, [this, pixels, per_task](size_t i, int) {
    const long first = static_cast<long>(i) * per_task;
    sums_.fill_channel_sums(first, std::min(pixels, first + per_task));
  });
  if (!wait(filled)) return 0;
  return grid_part(b, b.from_channel_sums, view);
}

void BatchRun::release_front() {
  ScanInHand& scan = in_hand_.front().batch->scan();
  in_hand_.pop_front();
  // Every dump of a scan has been read once its last batch is gridded.
  if (--scan.batches == 0 && &scan != scan_) {
    scan.ctx.fp = nullptr;
    scan.file.reset();
  }
}

int BatchRun::work() {
  int status = prepare_more();
  if (status != kRegridDone) return status;
  while (!in_hand_.empty()) {
    // The first batch not yet told, once prepared.
    InHand* next = nullptr;
    for (InHand& h : in_hand_) {
      if (!h.told) {
        next = &h;
        break;
      }
    }
    if (next == nullptr) {
      // Everything in hand is told and gridding: the list may have more.
      status = prepare_more();
      if (status != kRegridDone) return status;
      if (in_hand_.back().told) {
        // Nothing more: the last batches end.
        while (!in_hand_.empty()) {
          if (!wait(in_hand_.front().gridded)) return kRegridStopped;
          release_front();
        }
        break;
      }
      continue;
    }
    if (!wait(next->prepared)) return kRegridStopped;
    status = tell(*next->batch);
    if (status != kRegridDone) return status;
    next->told = true;
    // The next scan's first batch, when this was the last of its scan, is read while the batch
    // before this one is still gridded.
    status = prepare_more();
    if (status != kRegridDone) return status;
    // The batch before it ends its gridding first.
    if (&in_hand_.front() != next) {
      if (!wait(in_hand_.front().gridded)) return kRegridStopped;
      release_front();
    }
    next = &in_hand_.front();
    next->gridded = grid(*next->batch);
    if (next->gridded == 0) return kRegridStopped;
    status = prepare_more();
    if (status != kRegridDone) return status;
  }
  return kRegridDone;
}

// What the run counted of the spectra it worked.
struct SpectrumTally {
  long unfitted = 0;         // left out without a baseline fit
  long gridded = 0;          // added to a pixel of the grid
  long with_data = 0;        // with a valid channel
  long above_threshold = 0;  // of those, dropped by the RMS threshold
};

// True when some pixel of the grid is valid.
bool any_valid_pixel(const GridView& grid) {
  float tsys = 0.0f;
  for (long p = 0; p < grid.nx * grid.ny; ++p) {
    if (pixel_is_valid(grid, p, &tsys)) return true;
  }
  return false;
}

// The run from its first scan on, with its buffers in hand.
int regrid_scans(WorkerPool& pool, const RunShape& run, SpectrumPreparer& prep, GridSums& sums,
                 std::vector<int>& scanhist, VEKHeader_t& last_header, SpectrumTally* tally) {
  const size_t dump = run_dump_floats();
  // The scans in hand (up to one per batch in hand) and their files go after the batch run and
  // the workers, whichever way the run ends.
  ScanInHand scans[kBatches];
  for (ScanInHand& scan : scans) {
    if ((run.have_calscan &&
         !allocate(scan.CALSCAN, dump, "\n Can not allocate memory for array CALSCAN\n")) ||
        !allocate(scan.R1, dump, "\n Can not allocate memory for array R1\n") ||
        !allocate(scan.R2, dump, "\n Can not allocate memory for array R2\n") ||
        !allocate(scan.R, dump, "\n Can not allocate memory for array R\n")) {
      return kRegridFailed;
    }
  }
  std::deque<BatchWorker> workers;
  try {
    for (int w = 0; w < pool.slots(); ++w) {
      workers.emplace_back();
      workers.back().M.assign(dump, 0.0f);
      workers.back().R.assign(dump, 0.0f);
    }
  } catch (const std::bad_alloc&) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n Can not allocate memory for array M\n");
    return kRegridFailed;
  }
  const int most_dumps = most_batch_dumps(dump);
  SpectrumBatch batches[kBatches];
  try {
    for (SpectrumBatch& b : batches) b.allocate(most_dumps, run.nhorns, run.nchan);
  } catch (const std::bad_alloc&) {
    append_log_line(kRed, kWhite, kMedium, vekgui->logtext,
                    "Can not allocate memory for array Z\n");
    return kRegridFailed;
  }
  BatchRun batch_run(pool, workers, prep, sums, batches, scans, run, pool.slots(), most_dumps,
                     scanhist, last_header);

  update_plabel(0, "Working on file");
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n");
  const int status = batch_run.work();
  if (status != kRegridDone) return status;
  tally->unfitted = batch_run.unfitted();
  tally->gridded = batch_run.gridded();
  tally->with_data = batch_run.with_data();
  tally->above_threshold = batch_run.above_threshold();
  for (const BatchWorker& w : workers) {
    g_times.reading += w.reading;
    g_times.preparation += w.preparation;
    g_times.gridding += w.gridding;
  }
  return kRegridDone;
}

}  // namespace

int ReGridData(const std::string& outfile) {
  std::unique_ptr<RegridWriter> writer = make_regrid_writer(out_type);
  if (!writer) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n No writer for output type %d\n",
               out_type);
    return kRegridFailed;
  }
  return ReGridData(outfile, *writer);
}

bool pixel_is_valid(const GridView& grid, long p, float* tsys) {
  const float wt = grid.WT[p];
  const float negative = grid.NEG_WT != nullptr ? grid.NEG_WT[p] : 0.0f;
  if (!(weight_sum_is_sound(wt, negative, grid.min_share) && grid.MAX_WT[p] > kMinValidKernel)) {
    return false;
  }
  *tsys = grid.TSYS[p] / wt;
  // Sums that overflowed leave the pixel without data.
  return std::isfinite(wt) && std::isfinite(*tsys) && std::isfinite(grid.INT_TIME[p]);
}

namespace {

// What the weight rule blanked where data reached: pixels reached with a kernel value above 0.25,
// and channels of valid pixels that a valid sample reached so, and of each those whose weight
// sums were refused.
struct CancelledSums {
  long pixels = 0;
  long reached_pixels = 0;
  long channels = 0;
  long reached_channels = 0;
  void add(const CancelledSums& o) {
    pixels += o.pixels;
    reached_pixels += o.reached_pixels;
    channels += o.channels;
    reached_channels += o.reached_channels;
  }
};

// Normalises row iy of the grid in place: the channel sums of its pixels in T become the
// spectra the writer receives, TSYS and INT_TIME the pixels' values, valid[ix] their validity;
// what the weight rule blanked is added to *cancelled.
void normalise_row(const GridView& grid, long iy, float blank, unsigned char* valid,
                   CancelledSums* cancelled) {
  for (long ix = 0; ix < grid.nx; ++ix) {
    const long p = ix + iy * grid.nx;
    const float wt = grid.WT[p];
    float tsys = kBlankSample;
    valid[ix] = pixel_is_valid(grid, p, &tsys) ? 1 : 0;
    float* t = grid.T + p * grid.nchan;
    if (grid.MAX_WT[p] > kMinValidKernel) {
      ++cancelled->reached_pixels;
      const float negative = grid.NEG_WT != nullptr ? grid.NEG_WT[p] : 0.0f;
      if (!weight_sum_is_sound(wt, negative, grid.min_share)) ++cancelled->pixels;
    }
    if (valid[ix]) {
      grid.TSYS[p] = tsys;
      if (grid.CHAN_WT == nullptr) {
        cancelled->reached_channels += grid.nchan;
        for (long c = 0; c < grid.nchan; ++c) t[c] = mean_or_blank(t[c], wt, blank);
      } else {
        const float* chan_wt = grid.CHAN_WT + p * grid.nchan;
        const float* chan_neg =
            grid.CHAN_NEG_WT != nullptr ? grid.CHAN_NEG_WT + p * grid.nchan : nullptr;
        const unsigned char* chan_kernel = grid.CHAN_KERNEL + p * grid.nchan;
        for (long c = 0; c < grid.nchan; ++c) {
          const float negative = chan_neg != nullptr ? chan_neg[c] : 0.0f;
          const bool sound = weight_sum_is_sound(chan_wt[c], negative, grid.min_share);
          cancelled->reached_channels += chan_kernel[c];
          cancelled->channels += chan_kernel[c] && !sound;
          t[c] = sound && chan_kernel[c] ? mean_or_blank(t[c], chan_wt[c], blank) : blank;
        }
      }
    } else {
      grid.TSYS[p] = kBlankSample;
      grid.INT_TIME[p] = 0.0f;
      std::fill_n(t, grid.nchan, blank);
    }
  }
}

// Hands row iy, normalised, to the writer.
int write_row(const GridView& grid, long iy, const unsigned char* valid, RegridWriter& writer) {
  const long p = iy * grid.nx;
  return writer.row(iy, grid.nx, valid, grid.T + p * grid.nchan, grid.TSYS + p, grid.INT_TIME + p);
}

// normalise_grid with the workers of the pool, which normalise the rows while the run's
// thread hands them to the writer in order, keeping the interface alive: kRegridStopped when
// the stop flag was seen meanwhile. What the weight rule blanked is added to *cancelled.
int normalise_grid(WorkerPool& pool, const GridView& grid, RegridWriter& writer,
                   CancelledSums* cancelled) {
  std::vector<unsigned char> valid(static_cast<size_t>(grid.nx * grid.ny));
  // Counted by row, as the workers normalise them.
  std::vector<CancelledSums> by_row(static_cast<size_t>(grid.ny));
  const float blank = writer.blank();
  std::vector<WorkerPool::Part> rows(static_cast<size_t>(grid.ny));
  for (long iy = 0; iy < grid.ny; ++iy) {
    rows[iy] = pool.add(1, [&grid, &valid, &by_row, blank, iy](size_t, int) {
      normalise_row(grid, iy, blank, &valid[iy * grid.nx], &by_row[iy]);
    });
  }
  int status = 0;
  Clock::time_point live = Clock::now();
  for (long iy = 0; iy < grid.ny && status == 0; ++iy) {
    if (!wait_live(pool, rows[iy])) {
      status = kRegridStopped;
    } else {
      status = write_row(grid, iy, &valid[iy * grid.nx], writer);
    }
    // Rows that come ready one after the other are written without waiting.
    if (status == 0 && Clock::now() - live >= kLiveInterval) {
      update_events();
      live = Clock::now();
    }
    if (status == 0 && stop_regrid) status = kRegridStopped;
  }
  pool.cancel();
  pool.wait_all();
  for (const CancelledSums& row : by_row) cancelled->add(row);
  return status;
}

}  // namespace

int normalise_grid(const GridView& grid, RegridWriter& writer) {
  std::vector<unsigned char> valid(static_cast<size_t>(grid.nx));
  for (long iy = 0; iy < grid.ny; ++iy) {
    // A stop asked for while the output is written drops the output.
    if (stop_regrid) return kRegridStopped;
    CancelledSums cancelled;
    normalise_row(grid, iy, writer.blank(), valid.data(), &cancelled);
    const int status = write_row(grid, iy, valid.data(), writer);
    if (status != 0) return status;
  }
  return 0;
}

const RegridTimes& last_regrid_times() { return g_times; }

int ReGridData(const std::string& outfile, RegridWriter& writer) {
  const Clock::time_point begun = Clock::now();
  g_times = RegridTimes{};
  if (!MakeWeights()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n Convolution kernel %d is not one of 1 to 4: no regridding\n", kopt);
    return kRegridFailed;
  }
  RunShape run{H.nhorns, H.nchan, H.xvel1, H.dveldin, centre_of(H), H.caltype != 0, ""};
  if (!extent_header_scan(H, &run.origin)) run.origin.clear();
  if (!grid_is_usable(run.nchan)) return kRegridFailed;
  if (run.nchan < 2 && run_uses_windows()) {
    // A baseline of one channel is the channel itself, and a noise needs two.
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n The scans have 1 channel: a baseline, a noise weight or a noise threshold "
               "needs 2 or more: no regridding\n");
    return kRegridFailed;
  }
  std::string note;
  const int wanted = regrid_threads(&note);
  if (!note.empty()) append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s", note.c_str());
  RunMemory memory;
  const int threads = plan_run_memory(run, wanted, &memory);
  if (threads == 0) return kRegridFailed;
  run.memory = &memory;

  PrepOptions options;
  options.flatfield = flatfield != 0;
  options.base = base != 0;
  options.noise_needed = run_uses_windows();
  options.tsys_weight = noise_weight * tsysweight != 0;
  std::optional<SpectrumPreparer> prep;
  try {
    prep.emplace(options, run.nchan);
  } catch (const std::bad_alloc&) {
    append_log_line(kRed, kWhite, kMedium, vekgui->logtext,
                    "Can not allocate memory for array C\n");
    return kRegridFailed;
  }
  FitRelease fit_release(main_chebychev_fit);

  if (!calfile.empty()) {
    CalibrationCoefficients cal;
    if (read_calibration_file(calfile, run.nhorns, &cal) != 0) return kRegridNoInput;
    prep->use_coefficients(cal.FACTOR);
  }

  GridSums sums;
  if (!sums.allocate(naxes[0], naxes[1], naxes[2])) return kRegridFailed;
  std::optional<WorkerPool> pool;
  try {
    pool.emplace(threads);
  } catch (const std::system_error& e) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n %d threads cannot be started (%s): regridding on this one\n", threads, e.what());
    pool.emplace(1);
  }
  std::vector<int> scanhist;
  try {
    scanhist.reserve(static_cast<size_t>(nfiles));
  } catch (const std::bad_alloc&) {
    append_log_line(kRed, kWhite, kMedium, vekgui->logtext, "scanhist malloc error\n");
    return kRegridFailed;
  }
  // The header of the last scan worked, for the writer and as the header left in memory: a
  // scan left out must not leave its refused or foreign header behind.
  VEKHeader_t last_header = H;
  SpectrumTally tally;
  int status = kRegridFailed;
  try {
    status = regrid_scans(*pool, run, *prep, sums, scanhist, last_header, &tally);
  } catch (const std::bad_alloc&) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n Can not allocate memory for the spectra in hand\n");
  }
  if (status != kRegridDone) return status;

  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "End of infile loop\n");
  if (main_chebychev_fit.held()) ChebychevFree(main_chebychev_fit);

  const Clock::time_point output = Clock::now();
  H = last_header;
  CancelledSums cancelled;
  // A map without data is no map: the output is not even opened, so nothing is left behind
  // (an existing CLASS file is not touched).
  if (tally.gridded == 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n No spectrum reached the grid: nothing is written\n");
    status = kRegridFailed;
  } else if (!any_valid_pixel(sums.view())) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n No pixel of the grid is valid: nothing is written\n");
    status = kRegridFailed;
  } else {
    const RegridOutputInfo info{outfile, H, scanhist};
    status = writer.open(info);
    if (status == 0) {
      append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Normalizing Data\n");
      status = normalise_grid(*pool, sums.view(), writer, &cancelled);
      // A stopped or failed normalisation counted only some rows.
      if (status != 0) cancelled = CancelledSums{};
      if (status == 0) status = writer.close();
    }
  }
  g_times.output = seconds_since(output);
  g_times.wall = seconds_since(begun);
  // The run's last words, so that a map made without some of its data does not pass for whole
  // (nor a striped one).
  if (cancelled.pixels > 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n %ld of %ld pixels that data reached are blank: their weights cancel\n",
               cancelled.pixels, cancelled.reached_pixels);
  }
  if (cancelled.channels > 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n %ld of %ld channels of pixels that data reached are blank: their weights "
               "cancel\n",
               cancelled.channels, cancelled.reached_channels);
  }
  // The threshold's toll, once per run: the map lacks these spectra.
  if (tally.above_threshold > 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n %ld of %ld spectra are left out: their rms is above the threshold %g\n",
               tally.above_threshold, tally.with_data, rmsthreshold);
  }
  if (tally.unfitted > 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n %s\n",
               unfitted_spectra(tally.unfitted, "", "left out").c_str());
  }
  const int left_out = nfiles - static_cast<int>(scanhist.size());
  if (left_out > 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n %d of %d scans left out\n", left_out,
               nfiles);
  }
  return status;
}
