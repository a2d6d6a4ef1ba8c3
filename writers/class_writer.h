// CLASS output of the regridding run: the library's default settings, the observation header
// filled from the scan header, the scan history, the fields of each written pixel, the
// user-section callback, and the opening and closing of the output file.
//
// The CLASS library (classfile/class_library.h) shares its records with the program; every
// routine here works on those records.
#ifndef VEK_WRITERS_CLASS_WRITER_H
#define VEK_WRITERS_CLASS_WRITER_H

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "classfile/class_library.h"
#include "writers/class_append_undo.h"
#include "writers/regrid_writer.h"
#include "vek.h"

extern "C" {

// Default settings of the library: com_ (INSPEC, ONSPEC, file codes), sascet_, sasset_, ltitle_,
// class_conv__ and message level 1. Prints " INSPEC = " and the previous INSPEC, as a Fortran
// list-directed line, on the standard output stream.
void las_setup2__();

// The older form of las_setup2__: the same defaults, SOFFS2 also "ANY ", but SEPOCH, DO_SORT,
// DO_SCAN, LBASE, T_CONTINUUM, the conversion names and com_ left as they are; prints nothing.
// line and error are not used. Nothing in the system calls it.
void setdef2_(const char* line, ClassLogical* error, int line_len);

// User-section callback in the library's calling form: action A1 (blank-padded, not
// zero-terminated) of C1 bytes. Hands the action to User_function: nothing when C1 >= 4 and the
// first four bytes are zero, the text itself when it holds a zero byte, otherwise a
// zero-terminated copy without trailing blanks. Returns User_function's result.
ClassLogical user_function_(const char* A1, int C1);

}  // extern "C"

// The user-section hook: 0 (no user section, no error) for every action text, null included.
int User_function(const char* text);

// Width of the text fields of the observation header (source, line, telescope).
constexpr int kClassTextWidth = 12;

// Copies the first width bytes of text (fewer when it is shorter) into the character field of
// width bytes and fills the rest with blanks; never writes past the field.
void class_text_field(char* field, size_t width, const std::string& text);

// Telescope name of the scan, blank-padded to 12 characters: "TAVRO-ZUB" for 64 channels,
// otherwise "RASKOLOA<bw>" (iconf 1) or "RASKOLOB<bw>" (iconf 2) for bw 50, 25 or 12.5 MHz;
// "UNKNOWN" for a scan that matches none of these.
std::string class_telescope_name(const VEKHeader_t& header);

// The observing date of the decimal year utd as "%2d-%s-%4d" (day, JAN..DEC, year), unpadded.
std::string class_date_text(double utd);

// Fills the observation header and the velocity axis from header (the last scan read) after the
// library's reset: the fields of the general, position, spectroscopic, plot and calibration
// sections, RNUM = nfound (observations already in the file), the line name line_name (first
// 12 characters), the date (printed on the standard output stream as a line of its own) and,
// through ClassHIST, the scan runs of scanhist. Sets the section flags rscan_.PRESEC.
void ClassHEAD(const VEKHeader_t& header, const std::string& line_name, int nfound,
               const std::vector<int>& scanhist);

// Scan history: R_NDUMP 1 and the runs of consecutive scan numbers of scanhist, in list order
// (a run goes on while the next number is one more than the one before). RNSEQ runs in RSTART,
// REND; more than 100 runs: a red log line, the first 100 runs kept.
void ClassHIST(const std::vector<int>& scanhist);

// Output grid of the run as the CLASS observations need it (degrees; see the grid geometry).
struct ClassGrid {
  float crval2 = 0;  // X offset of pixel 0 from the map centre, degrees
  float cdelt2 = 0;  // X step, degrees (negative: X decreases along the axis)
  float crval3 = 0;  // Y offset of pixel 0, degrees
  float cdelt3 = 0;  // Y step, degrees
  long nchan = 0;    // channels of a pixel's spectrum (naxes[0]), at most kClassMaxChannels
};

