// Calibration, coefficient, flat field, baseline and noise of one spectrum.
#include "regrid/preparation.h"

#include <algorithm>
#include <cmath>

#include "baseline/baseline.h"
#include "scan/raw_scan.h"

namespace {

bool valid(float v) { return std::fabs(v) < kValidSampleLimit; }

constexpr float kWideBandMHz = 320.0f;  // from this bandwidth on, each spectrum gets its matrix

}  // namespace

SpectrumPreparer::SpectrumPreparer(const PrepOptions& options, int nchan, ChebychevWorkspace& fit)
    : options_(options), nchan_(nchan), fit_(fit) {
  if (options_.noise_needed) mask_.assign(nchan_, 1);
}

void SpectrumPreparer::use_coefficients(const std::array<float, kMaxHorns>& factor) {
  options_.use_coefficients = true;
  options_.factor = factor;
}

void SpectrumPreparer::set_channel_mask(const ScanContext& ctx) {
  // Every scan of a run has the run's channel count, so the scan's mask fills mask_ exactly.
  fill_channel_mask(mask_.data(), ctx);
  mask_set_ = true;
}

PrepResult SpectrumPreparer::prepare(const ScanContext& ctx, int h, const float* M, const float* R,
                                     const float* CALSCAN, float* Z, PreparedNoise* noise) {
  const VEKHeader_t& hd = ctx.header;
  *noise = PreparedNoise{};
  const long offset = static_cast<long>(h) * nchan_;
  const float tsys = hd.tsys[h];
  for (int i = 0; i < nchan_; ++i) {
    const long k = offset + i;
    const float f = hd.caltype != 0 ? CALSCAN[k] : tsys;
    Z[i] = calibrated_sample(f, M[k], R[k]);
  }

  if (options_.use_coefficients) {
    const float factor = options_.factor[h];
    if (factor == 0.0f) return PrepResult::kZeroDivisor;
    for (int i = 0; i < nchan_; ++i) {
      if (valid(Z[i])) Z[i] = valid_or_blank(Z[i] / factor);
    }
  }
  if (options_.flatfield) {
    if (hd.gain[h] == 0) return PrepResult::kZeroDivisor;
    const double gain = hd.gain[h] * 0.001;
    for (int i = 0; i < nchan_; ++i) {
      if (valid(Z[i])) Z[i] = valid_or_blank(static_cast<float>(Z[i] / gain));
    }
  }

  if (!options_.noise_needed) return PrepResult::kUse;
  if (!fit_.held()) {
    if (!mask_set_) set_channel_mask(ctx);
    // No spectrum can make a set-up of an order above the fit's: its refusal is shown once,
    // not once per spectrum.
    const bool order_too_high = ctx.order >= ChebychevWorkspace::kMaxTerms;
    if (order_too_high && order_refusal_shown_) return PrepResult::kNoFitSetup;
    ChebychevSet(Z, mask_.data(), fit_, ctx);
    if (order_too_high) order_refusal_shown_ = true;
    if (!fit_.held()) return PrepResult::kNoFitSetup;
  }
  // A spectrum without a valid channel has no baseline to remove (and adds nothing to the grid).
  if (options_.base && std::any_of(Z, Z + nchan_, valid)) {
    if (hd.bw < kWideBandMHz) {
      ChebychevFit1(Z, mask_.data(), fit_);
    } else {
      ChebychevFit2(Z, mask_.data(), fit_);
    }
  }
  noise->measured = true;
  noise->rms = GetRMS(Z, mask_.data(), ctx);
  return PrepResult::kUse;
}
