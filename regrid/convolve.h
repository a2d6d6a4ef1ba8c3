// Convolution of prepared spectra onto the output grid, and the grid's accumulators.
#ifndef VEK_REGRID_CONVOLVE_H
#define VEK_REGRID_CONVOLVE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "regrid/kernels.h"
#include "vek.h"

constexpr float kMinValidKernel = 0.25f;  // a pixel is valid only when a larger kernel value
                                          // reached it (and its weight sum is sound, below)

// With a kernel that has negative values (jinc*gaussian, sinc*gaussian, sinc) the weights that
// reach a pixel, or a channel of it, can cancel: their sum can be 0, negative, or small beside
// the weights themselves, and the normalised value T / WT then magnifies the differences
// between its samples (their noise, the samples a blank horn lacks) by up to sum |w| / sum w.
// So a weight sum is divided by only when it is positive and its share sum w / sum |w| is at
// least the smaller of kMinShareOfKernel of the kernel's own share over its whole disc
// (kernel_weight_share) and kMaxLeastShare.
//
// A pixel whose samples cover the disc evenly has the kernel's share. A pixel reached mostly
// through the negative rings (beyond the edge of the data) or a channel that few of its spectra
// hold has a smaller one: beyond the edge of evenly sampled data the share falls from the
// kernel's to 0 within about 0.35 lambda/D, and to half of it about 0.2 (jinc*gaussian) or 0.1
// (the sinc kernels) lambda/D beyond. Half the kernel's share bounds the magnification at twice
// that of an evenly covered pixel: with the sinc kernels (shares 0.16 and 0.11), which magnify
// noise at any edge, the edge values stayed about 3 K beyond the data's range where a quarter
// left them 6 to 7 K beyond and the bare sum 30 to 180 K.
//
// jinc*gaussian's own share is 0.47, and half of it (0.235) blanks sound pixels of maps that
// sample the sky more sparsely than the kernel needs: between rows of horns 1.2 lambda/D apart,
// or beside a gap between scans, the pixels have shares of a fifth to a half of the kernel's.
// Against skies known to the test (SurveysOfAKnownSky...) a tenth (a magnification of at most
// 10) keeps every sound pixel of those maps, clean or with a dead horn and partly blank spectra,
// and still refuses the bare sums' 80 to 390 K values; what it keeps beyond the sound ones are
// the extrapolations of an undersampled map (between rows 1.2 lambda/D apart, on a compact
// source's flanks, up to a span of the sky off it, as the sinc kernels' maps of such rows keep
// too), which no weight sum tells from the sound ones. A kernel without negative values (the
// gaussian) has sums of positive weights only, which all pass: its maps do not change.
constexpr double kMinShareOfKernel = 0.5;
constexpr double kMaxLeastShare = 0.1;

// True when the weight sum wt, whose negative weights sum to negative (0 or less), may be
// divided by: positive, and a share of at least min_share of the sum of the weights' magnitudes
// wt - 2 negative.
inline bool weight_sum_is_sound(float wt, float negative, double min_share) {
  return wt > 0.0f && wt >= min_share * (static_cast<double>(wt) - 2.0 * negative);
}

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

// The accumulators of a grid of nx x ny pixels of nchan channels (pixel p = ix + iy x nx). The
// pixel sums come from the spectra that added at least one valid channel. While every such
// spectrum was valid in all channels, each channel's weight sum is the pixel's; once a partly
// blank spectrum comes, the channels keep their own sums (CHAN_WT, CHAN_KERNEL), which are
// absent (null) until then.
struct GridView {
  long nchan = 0;
  long nx = 0;
  long ny = 0;
  float* T = nullptr;         // weighted sum of spectra, channel c of pixel p at p x nchan + c
  float* WT = nullptr;        // sum of weights per pixel
  float* TSYS = nullptr;      // weighted sum of system temperatures (K)
  float* MAX_WT = nullptr;    // largest kernel value that reached the pixel; -1.0e30 at start
  float* INT_TIME = nullptr;  // weighted sum of dump times (s)
  float* CHAN_WT = nullptr;   // per channel (as T): sum of the weights of its valid samples
  unsigned char* CHAN_KERNEL = nullptr;  // per channel (as T): 1 when one of its valid samples
                                         // came with a kernel value above 0.25
  // With a kernel that has negative values, the sums of the negative weights alone (0 or less):
  // per pixel (as WT) and, while the channel sums are kept, per channel (as CHAN_WT). Null with
  // a kernel without negative values.
  float* NEG_WT = nullptr;
  float* CHAN_NEG_WT = nullptr;
  // The share of the magnitudes below which a weight sum is not divided by (weight_sum_is_sound):
  // min(kMinShareOfKernel x the kernel's share, kMaxLeastShare) with NEG_WT, else 0.
  double min_share = 0.0;
};

