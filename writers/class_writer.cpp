// The CLASS output file of a regridding run: opening or creating it, one observation per valid
// pixel, closing; and the user-section callback the library calls for every observation.
#include "writers/class_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "classfile/class_file.h"
#include "messages/log.h"
#include "messages/safe_file.h"
#include "vektool.h"

namespace {

constexpr int kIndexSize = 100000;  // index entries per index extension of a new file

// Offset of pixel i on an axis of the grid: degrees in single precision, then radians.
float offset_radians(int i, float cdelt, float crval) {
  // Pixels count from 0, so pixel 0 lies at crval itself. With i = 3, cdelt = 0.5 and crval = -1
  // this is 0.5 degrees, returned as about 0.00873 radians.
  const float degrees = static_cast<float>(i) * cdelt + crval;
  return static_cast<float>(degrees * kPi / 180.0);
}

// The text goes through "%s", so a percent sign in it is not read as a format.
void log_line(short colour, const char* text) {
  append_log(colour, kWhite, kMedium, vekgui->logtext, "%s", text);
}

}  // namespace

int User_function(const char* /*text*/) { return 0; }

// Turns a text passed as pointer and length, perhaps padded with blanks and without a terminating
// NUL, into a C string for User_function(). "ABC  " with C1 = 5 arrives as "ABC".
ClassLogical user_function_(const char* A1, int C1) {
  // A null pointer or four leading NUL bytes count as no text. Testing C1 first keeps memcmp
  // within the stated length.
  if (A1 == nullptr || (C1 >= 4 && std::memcmp(A1, "\0\0\0\0", 4) == 0)) {
    return User_function(nullptr);
  }
  const size_t length = static_cast<size_t>(std::max(C1, 0));
  if (std::memchr(A1, '\0', length) != nullptr) return User_function(A1);
  std::string text(A1, length);
  // For a text of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return User_function(text.c_str());
}

// Changes only the fields that differ between pixels; the rest stay as ClassHEAD() set them. RNUM
// starts at the number of observations already in the file, so with 12 there the first pixel
// becomes 13.
void class_set_pixel(const ClassGrid& grid, int ix, int iy, const float* Z, float tsys,
                     float int_time) {
  crpar_.RNUM += 1;
  crpar_.RLAMOF = offset_radians(ix, grid.cdelt2, grid.crval2);
  crpar_.RBETOF = offset_radians(iy, grid.cdelt3, grid.crval3);
  crpar_.RTSYS = tsys;
  crpar_.RTIME = int_time;

  // Limits the copy to kClassMaxChannels, and a negative count becomes 0, which leaves both data
  // limits at 0.
  const long nchan = std::clamp(grid.nchan, 0L, static_cast<long>(kClassMaxChannels));
  float lo = 0;
  float hi = 0;
  for (long c = 0; c < nchan; ++c) {
    crdata_.RDATAY[c] = Z[c];
    if (c == 0 || Z[c] < lo) lo = Z[c];
    if (c == 0 || Z[c] > hi) hi = Z[c];
  }
  // The range is widened by 5% on each side: lo = -1 and hi = 3 give -1.2 and 3.2.
  crpar_.RAMIN = static_cast<float>(lo - 0.05 * (hi - lo));
  crpar_.RAMAX = static_cast<float>(hi + 0.05 * (hi - lo));
}

// A run that was neither closed nor discarded is undone here; after close() or discard() the state
// no longer asks for it.
ClassWriter::~ClassWriter() {
  if (state_ == State::kCreated || state_ == State::kAppending) discard(path_);
  forget_file();
}

void ClassWriter::forget_file() {
  if (check_fd_ >= 0) ::close(check_fd_);
  check_fd_ = -1;
}

// Returns an empty text when the file is complete, else the reason it is not. It must follow
// close_unit__, since the library may write until then, and it reads through check_fd_, which
// open_file() opened.
std::string ClassWriter::unwritten_part() {
  const int fd = check_fd_;
  if (fd < 0) return "Cannot open the output CLASS file " + path_ + " to check it";
  if (fsync(fd) != 0) {
    return "Cannot write the output CLASS file " + path_ + " to the disk: " + std::strerror(errno);
  }
  struct stat st;
  uint8_t raw[kClassHeaderBytes];
  ClassFileHeader header;
  if (fstat(fd, &st) != 0 || st.st_size < kClassHeaderBytes ||
      !class_read_exactly(fd, raw, sizeof raw, 0) || !class_parse_header(raw, &header) ||
      !class_header_is_sound(header, st.st_size)) {
    return "Cannot write the whole output CLASS file " + path_ + ": it ends before what its " +
           "header describes";
  }
  // xnext is the number of the next entry, so one less is the count. With 12 old observations and
  // 30 written, xnext must be 43.
  const int64_t counted = int64_t{header.xnext} - 1;
  if (counted != int64_t{nfound_} + written_) {
    return "Cannot write every observation to the output CLASS file " + path_ + ": it counts " +
           std::to_string(counted) + " of " + std::to_string(int64_t{nfound_} + written_);
  }
  return "";
}

