// Making file writes fail: a lowered file size limit (RLIMIT_FSIZE) with SIGXFSZ ignored, so
// that a write beyond the limit fails with EFBIG instead of ending the process.
#ifndef VEK_TESTS_SUPPORT_FILE_SIZE_LIMIT_H
#define VEK_TESTS_SUPPORT_FILE_SIZE_LIMIT_H

#include <sys/resource.h>

// Lowers this process's file size limit to bytes for good and ignores SIGXFSZ (also across
// exec); false when the limit could not be set. Meant for a child process after fork.
bool lower_file_size_limit(rlim_t bytes);

// The same while the object exists; the earlier limit and SIGXFSZ handler come back when it
// goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // Whether the lower limit is in force.
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

#endif  // VEK_TESTS_SUPPORT_FILE_SIZE_LIMIT_H
