#include "messages/safe_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates a file beside path under a name that no file has yet (path, ".tmp" and six random
// characters), with the given permission bits, which the kernel narrows by the process's
// file-creation mask. The mask itself is never read or changed: writers run on worker threads
// too, and a moment of another mask would make a file created meanwhile anyone's to write.
int create_temporary(const std::string& path, mode_t mode, std::string* name) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, sizeof kChars - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = path + ".tmp";
    for (int i = 0; i < 6; ++i) *name += kChars[pick(random)];
    int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

SafeFile::SafeFile(std::string path) : path_(std::move(path)) {
  // A replaced file keeps its permissions; a new one gets those a new file normally gets.
  struct stat st;
  const bool replaces = stat(path_.c_str(), &st) == 0;
  std::string name;
  int fd = create_temporary(path_, replaces ? (st.st_mode & 07777) : 0666, &name);
  if (fd < 0) {
    fail("cannot create a temporary file");
    return;
  }
  temp_path_ = name;
  if (replaces) fchmod(fd, st.st_mode & 07777);  // not narrowed by the creation mask
  fp_ = fdopen(fd, "wb");
  if (fp_ == nullptr) {
    close(fd);
    fail("cannot open the temporary file");
  }
}

SafeFile::~SafeFile() {
  if (fp_ != nullptr) fclose(fp_);
  if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
}

void SafeFile::fail(const char* what) {
  if (!failed_) error_ = std::string(what) + ": " + strerror(errno);
  failed_ = true;
}

bool SafeFile::write(const void* data, size_t size) {
  if (!ok()) return false;
  if (size > 0 && fwrite(data, 1, size, fp_) != size) fail("write failed");
  return ok();
}

bool SafeFile::printf(const char* fmt, ...) {
  if (!ok()) return false;
  va_list args;
  va_start(args, fmt);
  int n = vfprintf(fp_, fmt, args);
  va_end(args);
  if (n < 0) fail("write failed");
  return ok();
}

bool SafeFile::commit() {
  if (!ok()) return false;
  if (fflush(fp_) != 0) fail("write failed");
  if (ok() && fsync(fileno(fp_)) != 0) fail("sync failed");
  FILE* fp = fp_;
  fp_ = nullptr;
  if (fclose(fp) != 0) fail("close failed");
  if (!failed_ && rename(temp_path_.c_str(), path_.c_str()) != 0) fail("rename failed");
  committed_ = !failed_;
  return committed_;
}

bool write_file_safely(const std::string& path, const std::string& text, std::string* error) {
  SafeFile file(path);
  file.write(text);
  bool done = file.commit();
  if (!done && error != nullptr) *error = file.error();
  return done;
}
