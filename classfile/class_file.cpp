/*
 * Creates CLASS files, or opens existing ones, and appends observations to them in 512-byte
 * records. header_ is the working copy of the file header: its next field is the first free record
 * and xnext the next entry number. append() takes space from these, writes the data and the index
 * entry, and writes the header last; on failure it restores the copy. Opening an existing file
 * checks its header and collects the versions in use before append() can run.
 */
#include "classfile/class_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr char kFileCode[4] = {'1', 'A', ' ', ' '};
constexpr int32_t kFirstIndexRecord = 3;  // after the two header records

// Records count from 1, so record 3, the first after the header, starts at byte 1024.
int64_t record_offset(int64_t record) { return (record - 1) * kClassRecordBytes; }

}  // namespace

bool class_read_exactly(int fd, void* data, size_t size, int64_t offset) {
  auto* p = static_cast<uint8_t*>(data);
  // pread may deliver fewer bytes than asked, so the loop goes on from where it stopped. The
  // file's own position is neither used nor moved.
  while (size > 0) {
    const ssize_t n = pread(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the file ends early
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

bool class_write_exactly(int fd, const void* data, size_t size, int64_t offset) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = pwrite(fd, p, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // no progress
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// A null header tests the file code only.
bool class_parse_header(const uint8_t* raw, ClassFileHeader* header) {
  if (std::memcmp(raw, kFileCode, sizeof kFileCode) != 0) return false;
  if (header != nullptr) {
    header->next = class_get<int32_t>(raw, 4);
    header->lex = class_get<int32_t>(raw, 8);
    header->nex = class_get<int32_t>(raw, 12);
    header->xnext = class_get<int32_t>(raw, 16);
    for (int e = 0; e < kClassMaxExtensions; ++e)
      header->aex[e] = class_get<int32_t>(raw, 20 + 4 * e);
  }
  return true;
}

bool class_header_is_sound(const ClassFileHeader& h, int64_t size) {
  const int64_t records_on_disk = size / kClassRecordBytes;
  // Four 128-byte entries fit in a record, rounded up: 10 entries take 3 records.
  const int64_t index_records = (int64_t{h.lex} + 3) / 4;
  // Everything below next must already be on disk, and the xnext - 1 entries in use must fit in
  // the extensions. The products are 64-bit because nex * lex can exceed 32 bits.
  bool sound = h.lex > 0 && h.nex >= 1 && h.nex <= kClassMaxExtensions && h.xnext >= 1 &&
               h.next >= kFirstIndexRecord && h.next - 1 <= records_on_disk &&
               int64_t{h.xnext} - 1 <= int64_t{h.nex} * h.lex;
  for (int e = 0; sound && e < h.nex; ++e) {
    // Each extension has to end before the first free record, or new data would overwrite index
    // entries.
    sound = h.aex[e] >= kFirstIndexRecord && h.aex[e] + index_records <= h.next;
  }
  return sound;
}

// Entries count from 1 and run on through the extensions. With lex = 10, entry 13 is slot 2 of the
// second extension, 256 bytes into it. Returns -1 for an entry outside the extensions in use.
int64_t class_entry_offset(const ClassFileHeader& h, int64_t k) {
  if (h.lex <= 0 || k < 1) return -1;
  const int64_t e = (k - 1) / h.lex;
  if (e >= h.nex) return -1;
  return record_offset(h.aex[e]) + (k - 1) % h.lex * kClassEntryBytes;
}

// An error from this close is lost; a caller who needs to know of it calls close() first.
ClassFile::~ClassFile() {
  if (fd_ >= 0) ::close(fd_);
}

void ClassFile::fail(const std::string& what) { error_ = what + ": " + path_; }

// Must directly follow the failed call, before anything else can change errno.
void ClassFile::fail_errno(const std::string& what) {
  error_ = what + " " + path_ + ": " + std::strerror(errno);
}

bool ClassFile::write_at(const void* data, size_t size, int64_t offset, const char* what) {
  if (class_write_exactly(fd_, data, size, offset)) return true;
  fail_errno(what);
  return false;
}

bool ClassFile::write_zero_records(int32_t first, int64_t count) {
  constexpr int64_t kChunkRecords = 128;
  const std::vector<uint8_t> zeros(kChunkRecords * kClassRecordBytes, 0);
  for (int64_t done = 0; done < count; done += kChunkRecords) {
    // The last chunk is cut to what remains, so nothing after the extension is overwritten.
    int64_t n = std::min(kChunkRecords, count - done);
    if (!write_at(zeros.data(), static_cast<size_t>(n * kClassRecordBytes),
                  record_offset(first + done), "cannot write the index of")) {
      return false;
    }
  }
  return true;
}

bool ClassFile::write_header() {
  std::vector<uint8_t> buf(kClassHeaderBytes, 0);
  std::memcpy(buf.data(), kFileCode, sizeof kFileCode);
  class_put<int32_t>(buf, 4, header_.next);
  class_put<int32_t>(buf, 8, header_.lex);
  class_put<int32_t>(buf, 12, header_.nex);
  class_put<int32_t>(buf, 16, header_.xnext);
  for (int e = 0; e < kMaxExtensions; ++e) class_put<int32_t>(buf, 20 + 4 * e, header_.aex[e]);
  return write_at(buf.data(), buf.size(), 0, "cannot write the header of");
}

bool ClassFile::create(const std::string& path, int32_t index_size) {
  if (fd_ >= 0) close();
  // Set before the first check because the error messages name the path; versions of an earlier
  // file must not carry over.
  path_ = path;
  last_version_.clear();
  if (index_size < 1) {
    fail("index size below 1");
    return false;
  }
  // O_EXCL: a new file never replaces one that appeared since the caller looked.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    fail_errno("cannot create");
    return false;
  }
  header_ = Header{};
  header_.lex = index_size;
  header_.nex = 1;
  header_.aex[0] = kFirstIndexRecord;
  header_.xnext = 1;
  // The first extension is reserved at once, so data starts after it. Its zero records also bring
  // the file up to the length class_header_is_sound() demands on reopening.
  header_.next = kFirstIndexRecord + extension_records();
  if (write_header() && write_zero_records(kFirstIndexRecord, extension_records())) return true;
  // A half-made file would be taken for a CLASS file later: remove it.
  ::close(fd_);
  fd_ = -1;
  ::unlink(path.c_str());
  return false;
}

bool ClassFile::open_append(const std::string& path) {
  if (fd_ >= 0) close();
  path_ = path;
  last_version_.clear();
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    fail_errno("cannot open");
    return false;
  }
  struct stat st;
  uint8_t raw[kClassHeaderBytes];
  // The size is tested before the read so that a short file is reported as not being a CLASS file.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kClassHeaderBytes ||
      !class_read_exactly(fd, raw, sizeof raw, 0) || !class_parse_header(raw, nullptr)) {
    ::close(fd);
    fail("not a Type-1 CLASS file (\"1A  \")");
    return false;
  }
  Header h;
  class_parse_header(raw, &h);
  if (!class_header_is_sound(h, st.st_size)) {
    ::close(fd);
    fail("inconsistent CLASS file header");
    return false;
  }
  // The members take over only a checked file, and they must be set before load_versions(), which
  // reads through both.
  fd_ = fd;
  header_ = h;
  if (!load_versions()) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

// Records the highest version of every observation number in the file, so that an
// observation written again under a number gets the next version.
bool ClassFile::load_versions() {
  const int64_t entries = header_.xnext - 1;
  std::vector<uint8_t> buf;
  for (int32_t e = 0; int64_t{e} * header_.lex < entries; ++e) {
    // The last extension may be partly filled: 13 entries with lex = 10 are read as 10 and then 3.
    const int64_t in_extension = std::min<int64_t>(header_.lex, entries - int64_t{e} * header_.lex);
    buf.resize(static_cast<size_t>(in_extension * kClassEntryBytes));
    if (!class_read_exactly(fd_, buf.data(), buf.size(), record_offset(header_.aex[e]))) {
      fail("cannot read the index");
      return false;
    }
    for (int64_t j = 0; j < in_extension; ++j) {
      const int32_t num = class_get<int32_t>(buf.data(), j * kClassEntryBytes + 4);
      const int32_t ver = class_get<int32_t>(buf.data(), j * kClassEntryBytes + 8);
      // A number seen for the first time starts at 0, so max() needs no special case.
      int32_t& last = last_version_[num];
      last = std::max(last, ver);
    }
  }
  return true;
}

// records must fill whole 512-byte records, as the next free record is counted from them. The
// record and version words of entry are filled in here. Its number word comes from the caller and
// must equal number, or the versions would differ after reopening.
bool ClassFile::append(const std::vector<uint8_t>& records,
                       std::array<uint8_t, kClassEntryBytes> entry, int32_t number) {
  if (fd_ < 0) {
    error_ = "no output file is open";
    return false;
  }
  const Header before = header_;
  const int64_t k = header_.xnext;
  const int32_t e = static_cast<int32_t>((k - 1) / header_.lex);
  const int64_t nbl = static_cast<int64_t>(records.size()) / kClassRecordBytes;
  // The growth includes a new extension if the current ones are full, so the size limit is tested
  // before anything is written.
  const int64_t grow = nbl + (e == header_.nex ? extension_records() : 0);
  if (e >= kMaxExtensions) {
    fail("index full (251 index extensions)");
    return false;
  }
  if (header_.xnext == INT32_MAX || header_.next + grow > INT32_MAX) {
    fail("file too large");
    return false;
  }
  // The new extension goes at the first free record, ahead of the observation. Until the header is
  // written, the file on disk still describes its old state.
  if (e == header_.nex) {
    header_.aex[e] = header_.next;
    header_.nex = e + 1;
    header_.next += extension_records();
    if (!write_zero_records(header_.aex[e], extension_records())) {
      header_ = before;
      return false;
    }
  }
  const int32_t bloc = header_.next;
  auto found = last_version_.find(number);
  const int32_t version = found == last_version_.end() ? 1 : found->second + 1;
  std::memcpy(entry.data(), &bloc, 4);
  std::memcpy(entry.data() + 8, &version, 4);
  // Advanced before the writes because write_header() stores this copy.
  header_.next = static_cast<int32_t>(bloc + nbl);
  header_.xnext = static_cast<int32_t>(k + 1);
  // Data first, then its entry, then the header that makes both part of the file.
  if (!write_at(records.data(), records.size(), record_offset(bloc),
                "cannot write an observation to") ||
      !write_at(entry.data(), entry.size(), class_entry_offset(header_, k),
                "cannot write an index entry to") ||
      !write_header()) {
    header_ = before;
    return false;
  }
  // Recorded only after success, so a failed append does not use up a version.
  last_version_[number] = version;
  return true;
}

bool ClassFile::close() {
  if (fd_ < 0) return true;
  int rc = ::close(fd_);
  // Cleared even if closing failed, so the descriptor is never closed twice and a second call
  // returns true.
  fd_ = -1;
  if (rc != 0) {
    fail_errno("cannot close");
    return false;
  }
  return true;
}
