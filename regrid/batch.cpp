// Reading, preparation and gridding of the spectra of a batch, on worker threads.
#include "regrid/batch.h"

#include <algorithm>
#include <chrono>

#include "scan/raw_scan.h"
#include "scan/xheader.h"
#include "vektool.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kPixelsPerLine = 16;  // floats in a 64-byte cache line
constexpr int kGroup = 128;          // spectra added to a pixel at once

double seconds_since(Clock::time_point* mark) {
  const Clock::time_point now = Clock::now();
  const double s = std::chrono::duration<double>(now - *mark).count();
  *mark = now;
  return s;
}

// The spectrum of a slot as the convolution needs it.
SkySpectrum sky_spectrum(const ScanInHand& scan, int d, int h, const float* Z,
                         const PreparedNoise& noise) {
  const ScanContext& ctx = scan.ctx;
  SkySpectrum s;
  s.idmp = d;
  s.ihorn = h;
  s.Z = Z;
  // Without a measured noise neither the threshold nor the RMS weight is in use.
  s.rms = noise.measured ? noise.rms : 0.0f;
  s.tsys = ctx.header.tsys[h];
  s.tdump = ctx.header.tdump;
  s.fsky = ctx.header.fsky;
  s.xpos = ctx.xpos[h][d];
  s.ypos = ctx.ypos[h][d];
  return s;
}

// The footprint of a prepared slot, or none when its baseline fit failed.
void find_slot_footprint(SpectrumBatch& batch, int d, int h, PrepResult prepared) {
  const size_t s = batch.slot_of(d, h);
  SpectrumSlot& slot = batch.slot(s);
  if (prepared != PrepResult::kUse) {
    slot.state = SpectrumSlot::State::kNoFit;
    return;
  }
  find_footprint(sky_spectrum(batch.scan(), d, h, batch.Z(s), slot.noise), naxes[0], naxes[1],
                 naxes[2], &slot.footprint);
  batch.count_hits(slot.footprint);
  slot.state = SpectrumSlot::State::kReady;
}

}  // namespace

void SpectrumBatch::allocate(int dumps, int nhorns, long nchan, long pixels) {
  nhorns_ = nhorns;
  nchan_ = nchan;
  pixels_ = pixels;
  hits_.reset(new std::atomic<uint32_t>[static_cast<size_t>(pixels)]);
  const size_t n = static_cast<size_t>(dumps) * nhorns;
  slots_.resize(n);
  SumVector<float>(n * static_cast<size_t>(nchan)).swap(spectra_);
}

void SpectrumBatch::reset(const ScanInHand* scan, int first, int end, bool awaiting) {
  scan_ = scan;
  first_ = first;
  end_ = end;
  awaiting_ = awaiting;
  for (size_t s = 0; s < size(); ++s) slots_[s].state = SpectrumSlot::State::kNone;
  for (long p = 0; p < pixels_; ++p) hits_[p].store(0, std::memory_order_relaxed);
}

void SpectrumBatch::count_hits(const Footprint& f) {
  if (!f.adds()) return;
  for (const FootprintPixel& px : f.pixels) hits_[px.p].fetch_add(1, std::memory_order_relaxed);
}

void prepare_dump(SpectrumBatch& batch, int d, const SpectrumPreparer& prep, BatchWorker& w) {
  const ScanInHand& scan = batch.scan();
  const ScanContext& ctx = scan.ctx;
  if (!has_sky_position(ctx.xoff[d])) return;
  Clock::time_point mark = Clock::now();
  const float* R = nullptr;
  for (int h = 0; h < batch.nhorns(); ++h) {
    if (h >= ctx.header.nhorns || !CheckMASK(d, h, ctx)) continue;
    if (R == nullptr) {
      // The dump and its reference are read once, for all horns. A dump the file no longer
      // holds (cut short or failing while the run reads it) would put part of the scan into
      // the grid: the run's thread stops at it.
      if (GetDUMP(d, w.M.data(), ctx) != 0) {
        batch.slot(batch.slot_of(d, h)).state = SpectrumSlot::State::kUnread;
        w.reading += seconds_since(&mark);
        return;
      }
      w.reading += seconds_since(&mark);
      if (scan.reference_by_dump) {
        WeightREF(WTmode, d, scan.R1.data(), scan.R2.data(), w.R.data(), ctx);
        R = w.R.data();
      } else {
        R = scan.R.data();
      }
    }
    const size_t s = batch.slot_of(d, h);
    SpectrumSlot& slot = batch.slot(s);
    slot.messages.clear();
    slot.noise = PreparedNoise{};
    float* Z = batch.Z(s);
    if (prep.calibrate(ctx, h, w.M.data(), R, scan.calscan(), Z) != PrepResult::kUse) {
      slot.state = SpectrumSlot::State::kLeftOut;
      continue;
    }
    if (batch.awaiting()) {
      slot.state = SpectrumSlot::State::kAwaiting;
      continue;
    }
    w.fit_messages.clear();
    const PrepResult prepared = prep.finish(ctx, Z, w.fit, &slot.noise);
    slot.messages.swap(w.fit_messages);
    w.preparation += seconds_since(&mark);
    find_slot_footprint(batch, d, h, prepared);
    w.gridding += seconds_since(&mark);
  }
  w.preparation += seconds_since(&mark);
}

