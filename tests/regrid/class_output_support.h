// Helpers of the CLASS output tests: reading a written file back, and making writes fail.
#ifndef VEK_TESTS_REGRID_CLASS_OUTPUT_SUPPORT_H
#define VEK_TESTS_REGRID_CLASS_OUTPUT_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "tests/classfile/class_reader.h"

// The file at path as the independent reader sees it; a test failure when it cannot be read.
inline classread::File read_back(const std::string& path) {
  classread::File f;
  std::string error;
  EXPECT_TRUE(classread::read(path, &f, &error)) << error;
  return f;
}

// Limits the size of files this process writes while it exists; writes beyond it fail
// (EFBIG) instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

#endif  // VEK_TESTS_REGRID_CLASS_OUTPUT_SUPPORT_H
