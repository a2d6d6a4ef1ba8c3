// Convolution onto the output grid.
#include "regrid/convolve.h"

#include <sys/mman.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "messages/log.h"
#include "regrid/kernels.h"
#include "vek_simd.h"
#include "vektool.h"

namespace {

constexpr double kSpeedOfLight = 2.99792458e10;  // cm/s
constexpr double kArcsecPerRadian = 206264.81;
constexpr double kDishDiameter = 1370.0;  // cm
constexpr float kSupport = 3.0f;          // kernel radius, lambda/D

bool allocate_one(SumVector<float>& v, size_t n, float value, const char* name) {
  try {
    SumVector<float>(n).swap(v);
    if (value != 0.0f) std::fill(v.begin(), v.end(), value);
    return true;
  } catch (const std::bad_alloc&) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n Can not allocate memory for array %s\n",
               name);
    return false;
  }
}

// Pixels [first, end) of an axis of n pixels whose centres may lie within the support of a
// spectrum at p (in pixel-step units s): trunc((p -+ 3) / s + 1), held to the axis before the
// conversion to an integer.
void candidate_range(float p, float s, long n, long* first, long* end) {
  const float lo = std::trunc((p - kSupport) / s + 1.0f);
  const float hi = std::trunc((p + kSupport) / s + 1.0f);
  *first = lo <= 0.0f ? 0 : (lo < n ? static_cast<long>(lo) : n);
  *end = hi <= 0.0f ? 0 : (hi < n ? static_cast<long>(hi) : n);
}

// The value a sample adds to a weighted sum: Z itself when valid (below 1.0e30), otherwise 0.
// A blank channel adds cw * 0, which leaves the sum as it is (it is never -0, cw always finite),
// so the loops run without a branch and vectorise, bit for bit as sums over the valid channels
// alone.
inline float valid_or_zero(float z) { return z < kValidSampleLimit ? z : 0.0f; }

// t[c] += cw * Z[c], c < n.
inline void add_weighted(float* __restrict t, float cw, const float* __restrict z, long n) {
  for (long c = 0; c < n; ++c) t[c] += cw * valid_or_zero(z[c]);
}

// The same for a spectrum without blank channels.
inline void add_weighted_valid(float* __restrict t, float cw, const float* __restrict z, long n) {
  for (long c = 0; c < n; ++c) t[c] += cw * z[c];
}

// t[c] += cw_i * Z_i[c] for K spectra without blank channels, one after the other, in one
// pass over the pixel's channels.
template <int K>
inline void add_valid(float* __restrict t, const float* cw, const float* const* z, long n) {
  for (long c = 0; c < n; ++c) {
    float sum = t[c];
    for (int j = 0; j < K; ++j) sum += cw[j] * z[j][c];
    t[c] = sum;
  }
}

// True when the k contributions at a have no blank channels; their weights as floats and
// their spectra then in cw and z.
inline bool all_valid(const PixelContribution* a, int k, float* cw, const float** z) {
  for (int j = 0; j < k; ++j) {
    if (!a[j].all_valid) return false;
  }
  for (int j = 0; j < k; ++j) {
    cw[j] = static_cast<float>(a[j].cw);
    z[j] = a[j].Z;
  }
  return true;
}

// t[c] += float(cw_i) * Z_i[c] for the contributions i in order, c < n.
VEK_VECTOR_CLONES void add_spectra(float* __restrict t, long n, const PixelContribution* add,
                                   size_t count) {
  size_t i = 0;
  float cw8[8];
  const float* z8[8];
  while (i < count) {
    const PixelContribution* a = add + i;
    // Spectra without blank channels eight or four at a time: the pixel's channels are read and
    // written once for them.
    if (i + 8 <= count && all_valid(a, 8, cw8, z8)) {
      add_valid<8>(t, cw8, z8, n);
      i += 8;
      continue;
    }
    if (i + 4 <= count && all_valid(a, 4, cw8, z8)) {
      add_valid<4>(t, cw8, z8, n);
      i += 4;
      continue;
    }
    const float cw = static_cast<float>(a->cw);
    if (a->all_valid) {
      add_weighted_valid(t, cw, a->Z, n);
    } else {
      add_weighted(t, cw, a->Z, n);
    }
    ++i;
  }
}

