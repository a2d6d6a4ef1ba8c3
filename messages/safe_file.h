// Writing a file so that a failure never costs the earlier version: the text goes to a
// temporary file in the same folder, every write and the close are checked, and only a
// complete file is renamed into place.
#ifndef VEK_MESSAGES_SAFE_FILE_H
#define VEK_MESSAGES_SAFE_FILE_H

#include <cstddef>
#include <cstdio>
#include <string>

class SafeFile {
 public:
  // Opens a temporary file beside path. ok() tells whether that worked.
  explicit SafeFile(std::string path);
  // Removes the temporary file unless commit() succeeded.
  ~SafeFile();
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  bool ok() const { return fp_ != nullptr && !failed_; }
  // The open stream, for writers that format directly; null when the open failed.
  FILE* stream() const { return fp_; }
  bool write(const void* data, size_t size);
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  bool printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Flushes, syncs and closes the temporary file and renames it to the final path. False
  // (with the earlier file untouched) when any step, or any write before, failed.
  bool commit();
  // What failed, for the caller's message ("" while nothing did).
  const std::string& error() const { return error_; }

 private:
  void fail(const char* what);

  std::string path_;
  std::string temp_path_;
  FILE* fp_ = nullptr;
  bool failed_ = false;
  bool committed_ = false;
  std::string error_;
};

// Writes the whole text to path safely; false when anything failed (the earlier file stays).
bool write_file_safely(const std::string& path, const std::string& text,
                       std::string* error = nullptr);

#endif  // VEK_MESSAGES_SAFE_FILE_H
