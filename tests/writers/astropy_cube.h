// A FITS cube as astropy (Debian's /usr/bin/python3) reads it: the independent reader of the
// cubes that the tests write.
#ifndef VEK_TESTS_REGRID_ASTROPY_CUBE_H
#define VEK_TESTS_REGRID_ASTROPY_CUBE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

// A header card as a reader gives it.
struct Card {
  std::string name;
  std::string kind;   // "str", "float", "int" or "bool" (the reader's type of the value)
  std::string value;  // text of the value as the reader gives it
  std::string comment;
};

// Summary of all data values.
struct CubeValues {
  long count = 0;           // values in the cube
  long zeros = 0;           // values exactly 0
  long non_finite = 0;      // NaN or infinite values
  double min = 0, max = 0;  // range of the finite values other than 0 (0 0 when none)
};

// What a reader found in a cube.
struct CubeRead {
  bool read = false;        // the reader opened the file and read it whole
  std::vector<long> shape;  // naxis3, naxis2, naxis1
  std::vector<Card> cards;  // every card but HISTORY, in order
  std::vector<std::string> history;
  std::map<std::pair<int, int>, std::vector<double>> pixels;  // (x, y) -> spectrum
  CubeValues values;

  // The card named name, or null.
  const Card* card(const std::string& name) const;
};

// Reads the cube at path with astropy, with the spectra of the pixels xy (x, y from 0).
CubeRead read_with_astropy(const std::string& path,
                           const std::vector<std::pair<int, int>>& xy = {});

#endif  // VEK_TESTS_REGRID_ASTROPY_CUBE_H
