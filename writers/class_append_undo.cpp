// Undoing an append to an existing CLASS file.
#include "writers/class_append_undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Call it straight after the failing call, because a later library call may change errno.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Undos that have taken their file and not put it back; read by signal handlers.
std::atomic<int> g_under_way{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

}  // namespace

// After a completed put_back() both steps do nothing. Otherwise the count drops here, so that
// under_way() does not stay true for an undo that no longer exists.
ClassAppendUndo::~ClassAppendUndo() {
  count_under_way(false);
  if (fd_ >= 0) ::close(fd_);
}

bool ClassAppendUndo::under_way() { return g_under_way.load() > 0; }

// The counter moves only when this undo's own state changes, so one undo adds at most 1. After
// put_back() lowers it from 1 to 0, the destructor's second call with false leaves it at 0.
void ClassAppendUndo::count_under_way(bool counted) {
  if (counted != counted_) g_under_way.fetch_add(counted ? 1 : -1);
  counted_ = counted;
}

bool ClassAppendUndo::read_kept(int64_t offset, int64_t size, std::string* why) {
  try {
    Kept kept{offset, std::vector<uint8_t>(static_cast<size_t>(size))};
    if (!class_read_exactly(fd_, kept.bytes.data(), kept.bytes.size(), offset)) {
      *why = system_error("cannot read " + path_);
      return false;
    }
    // Reached only after a full read, so put_back() never writes a partly filled block.
    kept_.push_back(std::move(kept));
    return true;
  } catch (const std::bad_alloc&) {
    *why = "no memory to keep what the run overwrites in " + path_;
    return false;
  }
}

bool ClassAppendUndo::take(const std::string& path, std::string* why) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    *why = system_error("cannot open " + path);
    return false;
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    *why = system_error("cannot look at " + path);
    return false;
  }
  size_ = st.st_size;
  header_bytes_.assign(kClassHeaderBytes, 0);
  // The order matters: the length is checked before the header is read, and header_ is parsed
  // before its soundness is judged.
  if (size_ < kClassHeaderBytes ||
      !class_read_exactly(fd_, header_bytes_.data(), header_bytes_.size(), 0) ||
      !class_parse_header(header_bytes_.data(), &header_) ||
      !class_header_is_sound(header_, size_)) {
    *why = "not a sound Type-1 CLASS file: " + path;
    return false;
  }
  // New observations and index extensions go from the first free record on.
  const int64_t free_from = int64_t{header_.next - 1} * kClassRecordBytes;
  // Records count from 1, so next = 5 puts free_from four records into the file. With no tail
  // there is nothing to keep, as put_back() cuts off whatever is added past size_.
  if (free_from < size_ && !read_kept(free_from, size_ - free_from, why)) return false;
  // Counted last, so a failed take() is not reported as under way.
  count_under_way(true);
  return true;
}

bool ClassAppendUndo::keep_entry(int64_t k, std::string* why) {
  const int64_t offset = class_entry_offset(header_, k);
  if (offset < 0 || offset >= size_) return true;
  // The slot is located through the old header, so take() must have succeeded. A slot that starts
  // 40 bytes before the old end keeps at most those 40.
  return read_kept(offset, std::min<int64_t>(kClassEntryBytes, size_ - offset), why);
}

ClassAppendUndo::Outcome ClassAppendUndo::put_back(std::string* why) {
  if (fd_ < 0) {
    *why = "the file was not kept";
    return Outcome::kHeaderKept;
  }
  // The old header alone makes the file read as before: it counts only the old entries and
  // records.
  if (!class_write_exactly(fd_, header_bytes_.data(), header_bytes_.size(), 0)) {
    *why = system_error("cannot write the header of " + path_);
    return Outcome::kHeaderKept;
  }
  // From here on the old header is in place, so a failure means kNotWhole and no longer
  // kHeaderKept.
  Outcome outcome = Outcome::kRestored;
  for (const Kept& k : kept_) {
    if (!class_write_exactly(fd_, k.bytes.data(), k.bytes.size(), k.offset)) {
      *why = system_error("cannot write back what the run overwrote in " + path_);
      outcome = Outcome::kNotWhole;
      break;
    }
  }
  if (outcome == Outcome::kRestored && ftruncate(fd_, size_) != 0) {
    *why = system_error("cannot cut " + path_ + " to its old length");
    outcome = Outcome::kNotWhole;
  }
  // The flush runs even after an earlier failure, so that the restored header reaches the disk,
  // but it does not replace the first reason in *why.
  if (fsync(fd_) != 0 && outcome == Outcome::kRestored) {
    *why = system_error("cannot write " + path_ + " to the disk");
    outcome = Outcome::kNotWhole;
  }
  ::close(fd_);
  // A second put_back() is then refused, and the destructor does not close a descriptor number
  // that may since have been reused.
  fd_ = -1;
  count_under_way(false);
  return outcome;
}
