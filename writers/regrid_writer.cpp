// The writer factory hook and the in-memory writer.
#include "writers/regrid_writer.h"

#include <algorithm>
#include <utility>

namespace {
// Built on the first call, so it exists even when a factory is installed during static
// initialisation; it starts empty.
RegridWriterFactory& factory() {
  static RegridWriterFactory installed;
  return installed;
}
}  // namespace

RegridWriterFactory set_regrid_writer_factory(RegridWriterFactory f) {
  RegridWriterFactory previous = std::move(factory());
  factory() = std::move(f);
  return previous;
}

std::unique_ptr<RegridWriter> make_regrid_writer(int out_type) {
  if (!factory()) return nullptr;
  return factory()(out_type);
}

int RegridWriter::row(long iy, long nx, const unsigned char* valid, const float* Z,
                      const float* tsys, const float* int_time) {
  for (long ix = 0; ix < nx; ++ix) {
    // Spectra lie naxes[0] floats apart: with 100 channels, pixel 3 reads from Z + 300. The first
    // non-zero status ends the row.
    const int status = pixel(ix, iy, valid[ix] != 0, Z + ix * naxes[0], tsys[ix], int_time[ix]);
    if (status != 0) return status;
  }
  return 0;
}

int MemoryCubeWriter::open(const RegridOutputInfo& info) {
  nchan_ = naxes[0];
  nx_ = naxes[1];
  ny_ = naxes[2];
  const size_t pixels = static_cast<size_t>(nx_) * ny_;
  // Pixels that never arrive keep these values: blank and not valid.
  cube_.assign(pixels * nchan_, blank_);
  valid_.assign(pixels, 0);
  tsys_.assign(pixels, 0.0f);
  int_time_.assign(pixels, 0.0f);
  order_.clear();
  // info holds references, so copies are kept that outlive the run's own objects.
  outfile_ = info.outfile;
  scanhist_ = info.scanhist;
  header_ = info.header;
  opened_ = true;
  return 0;
}

int MemoryCubeWriter::pixel(long ix, long iy, bool valid, const float* Z, float tsys,
                            float int_time) {
  // Needs open() first and indices inside the grid. With nx_ 10 and nchan_ 4, pixel (3, 2) gives p
  // = 23, its spectrum starting at 92.
  const long p = ix + iy * nx_;
  std::copy(Z, Z + nchan_, cube_.begin() + p * nchan_);
  valid_[p] = valid ? 1 : 0;
  tsys_[p] = tsys;
  int_time_[p] = int_time;
  order_.push_back(p);
  return 0;
}

int MemoryCubeWriter::close() {
  closed_ = true;
  return 0;
}
