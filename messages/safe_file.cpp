#include "messages/safe_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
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

// The most symbolic links followed for one name, as the kernel does.
constexpr int kMaxLinks = 40;

}  // namespace

std::string not_a_plain_file(mode_t mode) {
  if (S_ISREG(mode)) return "";
  const char* kind = S_ISDIR(mode)                    ? "a folder"
                     : S_ISFIFO(mode)                 ? "a pipe"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                     : S_ISSOCK(mode)                 ? "a socket"
                                                      : "of another kind";
  return std::string("not a plain file (") + kind + ")";
}

bool resolve_links(std::string* path) {
  for (int hops = 0;; ++hops) {
    struct stat st;
    // Nothing there (a dangling link's target is created), or no look inside the folder: the
    // name stands as it is and the open or the write says what is wrong.
    if (lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (hops == kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(path->c_str(), &target[0], target.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) == target.size()) continue;  // grew meanwhile: read it again
    target.resize(static_cast<size_t>(n));
    // A relative target is taken from the link's own folder.
    *path = target[0] == '/' ? target : folder_of(*path) + target;
  }
}

FILE* open_plain_file(const std::string& path, std::string* refusal) {
  auto refuse = [refusal](const std::string& why, int error) -> FILE* {
    if (refusal != nullptr) *refusal = why;
    errno = error;
    return nullptr;
  };
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return refuse(strerror(errno), errno);
  if (!S_ISREG(st.st_mode))
    return refuse(not_a_plain_file(st.st_mode), S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // Without waiting, and looked at again once open: the name may have been replaced meanwhile.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse(strerror(errno), errno);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return refuse(not_a_plain_file(st.st_mode), EINVAL);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* fp = fdopen(fd, "rb");
  if (fp == nullptr) {
    const int error = errno;
    close(fd);
    return refuse(strerror(error), error);
  }
  return fp;
}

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

namespace {

// The noted path, read by a signal handler on any thread: while it is written the flag is 0.
char g_unfinished[PATH_MAX + 1];
std::atomic<int> g_unfinished_noted{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

}  // namespace

void note_unfinished_output(const std::string& path) {
  g_unfinished_noted.store(0);
  if (path.empty() || path.size() > PATH_MAX) return;
  std::memcpy(g_unfinished, path.c_str(), path.size() + 1);
  g_unfinished_noted.store(1);
}

void remove_unfinished_output() {
  if (g_unfinished_noted.load() != 0) unlink(g_unfinished);
}

SafeFile::SafeFile(std::string path) : path_(std::move(path)) {
  // Through a symbolic link the file it leads to is written, beside which the temporary file
  // lies, so that the rename replaces that file and the link stays.
  if (!resolve_links(&path_)) {
    fail("cannot follow the symbolic link");
    return;
  }
  // A replaced file keeps its permissions, owner and group; a new one gets those a new file
  // normally gets.
  struct stat st;
  const bool replaces = stat(path_.c_str(), &st) == 0;
  // Only a plain file is replaced: a pipe or a device is someone's on purpose, and a folder
  // would not give way.
  if (replaces && !S_ISREG(st.st_mode)) {
    refuse(not_a_plain_file(st.st_mode));
    return;
  }
  if (replaces) {
    replaces_ = true;
    replaced_ = st;
  }
  // A file with other names is the same file under each: a new file renamed over one name
  // would leave the others with the old text.
  if (replaces && st.st_nlink > 1 && open_in_place()) return;
  std::string name;
  int fd = create_temporary_beside(path_, replaces ? (st.st_mode & 07777) : 0666, &name);
  if (fd < 0) {
    const int refused = errno;
    if (replaces && folder_refuses_new_files(refused)) {
      if (!open_in_place()) {
        fail(std::string("cannot create a temporary file in its folder (") + strerror(refused) +
             "), nor write the file itself");
      }
    } else {
      fail("cannot create a temporary file in its folder");
    }
    return;
  }
  temp_path_ = name;
  // The file stays its owner's and its group's. Where this process may not give the new file
  // to them (a plain user saving another user's file, or one of a group the user is not in),
  // the file itself is rewritten; only where that is not allowed either does the new file
  // replace it, as the folder's permissions allow.
  if (replaces && !give_to_owner_of_replaced(fd) && open_in_place()) {
    close(fd);
    remove_temporary();
    return;
  }
  // After the owner: a change of owner clears the set-user and set-group bits.
  if (replaces) fchmod(fd, st.st_mode & 07777);  // not narrowed by the creation mask
  fp_ = fdopen(fd, "wb");
  if (fp_ == nullptr) {
    close(fd);
    fail("cannot open the temporary file");
  }
}

bool SafeFile::give_to_owner_of_replaced(int fd) {
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  if (now.st_uid == replaced_.st_uid && now.st_gid == replaced_.st_gid) return true;
  return fchown(fd, replaced_.st_uid, replaced_.st_gid) == 0;
}

bool SafeFile::open_in_place() {
  // No O_TRUNC: nothing of the earlier file goes before the whole new text is at hand. Without
  // waiting: should a pipe have taken the file's name meanwhile, the open must not wait for a
  // reader.
  const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Only the plain file that was looked at: the name may have been given to another meanwhile.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != replaced_.st_dev ||
      st.st_ino != replaced_.st_ino) {
    close(fd);
    errno = ESTALE;
    return false;
  }
  fd_ = fd;
  return true;
}

SafeFile::~SafeFile() {
  if (fp_ != nullptr) fclose(fp_);
  if (fd_ >= 0) close(fd_);
  if (!committed_) remove_temporary();
}

void SafeFile::remove_temporary() {
  if (temp_path_.empty()) return;
  // Given to the owner of the file it was to replace, it may be that owner's alone to remove
  // in a sticky folder: it is taken back first (the process could give it away, so it may).
  if (unlink(temp_path_.c_str()) != 0 && (errno == EPERM || errno == EACCES) &&
      chown(temp_path_.c_str(), geteuid(), getegid()) == 0) {
    unlink(temp_path_.c_str());
  }
  temp_path_.clear();
}

bool SafeFile::read_back_temporary() {
  const int fd = open(temp_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buffer[65536];
  ssize_t n;
  try {
    while ((n = read(fd, buffer, sizeof buffer)) != 0) {
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
      } else if (errno != EINTR) {
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    n = -1;
  }
  close(fd);
  if (n != 0) return false;
  text_ = std::move(text);
  return true;
}

void SafeFile::fail(const std::string& what) { refuse(what + ": " + strerror(errno)); }

void SafeFile::refuse(const std::string& why) {
  if (!failed_) error_ = why;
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

bool SafeFile::commit() { return finish(true); }

bool SafeFile::commit_new() { return finish(false); }

bool SafeFile::finish(bool replace) {
  if (!ok()) return false;
  if (in_place()) {
    if (replace) return commit_in_place();
    errno = EEXIST;
    fail("cannot take the name");
    return false;
  }
  if (fflush(fp_) != 0) fail("write failed");
  if (ok() && fsync(fileno(fp_)) != 0) fail("sync failed");
  FILE* fp = fp_;
  fp_ = nullptr;
  if (fclose(fp) != 0) fail("close failed");
  if (!failed_ && replace && rename(temp_path_.c_str(), path_.c_str()) != 0) {
    const int refused = errno;
    // A folder may refuse the rename of a file it lets be written: a sticky folder keeps a file
    // of another user from being replaced by anyone but its owner, although the user may write
    // it. The text written is then written over the file itself.
    if (replaces_ && (refused == EPERM || refused == EACCES) && read_back_temporary() &&
        open_in_place()) {
      remove_temporary();
      return commit_in_place();
    }
    errno = refused;
    fail("rename failed");
  }
  if (!failed_ && !replace && !rename_without_replacing(temp_path_, path_)) {
    fail("cannot take the name");
  }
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

bool rename_without_replacing(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  // File systems without hard links, and folders: rename, after making sure nothing is replaced
  // (lstat: a dangling symbolic link is a name that exists too).
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool write_file_safely(const std::string& path, const std::string& text, std::string* error) {
  SafeFile file(path);
  file.write(text);
  bool done = file.commit();
  if (!done && error != nullptr) *error = file.error();
  return done;
}
