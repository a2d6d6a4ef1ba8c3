/*
 * Converts calendar dates to day numbers, from integers, from the clock or from text such as
 * 05-MAR-2024. All three ways go through class_day_number, which checks nothing, so the text
 * parser validates day, month and year before calling it.
 */
#include "classfile/class_date.h"

#include <cctype>
#include <cstring>
#include <ctime>

#include "classfile/class_library.h"

int64_t class_day_number(int64_t year, int month, int day) {
  // Days since 1970-01-01 of a proleptic Gregorian date, counted in 400-year eras that
  // start on 1 March so that the leap day comes last.
  year -= month <= 2;
  // Division truncates towards zero; taking off 399 first makes it round down, so year -1 falls in
  // era -1.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // Months count from March as 0, and (153 * m + 2) / 5 is the number of days before month m: 31
  // for April, 61 for May.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const int64_t unix_days = era * 146097 + day_of_era - 719468;
  constexpr int64_t kUnixEpochMjd = 40587;
  return unix_days + kUnixEpochMjd - kClassDayZeroMjd;
}

int32_t class_day_number_today() {
  // Unix time has no leap seconds, so 86400 divides it into whole UTC days.
  const int64_t unix_days = static_cast<int64_t>(std::time(nullptr)) / 86400;
  return static_cast<int32_t>(class_day_number(1970, 1, 1) + unix_days);
}

namespace {

bool is_leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int64_t year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Reads an unsigned decimal number of 1 to max_digits digits at text[*at].
bool read_number(const char* text, int len, int* at, int max_digits, int64_t* value) {
  int digits = 0;
  *value = 0;
  while (*at < len && std::isdigit(static_cast<unsigned char>(text[*at])) && digits < max_digits) {
    *value = *value * 10 + (text[*at] - '0');
    ++*at;
    ++digits;
  }
  return digits > 0;
}

}  // namespace

// The error flag is set first and cleared only at the end, so each early return reports failure
// and leaves *day untouched.
extern "C" void gag_fromdate__(const char* date, int* day, ClassLogical* error, int date_len) {
  static const char* const kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  *error = 1;
  // The text is a Fortran string: no terminating zero; a zero byte ends it early.
  const int len = static_cast<int>(strnlen(date, date_len > 0 ? date_len : 0));
  int at = 0;
  while (at < len && date[at] == ' ') ++at;
  int64_t d = 0;
  int64_t y = 0;
  // The length test comes before the dashes are looked at, since both dashes and the month's
  // letters lie within the next five characters.
  if (!read_number(date, len, &at, 2, &d) || at + 5 > len || date[at] != '-' ||
      date[at + 4] != '-') {
    return;
  }
  int month = 0;
  for (int m = 0; m < 12 && month == 0; ++m) {
    bool same = true;
    for (int c = 0; c < 3; ++c) {
      same = same && std::toupper(static_cast<unsigned char>(date[at + 1 + c])) == kMonths[m][c];
    }
    if (same) month = m + 1;
  }
  at += 5;
  if (month == 0 || !read_number(date, len, &at, 4, &y)) return;
  while (at < len && date[at] == ' ') ++at;
  // A fifth year digit is left unread and fails here as trailing text.
  if (at != len || y < 1 || d < 1 || d > days_in_month(y, month)) return;
  *day = static_cast<int>(class_day_number(y, month, static_cast<int>(d)));
  *error = 0;
}
