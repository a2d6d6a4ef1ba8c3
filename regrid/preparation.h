// Preparation of one spectrum of the regridding run, apart from its convolution onto the grid:
// calibration against the interpolated reference, the calibration coefficient, the flat field,
// the baseline and the noise. Given the same inputs and the same fit set-up, a preparation
// gives the same spectrum bit for bit wherever and in whatever order it runs.
//
// Every scan is fitted and measured with its own baseline form (order and windows, from its
// extension file or the pages' settings): scans of the same form share one FitForm and its fit
// set-up, made on the first spectrum (in list order) of such a scan that has a valid channel;
// when a set-up fails, the next spectrum of that form tries again, and no spectrum is fitted or
// measured without one. So a run prepares its spectra in three steps: calibrate (any thread, any
// order), then, for each spectrum that needs_setup(), make_setup in list order on one thread,
// then finish (any thread, with a fit workspace of its own).
#ifndef VEK_REGRID_SPECTRUM_PREP_H
#define VEK_REGRID_SPECTRUM_PREP_H

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "baseline/ChebychevFit.h"
#include "vek.h"

// What the run decided for all its spectra when it started.
struct PrepOptions {
  bool use_coefficients = false;          // a calibration coefficient file was read
  std::array<float, kMaxHorns> factor{};  // its coefficient per horn (divisor)
  bool flatfield = false;                 // divide by the horn's relative gain
  bool base = false;                      // remove a polynomial baseline
  bool noise_needed = false;              // base, RMS weighting or an active RMS threshold
  bool tsys_weight = false;               // noise weighting by 1/Tsys^2
};

// The outcome of one preparation.
enum class PrepResult {
  kUse,         // the spectrum goes on to the grid
  kNoFitSetup,  // noise or baseline is needed but no fit set-up could be made yet: left out
  kNoDivisor,   // the horn's coefficient is not usable (usable_coefficient) or (with the
                // flat field) its gain is not (usable_gain): left out
  kNoWeight,    // weighting by 1/Tsys^2, the horn's Tsys is 0: left out
  kFitFailed,   // its baseline cannot be fitted (fewer usable channels outside the windows
                // than terms, or a singular system): left out, its noise the blank 1.0e35
};

// One noise value of a prepared spectrum: measured only when the options need it.
struct PreparedNoise {
  bool measured = false;
  float rms = 0.0f;  // GetRMS: 1.0e35 with fewer than two usable channels
};

// The baseline form of scans of a run as the fit takes it, and its fit set-up.
struct FitForm {
  long id = 0;  // unique in the process: the setup_id of the workspaces that hold its set-up
  int order = 0;
  std::vector<short> mask;     // fill_channel_mask of the scans' windows: 1 outside every window
  std::vector<float> setup;    // the spectrum its set-up was made on (empty until then), to repeat
                               // the set-up on any thread
  bool order_refused = false;  // a set-up was refused for an order above 5 (said once)
  bool setup_failure_told = false;  // the run has said that spectra of it wait for a set-up
};

// Prepares the spectra of a run.
class SpectrumPreparer {
 public:
  // nchan: channels of every spectrum of the run.
  SpectrumPreparer(const PrepOptions& options, int nchan);

  // Divides every later spectrum of horn h by factor[h] (the calibration coefficient file).
  void use_coefficients(const std::array<float, kMaxHorns>& factor);

  // The baseline form of the scan ctx (its working order and windows over the run's channels):
  // one handed out before when it is the same and still kept, else a new one. Null when no noise
  // is needed. The preparer keeps the last kKeptForms forms it handed out; a form lives on while
  // its holders keep it. One thread (the run's) calls it.
  static constexpr size_t kKeptForms = 8;
  std::shared_ptr<FitForm> form_for(const ScanContext& ctx);

  // Spectrum of horn h from the dump M and the reference R interpolated for it (both nhorns x
  // nchan, channel i of horn h at i + h x nchan) and, when the scan has one (caltype not 0),
  // the calibration dump CALSCAN (else null), into Z (nchan floats, apart from the inputs;
  // 1.0e35 where a channel has no value or its calibration, coefficient or flat field gives no
  // number below 1.0e30 in magnitude), calibrated, divided by the coefficient and flat fielded.
  // kUse, kNoDivisor when the horn's coefficient or gain is not usable, or kNoWeight when the
  // spectra are weighted by Tsys and the horn's is 0 (a weight of 1 where the others have
  // 1/Tsys^2 would outweigh them all). ctx gives the header (tsys, gain). *beyond_sky (when
  // given) receives the count of channels blanked for a calibrated value brighter than any sky
  // (calibrates_beyond_any_sky).
  PrepResult calibrate(const ScanContext& ctx, int h, const float* M, const float* R,
                       const float* CALSCAN, float* Z, int* beyond_sky = nullptr) const;

  // True while spectra of the form (null: no noise is needed) need a fit set-up and none has
  // been made.
  static bool awaits_setup(const FitForm* form) { return form != nullptr && form->setup.empty(); }
  // True when the calibrated spectrum Z is to be given to make_setup: the form's set-up is
  // awaited and Z has a valid channel (a spectrum without one has no baseline, adds nothing and
  // needs no set-up, so it neither makes one nor counts as unfitted).
  bool needs_setup(const FitForm* form, const float* Z) const;

  // For the next calibrated spectrum Z in list order of the form while awaits_setup(form), of
  // the scan ctx: tries the form's set-up on it with fit (the messages of ChebychevSet go to the
  // standard error stream; an order above 5 is refused once, later spectra are not tried). kUse
  // when it was made (fit then holds it), kNoFitSetup when not.
  PrepResult make_setup(FitForm& form, const ScanContext& ctx, const float* Z,
                        ChebychevWorkspace& fit);

  // Baseline and noise of a calibrated spectrum Z of the scan ctx of the form (null when no
  // noise is needed: nothing to do), with fit: any workspace of the thread, which is given the
  // form's set-up, bit for bit, unless it holds it already. Needs the set-up unless Z has no
  // valid channel (its noise is then the blank 1.0e35). kUse, or kFitFailed when the baseline is
  // to be removed and its fit fails (the fit's message goes where fit says; Z keeps its baseline
  // and its noise is the blank 1.0e35), or kNoFitSetup when the form has no set-up.
  PrepResult finish(const ScanContext& ctx, const FitForm* form, float* Z, ChebychevWorkspace& fit,
                    PreparedNoise* noise) const;

  // calibrate, make_setup when awaited, and finish, in turn, on one thread, with the form of ctx.
  PrepResult prepare(const ScanContext& ctx, int h, const float* M, const float* R,
                     const float* CALSCAN, float* Z, ChebychevWorkspace& fit, PreparedNoise* noise);

 private:
  bool has_valid_channel(const float* Z) const;
  PrepOptions options_;
  int nchan_;
  std::deque<std::shared_ptr<FitForm>> kept_;  // the forms handed out last, the newest first
};

#endif  // VEK_REGRID_SPECTRUM_PREP_H
