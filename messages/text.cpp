/*
 * Formats text by measuring its length before writing it, and prints floats with a digit count
 * found by trial.
 */
#include "messages/text.h"

#include <cstdio>
#include <cstdlib>

std::string vformat_text(const char* fmt, va_list args) {
  va_list again;
  // The measuring pass uses up args, so the writing pass needs this copy.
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

int float_digits(float value) {
  char text[32];
  for (int digits = 6; digits < 9; ++digits) {
    snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    // A NaN equals nothing, itself included, so it falls through to nine.
    if (strtof(text, nullptr) == value) return digits;
  }
  return 9;  // nine digits always read back
}

std::string float_text(float value) {
  return format_text("%.*g", float_digits(value), static_cast<double>(value));
}
