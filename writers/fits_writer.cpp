// The FITS cube writer.
#include "writers/fits_writer.h"

#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "messages/log.h"
#include "messages/safe_file.h"
#include "writers/fits_errors.h"
#include "writers/fits_header.h"
#include "vektool.h"

namespace {

void log_failure(const std::string& text) {
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n %s\n", text.c_str());
}

// What failed and why before the path, as for the library's failures.
std::string system_failure(const std::string& operation, const std::string& path) {
  return "Cannot " + operation + ": " + std::strerror(errno) + "\nFITS file: " + path;
}

bool path_exists(const std::string& path) {
  struct stat st;
  // lstat: a dangling symbolic link is a name that exists too.
  return lstat(path.c_str(), &st) == 0;
}

// Reserves a fresh name of fixed length in the folder of path for the cube while it is written,
// in *name. The name is reserved by creating the file and then freed, since the library creates
// its files itself and refuses existing ones. From its reservation on it is the process's
// unfinished output, which a signal that ends the process removes. False with errno set when no
// name can be made (*name then empty) or the reservation cannot be freed (*name is the file left).
bool reserve_temporary_name(const std::string& path, std::string* name) {
  const int fd = create_temporary_beside(path, 0666, name);
  if (fd < 0) {
    name->clear();
    return false;
  }
  note_unfinished_output(*name);
  close(fd);
  return unlink(name->c_str()) == 0;
}

fitsfile* fits(void* handle) { return static_cast<fitsfile*>(handle); }

// Length of a FITS block: the header and the data each fill whole blocks.
constexpr LONGLONG kFitsBlock = 2880;

// Bytes of the cube written before the disk is asked to take them.
constexpr size_t kWriteBackBytes = size_t{1} << 20;

}  // namespace

std::string fits_output_refusal(const std::string& path) {
  if (!path_exists(path)) return "";
  return "Output file exists already and is left untouched (choose another name or remove "
         "it): " +
         path;
}

FitsWriter::~FitsWriter() { drop_cube(); }

std::string FitsWriter::discard(const std::string& outfile) {
  if (closed_) return "";
  drop_cube();
  if (left_behind_.empty()) return outfile + " is not written";
  return outfile + " is not written, and its temporary file cannot be removed (" + left_why_ +
         "): " + left_behind_;
}

std::string FitsWriter::remove_cube() {
  if (writeback_fd_ >= 0) ::close(writeback_fd_);
  writeback_fd_ = -1;
  if (fptr_ != nullptr) {
    int status = 0;
    ffclos(fits(fptr_), &status);
    fits_clear_errmsg();
    fptr_ = nullptr;
  }
  std::string left;
  // A folder that no longer takes changes keeps the file: the user must hear where it is.
  if (!temp_path_.empty() && unlink(temp_path_.c_str()) != 0 && errno != ENOENT) {
    left_behind_ = temp_path_;
    left_why_ = std::strerror(errno);
    const char* what =
        held_ == Held::kWhole
            ? "The whole cube is left under its temporary name, which cannot be removed ("
        : held_ == Held::kPart
            ? "The unfinished cube cannot be removed ("
            : "The empty file that reserved the cube's temporary name cannot be removed (";
    left = what + left_why_ + "): " + left_behind_;
  }
  temp_path_.clear();
  held_ = Held::kNothing;
  note_unfinished_output("");
  return left;
}

void FitsWriter::drop_cube() {
  const std::string left = remove_cube();
  if (!left.empty()) log_failure(left);
}

int FitsWriter::abandon(const std::string& message) {
  const std::string left = remove_cube();
  if (!failed_) {
    log_failure(left.empty() ? message : message + "\n" + left);
  } else if (!left.empty()) {
    log_failure(left);
  }
  failed_ = true;
  return -1;
}

int FitsWriter::library_failure(const std::string& operation, int status) {
  // Taken before anything else can change it: every library call is made with errno cleared.
  const int error = errno;
  const std::string reason =
      error != 0 && fits_status_is_system_failure(status) ? std::strerror(error) : "";
  return abandon(fits_failure_message(operation, path_, status, reason));
}

