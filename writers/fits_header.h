// What the FITS cube's header holds beyond the mandatory keys: the keys with their types,
// values and comments, and the HISTORY lines that say how the data were reduced.
#ifndef VEK_WRITERS_FITS_HEADER_H
#define VEK_WRITERS_FITS_HEADER_H

#include <string>
#include <vector>

#include "vek.h"

// The axis description of the cube as its header gives it. Axis 1 is the spectral channel,
// axis 2 sky X (decreasing along the axis), axis 3 sky Y.
struct CubeAxes {
  float crval1;  // velocity of channel 0: km/s from the grid, m/s after fits_axes_in_header
  float cdelt1;  // velocity step per channel: km/s from the grid, m/s after fits_axes_in_header
  float crpix1;  // reference pixel of axis 1 (1)
  float crval2;  // X offset of pixel 0 from the map centre, degrees
  float cdelt2;  // X step per pixel, degrees (negative)
  float crpix2;  // 1 from the grid; the map centre's pixel after fits_axes_in_header
  float crval3;  // Y offset of pixel 0 from the map centre, degrees
  float cdelt3;  // Y step per pixel, degrees
  float crpix3;  // 1 from the grid; the map centre's pixel after fits_axes_in_header
  std::string ctype1;  // type of the spectral axis (the scan's vlabel)
  std::string ctype2;  // type of sky X (the scan's xlabel)
  std::string ctype3;  // type of sky Y (the scan's ylabel)
};

// Turns the grid's axis description into the header's: crval1 and cdelt1 from km/s to m/s,
// crpix2 and crpix3 to the pixel of the map centre (1 - crval / cdelt), each computed in double
// precision and stored as a float.
void fits_axes_in_header(CubeAxes* axes);

// CFITSIO data type codes of the keys.
enum FitsKeyType : int { kFitsString = 16, kFitsFloat = 42, kFitsDouble = 82 };

// One header key as it is written.
struct FitsKey {
  std::string name;     // keyword
  FitsKeyType type;     // how the value is stored
  std::string text;     // value of a string key
  double value;         // value of a number key, stored as a float for kFitsFloat
  std::string comment;  // comment, " " where the key has none to give
};

// The keys after the library's date key, in their order: source, telescope, time and
// pointing from the scan header h, frequencies, the line name (at most 12 characters; written
// also when empty) and the three axes (already turned by fits_axes_in_header).
std::vector<FitsKey> fits_header_keys(const VEKHeader_t& h, const std::string& linename,
                                      const CubeAxes& axes);

// The HISTORY lines and whether the scan runs had to be left out.
struct FitsHistory {
  std::vector<std::string> lines;
  bool runs_overflowed;  // more than kMaxHistoryRuns runs: no run line is in lines
};

constexpr int kMaxHistoryRuns = 100;  // scan runs the history holds at most

// The HISTORY lines in their order: program version, baseline (page form of the settings:
// base, ORDER, wind_type, NWIND, W1, W2), noise weighting (noise_weight, rmsweight,
// tsysweight), flat field (flatfield, with the gains of the nhorns horns of h), kernel (kopt),
// then the runs of the scan numbers that went in.
FitsHistory fits_history(const VEKHeader_t& h, const std::vector<int>& scans);

#endif  // VEK_WRITERS_FITS_HEADER_H
