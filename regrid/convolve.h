// Convolution of prepared spectra onto the output grid, and the grid's accumulators.
#ifndef VEK_REGRID_CONVOLVE_H
#define VEK_REGRID_CONVOLVE_H

#include <vector>

#include "vek.h"

constexpr float kMinValidKernel = 0.25f;  // a pixel is valid only when a larger kernel value
                                          // reached it (and its weight sum is not 0)

// The accumulators of a grid of nx x ny pixels of nchan channels (pixel p = ix + iy x nx).
struct GridView {
  long nchan = 0;
  long nx = 0;
  long ny = 0;
  float* T = nullptr;         // weighted sum of spectra, channel c of pixel p at p x nchan + c
  float* WT = nullptr;        // sum of weights per pixel
  float* TSYS = nullptr;      // weighted sum of system temperatures (K)
  float* MAX_WT = nullptr;    // largest kernel value that reached the pixel; -1.0e30 at start
  float* INT_TIME = nullptr;  // weighted sum of dump times (s)
};

// Owns the accumulators of a run.
class GridSums {
 public:
  // Allocates and clears them for naxes (channels, X, Y pixels): T, WT, TSYS, INT_TIME 0,
  // MAX_WT -1.0e30. false after the red log line of the first that cannot be allocated
  // ("\n Can not allocate memory for array T\n" and so on).
  bool allocate(long nchan, long nx, long ny);
  GridView view();

 private:
  long nchan_ = 0, nx_ = 0, ny_ = 0;
  std::vector<float> T_, WT_, TSYS_, MAX_WT_, INT_TIME_;
};

// One prepared spectrum as the convolution needs it.
struct SkySpectrum {
  int idmp = 0;        // dump, from 0
  int ihorn = 0;       // horn, from 0
  const float* Z;      // nchan values; those not below 1.0e30 add nothing to T
  float rms = 0.0f;    // its noise (rms[ihorn][idmp]); read for the threshold and RMS weighting
  float tsys = 0.0f;   // the horn's system temperature, K
  float tdump = 0.0f;  // dump time, s
  double fsky = 0.0;   // sky frequency of the scan, GHz
  float xpos = 0.0f;   // sky offsets of the horn at the dump, arcminutes
  float ypos = 0.0f;
};

// Adds the spectrum to every pixel closer than 3 lambda/D to its position, weighted by the
// kernel table at the truncated radius times the noise weight (settings rmsthreshold,
// noise_weight, rmsweight, tsysweight; a zero RMS or Tsys warns on the standard error stream and
// weighs 1), on the grid of THETA_N, crval2 and crval3. A spectrum above an active threshold,
// or whose position is not a finite number, adds nothing.
void convolve_spectrum(const SkySpectrum& s, const GridView& grid);

// The system's form: the spectrum Z of horn ihorn at dump idmp of the main thread's scan (H,
// XPOS, YPOS, rms), onto accumulators of the grid naxes.
void convolve(int idmp, int ihorn, float* Z, float* WT, float* TSYS, float* INT_TIME, float* MAX_WT,
              float* T);

#endif  // VEK_REGRID_CONVOLVE_H
