#include "messages/safe_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

SafeFile::SafeFile(std::string path) : path_(std::move(path)) {
  std::vector<char> name(path_.begin(), path_.end());
  const char suffix[] = ".tmpXXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);
  int fd = mkstemp(name.data());
  if (fd < 0) {
    fail("cannot create a temporary file");
    return;
  }
  temp_path_ = name.data();
  // mkstemp makes the file private; give it the permissions a new file normally gets.
  mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  mode_t mode = stat(path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask);
  fchmod(fd, mode);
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
