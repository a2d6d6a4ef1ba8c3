// Helpers of the CLASS output tests: reading a written file back, and making writes fail.
#ifndef VEK_TESTS_REGRID_CLASS_OUTPUT_SUPPORT_H
#define VEK_TESTS_REGRID_CLASS_OUTPUT_SUPPORT_H

#include <gtest/gtest.h>

#include <string>

#include "tests/classfile/class_reader.h"
#include "tests/support/file_size_limit.h"

// The file at path as the independent reader sees it; a test failure when it cannot be read.
inline classread::File read_back(const std::string& path) {
  classread::File f;
  std::string error;
  EXPECT_TRUE(classread::read(path, &f, &error)) << error;
  return f;
}

#endif  // VEK_TESTS_REGRID_CLASS_OUTPUT_SUPPORT_H
