// Preparation of one spectrum of the regridding run, apart from its convolution onto the grid:
// calibration against the interpolated reference, the calibration coefficient, the flat field,
// the baseline and the noise. Given the same inputs and the same fit set-up, a preparation
// gives the same spectrum bit for bit wherever and in whatever order it runs.
#ifndef VEK_REGRID_SPECTRUM_PREP_H
#define VEK_REGRID_SPECTRUM_PREP_H

#include <array>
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
};

// The outcome of one preparation.
enum class PrepResult {
  kUse,          // the spectrum goes on to the grid
  kNoFitSetup,   // noise or baseline is needed but no fit set-up could be made yet: left out
  kZeroDivisor,  // the horn's coefficient or (with the flat field) gain is 0: left out
};

// One noise value of a prepared spectrum: measured only when the options need it.
struct PreparedNoise {
  bool measured = false;
  float rms = 0.0f;  // GetRMS: 1.0e35 with fewer than two usable channels
};

// Prepares the spectra of a run. The fit set-up is made on the first spectrum that needs it,
// with the channel mask of the windows of that spectrum's scan, which then serve the whole run;
// when a set-up fails, the next spectrum tries again, and no spectrum is fitted or measured
// without one.
class SpectrumPreparer {
 public:
  // nchan: channels of every spectrum of the run. fit: the fit workspace the run uses.
  SpectrumPreparer(const PrepOptions& options, int nchan, ChebychevWorkspace& fit);

  // Spectrum of horn h from the dump M and the reference R interpolated for it (both nhorns x
  // nchan, channel i of horn h at i + h x nchan) and, when the scan has one (caltype not 0),
  // the calibration dump CALSCAN (else null), into Z (nchan floats; 1.0e35 where a channel has
  // no value or its calibration, coefficient or flat field gives no number below 1.0e30 in
  // magnitude). ctx gives the header (tsys, gain, bw) and the working windows and order.
  PrepResult prepare(const ScanContext& ctx, int h, const float* M, const float* R,
                     const float* CALSCAN, float* Z, PreparedNoise* noise);

  // Divides every later spectrum of horn h by factor[h] (the calibration coefficient file).
  void use_coefficients(const std::array<float, kMaxHorns>& factor);

  // True once a fit set-up has been made (the run releases it at its end).
  bool fit_held() const { return fit_.held(); }

 private:
  void set_channel_mask(const ScanContext& ctx);

  PrepOptions options_;
  int nchan_;
  ChebychevWorkspace& fit_;
  std::vector<short> mask_;  // 1: channel outside every window of the first spectrum's scan
  bool mask_set_ = false;
  bool order_refusal_shown_ = false;  // a set-up was refused for an order above 5
};

#endif  // VEK_REGRID_SPECTRUM_PREP_H
