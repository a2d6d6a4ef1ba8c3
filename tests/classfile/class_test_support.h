// Helpers shared by the CLASS file tests.
#ifndef VEK_TESTS_CLASSFILE_CLASS_TEST_SUPPORT_H
#define VEK_TESTS_CLASSFILE_CLASS_TEST_SUPPORT_H

#include <string>

#include "tests/support/python_oracle.h"

// What Debian's python3 prints for tests/classfile/class_dump.py on path (the second,
// numpy-based reader); "" when it could not run.
inline std::string python_dump(const std::string& path) {
  const ScriptRun run = run_python_script("tests/classfile/class_dump.py", {path});
  return run.ok() ? run.output : "";
}

#endif  // VEK_TESTS_CLASSFILE_CLASS_TEST_SUPPORT_H
