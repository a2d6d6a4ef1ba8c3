// Output writers of the regridding run. After its input loop the run opens a writer, hands it
// every grid pixel in order (iy outer, ix inner), each pixel's spectrum normalised, a row at a
// time, and closes it. A run that ends without a successful close() leaves no output behind: the
// writer drops what it wrote (discard(), or its destructor). The writer of a run is chosen by the
// output type out_type through the installed factory (the FITS cube writer for 1, the CLASS writer
// otherwise); tests hand the run a writer of their own, such as MemoryCubeWriter.
#ifndef VEK_WRITERS_REGRID_WRITER_H
#define VEK_WRITERS_REGRID_WRITER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vek.h"

// What a writer receives when the run opens it. The grid is the axis description of vek.h
// (naxes, crval1..3, cdelt1..3, crpix1..3, ctype1..3), which a writer may rewrite for its own
// header (the FITS writer puts crval1, cdelt1 in m/s and the map centre into crpix2, crpix3).
struct RegridOutputInfo {
  const std::string& outfile;        // output path as the user gave it
  const VEKHeader_t& header;         // header of the last scan the run read (H)
  const std::vector<int>& scanhist;  // scan numbers (iscan) of the scans the run read, in list
                                     // order; a scan left out (unreadable) has none
};

class RegridWriter {
 public:
  virtual ~RegridWriter() = default;

  // Value of a channel without data and of every channel of a pixel that is not valid: 0.0 for
  // the FITS cube, 1.0e35 for the CLASS file.
  virtual float blank() const = 0;

  // Opens or creates the output. 0, or the run's result (-1) after the writer's own messages;
  // the run then ends at once and neither pixel nor close is called.
  virtual int open(const RegridOutputInfo& info) = 0;

  // Pixel (ix, iy) of the grid, counted from 0. valid: the pixel's weight sum is sound
  // (positive, and not cancelled by negative kernel values) and the largest kernel value that
  // reached it exceeds 0.25. Z: naxes[0] channels, normalised,
  // blank() where there is no data (every channel when not valid). tsys: weighted mean system
  // temperature (K), 1.0e35 when not valid. int_time: weighted sum of dump times (s), 0 when
  // not valid. 0, or the run's result (-1): the run then ends without closing.
  virtual int pixel(long ix, long iy, bool valid, const float* Z, float tsys, float int_time) = 0;

  // Row iy of the grid: its nx pixels as pixel() has them, the spectra of Z one after the other
  // (naxes[0] channels each), valid, tsys and int_time one per pixel. Hands them to pixel() in
  // order unless the writer takes a row at once. 0, or the run's result (-1).
  virtual int row(long iy, long nx, const unsigned char* valid, const float* Z, const float* tsys,
                  const float* int_time);

  // Completes and closes the output. 0, or the run's result (-1).
  virtual int close() = 0;

  // Drops what a run that ends without a successful close() wrote, as the writer's destructor
  // does: a file the writer created is removed, an existing file it added to is put back as it
  // was. Returns what the output path outfile (the one the run was given) holds afterwards, for
  // the run's failure message ("cube.fits is not written"); "" for a writer without a file.
  virtual std::string discard(const std::string& /*outfile*/) { return ""; }
};

// Makes the writer for an output type; null when there is none for it.
using RegridWriterFactory = std::function<std::unique_ptr<RegridWriter>(int out_type)>;

// Installs the factory that ReGridData(outfile) asks for its writer (an empty one: none).
// Returns the previous factory.
RegridWriterFactory set_regrid_writer_factory(RegridWriterFactory factory);

// The writer for out_type from the installed factory; null without a factory or writer.
std::unique_ptr<RegridWriter> make_regrid_writer(int out_type);

// Keeps the whole normalised grid in memory: the cube in the FITS order (channel fastest, then
// ix, then iy), the validity, system temperature and integration time of every pixel, and what
// the run handed over at open.
class MemoryCubeWriter : public RegridWriter {
 public:
  explicit MemoryCubeWriter(float blank_value = 0.0f) : blank_(blank_value) {}

  float blank() const override { return blank_; }
  int open(const RegridOutputInfo& info) override;
  int pixel(long ix, long iy, bool valid, const float* Z, float tsys, float int_time) override;
  int close() override;

  bool opened() const { return opened_; }
  bool closed() const { return closed_; }
  long nchan() const { return nchan_; }
  long nx() const { return nx_; }
  long ny() const { return ny_; }
  // Channel c of pixel (ix, iy).
  float value(long c, long ix, long iy) const { return cube_[(iy * nx_ + ix) * nchan_ + c]; }
  bool valid(long ix, long iy) const { return valid_[iy * nx_ + ix] != 0; }
  float tsys(long ix, long iy) const { return tsys_[iy * nx_ + ix]; }
  float int_time(long ix, long iy) const { return int_time_[iy * nx_ + ix]; }
  const std::vector<float>& cube() const { return cube_; }
  // Pixels received, in the order received, as ix + iy x nx.
  const std::vector<long>& order() const { return order_; }
  const std::string& outfile() const { return outfile_; }
  const std::vector<int>& scanhist() const { return scanhist_; }
  const VEKHeader_t& header() const { return header_; }

 private:
  float blank_;
  bool opened_ = false;
  bool closed_ = false;
  long nchan_ = 0;
  long nx_ = 0;
  long ny_ = 0;
  std::vector<float> cube_;
  std::vector<char> valid_;
  std::vector<float> tsys_;
  std::vector<float> int_time_;
  std::vector<long> order_;
  std::string outfile_;
  std::vector<int> scanhist_;
  VEKHeader_t header_{};
};

#endif  // VEK_WRITERS_REGRID_WRITER_H