// The channel sums of the valid channels: the weights cw_i (added in double precision, as the
// pixel's weight sum adds them), the negative ones alone in single precision when chan_neg is not
// null (they serve only to judge the sum), and whether a kernel value above 0.25 came with a
// valid sample.
VEK_VECTOR_CLONES void add_channel_weights(float* __restrict chan_wt, float* __restrict chan_neg,
                                           unsigned char* __restrict chan_kernel, long n,
                                           const PixelContribution* add, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const double cw = add[i].cw;
    const float* __restrict z = add[i].Z;
    for (long c = 0; c < n; ++c) {
      const float sum = chan_wt[c];
      chan_wt[c] = z[c] < kValidSampleLimit ? static_cast<float>(sum + cw) : sum;
    }
    if (chan_neg != nullptr && cw < 0.0) {
      const float negative = static_cast<float>(cw);
      for (long c = 0; c < n; ++c) chan_neg[c] += z[c] < kValidSampleLimit ? negative : 0.0f;
    }
    if (add[i].w > kMinValidKernel) {
      for (long c = 0; c < n; ++c) chan_kernel[c] |= z[c] < kValidSampleLimit;
    }
  }
}

// Channels of Z below 1.0e30.
long count_valid(const float* __restrict Z, long nchan) {
  long n = 0;
  for (long c = 0; c < nchan; ++c) n += Z[c] < kValidSampleLimit;
  return n;
}

// Noise weight of the spectrum; its warnings are appended to warnings.
double noise_weight_of(const SkySpectrum& s, std::string* warnings) {
  char text[160];
  double b = 1.0;
  if (noise_weight * rmsweight != 0) {
    if (s.rms == 0.0f) {
      snprintf(text, sizeof text, "\n WARNING: rms for Horn %2d: Dump %4d is ZERO", s.ihorn + 1,
               s.idmp);
      *warnings += text;
      *warnings += "\n Weighting set to 1.0\n";
    } else if (!(1.0 / (static_cast<double>(s.rms) * s.rms) <= FLT_MAX)) {
      // A weight beyond the float range would make the single-precision sums infinite.
      snprintf(text, sizeof text,
               "\n WARNING: rms for Horn %2d: Dump %4d is %g, too small to weigh by", s.ihorn + 1,
               s.idmp, s.rms);
      *warnings += text;
      *warnings += "\n Weighting set to 1.0\n";
    } else {
      b = 1.0 / (static_cast<double>(s.rms) * s.rms);
    }
  }
  if (noise_weight * tsysweight != 0) {
    if (s.tsys == 0.0f) {
      snprintf(text, sizeof text, "\n WARNING: TSYS for Horn %2d is ZERO", s.ihorn);
      *warnings += text;
      *warnings += "\n Weighting set to 1.0\n";
      b = 1.0;
    } else {
      b = 1.0 / (static_cast<double>(s.tsys) * s.tsys);
    }
  }
  return b;
}

constexpr size_t kMappedBytes = size_t{1} << 20;  // from here on, storage comes from the kernel
constexpr std::align_val_t kLine{64};

}  // namespace

void* allocate_zeroed(size_t bytes) {
  if (bytes >= kMappedBytes) {
    // On 2 MB bounds, so that the block can be held in huge pages: with small pages nearly
    // every spectrum added to a pixel would cost a page-table walk.
    const size_t huge = size_t{2} << 20;
    const size_t span = bytes + huge;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    char* const start = static_cast<char*>(p);
    char* const aligned = start + (huge - reinterpret_cast<uintptr_t>(start) % huge) % huge;
    if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
    char* const end = aligned + bytes;
    if (end < start + span) munmap(end, static_cast<size_t>(start + span - end));
    madvise(aligned, bytes, MADV_HUGEPAGE);
    return aligned;
  }
  void* p = ::operator new(bytes, kLine);
  std::memset(p, 0, bytes);
  return p;
}

void release_zeroed(void* p, size_t bytes) {
  if (bytes >= kMappedBytes) {
    munmap(p, bytes);
  } else {
    ::operator delete(p, kLine);
  }
}

bool GridSums::allocate(long nchan, long nx, long ny) {
  nchan_ = nchan;
  nx_ = nx;
  ny_ = ny;
  signed_weights_ = std::any_of(weights, weights + kKernelTableSize, [](float w) { return w < 0; });
  min_share_ =
      signed_weights_ ? std::min(kMinShareOfKernel * kernel_weight_share(), kMaxLeastShare) : 0.0;
  SumVector<float>().swap(CHAN_WT_);
  SumVector<float>().swap(CHAN_NEG_WT_);
  SumVector<float>().swap(NEG_WT_);
  SumVector<unsigned char>().swap(CHAN_KERNEL_);
  const size_t pixels = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  return allocate_one(T_, pixels * static_cast<size_t>(nchan), 0.0f, "T") &&
         allocate_one(WT_, pixels, 0.0f, "WT") && allocate_one(TSYS_, pixels, 0.0f, "TSYS") &&
         allocate_one(MAX_WT_, pixels, -1.0e30f, "MAX_WT") &&
         allocate_one(INT_TIME_, pixels, 0.0f, "INT_TIME") &&
         (!signed_weights_ || allocate_one(NEG_WT_, pixels, 0.0f, "NEG_WT"));
}