int FitsWriter::create(const std::string& path, const long lengths[3], CubeAxes* axes,
                       const VEKHeader_t& header, const std::string& line_name,
                       const std::vector<int>& scans) {
  drop_cube();
  path_ = path;
  failed_ = false;
  closed_ = false;
  left_behind_.clear();
  left_why_.clear();
  for (int i = 0; i < 3; ++i) naxes_[i] = lengths[i];
  row_.assign(naxes_[0] > 0 ? naxes_[0] : 0, 0.0f);

  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Initializing FITS file\n");
  const std::string refusal = fits_output_refusal(path);
  if (!refusal.empty()) return abandon(refusal);
  if (!reserve_temporary_name(path, &temp_path_)) {
    return abandon(system_failure(temp_path_.empty() ? "create a temporary file in its folder"
                                                     : "free the name reserved in its folder",
                                  path));
  }

  int status = 0;
  // Taken literally: no part of the name is read as the library's extended file syntax.
  fitsfile* created = nullptr;
  errno = 0;
  fits_create_diskfile(&created, temp_path_.c_str(), &status);
  if (status != 0) {
    temp_path_.clear();
    note_unfinished_output("");
    return library_failure("create the file", status);
  }
  fptr_ = created;
  held_ = Held::kPart;
  // Without it the cube only goes to the disk when it is closed.
  writeback_fd_ = ::open(temp_path_.c_str(), O_RDONLY | O_CLOEXEC);
  handed_to_disk_ = 0;
  written_since_ = 0;
  long axis_lengths[3] = {naxes_[0], naxes_[1], naxes_[2]};
  errno = 0;
  if (ffcrim(fits(fptr_), FLOAT_IMG, 3, axis_lengths, &status) != 0)
    return library_failure("create the image", status);

  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Writing FITS Headers\n");
  fits_axes_in_header(axes);
  errno = 0;
  if (ffpdat(fits(fptr_), &status) != 0) return library_failure("write the DATE key", status);
  for (const FitsKey& key : fits_header_keys(header, line_name, *axes)) {
    float single = static_cast<float>(key.value);
    double twice = key.value;
    std::vector<char> text(key.text.begin(), key.text.end());
    text.push_back('\0');
    void* value = key.type == kFitsString  ? static_cast<void*>(text.data())
                  : key.type == kFitsFloat ? static_cast<void*>(&single)
                                           : static_cast<void*>(&twice);
    errno = 0;
    if (ffuky(fits(fptr_), key.type, key.name.c_str(), value, key.comment.c_str(), &status) != 0)
      return library_failure("write the key " + key.name, status);
  }
  const FitsHistory history = fits_history(header, scans);
  for (const std::string& line : history.lines) {
    errno = 0;
    if (ffphis(fits(fptr_), line.c_str(), &status) != 0)
      return library_failure("write the HISTORY line \"" + line + "\"", status);
  }
  if (history.runs_overflowed)
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n History list overflowed Class origin buffer\n");
  return 0;
}

int FitsWriter::write_pixel(long ix, long iy, const float* Z) {
  if (fptr_ == nullptr || failed_) return -1;
  const long nchan = naxes_[0];
  const LONGLONG pixel = ix + iy * naxes_[1];
  // The library may swap bytes in the array it is given: hand it a copy.
  row_.assign(Z, Z + nchan);
  int status = 0;
  errno = 0;
  if (ffppr(fits(fptr_), TFLOAT, pixel * nchan + 1, nchan, row_.data(), &status) != 0) {
    return library_failure(
        "write the spectrum of pixel (" + std::to_string(ix) + ", " + std::to_string(iy) + ")",
        status);
  }
  return 0;
}

int FitsWriter::row(long iy, long nx, const unsigned char* /*valid*/, const float* Z,
                    const float* /*tsys*/, const float* /*int_time*/) {
  if (fptr_ == nullptr || failed_) return -1;
  const LONGLONG count = static_cast<LONGLONG>(nx) * naxes_[0];
  int status = 0;
  // The library converts a copy: the array stays as it was.
  errno = 0;
  if (ffppr(fits(fptr_), TFLOAT, iy * naxes_[1] * naxes_[0] + 1, count, const_cast<float*>(Z),
            &status) != 0) {
    return library_failure("write the spectra of row " + std::to_string(iy), status);
  }
  written_since_ += static_cast<size_t>(count) * sizeof(float);
  if (writeback_fd_ >= 0 && written_since_ >= kWriteBackBytes) {
    // What the library holds goes to the system, which starts writing it to the disk.
    errno = 0;
    if (ffflsh(fits(fptr_), FALSE, &status) != 0) return library_failure("write the cube", status);
    struct stat st;
    if (fstat(writeback_fd_, &st) == 0 && st.st_size > handed_to_disk_) {
      sync_file_range(writeback_fd_, handed_to_disk_, st.st_size - handed_to_disk_,
                      SYNC_FILE_RANGE_WRITE);
      handed_to_disk_ = st.st_size;
    }
    written_since_ = 0;
  }
  return 0;
}

