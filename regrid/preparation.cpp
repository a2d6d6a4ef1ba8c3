// Calibration, coefficient, flat field, baseline and noise of one spectrum.
#include "regrid/preparation.h"

#include <algorithm>
#include <atomic>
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

// Z = calibrated_sample(scale[i], M[i], R[i]): scaled by the calibration dump. The channels
// blanked for a value brighter than any sky are counted.
VEK_VECTOR_CLONES int calibrate_by_dump(const float* __restrict scale, const float* __restrict M,
                                        const float* __restrict R, float* __restrict Z, int n) {
  int beyond = 0;
  for (int i = 0; i < n; ++i) {
    Z[i] = calibrated_sample(scale[i], M[i], R[i]);
    beyond += calibrates_beyond_any_sky(scale[i], M[i], R[i]);
  }
  return beyond;
}

// Z = calibrated_sample(tsys, M[i], R[i]): scaled by the system temperature; counted alike.
VEK_VECTOR_CLONES int calibrate_by_tsys(float tsys, const float* __restrict M,
                                        const float* __restrict R, float* __restrict Z, int n) {
  int beyond = 0;
  for (int i = 0; i < n; ++i) {
    Z[i] = calibrated_sample(tsys, M[i], R[i]);
    beyond += calibrates_beyond_any_sky(tsys, M[i], R[i]);
  }
  return beyond;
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
    : options_(options), nchan_(nchan) {}

std::shared_ptr<FitForm> SpectrumPreparer::form_for(const ScanContext& ctx) {
  if (!options_.noise_needed) return nullptr;
  // Every scan of a run has the run's channel count, so the scan's windows fill the mask exactly.
  std::vector<short> mask(static_cast<size_t>(nchan_));
  fill_channel_mask(mask.data(), nchan_, ctx.nwind, ctx.w1, ctx.w2);
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    if ((*it)->order != ctx.order || (*it)->mask != mask) continue;
    std::shared_ptr<FitForm> form = *it;
    kept_.erase(it);
    kept_.push_front(form);
    return form;
  }
  static std::atomic<long> last_id{0};
  auto form = std::make_shared<FitForm>();
  form->id = ++last_id;
  form->order = ctx.order;
  form->mask = std::move(mask);
  kept_.push_front(form);
  if (kept_.size() > kKeptForms) kept_.pop_back();
  return form;
}

void SpectrumPreparer::use_coefficients(const std::array<float, kMaxHorns>& factor) {
  options_.use_coefficients = true;
  options_.factor = factor;
}

PrepResult SpectrumPreparer::calibrate(const ScanContext& ctx, int h, const float* M,
                                       const float* R, const float* CALSCAN, float* Z,
                                       int* beyond_sky) const {
  const VEKHeader_t& hd = ctx.header;
  if (options_.tsys_weight && hd.tsys[h] == 0) return PrepResult::kNoWeight;
  const long offset = static_cast<long>(h) * nchan_;
  const int beyond =
      hd.caltype != 0
          ? calibrate_by_dump(CALSCAN + offset, M + offset, R + offset, Z, nchan_)
          : calibrate_by_tsys(calibration_scale(hd.tsys[h]), M + offset, R + offset, Z, nchan_);
  if (beyond_sky != nullptr) *beyond_sky = beyond;
  if (options_.use_coefficients) {
    const float factor = options_.factor[h];
    if (!usable_coefficient(factor)) return PrepResult::kNoDivisor;
    divide_valid(Z, factor, nchan_);
  }
  if (options_.flatfield) {
    if (!usable_gain(hd.gain[h])) return PrepResult::kNoDivisor;
    divide_valid(Z, hd.gain[h] * 0.001, nchan_);
  }
  return PrepResult::kUse;
}

bool SpectrumPreparer::has_valid_channel(const float* Z) const {
  return std::any_of(Z, Z + nchan_, valid);
}

bool SpectrumPreparer::needs_setup(const FitForm* form, const float* Z) const {
  return awaits_setup(form) && has_valid_channel(Z);
}

PrepResult SpectrumPreparer::make_setup(FitForm& form, const ScanContext& ctx, const float* Z,
                                        ChebychevWorkspace& fit) {
  // No spectrum can make a set-up of an order above the fit's: its refusal is shown once, not
  // once per spectrum.
  const bool order_too_high = form.order >= ChebychevWorkspace::kMaxTerms;
  if (order_too_high && form.order_refused) return PrepResult::kNoFitSetup;
  ChebychevSet(Z, form.mask.data(), fit, ctx);  // with the scan's order, the form's
  if (order_too_high) form.order_refused = true;
  if (!fit.held()) return PrepResult::kNoFitSetup;
  fit.set_setup_id(form.id);
  form.setup.assign(Z, Z + nchan_);
  return PrepResult::kUse;
}

PrepResult SpectrumPreparer::finish(const ScanContext& ctx, const FitForm* form, float* Z,
                                    ChebychevWorkspace& fit, PreparedNoise* noise) const {
  *noise = PreparedNoise{};
  if (form == nullptr) return PrepResult::kUse;
  noise->measured = true;
  // A spectrum without a valid channel has no baseline to remove and no noise (and adds nothing
  // to the grid).
  if (!has_valid_channel(Z)) {
    noise->rms = kBlankSample;
    return PrepResult::kUse;
  }
  if (form->setup.empty()) {
    noise->rms = kBlankSample;
    return PrepResult::kNoFitSetup;
  }
  // The set-up made again on its own spectrum is the same set-up.
  if (!fit.held() || fit.setup_id() != form->id) {
    fit.set(form->setup.data(), form->mask.data(), form->order, nchan_);
    fit.set_setup_id(form->id);
  }
  const short* mask = form->mask.data();
  if (options_.base) {
    const int failed =
        ctx.header.bw < kWideBandMHz ? ChebychevFit1(Z, mask, fit) : ChebychevFit2(Z, mask, fit);
    // Its baseline would stay in the map, and its noise would be the baseline's.
    if (failed != 0) {
      noise->rms = kBlankSample;
      return PrepResult::kFitFailed;
    }
  }
  noise->rms = GetRMS(Z, mask, ctx);
  return PrepResult::kUse;
}

PrepResult SpectrumPreparer::prepare(const ScanContext& ctx, int h, const float* M, const float* R,
                                     const float* CALSCAN, float* Z, ChebychevWorkspace& fit,
                                     PreparedNoise* noise) {
  *noise = PreparedNoise{};
  const std::shared_ptr<FitForm> form = form_for(ctx);
  PrepResult result = calibrate(ctx, h, M, R, CALSCAN, Z);
  if (result == PrepResult::kUse && needs_setup(form.get(), Z)) {
    result = make_setup(*form, ctx, Z, fit);
  }
  if (result == PrepResult::kUse) result = finish(ctx, form.get(), Z, fit, noise);
  return result;
}