// What convolve_spectrum did with a spectrum.
enum class Convolved {
  kAdded,             // added to the grid (or dropped by the RMS threshold)
  kNoValidChannel,    // not one channel below 1.0e30: nothing added
  kNeedsChannelSums,  // partly blank on a grid without channel sums: nothing added
};

// bytes of zeroed storage on a cache line; throws std::bad_alloc. Blocks of 1 MB or more are
// the kernel's zero pages, on 2 MB bounds and offered huge pages.
void* allocate_zeroed(size_t bytes);
void release_zeroed(void* p, size_t bytes);

// Storage of the grid's sums (and of the run's batches of spectra): zeroed, and beginning on a
// 64-byte cache line, so that threads that add to pixel ranges whose bounds are multiples of 16
// pixels never write into one line. Large blocks are first touched by the threads that use them,
// and held in huge pages where the system gives them: adding a spectrum to a pixel touches a
// page of its own.
template <typename T>
struct SumAllocator {
  using value_type = T;
  SumAllocator() = default;
  template <typename U>
  SumAllocator(const SumAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(allocate_zeroed(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { release_zeroed(p, n * sizeof(T)); }
  // A value-initialised element is the zero the storage holds already.
  template <typename U>
  void construct(U*) noexcept {}
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const SumAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const SumAllocator<U>&) const {
    return false;
  }
};
template <typename T>
using SumVector = std::vector<T, SumAllocator<T>>;

// Owns the accumulators of a run.
class GridSums {
 public:
  // Allocates and clears them for naxes (channels, X, Y pixels): T, WT, TSYS, INT_TIME 0,
  // MAX_WT -1.0e30, no channel sums, and NEG_WT 0 when the kernel table (weights) has negative
  // values. false after the red log line of the first that cannot be allocated ("\n Can not
  // allocate memory for array T\n" and so on).
  bool allocate(long nchan, long nx, long ny);
  // Starts the per-channel sums from the pixel sums (every channel's weight sum is then its
  // pixel's): allocate_channel_sums, then fill_channel_sums of every pixel. false after a red
  // log line when they cannot be allocated.
  bool keep_channel_sums();
  // The per-channel sums, allocated (kept from then on) but not filled. false after a red log
  // line when they cannot be allocated.
  bool allocate_channel_sums();
  // Fills the channel sums of pixels first .. end - 1 from their pixel sums (any thread, pixel
  // ranges apart).
  void fill_channel_sums(long first, long end);
  bool channel_sums_kept() const { return !CHAN_WT_.empty(); }
  // Adds the spectrum (convolve_spectrum), starting the channel sums first when it is partly
  // blank and they are not kept yet. false only when they cannot be allocated.
  bool add(const SkySpectrum& s);
  GridView view();

 private:
  long nchan_ = 0, nx_ = 0, ny_ = 0;
  bool signed_weights_ = false;  // the kernel table has negative values: NEG_WT kept
  double min_share_ = 0.0;       // GridView::min_share
  SumVector<float> T_, WT_, TSYS_, MAX_WT_, INT_TIME_, CHAN_WT_, NEG_WT_, CHAN_NEG_WT_;
  SumVector<unsigned char> CHAN_KERNEL_;
};

// Where a spectrum lands on the grid and with what weight, found without touching the grid and
// without a list of its pixels (which grows with the square of the beam over the cell), so
// that the sums can be added later, apart (pixel ranges, on other threads), each adder finding
// the pixels of its own range with for_each_reached_pixel.
struct Reach {
  long valid_channels = 0;  // channels below 1.0e30; none: the spectrum adds nothing
  bool dropped = false;     // above an active RMS threshold: it adds nothing
  std::string warnings;     // what its noise weight writes on the standard error stream
  double b = 1.0;           // noise weight
  // Position and pixel step in units of lambda/D, in the grid's frame (pixel (ix, iy) at
  // (ix x step, iy x step)).
  float px = 0.0f, py = 0.0f, step = 0.0f;
  // Candidate pixels: columns ix0 .. ix1 - 1 of rows iy0 .. iy1 - 1 (none when empty).
  long ix0 = 0, ix1 = 0, iy0 = 0, iy1 = 0;
  bool any_pixel = false;  // some candidate pixel lies within the support

  // True when the spectrum adds to a grid at all: some channel valid and not dropped (its
  // pixels may still be none).
  bool adds() const { return valid_channels > 0 && !dropped; }
  // True when it adds, but not to every channel: the grid must keep channel sums.
  bool partly_blank(long nchan) const { return adds() && valid_channels < nchan; }
  // True when it adds to some pixel.
  bool reaches() const { return adds() && any_pixel; }
};

// The reach of s on a grid of nx x ny pixels of nchan channels (settings as for
// convolve_spectrum). r's storage is reused.
void find_reach(const SkySpectrum& s, long nchan, long nx, long ny, Reach* r);

// At most how many pixels of a grid of nx x ny pixels of THETA_N a spectrum of a scan at the
// sky frequency fsky (GHz) reaches.
long max_reach(double fsky, long nx, long ny);

constexpr float kSupport2 = 9.0f;  // squared radius of the support, (lambda/D)^2

// The squared distance, in (lambda/D)^2, of the spectrum of r from row iy, and from pixel ix
// of a row at dy2 from it: a pixel is reached when it is below kSupport2.
inline float reach_dy2(const Reach& r, long iy) {
  const float dy = static_cast<float>(iy) * r.step - r.py;
  return dy * dy;
}
inline float reach_r2(const Reach& r, float dy2, long ix) {
  const float dx = r.px - static_cast<float>(ix) * r.step;
  return dy2 + dx * dx;
}

// A rectangle of grid pixels: columns x0 .. x1 - 1 of rows y0 .. y1 - 1.
struct PixelRect {
  long x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  long width() const { return x1 - x0; }
  long height() const { return y1 - y0; }
  long pixels() const { return width() * height(); }
};

// Calls add(ix, iy, w, cw) for every pixel of rect that the spectrum of r reaches (closer than
// 3 lambda/D), row after row, in increasing ix: w its kernel value (the table at the truncated
// radius), cw = w times the noise weight.
template <typename Add>
void for_each_reached_pixel(const Reach& r, const PixelRect& rect, Add add) {
  if (!r.reaches()) return;
  const long y1 = r.iy1 < rect.y1 ? r.iy1 : rect.y1;
  const long x0 = r.ix0 > rect.x0 ? r.ix0 : rect.x0;
  const long x1 = r.ix1 < rect.x1 ? r.ix1 : rect.x1;
  for (long iy = r.iy0 > rect.y0 ? r.iy0 : rect.y0; iy < y1; ++iy) {
    const float dy2 = reach_dy2(r, iy);
    for (long ix = x0; ix < x1; ++ix) {
      const float r2 = reach_r2(r, dy2, ix);
      if (r2 >= kSupport2) continue;
      // r < 3 keeps the index at 255 or below.
      const float w = weights[static_cast<int>(std::sqrt(static_cast<double>(r2)) / kKernelStep)];
      add(ix, iy, w, r.b * w);
    }
  }
}

// One spectrum's contribution to one pixel.
struct PixelContribution {
  const float* Z;  // the spectrum's channels (blank ones add nothing)
  double cw;       // weight: kernel value times noise weight
  float w;         // kernel value
  float tsys;      // system temperature, K
  float tdump;     // dump time, s
  bool all_valid;  // no channel of Z is blank
};

// Adds the contributions to pixel p one after the other: the pixel sums (WT, TSYS, INT_TIME,
// MAX_WT), T and, when the grid keeps them, the channel sums. Every sum gets them in order, so
// adding many at once gives the same bytes as adding them one by one.
void add_to_pixel(long p, const PixelContribution* add, size_t count, const GridView& grid);

// Adds the spectrum to every pixel closer than 3 lambda/D to its position, weighted by the
// kernel table at the truncated radius times the noise weight (settings rmsthreshold,
// noise_weight, rmsweight, tsysweight; a zero RMS or Tsys, or an RMS so small that its weight
// exceeds the float range, warns on the standard error stream and weighs 1), on the grid of
// THETA_N, crval2 and crval3. Each pixel's sums are added in the order of the calls. A spectrum
// without a valid channel, above an active threshold, or whose position is not a finite number
// adds nothing; a partly blank one adds nothing to a grid without channel sums.
Convolved convolve_spectrum(const SkySpectrum& s, const GridView& grid);

// The system's form: the spectrum Z of horn ihorn at dump idmp of the main thread's scan (H,
// XPOS, YPOS, rms), onto bare accumulators of the grid naxes. They have no channel sums, so a
// partly blank spectrum adds its weight to every channel's mean, as if its blank channels were
// 0; the regridding run itself adds through GridSums, which keeps the channels apart.
void convolve(int idmp, int ihorn, float* Z, float* WT, float* TSYS, float* INT_TIME, float* MAX_WT,
              float* T);

#endif  // VEK_REGRID_CONVOLVE_H