bool GridSums::keep_channel_sums() {
  if (channel_sums_kept()) return true;
  if (!allocate_channel_sums()) return false;
  fill_channel_sums(0, nx_ * ny_);
  return true;
}

bool GridSums::allocate_channel_sums() {
  if (channel_sums_kept()) return true;
  const size_t pixels = static_cast<size_t>(nx_) * static_cast<size_t>(ny_);
  const size_t nchan = static_cast<size_t>(nchan_);
  try {
    CHAN_WT_.resize(pixels * nchan);
    CHAN_KERNEL_.resize(pixels * nchan);
    if (signed_weights_) CHAN_NEG_WT_.resize(pixels * nchan);
  } catch (const std::bad_alloc&) {
    SumVector<float>().swap(CHAN_WT_);
    SumVector<float>().swap(CHAN_NEG_WT_);
    SumVector<unsigned char>().swap(CHAN_KERNEL_);
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n Can not allocate memory for the channel weights of a partly blank spectrum\n");
    return false;
  }
  return true;
}

void GridSums::fill_channel_sums(long first, long end) {
  // Every spectrum so far was valid in all its channels.
  const size_t nchan = static_cast<size_t>(nchan_);
  for (size_t p = static_cast<size_t>(first); p < static_cast<size_t>(end); ++p) {
    std::fill_n(CHAN_WT_.begin() + p * nchan, nchan, WT_[p]);
    std::fill_n(CHAN_KERNEL_.begin() + p * nchan, nchan, MAX_WT_[p] > kMinValidKernel ? 1 : 0);
    if (signed_weights_) std::fill_n(CHAN_NEG_WT_.begin() + p * nchan, nchan, NEG_WT_[p]);
  }
}

bool GridSums::add(const SkySpectrum& s) {
  if (convolve_spectrum(s, view()) != Convolved::kNeedsChannelSums) return true;
  if (!keep_channel_sums()) return false;
  convolve_spectrum(s, view());
  return true;
}

GridView GridSums::view() {
  return GridView{nchan_,
                  nx_,
                  ny_,
                  T_.data(),
                  WT_.data(),
                  TSYS_.data(),
                  MAX_WT_.data(),
                  INT_TIME_.data(),
                  channel_sums_kept() ? CHAN_WT_.data() : nullptr,
                  channel_sums_kept() ? CHAN_KERNEL_.data() : nullptr,
                  signed_weights_ ? NEG_WT_.data() : nullptr,
                  signed_weights_ && channel_sums_kept() ? CHAN_NEG_WT_.data() : nullptr,
                  min_share_};
}

namespace {

// The beam's scale lambda/D in arcseconds at the sky frequency fsky (GHz).
float lambda_over_d(double fsky) {
  return static_cast<float>((kSpeedOfLight / fsky / 1e9) * kArcsecPerRadian / kDishDiameter);
}

}  // namespace

long max_reach(double fsky, long nx, long ny) {
  const double step = THETA_N / lambda_over_d(fsky);
  if (!(step > 0.0) || !std::isfinite(step)) return 0;
  // The candidate range of an axis spans at most 2 x 3 / step + 1 pixels.
  const double span = std::floor(2.0 * kSupport / step) + 1.0;
  const double x = std::min(span, static_cast<double>(nx));
  const double y = std::min(span, static_cast<double>(ny));
  return static_cast<long>(x * y);
}

void find_reach(const SkySpectrum& s, long nchan, long nx, long ny, Reach* r) {
  r->warnings.clear();
  r->dropped = false;
  r->b = 1.0;
  r->ix0 = r->ix1 = r->iy0 = r->iy1 = 0;
  r->valid_channels = count_valid(s.Z, nchan);
  if (r->valid_channels == 0) return;
  if (rmsthreshold < kValidSampleLimit && s.rms > rmsthreshold) {
    r->dropped = true;
    return;
  }
  r->b = noise_weight_of(s, &r->warnings);

  // The beam's scale lambda/D in arcseconds; all distances below are in units of it.
  const float lambda_d = lambda_over_d(s.fsky);
  const float x0 = 60.0f * crval2;
  const float y0 = 60.0f * crval3;
  // The grid's x axis runs opposite to the sky offset, its y axis with it.
  r->px = 60.0f * (x0 - s.xpos) / lambda_d;
  r->py = 60.0f * (s.ypos - y0) / lambda_d;
  r->step = THETA_N / lambda_d;
  if (!std::isfinite(r->px) || !std::isfinite(r->py) || !(r->step > 0.0f) ||
      !std::isfinite(r->step)) {
    return;
  }
  candidate_range(r->py, r->step, ny, &r->iy0, &r->iy1);
  candidate_range(r->px, r->step, nx, &r->ix0, &r->ix1);
  r->any_pixel = false;
  if (r->iy1 <= r->iy0 || r->ix1 <= r->ix0) return;
  // The distances of a row and of a column from the spectrum fall and then rise (in single
  // precision too), so the nearest pixel is one next to the spectrum's position or at an edge.
  const auto near = [](float p, float step, long first, long end, long out[4]) {
    const long at =
        static_cast<long>(std::clamp(std::floor(static_cast<double>(p) / step),
                                     static_cast<double>(first - 1), static_cast<double>(end)));
    for (int k = 0; k < 4; ++k) out[k] = std::clamp(at - 1 + k, first, end - 1);
  };
  long rows[4], columns[4];
  near(r->py, r->step, r->iy0, r->iy1, rows);
  near(r->px, r->step, r->ix0, r->ix1, columns);
  for (long iy : rows) {
    const float dy2 = reach_dy2(*r, iy);
    for (long ix : columns) r->any_pixel = r->any_pixel || reach_r2(*r, dy2, ix) < kSupport2;
  }
}

