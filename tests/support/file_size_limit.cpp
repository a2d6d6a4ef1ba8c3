/*
 * Lowers only the soft limit and keeps the hard one, so the destructor can raise it again without
 * privileges; the earlier limit must be read before the lowering.
 */
#include "tests/support/file_size_limit.h"

#include <csignal>

bool lower_file_size_limit(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  getrlimit(RLIMIT_FSIZE, &old_);
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  ok_ = lower_file_size_limit(bytes);
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &old_);
  std::signal(SIGXFSZ, old_handler_);
}
