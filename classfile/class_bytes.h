// Little-endian words of a CLASS file: 4-byte integers and floats, 8-byte doubles on 4-byte
// boundaries (copied with memcpy, never through a packed struct).
#ifndef VEK_CLASSFILE_CLASS_BYTES_H
#define VEK_CLASSFILE_CLASS_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "CLASS files are written in the machine's own little-endian layout");

constexpr int kClassRecordBytes = 512;  // one record: 128 words
constexpr int kClassWordBytes = 4;
constexpr int kClassEntryBytes = 128;    // one index entry: 32 words
constexpr int kClassHeaderBytes = 1024;  // file header: records 1 and 2

// Stores value at byte offset at of buf (which must be large enough).
template <typename T>
inline void class_put(std::vector<uint8_t>& buf, size_t at, T value) {
  std::memcpy(buf.data() + at, &value, sizeof value);
}

// Reads the value at byte offset at of data.
template <typename T>
inline T class_get(const uint8_t* data, size_t at) {
  T value;
  std::memcpy(&value, data + at, sizeof value);
  return value;
}

// Stores a 12-character text field: the bytes of text up to its first zero byte (at most n),
// blank-padded to n.
inline void class_put_text(std::vector<uint8_t>& buf, size_t at, const char* text, size_t n) {
  size_t len = 0;
  while (len < n && text[len] != '\0') ++len;
  std::memcpy(buf.data() + at, text, len);
  std::memset(buf.data() + at + len, ' ', n - len);
}

#endif  // VEK_CLASSFILE_CLASS_BYTES_H