int FitsWriter::close() {
  if (failed_) {
    drop_cube();
    return -1;
  }
  if (fptr_ == nullptr)
    return abandon("Cannot close a cube that was not opened\nFITS file: " + path_);
  int status = 0;
  LONGLONG header_start = 0;
  LONGLONG data_start = 0;
  LONGLONG data_end = 0;
  errno = 0;
  if (ffghadll(fits(fptr_), &header_start, &data_start, &data_end, &status) != 0)
    return library_failure("find where the data begin", status);
  // What the library holds goes to the system first, each write checked: its close does not
  // report every write that fails.
  errno = 0;
  if (ffflsh(fits(fptr_), FALSE, &status) != 0) return library_failure("write the cube", status);
  // A write that the library met failing without reporting it leaves the file short; the
  // system's reason is then the error it left.
  int unreported = errno;
  errno = 0;
  ffclos(fits(fptr_), &status);
  fptr_ = nullptr;
  if (status != 0) return library_failure("close the file", status);
  if (unreported == 0) unreported = errno;
  // The descriptor taken when the file was created sees every failure of its write-back since.
  const int fd = writeback_fd_ >= 0 ? writeback_fd_ : ::open(temp_path_.c_str(), O_RDONLY);
  writeback_fd_ = -1;
  struct stat st;
  const bool synced = fd >= 0 && fsync(fd) == 0 && fstat(fd, &st) == 0;
  const int sync_errno = errno;
  if (fd >= 0) ::close(fd);
  if (!synced) {
    errno = sync_errno;
    return abandon(system_failure("write the file to the disk", path_));
  }
  // The header, then the data filled up to whole blocks: a file that ends before lost a write
  // that nothing reported.
  const LONGLONG data_bytes =
      static_cast<LONGLONG>(sizeof(float)) * naxes_[0] * naxes_[1] * naxes_[2];
  const LONGLONG whole = (data_start + data_bytes + kFitsBlock - 1) / kFitsBlock * kFitsBlock;
  if (st.st_size != whole) {
    const std::string reason = unreported != 0 ? std::string(std::strerror(unreported)) + "; " : "";
    return abandon("Cannot write the whole cube: " + reason + "its file holds " +
                   std::to_string(st.st_size) + " of " + std::to_string(whole) +
                   " bytes\nFITS file: " + path_);
  }
  held_ = Held::kWhole;
  if (!rename_without_replacing(temp_path_, path_)) {
    return abandon(errno == EEXIST ? fits_output_refusal(path_)
                                   : system_failure("give the cube its name", path_));
  }
  // A name given by a hard link keeps the temporary one where its removal then failed.
  struct stat named;
  struct stat temporary;
  if (lstat(temp_path_.c_str(), &temporary) == 0 && stat(path_.c_str(), &named) == 0 &&
      temporary.st_dev == named.st_dev && temporary.st_ino == named.st_ino &&
      unlink(temp_path_.c_str()) != 0) {
    log_failure(std::string("The cube is written, but its temporary name cannot be removed (") +
                std::strerror(errno) + "): " + temp_path_);
  }
  temp_path_.clear();
  held_ = Held::kNothing;
  note_unfinished_output("");
  closed_ = true;
  return 0;
}

int FitsWriter::open(const RegridOutputInfo& info) {
  CubeAxes axes{crval1, cdelt1, crpix1, crval2, cdelt2, crpix2,
                crval3, cdelt3, crpix3, ctype1, ctype2, ctype3};
  const int result = create(info.outfile, naxes, &axes, info.header, linename, info.scanhist);
  // The axis description keeps the header's form until the grid is laid again.
  crval1 = axes.crval1;
  cdelt1 = axes.cdelt1;
  crpix2 = axes.crpix2;
  crpix3 = axes.crpix3;
  return result;
}

int FitsWriter::pixel(long ix, long iy, bool /*valid*/, const float* Z, float /*tsys*/,
                      float /*int_time*/) {
  return write_pixel(ix, iy, Z);
}

std::unique_ptr<RegridWriter> make_fits_writer() { return std::make_unique<FitsWriter>(); }