// The fields of one written pixel (ix, iy counted from 0): RNUM raised by one, offsets in
// radians, RTSYS = tsys (K), RTIME = int_time (s), RDATAY = Z (grid.nchan values; 1.0e35 for a
// channel without data) and the intensity limits RAMIN, RAMAX (the range of Z widened by 5 %
// of its width on each side).
void class_set_pixel(const ClassGrid& grid, int ix, int iy, const float* Z, float tsys,
                     float int_time);

// The writer of the regridding run for every output type other than 1: the CLASS output file,
// opened (appending to an existing file, or creating it) and prepared by open(), one
// observation per valid pixel when the output type is 2, closed by close(). A run that ends
// without a successful close() (it failed, stopped, or the close failed) leaves no trace: a
// file it created is removed, and an existing file it appended to is put back as it was, its
// header and length restored (discard(), or the destructor).
class ClassWriter : public RegridWriter {
 public:
  // out_type: the output type of the run; only type 2 writes observations.
  explicit ClassWriter(int out_type) : out_type_(out_type) {}
  ~ClassWriter() override;
  ClassWriter(const ClassWriter&) = delete;
  ClassWriter& operator=(const ClassWriter&) = delete;

  // 1.0e35: the value of a channel without data.
  float blank() const override { return kBlankSample; }

  // Opens info.outfile for the grid of vek.h (naxes, crval2, cdelt2, crval3, cdelt3), with the
  // header info.header, the line name linename and the scan numbers info.scanhist (open_file).
  int open(const RegridOutputInfo& info) override;

  // Writes a valid pixel as the next observation when the output type is 2 (write_pixel);
  // anything else is not written. 0, or -1 after a failed write.
  int pixel(long ix, long iy, bool valid, const float* Z, float tsys, float int_time) override;

  // Closes the output file, syncs it to the disk and makes sure that it holds all that its
  // header describes and that the header counts every observation of the run. 0, or -1 (with a
  // red log line) when any of that fails; the output is then discarded.
  int close() override;

  // Closes the library's unit and removes a file this run created, or puts back an existing
  // file it appended to, with a log line that says what became of it. Returns that for the
  // run's failure message: "<outfile> is not written", "the existing file <outfile> is
  // unchanged", or, when the file cannot be put back, how many observations of the run it
  // keeps. "" after a successful close().
  std::string discard(const std::string& outfile) override;

  // Opens path (logging what it does), sets the library's defaults, resets the records and
  // fills the header from header, line_name and scanhist; grid is the grid of the pixels to
  // come. Before appending to an existing file it keeps what the append will overwrite. 0, or
  // -1 when the library cannot open or create the file or the existing file cannot be kept (an
  // existing file is then left untouched).
  int open_file(const std::string& path, const ClassGrid& grid, const VEKHeader_t& header,
                const std::string& line_name, const std::vector<int>& scanhist);

  // Writes pixel (ix, iy) as the next observation. 0, or -1 (with a red log line) when the
  // library reports a failed write or what the write overwrites cannot be kept.
  int write_pixel(int ix, int iy, const float* Z, float tsys, float int_time);

  // Observations that were in the file before this run (0 for a new file).
  int nfound() const { return nfound_; }

 private:
  enum class State { kIdle, kCreated, kAppending, kClosed, kDiscarded };

  // Closes the descriptor of the output file kept for the checks of close().
  void forget_file();
  // "" when the closed output file is on the disk, holds all that its header describes, and
  // the header counts the observations the file held before the run and those of the run;
  // otherwise what is wrong.
  std::string unwritten_part();

  int out_type_;
  ClassGrid grid_;
  State state_ = State::kIdle;
  int nfound_ = 0;
  int written_ = 0;             // observations of this run in the file
  std::string path_;            // the output file
  bool created_known_ = false;  // the identity of the file this run created:
  dev_t created_dev_ = 0;
  ino_t created_ino_ = 0;
  std::unique_ptr<ClassAppendUndo> undo_;  // while appending
  int check_fd_ = -1;                      // the output file, opened after the library did
  std::string fate_;                       // what discard() left at the output path
};

// A CLASS writer for the output type, for the writer factory of the run (types other than 1).
std::unique_ptr<RegridWriter> make_class_writer(int out_type);

#endif  // VEK_WRITERS_CLASS_WRITER_H
