#include "messages/text.h"

#include <cstdio>

std::string vformat_text(const char* fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, fmt, args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(&text[0], text.size() + 1, fmt, again);
  va_end(again);
  return text;
}

std::string format_text(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vformat_text(fmt, args);
  va_end(args);
  return text;
}
