// Calendar date of the header's decimal-year date.
#include <cmath>
#include <ctime>

#include "scan/raw_scan.h"

struct tm* caldate(double utdt) {
  static struct tm date;
  static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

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

  date = tm{};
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