int ClassWriter::open(const RegridOutputInfo& info) {
  ClassGrid grid;
  grid.crval2 = crval2;
  grid.cdelt2 = cdelt2;
  grid.crval3 = crval3;
  grid.cdelt3 = cdelt3;
  grid.nchan = naxes[0];
  return open_file(info.outfile, grid, info.header, linename, info.scanhist);
}

// A skipped pixel reports success and leaves written_ alone, so the count checked in close()
// covers only observations really written.
int ClassWriter::pixel(long ix, long iy, bool valid, const float* Z, float tsys, float int_time) {
  if (!valid || out_type_ != 2) return 0;
  return write_pixel(static_cast<int>(ix), static_cast<int>(iy), Z, tsys, int_time);
}

int ClassWriter::open_file(const std::string& path, const ClassGrid& grid,
                           const VEKHeader_t& header, const std::string& line_name,
                           const std::vector<int>& scanhist) {
  // An unfinished earlier run is undone before path_, state_ and written_ are replaced, because
  // discard() works from them.
  if (state_ == State::kCreated || state_ == State::kAppending) discard(path_);
  grid_ = grid;
  path_ = path;
  state_ = State::kIdle;
  written_ = 0;
  fate_.clear();
  forget_file();
  log_line(kBlack, "Initializing CLASS file \n");
  las_setup2__();

  const int nc = static_cast<int>(path.size());
  const ClassLogical share = 0;
  ClassLogical error = 0;
  struct stat status;
  if (stat(path.c_str(), &status) == 0) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext,
               "File %s already exists - appending to existing file \n", path.c_str());
    // The length is passed twice: by address as an argument of the call, and by value at the end
    // as the length that Fortran expects for a text.
    output_(path.c_str(), &nc, &share, &error, nc);
    if (error != 0) {
      log_line(kBlack, "Error opening output CLASS file \n");
      return -1;
    }
    // What the observations to come overwrite is kept before any of them is written.
    auto undo = std::make_unique<ClassAppendUndo>();
    std::string why;
    // On failure state_ stays kIdle, so write_pixel() refuses to write and a later discard()
    // reports the existing file as unchanged.
    if (!undo->take(path, &why)) {
      close_unit__(&com_.OLUN, &error);
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n %s: nothing is appended\n",
                 why.c_str());
      log_line(kBlack, "Error opening output CLASS file \n");
      return -1;
    }
    undo_ = std::move(undo);
    check_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    state_ = State::kAppending;
    // OXNEXT is the number of the next entry: 13 means that 12 observations are already there.
    nfound_ = com_.OXNEXT - 1;
  } else {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "File %s is new - creating it\n",
               path.c_str());
    nfound_ = 0;
    const int size = kIndexSize;
    newput_(path.c_str(), &nc, &size, &share, &error, nc);
    if (error != 0) {
      log_line(kRed, "Error opening output CLASS file \n");
      return -1;
    }
    // The file that is removed again if the run does not complete: this one, not whatever
    // may take its name meanwhile.
    check_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Without a known device and inode discard() does not unlink the file, as it could not tell
    // whether the name still belongs to it.
    created_known_ = check_fd_ >= 0 && fstat(check_fd_, &status) == 0;
    created_dev_ = status.st_dev;
    created_ino_ = status.st_ino;
    state_ = State::kCreated;
    // A process ended by a signal before the run completes it removes it on its way out.
    note_unfinished_output(path);
  }

  // Must come before ClassHEAD(), which fills in the header that this resets.
  rzero_(user_function_);
  ClassHEAD(header, line_name, nfound_, scanhist);
  return 0;
}