void add_to_pixel(long p, const PixelContribution* add, size_t count, const GridView& grid) {
  // The sums are held here while they grow and stored once: another thread may be adding to a
  // pixel whose sums share their cache line.
  float wt = grid.WT[p], tsys = grid.TSYS[p], int_time = grid.INT_TIME[p], max_wt = grid.MAX_WT[p];
  float neg_wt = grid.NEG_WT != nullptr ? grid.NEG_WT[p] : 0.0f;
  for (size_t i = 0; i < count; ++i) {
    const PixelContribution& a = add[i];
    wt = static_cast<float>(wt + a.cw);
    tsys = static_cast<float>(tsys + a.cw * a.tsys);
    int_time = static_cast<float>(int_time + a.cw * a.tdump);
    if (a.w > max_wt) max_wt = a.w;
    if (a.cw < 0.0) neg_wt += static_cast<float>(a.cw);
  }
  grid.WT[p] = wt;
  grid.TSYS[p] = tsys;
  grid.INT_TIME[p] = int_time;
  grid.MAX_WT[p] = max_wt;
  if (grid.NEG_WT != nullptr) grid.NEG_WT[p] = neg_wt;
  const long at = p * grid.nchan;
  add_spectra(grid.T + at, grid.nchan, add, count);
  if (grid.CHAN_WT != nullptr) {
    add_channel_weights(grid.CHAN_WT + at,
                        grid.CHAN_NEG_WT != nullptr ? grid.CHAN_NEG_WT + at : nullptr,
                        grid.CHAN_KERNEL + at, grid.nchan, add, count);
  }
}

namespace {

// convolve_spectrum; with pixel_sums_only a partly blank spectrum is added to a grid without
// channel sums as well.
Convolved convolve_onto(const SkySpectrum& s, const GridView& grid, bool pixel_sums_only) {
  thread_local Reach r;
  find_reach(s, grid.nchan, grid.nx, grid.ny, &r);
  if (r.valid_channels == 0) return Convolved::kNoValidChannel;
  if (r.partly_blank(grid.nchan) && grid.CHAN_WT == nullptr && !pixel_sums_only) {
    return Convolved::kNeedsChannelSums;
  }
  fputs(r.warnings.c_str(), stderr);
  const bool all_valid = r.valid_channels == grid.nchan;
  const PixelRect all{0, grid.nx, 0, grid.ny};
  for_each_reached_pixel(r, all, [&](long ix, long iy, float w, double cw) {
    const PixelContribution add{s.Z, cw, w, s.tsys, s.tdump, all_valid};
    add_to_pixel(ix + iy * grid.nx, &add, 1, grid);
  });
  return Convolved::kAdded;
}

}  // namespace

Convolved convolve_spectrum(const SkySpectrum& s, const GridView& grid) {
  return convolve_onto(s, grid, false);
}

void convolve(int idmp, int ihorn, float* Z, float* WT, float* TSYS, float* INT_TIME, float* MAX_WT,
              float* T) {
  SkySpectrum s;
  s.idmp = idmp;
  s.ihorn = ihorn;
  s.Z = Z;
  s.rms = rms[ihorn][idmp];
  s.tsys = H.tsys[ihorn];
  s.tdump = H.tdump;
  s.fsky = H.fsky;
  s.xpos = XPOS[ihorn][idmp];
  s.ypos = YPOS[ihorn][idmp];
  GridView grid;
  grid.nchan = naxes[0];
  grid.nx = naxes[1];
  grid.ny = naxes[2];
  grid.T = T;
  grid.WT = WT;
  grid.TSYS = TSYS;
  grid.MAX_WT = MAX_WT;
  grid.INT_TIME = INT_TIME;
  convolve_onto(s, grid, true);
}
