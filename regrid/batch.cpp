// Reading, preparation and gridding of the spectra of a batch, on worker threads.
#include "regrid/batch.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "scan/raw_scan.h"
#include "scan/xheader.h"
#include "vektool.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kGroupPairs = 8192;  // contributions gathered at most before they are added,
                                      // unless one spectrum alone brings more
// Bytes of the spectra of a group at most (one spectrum at least): they stay in the core's
// own cache while the group is added pixel after pixel.
constexpr size_t kGroupBytes = size_t{192} << 10;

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

// The reach of a prepared slot, or none when its baseline fit failed.
void find_slot_reach(SpectrumBatch& batch, int d, int h, PrepResult prepared) {
  const size_t s = batch.slot_of(d, h);
  SpectrumSlot& slot = batch.slot(s);
  if (prepared != PrepResult::kUse) {
    slot.state = SpectrumSlot::State::kNoFit;
    return;
  }
  find_reach(sky_spectrum(batch.scan(), d, h, batch.Z(s), slot.noise), naxes[0], naxes[1], naxes[2],
             &slot.reach);
  slot.state = SpectrumSlot::State::kReady;
}

// True when the slot adds to pixels of the grid.
bool grids(const SpectrumSlot& slot) {
  return slot.state == SpectrumSlot::State::kReady && slot.reach.reaches();
}

}  // namespace

void SpectrumBatch::allocate(int dumps, int nhorns, long nchan) {
  nhorns_ = nhorns;
  nchan_ = nchan;
  const size_t n = static_cast<size_t>(dumps) * nhorns;
  slots_.resize(n);
  SumVector<float>(n * static_cast<size_t>(nchan)).swap(spectra_);
}

void SpectrumBatch::reset(ScanInHand* scan, int first, int end, bool awaiting) {
  scan_ = scan;
  first_ = first;
  end_ = end;
  awaiting_ = awaiting;
  channel_sums_from = size();
  for (size_t s = 0; s < size(); ++s) {
    slots_[s].state = SpectrumSlot::State::kNone;
    slots_[s].beyond_sky = 0;
  }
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
    if (prep.calibrate(ctx, h, w.M.data(), R, scan.calscan(), Z, &slot.beyond_sky) !=
        PrepResult::kUse) {
      slot.state = SpectrumSlot::State::kLeftOut;
      slot.beyond_sky = 0;  // the horn is left out, its samples with it
      continue;
    }
    if (batch.awaiting()) {
      slot.state = SpectrumSlot::State::kAwaiting;
      continue;
    }
    w.fit_messages.clear();
    const PrepResult prepared = prep.finish(ctx, scan.form.get(), Z, w.fit, &slot.noise);
    slot.messages.swap(w.fit_messages);
    find_slot_reach(batch, d, h, prepared);
  }
  w.preparation += seconds_since(&mark);
}

void finish_slot(SpectrumBatch& batch, int d, int h, const SpectrumPreparer& prep,
                 ChebychevWorkspace& fit) {
  const size_t s = batch.slot_of(d, h);
  const ScanInHand& scan = batch.scan();
  find_slot_reach(batch, d, h,
                  prep.finish(scan.ctx, scan.form.get(), batch.Z(s), fit, &batch.slot(s).noise));
}