int ClassWriter::write_pixel(int ix, int iy, const float* Z, float tsys, float int_time) {
  if (state_ != State::kCreated && state_ != State::kAppending) return -1;
  class_set_pixel(grid_, ix, iy, Z, tsys, int_time);
  ClassLogical error = 0;
  std::string why;
  // OXNEXT names the slot the coming write fills, so its old bytes must be read before sub_write__
  // runs. If they cannot be kept, the observation is not written. A new file has no undo_ and
  // skips this.
  if (undo_ && !undo_->keep_entry(com_.OXNEXT, &why)) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n %s\n", why.c_str());
    error = 1;
  } else {
    sub_write__(&error, user_function_);
  }
  if (error != 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "Error writing observation %d to the output CLASS file \n", crpar_.RNUM);
    return -1;
  }
  ++written_;
  return 0;
}

// Returns 0 when no file is open. Otherwise the run counts as done only after the library has
// closed its unit and unwritten_part() finds nothing amiss; any failure goes to discard() while
// state_ still says that the file is open.
int ClassWriter::close() {
  if (state_ != State::kCreated && state_ != State::kAppending) return 0;
  ClassLogical error = 0;
  close_unit__(&com_.OLUN, &error);
  if (error != 0) {
    log_line(kRed, "Error closing output CLASS file \n");
    discard(path_);
    return -1;
  }
  // What the library wrote last is on the disk, and its header counts every observation of the
  // run, before the run is said to be done.
  const std::string unwritten = unwritten_part();
  forget_file();
  if (!unwritten.empty()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n %s\n", unwritten.c_str());
    discard(path_);
    return -1;
  }
  // Withdraws the name, so that a signal arriving later does not remove the finished file.
  if (state_ == State::kCreated) note_unfinished_output("");
  state_ = State::kClosed;
  // Drops the old bytes without writing them back and takes this run out of under_way().
  undo_.reset();
  return 0;
}

// Undoes the run once and returns a sentence on what became of the file. Later calls return the
// same fate_. outfile matters only while nothing is open; otherwise path_ is used.
std::string ClassWriter::discard(const std::string& outfile) {
  struct stat st;
  switch (state_) {
    case State::kClosed:
      return "";
    case State::kDiscarded:
      return fate_;
    case State::kIdle:
      // Nothing was opened: an existing file was not touched.
      return lstat(outfile.c_str(), &st) == 0 ? "the existing file " + outfile + " is unchanged"
                                              : outfile + " is not written";
    case State::kCreated:
    case State::kAppending:
      break;
  }
  // The unit is closed before the file is removed or restored, so that nothing the library writes
  // on closing lands on top of the bytes put back.
  if (com_.OLUN != 0) {
    ClassLogical error = 0;
    close_unit__(&com_.OLUN, &error);
  }
  forget_file();
  if (state_ == State::kCreated) {
    fate_ = path_ + " is not written";
    // Unlinks only if the name still leads to the file this run created; a different file under
    // that name is left alone. fate_ changes only when the unlink itself fails.
    if (created_known_ && lstat(path_.c_str(), &st) == 0 && st.st_dev == created_dev_ &&
        st.st_ino == created_ino_ && unlink(path_.c_str()) != 0) {
      // A folder that no longer takes changes keeps the file: it must not pass for a whole one.
      fate_ = path_ + " cannot be removed (" + std::strerror(errno) + ") and holds the " +
              std::to_string(written_) + " observations this run wrote before it ended";
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n %s\n", fate_.c_str());
    }
    note_unfinished_output("");
  } else {
    std::string why;
    const ClassAppendUndo::Outcome outcome = undo_->put_back(&why);
    switch (outcome) {
      case ClassAppendUndo::Outcome::kRestored:
        fate_ = "the existing file " + path_ + " is unchanged";
        break;
      case ClassAppendUndo::Outcome::kNotWhole:
        fate_ = "the existing file " + path_ +
                " holds only its earlier observations again, but could not be put back byte for "
                "byte (" +
                why + ")";
        break;
      case ClassAppendUndo::Outcome::kHeaderKept:
        fate_ = std::to_string(written_) + " observations of this run were appended to the " +
                "existing file " + path_ + ", which could not be put back (" + why + ")";
        break;
    }
    append_log(outcome == ClassAppendUndo::Outcome::kRestored ? kBlack : kRed, kWhite, kMedium,
               vekgui->logtext, "\n %s\n", fate_.c_str());
    // Also closes the descriptor and lowers the count where put_back() returned early with
    // kHeaderKept.
    undo_.reset();
  }
  state_ = State::kDiscarded;
  return fate_;
}

// With an out_type other than 2 the writer still opens and closes the file, but pixel() writes
// nothing.
std::unique_ptr<RegridWriter> make_class_writer(int out_type) {
  return std::make_unique<ClassWriter>(out_type);
}
