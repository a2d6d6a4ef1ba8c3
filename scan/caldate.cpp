// Calendar date of the header's decimal-year date.
#include <cmath>
#include <ctime>

#include "scan/raw_scan.h"

bool is_decimal_year(double utdt) {
  const double whole = floor(utdt);
  // The years of the calendar fields elsewhere; NaN fails both comparisons.
  return whole >= 1.0 && whole <= 9999.0;
}

struct tm* caldate(double utdt) {
  static struct tm date;
  static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

  date = tm{};
  // Beyond the range the conversions below would overflow.
  if (!is_decimal_year(utdt)) return &date;
  const double whole = floor(utdt);
  const long year = static_cast<long>(whole);
  const float fraction = static_cast<float>(utdt - whole);
  // Every fourth year is a leap year, centuries included (1900 counts as one).
  const bool leap = year % 4 == 0;
  const int days_in_year = leap ? 366 : 365;
  long day = static_cast<long>(floorl(static_cast<long double>(days_in_year) * fraction));
  // Within about two seconds of the new year the fraction rounds to 1 in single precision;
  // the date is then the year's last day, not a day past its end.
  if (day > days_in_year - 1) day = days_in_year - 1;
  if (day < 0) day = 0;

  int month = 0;
  int before = 0;
  for (; month < 12; ++month) {
    int length = kMonthDays[month] + (month == 1 && leap ? 1 : 0);
    if (before + length >= day + 1) break;
    before += length;
  }
  date.tm_year = static_cast<int>(year - 1900);
  date.tm_mon = month;
  date.tm_mday = static_cast<int>(day + 1 - before);
  return &date;
}