void GriddingPlan::make(const SpectrumBatch& batch, size_t from, size_t to, long nx, long ny,
                        int parts) {
  tiles_.clear();
  starts_.assign(1, 0);
  slots_.clear();
  if (nx <= 0 || ny <= 0 || from >= to) return;

  // The pixels that some slot may reach (those of its candidate rectangle): per row, +1 where a
  // rectangle begins and -1 where it ends, summed along the row below.
  const long stride = nx + 1;
  covered_.assign(static_cast<size_t>(stride * ny), 0);
  bool any = false;
  for (size_t s = from; s < to; ++s) {
    const SpectrumSlot& slot = batch.slot(s);
    if (!grids(slot)) continue;
    const Reach& r = slot.reach;
    for (long iy = r.iy0; iy < r.iy1; ++iy) {
      ++covered_[iy * stride + r.ix0];
      --covered_[iy * stride + r.ix1];
    }
    any = true;
  }
  if (!any) return;
  for (long iy = 0; iy < ny; ++iy) {
    int32_t* row = &covered_[iy * stride];
    for (long ix = 1; ix < nx; ++ix) row[ix] += row[ix - 1];
  }

  // The largest tiles (from 16 x 16 pixels, halved in turn across and down) of which at least
  // parts hold a pixel that may be reached; none smaller than 2 x 2.
  long tw = 16, th = 16;
  long ntx = 0, nty = 0;
  for (;;) {
    ntx = (nx + tw - 1) / tw;
    nty = (ny + th - 1) / th;
    tile_of_.assign(static_cast<size_t>(ntx * nty), -1);
    int32_t count = 0;
    for (long iy = 0; iy < ny; ++iy) {
      const int32_t* row = &covered_[iy * stride];
      for (long ix = 0; ix < nx; ++ix) {
        if (row[ix] == 0) continue;
        int32_t& t = tile_of_[(iy / th) * ntx + ix / tw];
        if (t < 0) t = count++;
      }
    }
    if (count >= parts || (tw <= 2 && th <= 2)) break;
    if (tw == th) {
      tw /= 2;
    } else {
      th /= 2;
    }
  }
  const size_t count = static_cast<size_t>(*std::max_element(tile_of_.begin(), tile_of_.end()) + 1);
  tiles_.resize(count);
  for (long ty = 0; ty < nty; ++ty) {
    for (long tx = 0; tx < ntx; ++tx) {
      const int32_t t = tile_of_[ty * ntx + tx];
      if (t >= 0) {
        tiles_[t] =
            PixelRect{tx * tw, std::min(nx, (tx + 1) * tw), ty * th, std::min(ny, (ty + 1) * th)};
      }
    }
  }

  // The slots of each tile, in list order: counted (with the tile's work), then placed.
  work_.assign(count, 0.0);
  starts_.assign(count + 1, 0);
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t s = from; s < to; ++s) {
      const SpectrumSlot& slot = batch.slot(s);
      if (!grids(slot)) continue;
      const Reach& r = slot.reach;
      for (long ty = r.iy0 / th; ty * th < r.iy1; ++ty) {
        for (long tx = r.ix0 / tw; tx * tw < r.ix1; ++tx) {
          const int32_t t = tile_of_[ty * ntx + tx];
          if (pass == 0) {
            ++starts_[t + 1];
            const PixelRect& rect = tiles_[t];
            work_[t] += static_cast<double>((std::min(r.ix1, rect.x1) - std::max(r.ix0, rect.x0)) *
                                            (std::min(r.iy1, rect.y1) - std::max(r.iy0, rect.y0)));
          } else {
            slots_[starts_[t]++] = static_cast<uint32_t>(s);
          }
        }
      }
    }
    if (pass == 0) {
      for (size_t i = 1; i <= count; ++i) starts_[i] += starts_[i - 1];
      slots_.resize(starts_.back());
    } else {
      // starts_[i] now holds tile i's end: shift back.
      for (size_t i = count; i > 0; --i) starts_[i] = starts_[i - 1];
      starts_[0] = 0;
    }
  }

  // The largest work first, so that the last tasks to end are short ones.
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [this](size_t a, size_t b) { return work_[a] > work_[b]; });
  std::vector<PixelRect> tiles(count);
  std::vector<uint32_t> starts(count + 1, 0);
  std::vector<uint32_t> slots;
  slots.reserve(slots_.size());
  for (size_t i = 0; i < count; ++i) {
    const size_t t = order[i];
    tiles[i] = tiles_[t];
    slots.insert(slots.end(), slots_.begin() + starts_[t], slots_.begin() + starts_[t + 1]);
    starts[i + 1] = static_cast<uint32_t>(slots.size());
  }
  tiles_.swap(tiles);
  starts_.swap(starts);
  slots_.swap(slots);
}

void grid_tile(const SpectrumBatch& batch, const GriddingPlan& plan, size_t i, const GridView& grid,
               GridScratch* scratch) {
  const VEKHeader_t& header = batch.scan().ctx.header;
  GridScratch& g = *scratch;
  const PixelRect& tile = plan.tile(i);
  const size_t n = static_cast<size_t>(tile.pixels());
  size_t count = 0;
  const uint32_t* slots = plan.slots(i, &count);
  const size_t group_spectra =
      std::max<size_t>(1, kGroupBytes / (static_cast<size_t>(grid.nchan) * sizeof(float)));
  size_t k = 0;
  while (k < count) {
    // A group of spectra: their contributions to the tile, spectrum after spectrum.
    g.gathered.clear();
    const size_t group_end = std::min(count, k + group_spectra);
    for (; k < group_end && g.gathered.size() < kGroupPairs; ++k) {
      const uint32_t s = slots[k];
      for_each_reached_pixel(batch.slot(s).reach, tile, [&](long ix, long iy, float w, double cw) {
        g.gathered.push_back(GridScratch::Gathered{
            static_cast<uint32_t>((ix - tile.x0) + (iy - tile.y0) * tile.width()), s, w, cw});
      });
    }
    // The same pixel by pixel, each pixel's in the order of the spectra: a pixel's channels
    // are read and written once for the group, while the group's spectra stay near.
    g.counts.assign(n + 1, 0);
    for (const GridScratch::Gathered& a : g.gathered) ++g.counts[a.pixel + 1];
    for (size_t p = 1; p <= n; ++p) g.counts[p] += g.counts[p - 1];
    g.by_pixel.resize(g.gathered.size());
    for (const GridScratch::Gathered& a : g.gathered) {
      const int h = static_cast<int>(a.slot % static_cast<uint32_t>(batch.nhorns()));
      g.by_pixel[g.counts[a.pixel]++] =
          PixelContribution{batch.Z(a.slot),
                            a.cw,
                            a.w,
                            static_cast<float>(header.tsys[h]),
                            header.tdump,
                            batch.slot(a.slot).reach.valid_channels == grid.nchan};
    }
    size_t begin = 0;  // counts[p] now ends pixel p's contributions
    for (size_t p = 0; p < n; ++p) {
      if (g.counts[p] > begin) {
        const long ix = tile.x0 + static_cast<long>(p) % tile.width();
        const long iy = tile.y0 + static_cast<long>(p) / tile.width();
        add_to_pixel(ix + iy * grid.nx, &g.by_pixel[begin], g.counts[p] - begin, grid);
      }
      begin = g.counts[p];
    }
  }
}
