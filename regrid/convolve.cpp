// Convolution onto the output grid.
#include "regrid/convolve.h"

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

// t[c] += cw * Z[c] for every channel whose Z is below 1.0e30. With a finite cw, adding
// cw * 0 for a blank channel leaves t as it is (t is never -0), so the sum runs over the
// copy valid_z without a test and vectorises; the results are the same bit for bit.
void add_weighted(float* __restrict t, float cw, const float* Z, const std::vector<float>& valid_z,
                  long nchan) {
  if (std::isfinite(cw)) {
    const float* __restrict z = valid_z.data();
    for (long c = 0; c < nchan; ++c) t[c] += cw * z[c];
  } else {
    for (long c = 0; c < nchan; ++c) {
      if (Z[c] < kValidSampleLimit) t[c] += cw * Z[c];
    }
  }
}

// Noise weight of the spectrum.
double noise_weight_of(const SkySpectrum& s) {
  double b = 1.0;
  if (noise_weight * rmsweight != 0) {
    if (s.rms == 0.0f) {
      fprintf(stderr, "\n WARNING: rms for Horn %2d: Dump %4d is ZERO", s.ihorn + 1, s.idmp);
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
  const size_t pixels = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  return allocate_one(T_, pixels * static_cast<size_t>(nchan), 0.0f, "T") &&
         allocate_one(WT_, pixels, 0.0f, "WT") && allocate_one(TSYS_, pixels, 0.0f, "TSYS") &&
         allocate_one(MAX_WT_, pixels, -1.0e30f, "MAX_WT") &&
         allocate_one(INT_TIME_, pixels, 0.0f, "INT_TIME");
}

GridView GridSums::view() {
  return GridView{nchan_,          nx_, ny_, T_.data(), WT_.data(), TSYS_.data(), MAX_WT_.data(),
                  INT_TIME_.data()};
}

void convolve_spectrum(const SkySpectrum& s, const GridView& grid) {
  if (rmsthreshold < kValidSampleLimit && s.rms > rmsthreshold) return;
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
  if (!std::isfinite(px) || !std::isfinite(py) || !(step > 0.0f) || !std::isfinite(step)) return;

  // The spectrum with its blank channels as 0, for the unconditional sums of add_weighted.
  thread_local std::vector<float> valid_z;
  valid_z.resize(static_cast<size_t>(grid.nchan));
  for (long c = 0; c < grid.nchan; ++c) valid_z[c] = s.Z[c] < kValidSampleLimit ? s.Z[c] : 0.0f;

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
      add_weighted(grid.T + p * grid.nchan, static_cast<float>(cw), s.Z, valid_z, grid.nchan);
    }
  }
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
  convolve_spectrum(s, GridView{naxes[0], naxes[1], naxes[2], T, WT, TSYS, MAX_WT, INT_TIME});
}
