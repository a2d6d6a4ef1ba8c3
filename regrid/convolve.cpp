// Convolution onto the output grid.
#include "regrid/convolve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>

#include "messages/log.h"
#include "regrid/kernels.h"
#include "vektool.h"

namespace {

constexpr double kSpeedOfLight = 2.99792458e10;  // cm/s
constexpr double kArcsecPerRadian = 206264.81;
constexpr double kDishDiameter = 1370.0;  // cm
constexpr float kSupport = 3.0f;          // kernel radius, lambda/D

bool allocate_one(std::vector<float>& v, size_t n, float value, const char* name) {
  try {
    v.assign(n, value);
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

// t[c] += cw * Z[c] for every valid channel, over the copy valid_z of Z with its blank channels
// at 0: adding cw * 0 leaves t as it is (t is never -0, cw always finite), so the sum runs without
// a test and vectorises, bit for bit as the sum over the valid channels alone.
void add_weighted(float* __restrict t, float cw, const float* __restrict valid_z, long nchan) {
  for (long c = 0; c < nchan; ++c) t[c] += cw * valid_z[c];
}

// The weight cw (in double precision, as the pixel's weight sum adds it) and the kernel value w
// to the sums of the valid channels (Z below 1.0e30) of one pixel.
void add_channel_weights(float* __restrict chan_wt, unsigned char* __restrict chan_kernel,
                         double cw, float w, const float* __restrict Z, long nchan) {
  const bool above = w > kMinValidKernel;
  for (long c = 0; c < nchan; ++c) {
    if (!(Z[c] < kValidSampleLimit)) continue;
    chan_wt[c] = static_cast<float>(chan_wt[c] + cw);
    if (above) chan_kernel[c] = 1;
  }
}

// Noise weight of the spectrum.
double noise_weight_of(const SkySpectrum& s) {
  double b = 1.0;
  if (noise_weight * rmsweight != 0) {
    if (s.rms == 0.0f) {
      fprintf(stderr, "\n WARNING: rms for Horn %2d: Dump %4d is ZERO", s.ihorn + 1, s.idmp);
      fprintf(stderr, "\n Weighting set to 1.0\n");
    } else if (!(1.0 / (static_cast<double>(s.rms) * s.rms) <= FLT_MAX)) {
      // A weight beyond the float range would make the single-precision sums infinite.
      fprintf(stderr, "\n WARNING: rms for Horn %2d: Dump %4d is %g, too small to weigh by",
              s.ihorn + 1, s.idmp, s.rms);
      fprintf(stderr, "\n Weighting set to 1.0\n");
    } else {
      b = 1.0 / (static_cast<double>(s.rms) * s.rms);
    }
  }
  if (noise_weight * tsysweight != 0) {
    if (s.tsys == 0.0f) {
      fprintf(stderr, "\n WARNING: TSYS for Horn %2d is ZERO", s.ihorn);
      fprintf(stderr, "\n Weighting set to 1.0\n");
      b = 1.0;
    } else {
      b = 1.0 / (static_cast<double>(s.tsys) * s.tsys);
    }
  }
  return b;
}

}  // namespace

bool GridSums::allocate(long nchan, long nx, long ny) {
  nchan_ = nchan;
  nx_ = nx;
  ny_ = ny;
  std::vector<float>().swap(CHAN_WT_);
  std::vector<unsigned char>().swap(CHAN_KERNEL_);
  const size_t pixels = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  return allocate_one(T_, pixels * static_cast<size_t>(nchan), 0.0f, "T") &&
         allocate_one(WT_, pixels, 0.0f, "WT") && allocate_one(TSYS_, pixels, 0.0f, "TSYS") &&
         allocate_one(MAX_WT_, pixels, -1.0e30f, "MAX_WT") &&
         allocate_one(INT_TIME_, pixels, 0.0f, "INT_TIME");
}

bool GridSums::keep_channel_sums() {
  if (channel_sums_kept()) return true;
  const size_t pixels = static_cast<size_t>(nx_) * static_cast<size_t>(ny_);
  const size_t nchan = static_cast<size_t>(nchan_);
  try {
    CHAN_WT_.resize(pixels * nchan);
    CHAN_KERNEL_.resize(pixels * nchan);
  } catch (const std::bad_alloc&) {
    std::vector<float>().swap(CHAN_WT_);
    std::vector<unsigned char>().swap(CHAN_KERNEL_);
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n Can not allocate memory for the channel weights of a partly blank spectrum\n");
    return false;
  }
  // Every spectrum so far was valid in all its channels.
  for (size_t p = 0; p < pixels; ++p) {
    std::fill_n(CHAN_WT_.begin() + p * nchan, nchan, WT_[p]);
    std::fill_n(CHAN_KERNEL_.begin() + p * nchan, nchan, MAX_WT_[p] > kMinValidKernel ? 1 : 0);
  }
  return true;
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
                  channel_sums_kept() ? CHAN_KERNEL_.data() : nullptr};
}

namespace {

// Z into valid_z with its blank channels (not below 1.0e30) as 0; returns the valid channels.
long copy_valid(const float* __restrict Z, float* __restrict valid_z, long nchan) {
  long valid = 0;
  for (long c = 0; c < nchan; ++c) {
    const bool ok = Z[c] < kValidSampleLimit;
    valid_z[c] = ok ? Z[c] : 0.0f;
    valid += ok;
  }
  return valid;
}

// The spectrum s (valid_z: its values with blank channels as 0) with noise weight b to every
// pixel within the support of its position (px, py) on the grid of pixel step step, all in
// units of lambda/D; with kChannelSums to the channel sums as well.
template <bool kChannelSums>
void add_to_pixels(const SkySpectrum& s, const GridView& grid, const float* valid_z, double b,
                   float px, float py, float step) {
  long iy0, iy1, ix0, ix1;
  candidate_range(py, step, grid.ny, &iy0, &iy1);
  candidate_range(px, step, grid.nx, &ix0, &ix1);
  for (long iy = iy0; iy < iy1; ++iy) {
    const float dy = static_cast<float>(iy) * step - py;
    for (long ix = ix0; ix < ix1; ++ix) {
      const float dx = px - static_cast<float>(ix) * step;
      const float r2 = dy * dy + dx * dx;
      if (r2 >= kSupport * kSupport) continue;
      // r < 3 keeps the index at 255 or below.
      const float w = weights[static_cast<int>(std::sqrt(static_cast<double>(r2)) / kKernelStep)];
      const double cw = b * w;
      const long p = ix + iy * grid.nx;
      grid.WT[p] = static_cast<float>(grid.WT[p] + cw);
      grid.TSYS[p] = static_cast<float>(grid.TSYS[p] + cw * s.tsys);
      grid.INT_TIME[p] = static_cast<float>(grid.INT_TIME[p] + cw * s.tdump);
      if (w > grid.MAX_WT[p]) grid.MAX_WT[p] = w;
      add_weighted(grid.T + p * grid.nchan, static_cast<float>(cw), valid_z, grid.nchan);
      if (kChannelSums) {
        add_channel_weights(grid.CHAN_WT + p * grid.nchan, grid.CHAN_KERNEL + p * grid.nchan, cw, w,
                            s.Z, grid.nchan);
      }
    }
  }
}

// convolve_spectrum; with pixel_sums_only a partly blank spectrum is added to a grid without
// channel sums as well.
Convolved convolve_onto(const SkySpectrum& s, const GridView& grid, bool pixel_sums_only) {
  // The spectrum with its blank channels as 0, for the unconditional sums of add_weighted.
  thread_local std::vector<float> valid_z;
  valid_z.resize(static_cast<size_t>(grid.nchan));
  const long valid_channels = copy_valid(s.Z, valid_z.data(), grid.nchan);
  if (valid_channels == 0) return Convolved::kNoValidChannel;
  if (rmsthreshold < kValidSampleLimit && s.rms > rmsthreshold) return Convolved::kAdded;
  if (valid_channels < grid.nchan && grid.CHAN_WT == nullptr && !pixel_sums_only) {
    return Convolved::kNeedsChannelSums;
  }
  const double b = noise_weight_of(s);

  // The beam's scale lambda/D in arcseconds; all distances below are in units of it.
  const float lambda_d =
      static_cast<float>((kSpeedOfLight / s.fsky / 1e9) * kArcsecPerRadian / kDishDiameter);
  const float x0 = 60.0f * crval2;
  const float y0 = 60.0f * crval3;
  // The grid's x axis runs opposite to the sky offset, its y axis with it.
  const float px = 60.0f * (x0 - s.xpos) / lambda_d;
  const float py = 60.0f * (s.ypos - y0) / lambda_d;
  const float step = THETA_N / lambda_d;
  if (!std::isfinite(px) || !std::isfinite(py) || !(step > 0.0f) || !std::isfinite(step)) {
    return Convolved::kAdded;
  }

  if (grid.CHAN_WT != nullptr) {
    add_to_pixels<true>(s, grid, valid_z.data(), b, px, py, step);
  } else {
    add_to_pixels<false>(s, grid, valid_z.data(), b, px, py, step);
  }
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
