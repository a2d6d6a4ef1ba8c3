// Small text helpers shared by the writers and viewers.
#ifndef VEK_MESSAGES_TEXT_H
#define VEK_MESSAGES_TEXT_H

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>

// printf into a string of whatever length the result needs (in the current LC_NUMERIC).
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* fmt, va_list args);

// A single-precision value as a user sees it and may type it back: "%g" with the fewest
// significant digits, from six to nine, that read back as the same float (115.2712, where plain
// "%g" gives 115.271). float_digits is that number of digits.
int float_digits(float value);
std::string float_text(float value);

// A fixed-width text field of a record: up to its width, or to its first NUL.
inline std::string field_text(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return field_text(field, N);
}

#endif  // VEK_MESSAGES_TEXT_H
