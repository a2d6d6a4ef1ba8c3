// Day numbers of the CLASS library: modified Julian date minus 60549.
#ifndef VEK_CLASSFILE_CLASS_DATE_H
#define VEK_CLASSFILE_CLASS_DATE_H

#include <cstdint>

constexpr int32_t kClassDayZeroMjd = 60549;  // MJD of day number 0

// Day number of a Gregorian calendar date (month 1 .. 12); no range check.
int64_t class_day_number(int64_t year, int month, int day);

// Day number of today's UTC date.
int32_t class_day_number_today();

#endif  // VEK_CLASSFILE_CLASS_DATE_H
