// The FITS cube output of the regridding run: a new file holding one three-axis image of 32-bit
// floats (channel by x pixel by y pixel) with the header keys and HISTORY lines of
// writers/fits_header.h.
//
// The cube is written under a temporary name beside the output path and takes the output
// path only when it is complete; an output path that exists is never touched, and a cube whose
// writing fails is removed.
#ifndef VEK_WRITERS_FITS_WRITER_H
#define VEK_WRITERS_FITS_WRITER_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "writers/fits_header.h"
#include "writers/regrid_writer.h"
#include "vek.h"

// The refusal of an output path for a new cube: "" when nothing exists at path, otherwise the
// message that says so. The regrid driver and vekmap ask before a run starts.
std::string fits_output_refusal(const std::string& path);

// The writer of the regridding run for output type 1: one cube being written. Every failure is
// logged in red with what failed, the file and the library's report, and leaves no file behind.
class FitsWriter : public RegridWriter {
 public:
  FitsWriter() = default;
  // Removes a cube that was opened but not completed by close().
  ~FitsWriter() override;
  FitsWriter(const FitsWriter&) = delete;
  FitsWriter& operator=(const FitsWriter&) = delete;

  // 0.0: the value of every channel without data.
  float blank() const override { return 0.0f; }

  // Creates the cube for info.outfile from the axis description of vek.h, which it turns into
  // the header's form in place (crval1 and cdelt1 in m/s, crpix2 and crpix3 the map centre's
  // pixel), the header info.header, the line name linename and the scan numbers info.scanhist.
  // 0, or -1 after a logged failure (also when the output path exists).
  int open(const RegridOutputInfo& info) override;

  // Writes the spectrum of pixel (ix, iy) (write_pixel); valid, tsys and int_time are not kept
  // in the cube.
  int pixel(long ix, long iy, bool valid, const float* Z, float tsys, float int_time) override;

  // Writes row iy's spectra at once (they lie one after the other in the cube); the disk takes
  // the cube's rows while later ones are written, so that close() waits only for the last.
  int row(long iy, long nx, const unsigned char* valid, const float* Z, const float* tsys,
          const float* int_time) override;

  // Completes the cube, makes sure that its file holds all of it on the disk and gives it the
  // output path. 0, or -1 after a logged failure (an earlier failure included); the cube is then
  // removed.
  int close() override;

  // Removes a cube that close() did not complete. "<outfile> is not written" (followed by the
  // temporary file's name when it cannot be removed), or "" after a successful close().
  std::string discard(const std::string& outfile) override;

  // Creates the cube for path with the axis lengths (channels, x pixels, y pixels), turns axes
  // into the header's form (fits_axes_in_header) and writes the date key, the keys of header,
  // line_name and axes, and the HISTORY lines with the runs of the scan numbers scans (a red log
  // line instead of the runs when there are more than 100). 0, or -1 after a logged failure
  // (also when path exists).
  int create(const std::string& path, const long lengths[3], CubeAxes* axes,
             const VEKHeader_t& header, const std::string& line_name,
             const std::vector<int>& scans);

  // Writes the spectrum Z (lengths[0] floats; 0.0 in every channel of a pixel that is not
  // valid) of pixel (ix, iy), counted from 0. 0, or -1 after a logged failure; rows after a
  // failure are not written.
  int write_pixel(long ix, long iy, const float* Z);

 private:
  // Removes what was written, logs message (only the first failure of a cube) and returns -1.
  // A temporary file that cannot be removed is named in the same line.
  int abandon(const std::string& message);
  // abandon() with the library's report of status for the failed operation.
  int library_failure(const std::string& operation, int status);
  // Closes and removes an unfinished cube. "", or the text that says where it is left when its
  // file cannot be removed.
  std::string remove_cube();
  // remove_cube() with a red log line when the file is left.
  void drop_cube();

  std::string path_;       // output path
  std::string temp_path_;  // the cube while it is written
  // The library's fitsfile*, kept opaque so that includers do not see the library's macros.
  void* fptr_ = nullptr;
  long naxes_[3] = {0, 0, 0};
  std::vector<float> row_;  // the pixel row handed to the library
  bool failed_ = false;
  // The cube's file, for its write-back as it is written (-1: none), the bytes handed to the
  // disk so far, and those written since.
  int writeback_fd_ = -1;
  off_t handed_to_disk_ = 0;
  size_t written_since_ = 0;
  bool closed_ = false;  // close() completed the cube
  // What the temporary file holds: nothing (it only reserves the name), part of the cube, or
  // the whole cube on the disk.
  enum class Held { kNothing, kPart, kWhole };
  Held held_ = Held::kNothing;
  // The temporary file that could not be removed, and why ("": none).
  std::string left_behind_;
  std::string left_why_;
};

// A new FITS writer, for the writer factory of the run (output type 1).
std::unique_ptr<RegridWriter> make_fits_writer();

#endif  // VEK_WRITERS_FITS_WRITER_H
