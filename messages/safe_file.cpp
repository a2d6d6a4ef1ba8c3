#include "messages/safe_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "messages/text.h"

namespace {

// Errors with which a folder refuses a new file although a file in it may still be written.
bool folder_refuses_new_files(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Errors with which a rename over a file that may be written is refused: a sticky folder and
// another user's file (EPERM, EACCES), a file that is a mount point itself (EBUSY) or lies on
// another mount than its folder's other files (EXDEV).
bool rename_refused_for_a_file_that_may_be_written(int error) {
  return error == EPERM || error == EACCES || error == EBUSY || error == EXDEV;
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

namespace {

// Creates a new file, mode narrowed by the creation mask, under folder + prefix + six random
// characters, opened for reading and writing. The mask itself is never read or changed: writers
// run on worker threads too, and a moment of another mask would make a file created meanwhile
// anyone's to write.
int create_unique_file(const std::string& folder, const char* prefix, mode_t mode,
                       std::string* name) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, sizeof kChars - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = folder + prefix;
    for (int i = 0; i < 6; ++i) *name += kChars[pick(random)];
    int fd = open(name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

int create_temporary_beside(const std::string& path, mode_t mode, std::string* name) {
  return create_unique_file(folder_of(path), "vektool-tmp-", mode, name);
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
  // A replaced file keeps its permissions, owner, group, access list and other attributes; a new
  // one gets those a new file normally gets.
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
    // A file the process may not write is not written, whatever its folder allows: replacing it
    // would overrule its permissions (a list made read-only by its owner, another user's file).
    // Its access list counts, and a read-only mount or an immutable file refuses as well.
    if (faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
      fail("may not be written");
      return;
    }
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
  // The file stays its owner's and its group's, and whom its access list and attributes let in
  // or keep out. Where this process may not give the new file all of that (a plain user saving
  // another user's file, or one of a group the user is not in; an attribute only the kernel or
  // a privileged process sets), the file itself is rewritten.
  if (replaces && !(give_to_owner_of_replaced(fd) && carry_attributes(fd))) {
    close(fd);
    remove_temporary();
    if (!open_in_place()) fail("cannot write the file itself");
    return;
  }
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

namespace {

// The names of the extended attributes of the file at path, or at fd when path is null; false
// when they cannot be listed (a file system without them has none).
bool attribute_names(const char* path, int fd, std::vector<std::string>* names) {
  names->clear();
  std::string list;
  for (int attempt = 0; attempt < 10; ++attempt) {
    ssize_t n = path != nullptr ? listxattr(path, nullptr, 0) : flistxattr(fd, nullptr, 0);
    if (n < 0) return errno == ENOTSUP;
    list.assign(static_cast<size_t>(n), '\0');
    n = path != nullptr ? listxattr(path, &list[0], list.size())
                        : flistxattr(fd, &list[0], list.size());
    if (n >= 0) {
      list.resize(static_cast<size_t>(n));
      for (size_t start = 0; start < list.size();) {
        const size_t end = list.find('\0', start);
        names->push_back(list.substr(start, end - start));
        start = end == std::string::npos ? list.size() : end + 1;
      }
      return true;
    }
    if (errno != ERANGE) return false;  // else grown meanwhile
  }
  return false;
}

bool attribute_value(const char* path, const std::string& name, std::string* value) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    ssize_t n = getxattr(path, name.c_str(), nullptr, 0);
    if (n < 0) return false;
    value->assign(static_cast<size_t>(n), '\0');
    n = getxattr(path, name.c_str(), &(*value)[0], value->size());
    if (n >= 0) {
      value->resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

bool SafeFile::carry_attributes(int fd) {
  std::vector<std::string> theirs, ours;
  if (!attribute_names(path_.c_str(), -1, &theirs) || !attribute_names(nullptr, fd, &ours)) {
    return false;
  }
  // What the new file got from its folder and the replaced file lacks goes (an access list
  // inherited from the folder's default one).
  for (const std::string& name : ours) {
    if (!contains(theirs, name) && fremovexattr(fd, name.c_str()) != 0) return false;
  }
  // The permission bits before the access list, which sets the group bits to its mask. After the
  // owner: a change of owner clears the set-user and set-group bits.
  if (fchmod(fd, replaced_.st_mode & 07777) != 0) return false;
  for (const std::string& name : theirs) {
    std::string value;
    if (!attribute_value(path_.c_str(), name, &value) ||
        fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) {
      return false;
    }
  }
  struct stat now;
  return fstat(fd, &now) == 0 && (now.st_mode & 07777) == (replaced_.st_mode & 07777);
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
    // it; a file mounted over its name (a bind mount, as containers get their settings) cannot
    // be replaced by another. The text written is then written over the file itself.
    if (replaces_ && rename_refused_for_a_file_that_may_be_written(refused) &&
        read_back_temporary() && open_in_place()) {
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

namespace {

// Writes size bytes of data at offset of fd, to their end; false with errno set.
bool write_at(int fd, const char* data, size_t size, off_t offset) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      errno = EIO;
      return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Copies the first size bytes of the file at from over those of the file at to; false with
// errno set (EIO when from has become shorter).
bool copy_bytes(int from, int to, off_t size) {
  std::vector<char> buffer(static_cast<size_t>(std::min<off_t>(size, 1 << 20)));
  for (off_t done = 0; done < size;) {
    const size_t want = static_cast<size_t>(std::min<off_t>(buffer.size(), size - done));
    const ssize_t n = pread(from, buffer.data(), want, done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    if (!write_at(to, buffer.data(), static_cast<size_t>(n), done)) return false;
    done += n;
  }
  return true;
}

// Syncs a folder's list of names, so that a file created in it is found after a crash.
bool sync_folder(const std::string& folder) {
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// Makes the folder path and those above it, each new one for the process alone; true when path
// is then a folder of the process's user that no one else may write.
bool make_private_folder(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 022) == 0;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* folder = getcwd(nullptr, 0);
  if (folder == nullptr) return path;
  std::string whole = std::string(folder) + "/" + path;
  free(folder);
  return whole;
}

// A record of an unfinished save: the file's name, a NUL, the copy's name, a NUL, then the mark
// once the copy holds the whole earlier text.
constexpr char kKeptMark = 'K';
constexpr const char* kRecordPrefix = "save-";

// The copy of a file's earlier text that a write in place keeps until the new text is synced,
// and the record that names both, locked while the writer lives. Removed when dropped, unless
// left for the next start.
class EarlierText {
 public:
  ~EarlierText() { drop(); }
  // Copies the first size bytes of the file at reader (named file) beside it, or in the folder
  // of records where its folder takes no new file, syncs the copy and marks the record. False
  // with errno set and nothing left behind.
  bool keep(const std::string& file, int reader, off_t size);
  int copy_fd() const { return copy_fd_; }
  const std::string& copy() const { return copy_; }
  // The copy goes before its record: a kill between the two leaves a record whose copy is gone,
  // which the next start removes, not a copy beside the file that no record names.
  void drop() {
    if (!copy_.empty()) unlink(copy_.c_str());
    if (!record_.empty()) unlink(record_.c_str());
    leave();
  }
  // Leaves the copy and its record for the next start to name.
  void leave() {
    if (copy_fd_ >= 0) close(copy_fd_);
    if (record_fd_ >= 0) close(record_fd_);
    copy_fd_ = record_fd_ = -1;
    copy_.clear();
    record_.clear();
  }

 private:
  std::string copy_, record_;
  int copy_fd_ = -1, record_fd_ = -1;
};

bool EarlierText::keep(const std::string& file, int reader, off_t size) {
  std::string folder;
  for (const std::string& candidate : unfinished_saves_folders()) {
    if (make_private_folder(candidate)) {
      folder = candidate + "/";
      break;
    }
  }
  if (folder.empty()) return false;
  copy_fd_ = create_unique_file(folder_of(file), "vektool-old-", 0600, &copy_);
  if (copy_fd_ < 0 && folder_refuses_new_files(errno)) {
    copy_fd_ = create_unique_file(folder, "vektool-old-", 0600, &copy_);
  }
  if (copy_fd_ < 0) {
    copy_.clear();
    return false;
  }
  record_fd_ = create_unique_file(folder, kRecordPrefix, 0600, &record_);
  if (record_fd_ < 0) record_.clear();
  int error = 0;
  std::string names = absolute(file) + '\0' + absolute(copy_) + '\0';
  const bool kept = record_fd_ >= 0 && flock(record_fd_, LOCK_EX) == 0 &&
                    write_at(record_fd_, names.data(), names.size(), 0) && fsync(record_fd_) == 0 &&
                    sync_folder(folder) && copy_bytes(reader, copy_fd_, size) &&
                    fsync(copy_fd_) == 0 && sync_folder(folder_of(copy_)) &&
                    write_at(record_fd_, &kKeptMark, 1, static_cast<off_t>(names.size())) &&
                    fsync(record_fd_) == 0;
  if (!kept) {
    error = errno;
    drop();
    errno = error;
  }
  return kept;
}

// Whether the disk has room for the file at fd (now as before) to hold size bytes. Reserved
// where the file system can; elsewhere (ext2) the free blocks are counted, with the blocks that
// map them.
bool room_for(int fd, const struct stat& before, off_t size) {
  if (size <= 0) return true;
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  struct statvfs disk;
  if (fstatvfs(fd, &disk) != 0) return true;  // the write itself will tell
  const unsigned long long block = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
  if (block == 0) return true;
  const unsigned long long needed = (static_cast<unsigned long long>(size) + block - 1) / block;
  const unsigned long long held = static_cast<unsigned long long>(before.st_blocks) * 512 / block;
  if (needed <= held) return true;
  // An indirect block of ext2 maps 256 blocks of 1 KiB, and a few more map those.
  const unsigned long long growth = needed - held + (needed - held) / 128 + 4;
  const unsigned long long free_blocks = geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
  if (growth <= free_blocks) return true;
  errno = ENOSPC;
  return false;
}

}  // namespace

std::vector<std::string> unfinished_saves_folders() {
  std::vector<std::string> folders;
  const char* state = getenv("XDG_STATE_HOME");
  const char* home = getenv("HOME");
  if (state != nullptr && state[0] == '/') {
    folders.push_back(std::string(state) + "/vektool/unfinished-saves");
  } else if (home != nullptr && home[0] == '/') {
    folders.push_back(std::string(home) + "/.local/state/vektool/unfinished-saves");
  }
  // A user without a home folder of their own (nobody's is /nonexistent).
  folders.push_back("/var/tmp/vektool-" + std::to_string(geteuid()) + "/unfinished-saves");
  return folders;
}

std::vector<UnfinishedSave> unfinished_saves() {
  std::vector<UnfinishedSave> saves;
  for (const std::string& folder : unfinished_saves_folders()) {
    // Only a folder of the user's own that no one else may write in holds records of theirs: a
    // record planted by another user would name any file of the user as a copy to remove.
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd < 0) continue;
    struct stat folder_st;
    if (fstat(folder_fd, &folder_st) != 0 || folder_st.st_uid != geteuid() ||
        (folder_st.st_mode & 022) != 0) {
      close(folder_fd);
      continue;
    }
    DIR* dir = fdopendir(folder_fd);
    if (dir == nullptr) {
      close(folder_fd);
      continue;
    }
    while (const dirent* entry = readdir(dir)) {
      if (strncmp(entry->d_name, kRecordPrefix, strlen(kRecordPrefix)) != 0) continue;
      const int fd =
          openat(folder_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      // A plain file of the user's, not locked: a locked one's writer lives and is still at it.
      struct stat record_st;
      if (fstat(fd, &record_st) != 0 || !S_ISREG(record_st.st_mode) ||
          record_st.st_uid != geteuid() || flock(fd, LOCK_SH | LOCK_NB) != 0) {
        close(fd);
        continue;
      }
      std::string text;
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
      close(fd);
      const size_t end_of_file = text.find('\0');
      const size_t end_of_copy =
          end_of_file == std::string::npos ? end_of_file : text.find('\0', end_of_file + 1);
      UnfinishedSave save;
      if (end_of_copy != std::string::npos) {
        save.file = text.substr(0, end_of_file);
        save.copy = text.substr(end_of_file + 1, end_of_copy - end_of_file - 1);
      }
      struct stat st;
      const bool kept = end_of_copy != std::string::npos && end_of_copy + 2 == text.size() &&
                        text.back() == kKeptMark;
      if (kept && lstat(save.copy.c_str(), &st) == 0) {
        saves.push_back(save);
        continue;
      }
      // Ended before the file itself was touched (its copy incomplete), or the copy has been
      // dealt with: nothing is left to name.
      if (!kept && !save.copy.empty()) unlink(save.copy.c_str());
      unlinkat(folder_fd, entry->d_name, 0);
    }
    closedir(dir);
  }
  return saves;
}

bool SafeFile::commit_in_place() {
  const int fd = fd_;
  fd_ = -1;
  const bool written = write_in_place(fd);
  if (close(fd) != 0 && written) fail("close failed");
  committed_ = !failed_;
  return committed_;
}

bool SafeFile::write_in_place(int fd) {
  const off_t size = static_cast<off_t>(text_.size());
  struct stat before;
  if (fstat(fd, &before) != 0) {
    fail("cannot write the file in place");
    return false;
  }
  // Until the new text is synced the earlier one is kept in a synced copy, which a failed write
  // puts back and a kill leaves for the next start to name: the file is never lost between its
  // two texts.
  EarlierText earlier;
  const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat read_st;
  if (reader < 0 || fstat(reader, &read_st) != 0 || read_st.st_ino != before.st_ino ||
      read_st.st_dev != before.st_dev) {
    if (reader >= 0) close(reader);
    errno = reader >= 0 ? ESTALE : errno;
    fail("cannot read the file to keep its earlier text");
    return false;
  }
  const bool kept = earlier.keep(path_, reader, before.st_size);
  const int keep_error = errno;
  close(reader);
  if (!kept) {
    errno = keep_error;
    fail("cannot keep the earlier text aside while the file is written in place");
    return false;
  }
  // Whatever can be found out before the first byte is written leaves the file as it was.
  if (!room_for(fd, before, size)) {
    fail("no room on the disk for the new text");
    return false;
  }
  const char* what = "write failed";
  bool written = write_at(fd, text_.data(), text_.size(), 0) && ftruncate(fd, size) == 0;
  if (written && fsync(fd) != 0) {
    what = "sync failed";
    written = false;
  }
  if (written) return true;
  const int error = errno;
  const bool put_back = copy_bytes(earlier.copy_fd(), fd, before.st_size) &&
                        ftruncate(fd, before.st_size) == 0 && fsync(fd) == 0;
  errno = error;
  fail(what);
  if (put_back) {
    error_ += "; the file holds its earlier text";
  } else {
    error_ += "; its earlier text is kept in " + earlier.copy();
    earlier.leave();
  }
  return false;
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
