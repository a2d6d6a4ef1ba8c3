#include "messages/safe_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages/text.h"

namespace {

// Errors with which a folder refuses a new file although a file in it may still be written.
bool folder_refuses_new_files(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The mask itself is never read or changed: writers run on worker threads too, and a moment of
// another mask would make a file created meanwhile anyone's to write.
int create_temporary_beside(const std::string& path, mode_t mode, std::string* name) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, sizeof kChars - 2);
  const std::string folder = folder_of(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = folder + "vektool-tmp-";
    for (int i = 0; i < 6; ++i) *name += kChars[pick(random)];
    int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

SafeFile::SafeFile(std::string path) : path_(std::move(path)) {
  // A replaced file keeps its permissions; a new one gets those a new file normally gets.
  struct stat st;
  const bool replaces = stat(path_.c_str(), &st) == 0;
  std::string name;
  int fd = create_temporary_beside(path_, replaces ? (st.st_mode & 07777) : 0666, &name);
  if (fd < 0) {
    if (replaces && folder_refuses_new_files(errno)) {
      open_in_place(errno, st.st_mode);
    } else {
      fail("cannot create a temporary file in its folder");
    }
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

void SafeFile::open_in_place(int folder_errno, mode_t seen_mode) {
  const std::string refused =
      std::string("cannot create a temporary file in its folder (") + strerror(folder_errno) + ")";
  const std::string not_plain = refused + ", and the file itself is not a plain file";
  // Only a plain file is opened: opening a pipe for writing waits for a reader, a device may act.
  if (!S_ISREG(seen_mode)) {
    errno = folder_errno;
    fail(not_plain);
    return;
  }
  // No O_TRUNC: nothing of the earlier file goes before the whole new text is at hand.
  const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(refused + ", nor write the file itself");
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // replaced meanwhile
    close(fd);
    errno = folder_errno;
    fail(not_plain);
    return;
  }
  fd_ = fd;
}

SafeFile::~SafeFile() {
  if (fp_ != nullptr) fclose(fp_);
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temp_path_.empty()) unlink(temp_path_.c_str());
}

void SafeFile::fail(const std::string& what) {
  if (!failed_) error_ = what + ": " + strerror(errno);
  failed_ = true;
}

bool SafeFile::write(const void* data, size_t size) {
  if (!ok()) return false;
  if (in_place()) {
    try {
      text_.append(static_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      fail("write failed");
    }
  } else if (size > 0 && fwrite(data, 1, size, fp_) != size) {
    fail("write failed");
  }
  return ok();
}

bool SafeFile::printf(const char* fmt, ...) {
  if (!ok()) return false;
  if (in_place()) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat_text(fmt, args);
    va_end(args);
    return write(text);
  }
  va_list args;
  va_start(args, fmt);
  int n = vfprintf(fp_, fmt, args);
  va_end(args);
  if (n < 0) fail("write failed");
  return ok();
}

bool SafeFile::commit() {
  if (!ok()) return false;
  if (in_place()) return commit_in_place();
  if (fflush(fp_) != 0) fail("write failed");
  if (ok() && fsync(fileno(fp_)) != 0) fail("sync failed");
  FILE* fp = fp_;
  fp_ = nullptr;
  if (fclose(fp) != 0) fail("close failed");
  if (!failed_ && rename(temp_path_.c_str(), path_.c_str()) != 0) fail("rename failed");
  committed_ = !failed_;
  return committed_;
}

bool SafeFile::commit_in_place() {
  const off_t size = static_cast<off_t>(text_.size());
  // What can be found out before the first byte is written leaves the earlier file whole: a text
  // beyond the file size limit, and no room for it where the file system can reserve room
  // without changing the file.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(size) > limit.rlim_cur) {
    errno = EFBIG;
    fail("cannot write the file in place");
  }
  if (ok() && size > 0 && fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    fail("cannot reserve room to write the file in place");
  }
  // From here on a failure is reported, but the file may hold part of the new text.
  for (off_t done = 0; ok() && done < size;) {
    const ssize_t n = pwrite(fd_, text_.data() + done, static_cast<size_t>(size - done), done);
    if (n > 0) {
      done += n;
    } else if (n == 0 || errno != EINTR) {
      if (n == 0) errno = EIO;
      fail("write failed");
    }
  }
  if (ok() && ftruncate(fd_, size) != 0) fail("write failed");
  if (ok() && fsync(fd_) != 0) fail("sync failed");
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) fail("close failed");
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
