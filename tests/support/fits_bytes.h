// The bytes of a FITS file as two writings of the same cube share them.
#ifndef VEK_TESTS_SUPPORT_FITS_BYTES_H
#define VEK_TESTS_SUPPORT_FITS_BYTES_H

#include <string>

// A FITS file's bytes with the value of its DATE card (the time of writing) blanked.
inline std::string without_date(std::string fits) {
  for (size_t i = 0; i + 80 <= fits.size() && i < 2880 * 4; i += 80) {
    if (fits.compare(i, 8, "DATE    ") == 0) fits.replace(i + 8, 72, std::string(72, ' '));
  }
  return fits;
}

#endif  // VEK_TESTS_SUPPORT_FITS_BYTES_H
