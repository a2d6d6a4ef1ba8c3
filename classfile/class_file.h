// A Type-1 CLASS file ("1A  ") open for adding observations: file header, index extensions and
// index entries. Every write is checked, and the header is rewritten after each observation
// so that the file on disk is complete whenever the program stops.
#ifndef VEK_CLASSFILE_CLASS_FILE_H
#define VEK_CLASSFILE_CLASS_FILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "classfile/class_bytes.h"

constexpr int kClassMaxExtensions = 251;  // index extensions a file header can address

// The file header of a Type-1 file (records 1 and 2).
struct ClassFileHeader {
  int32_t next = 0;                                // first free record
  int32_t lex = 0;                                 // entries per index extension
  int32_t nex = 0;                                 // index extensions in use
  int32_t xnext = 0;                               // number of the next entry
  std::array<int32_t, kClassMaxExtensions> aex{};  // first record of each extension
};

// Reads or writes exactly size bytes at offset of the open file fd; false with errno set (EIO
// when the file ends early or a write makes no progress) otherwise.
bool class_read_exactly(int fd, void* data, size_t size, int64_t offset);
bool class_write_exactly(int fd, const void* data, size_t size, int64_t offset);

// The header held in the first kClassHeaderBytes bytes of a file; false when its file code is
// not "1A  ".
bool class_parse_header(const uint8_t* raw, ClassFileHeader* header);

// True when the header describes a file that lies within size bytes, so that appending to it
// can neither overwrite observations nor write entries outside its index.
bool class_header_is_sound(const ClassFileHeader& header, int64_t size);

// Byte offset of the index slot of entry k (counted from 1), or -1 when the extension that
// holds it is not in use.
int64_t class_entry_offset(const ClassFileHeader& header, int64_t k);

class ClassFile {
 public:
  static constexpr int kMaxExtensions = kClassMaxExtensions;

  ClassFile() = default;
  ~ClassFile();  // closes the file without reporting
  ClassFile(const ClassFile&) = delete;
  ClassFile& operator=(const ClassFile&) = delete;

  // Creates path, which must not exist yet, with index_size entries per index extension
  // (1 or more). On failure nothing is left behind and error() tells why.
  bool create(const std::string& path, int32_t index_size);
  // Opens the existing Type-1 file path for appending after checking its header; a file that
  // is not one is refused and left untouched.
  bool open_append(const std::string& path);
  bool is_open() const { return fd_ >= 0; }

  // Number the next observation gets (entries 1 .. next_number() - 1 exist).
  int32_t next_number() const { return header_.xnext; }

  // Appends one observation: records (a whole number of records, starting with the
  // descriptor) and its index entry (bloc and version are filled in here; number is the
  // observation number). On failure the file keeps its earlier observations and the state
  // stays as before the call.
  bool append(const std::vector<uint8_t>& records, std::array<uint8_t, kClassEntryBytes> entry,
              int32_t number);

  // Closes the file; false when the close reports an error.
  bool close();

  // Why the last operation failed.
  const std::string& error() const { return error_; }

 private:
  using Header = ClassFileHeader;

  int32_t extension_records() const { return (header_.lex + 3) / 4; }
  bool write_at(const void* data, size_t size, int64_t offset, const char* what);
  bool write_zero_records(int32_t first, int64_t count);
  bool write_header();
  bool load_versions();
  void fail(const std::string& what);
  void fail_errno(const std::string& what);

  int fd_ = -1;
  std::string path_;
  Header header_;
  std::unordered_map<int32_t, int32_t> last_version_;  // observation number -> highest version
  std::string error_;
};

#endif  // VEK_CLASSFILE_CLASS_FILE_H
