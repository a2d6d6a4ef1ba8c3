// The writers of the regridding run by output type, for the run's writer factory: the GUI's
// regrid driver and vekmap install make_output_writer with set_regrid_writer_factory.
#ifndef VEK_WRITERS_OUTPUT_WRITERS_H
#define VEK_WRITERS_OUTPUT_WRITERS_H

#include <memory>
#include <string>

#include "writers/regrid_writer.h"

// The FITS cube writer for out_type 1, the CLASS writer for any other type.
std::unique_ptr<RegridWriter> make_output_writer(int out_type);

// Why the output path cannot take the output of out_type, or "" when it can: a FITS cube is
// always a new file, so an existing path is refused before a run starts (a CLASS file is
// appended to).
std::string output_refusal(int out_type, const std::string& path);

#endif  // VEK_WRITERS_OUTPUT_WRITERS_H
