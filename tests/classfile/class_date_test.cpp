// Date texts to the library's day numbers (MJD - 60549). Expected days from Python's datetime.
#include <gtest/gtest.h>

#include "classfile/class_library.h"

namespace {

void convert(const std::string& text, int* day, ClassLogical* error) {
  // A Fortran text: not zero-terminated, its length passed separately.
  std::vector<char> chars(text.begin(), text.end());
  chars.push_back('#');  // a byte past the end that must not be read as part of the date
  gag_fromdate__(chars.data(), day, error, static_cast<int>(text.size()));
}

TEST(ClassDateTest, ConvertsDateTextsToDayNumbers) {
  const struct {
    const char* text;
    int day;
  } cases[] = {
      {" 1-JAN-2000   ", -9005}, {" 3-APR-2010   ", -5260}, {"29-FEB-2024   ", -180},
      {"31-DEC-1999   ", -9006}, {"27-AUG-2024   ", 0},     {"17-NOV-1858   ", -60549},
      {" 1-mar-2100", 27579},    {"1-JAN-0001", -739124},
  };
  for (const auto& c : cases) {
    int day = 12345;
    ClassLogical error = 7;
    convert(c.text, &day, &error);
    EXPECT_EQ(error, 0) << c.text;
    EXPECT_EQ(day, c.day) << c.text;
  }
}

TEST(ClassDateTest, RefusesTextsThatAreNoDate) {
  const char* const cases[] = {
      "",        "              ", "29-FEB-2023   ", "31-APR-2010",  " 0-JAN-2000", "12-XYZ-2000",
      "12-JAN-", "12/JAN/2000",    "12-JAN-2000x",   "123-JAN-2000", "12-JAN-20001"};
  for (const char* text : cases) {
    int day = 12345;
    ClassLogical error = 0;
    convert(text, &day, &error);
    EXPECT_EQ(error, 1) << text;
    EXPECT_EQ(day, 12345) << text;
  }
}

}  // namespace
