// Calibration, coefficient, flat field, baseline and noise of one spectrum.
#include "regrid/preparation.h"

#include <algorithm>
#include <cmath>

#include "baseline/baseline.h"
#include "regrid/calibration_file.h"
#include "scan/raw_scan.h"
#include "vek_simd.h"

namespace {

bool valid(float v) { return std::fabs(v) < kValidSampleLimit; }

constexpr float kWideBandMHz = 320.0f;  // from this bandwidth on, each spectrum gets its matrix

// The loops below run over whole spectra without a branch per channel, so that they vectorise;
// each channel gets the same operations as one by one.

// Z = calibrated_sample(scale[i], M[i], R[i]): scaled by the calibration dump.
VEK_VECTOR_CLONES void calibrate_by_dump(const float* __restrict scale, const float* __restrict M,
                                         const float* __restrict R, float* __restrict Z, int n) {
  for (int i = 0; i < n; ++i) Z[i] = calibrated_sample(scale[i], M[i], R[i]);
}

// Z = calibrated_sample(tsys, M[i], R[i]): scaled by the system temperature.
VEK_VECTOR_CLONES void calibrate_by_tsys(float tsys, const float* __restrict M,
                                         const float* __restrict R, float* __restrict Z, int n) {
  for (int i = 0; i < n; ++i) Z[i] = calibrated_sample(tsys, M[i], R[i]);
}

// Every valid Z divided by the coefficient, in single precision.
VEK_VECTOR_CLONES void divide_valid(float* __restrict Z, float factor, int n) {
  for (int i = 0; i < n; ++i) {
    const float z = Z[i];
    Z[i] = valid(z) ? valid_or_blank(z / factor) : z;
  }
}

// Every valid Z divided by the gain, in double precision.
VEK_VECTOR_CLONES void divide_valid(float* __restrict Z, double gain, int n) {
  for (int i = 0; i < n; ++i) {
    const float z = Z[i];
    Z[i] = valid(z) ? valid_or_blank(static_cast<float>(z / gain)) : z;
  }
}

}  // namespace

SpectrumPreparer::SpectrumPreparer(const PrepOptions& options, int nchan)
    : options_(options), nchan_(nchan) {
  if (options_.noise_needed) mask_.assign(nchan_, 1);
}

void SpectrumPreparer::use_coefficients(const std::array<float, kMaxHorns>& factor) {
  options_.use_coefficients = true;
  options_.factor = factor;
}

PrepResult SpectrumPreparer::calibrate(const ScanContext& ctx, int h, const float* M,
                                       const float* R, const float* CALSCAN, float* Z) const {
  const VEKHeader_t& hd = ctx.header;
  if (options_.tsys_weight && hd.tsys[h] == 0) return PrepResult::kNoWeight;
  const long offset = static_cast<long>(h) * nchan_;
  if (hd.caltype != 0) {
    calibrate_by_dump(CALSCAN + offset, M + offset, R + offset, Z, nchan_);
  } else {
    calibrate_by_tsys(calibration_scale(hd.tsys[h]), M + offset, R + offset, Z, nchan_);
  }
  if (options_.use_coefficients) {
    const float factor = options_.factor[h];
    if (!usable_coefficient(factor)) return PrepResult::kNoDivisor;
    divide_valid(Z, factor, nchan_);
  }
  if (options_.flatfield) {
    if (hd.gain[h] == 0) return PrepResult::kNoDivisor;
    divide_valid(Z, hd.gain[h] * 0.001, nchan_);
  }
  return PrepResult::kUse;
}

bool SpectrumPreparer::has_valid_channel(const float* Z) const {
  return std::any_of(Z, Z + nchan_, valid);
}

bool SpectrumPreparer::needs_setup(const float* Z) const {
  return awaits_setup() && has_valid_channel(Z);
}

PrepResult SpectrumPreparer::make_setup(const ScanContext& ctx, const float* Z,
                                        ChebychevWorkspace& fit) {
  if (!mask_set_) {
    // Every scan of a run has the run's channel count, so the scan's mask fills mask_ exactly.
    fill_channel_mask(mask_.data(), ctx);
    mask_set_ = true;
  }
  // No spectrum can make a set-up of an order above the fit's: its refusal is shown once, not
  // once per spectrum.
  const bool order_too_high = ctx.order >= ChebychevWorkspace::kMaxTerms;
  if (order_too_high && order_refusal_shown_) return PrepResult::kNoFitSetup;
  ChebychevSet(Z, mask_.data(), fit, ctx);
  if (order_too_high) order_refusal_shown_ = true;
  if (!fit.held()) return PrepResult::kNoFitSetup;
  setup_.assign(Z, Z + nchan_);
  setup_order_ = ctx.order;
  return PrepResult::kUse;
}

PrepResult SpectrumPreparer::finish(const ScanContext& ctx, float* Z, ChebychevWorkspace& fit,
                                    PreparedNoise* noise) const {
  *noise = PreparedNoise{};
  if (!options_.noise_needed) return PrepResult::kUse;
  noise->measured = true;
  // A spectrum without a valid channel has no baseline to remove and no noise (and adds nothing
  // to the grid).
  if (!has_valid_channel(Z)) {
    noise->rms = kBlankSample;
    return PrepResult::kUse;
  }
  // The set-up made again on its own spectrum is the same set-up.
  if (!fit.held()) fit.set(setup_.data(), mask_.data(), setup_order_, nchan_);
  if (options_.base) {
    const int failed = ctx.header.bw < kWideBandMHz ? ChebychevFit1(Z, mask_.data(), fit)
                                                    : ChebychevFit2(Z, mask_.data(), fit);
    // Its baseline would stay in the map, and its noise would be the baseline's.
    if (failed != 0) {
      noise->rms = kBlankSample;
      return PrepResult::kFitFailed;
    }
  }
  noise->rms = GetRMS(Z, mask_.data(), ctx);
  return PrepResult::kUse;
}

PrepResult SpectrumPreparer::prepare(const ScanContext& ctx, int h, const float* M, const float* R,
                                     const float* CALSCAN, float* Z, ChebychevWorkspace& fit,
                                     PreparedNoise* noise) {
  *noise = PreparedNoise{};
  PrepResult result = calibrate(ctx, h, M, R, CALSCAN, Z);
  if (result == PrepResult::kUse && needs_setup(Z)) result = make_setup(ctx, Z, fit);
  if (result == PrepResult::kUse) result = finish(ctx, Z, fit, noise);
  return result;
}
