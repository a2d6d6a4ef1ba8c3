// Writing a file so that a failure never costs the earlier version: the text goes to a
// temporary file in the same folder, every write and the close are checked, and only a
// complete file is renamed into place.
//
// A folder that refuses new files (no write permission, a read-only mount) while the file itself
// may be written, as an existing extension file in someone else's folder, is written in place
// instead, as a plain write would. What is detected before the first byte is written (the file
// cannot be opened for writing, is not a plain file, would exceed the file size limit, finds no
// room on the disk where the file system can reserve it) leaves the earlier file whole; a write
// that fails after that is reported as a failure, but the file may then hold part of the new
// text.
#ifndef VEK_MESSAGES_SAFE_FILE_H
#define VEK_MESSAGES_SAFE_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

// The folder part of path with its slash ("" for a name in the working folder).
std::string folder_of(const std::string& path);

// Creates a new file, with the permission bits mode narrowed by the process's creation mask,
// under a fresh name of fixed length ("vektool-tmp-" and six random characters) in the folder
// of path, so that any name that is legal for path leaves room for it. Returns the open
// descriptor and sets *name, or -1 with errno set.
int create_temporary_beside(const std::string& path, mode_t mode, std::string* name);

class SafeFile {
 public:
  // Opens a temporary file beside path, or path itself when only it may be written. ok() tells
  // whether that worked.
  explicit SafeFile(std::string path);
  // Removes the temporary file unless commit() succeeded; a file opened in place is left as it
  // was.
  ~SafeFile();
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  bool ok() const { return (fp_ != nullptr || fd_ >= 0) && !failed_; }
  // True when the folder refused a new file and path itself is rewritten at commit().
  bool in_place() const { return fd_ >= 0; }
  bool write(const void* data, size_t size);
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  bool printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Flushes, syncs and closes the temporary file and renames it to the final path (or writes
  // the text over path in place). False when any step, or any write before, failed; the earlier
  // file is then untouched, except after a failed write in place (see above).
  bool commit();
  // What failed, for the caller's message ("" while nothing did).
  const std::string& error() const { return error_; }

 private:
  void fail(const std::string& what);
  // Opens path for writing in place after the folder refused a temporary file (errno of that
  // refusal in folder_errno); seen_mode is the file's type and mode as stat() saw them.
  void open_in_place(int folder_errno, mode_t seen_mode);
  bool commit_in_place();

  std::string path_;
  std::string temp_path_;
  FILE* fp_ = nullptr;  // the temporary file
  int fd_ = -1;         // path itself, written in place
  std::string text_;    // what is written in place, held until commit()
  bool failed_ = false;
  bool committed_ = false;
  std::string error_;
};

// Writes the whole text to path safely; false when anything failed (the earlier file stays).
bool write_file_safely(const std::string& path, const std::string& text,
                       std::string* error = nullptr);

#endif  // VEK_MESSAGES_SAFE_FILE_H