void finish_slot(SpectrumBatch& batch, int d, int h, const SpectrumPreparer& prep,
                 ChebychevWorkspace& fit) {
  const size_t s = batch.slot_of(d, h);
  find_slot_footprint(batch, d, h,
                      prep.finish(batch.scan().ctx, batch.Z(s), fit, &batch.slot(s).noise));
}

void PixelRanges::split(const SpectrumBatch& batch, long pixels, int parts) {
  uint64_t total = 0;
  for (long p = 0; p < pixels; ++p) total += batch.hits(p);
  ranges_.clear();
  if (total == 0) return;
  // A range ends once it holds its share of the contributions; pixels no spectrum reaches are
  // left out at the ends of the ranges.
  const uint64_t share = (total + parts - 1) / parts;
  long first = -1;
  long last = -1;
  uint64_t in_range = 0;
  for (long p = 0; p < pixels; ++p) {
    const uint32_t hits = batch.hits(p);
    if (hits == 0) continue;
    if (first < 0) {
      first = p;
      in_range = 0;
    }
    in_range += hits;
    last = p;
    // Ranges end on a 64-byte line of the pixel sums, so that no two threads write one line.
    if (in_range >= share && (p + 1) % kPixelsPerLine == 0) {
      ranges_.emplace_back(first, p + 1);
      first = -1;
    }
  }
  if (first >= 0) ranges_.emplace_back(first, last + 1);
}

void grid_batch(SpectrumBatch& batch, size_t from, size_t to, long first, long end,
                const GridView& grid, GridScratch* scratch) {
  const VEKHeader_t& header = batch.scan().ctx.header;
  GridScratch& g = *scratch;
  const size_t n = static_cast<size_t>(end - first);
  size_t s = from;
  while (s < to) {
    // A group of spectra: their contributions to the range, spectrum after spectrum.
    g.gathered.clear();
    g.pixel.clear();
    for (int in_group = 0; s < to && in_group < kGroup; ++s) {
      const SpectrumSlot& slot = batch.slot(s);
      if (slot.state != SpectrumSlot::State::kReady || !slot.footprint.adds()) continue;
      const std::vector<FootprintPixel>& pixels = slot.footprint.pixels;
      if (pixels.empty() || pixels.back().p < first || pixels.front().p >= end) continue;
      ++in_group;
      const int h = static_cast<int>(s % static_cast<size_t>(batch.nhorns()));
      const bool all_valid = slot.footprint.valid_channels == grid.nchan;
      auto px = std::lower_bound(pixels.begin(), pixels.end(), first,
                                 [](const FootprintPixel& a, long p) { return a.p < p; });
      for (; px != pixels.end() && px->p < end; ++px) {
        g.gathered.push_back(PixelContribution{batch.Z(s), px->cw, px->w,
                                               static_cast<float>(header.tsys[h]), header.tdump,
                                               all_valid});
        g.pixel.push_back(static_cast<int32_t>(px->p - first));
      }
    }
    // The same pixel by pixel, each pixel's in the order of the spectra: a pixel's channels
    // are read and written once for the group, while the group's spectra stay near.
    g.counts.assign(n + 1, 0);
    for (int32_t p : g.pixel) ++g.counts[static_cast<size_t>(p) + 1];
    for (size_t k = 1; k <= n; ++k) g.counts[k] += g.counts[k - 1];
    g.by_pixel.resize(g.gathered.size());
    for (size_t i = 0; i < g.gathered.size(); ++i) {
      g.by_pixel[g.counts[static_cast<size_t>(g.pixel[i])]++] = g.gathered[i];
    }
    size_t begin = 0;  // counts[k] now ends pixel k's contributions
    for (size_t k = 0; k < n; ++k) {
      if (g.counts[k] > begin) {
        add_to_pixel(first + static_cast<long>(k), &g.by_pixel[begin], g.counts[k] - begin, grid);
      }
      begin = g.counts[k];
    }
  }
}
