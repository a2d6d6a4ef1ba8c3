// The writers of the regridding run by output type.
#include "writers/output_writers.h"

#include "writers/class_writer.h"
#include "writers/fits_writer.h"

std::unique_ptr<RegridWriter> make_output_writer(int out_type) {
  if (out_type == 1) return make_fits_writer();
  return make_class_writer(out_type);
}

std::string output_refusal(int out_type, const std::string& path) {
  return out_type == 1 ? fits_output_refusal(path) : "";
}
