// Helpers shared by the CLASS file tests.
#ifndef VEK_TESTS_CLASSFILE_CLASS_TEST_SUPPORT_H
#define VEK_TESTS_CLASSFILE_CLASS_TEST_SUPPORT_H

#include <cstdio>
#include <string>

// What Debian's python3 prints for tests/classfile/class_dump.py on path (the second,
// numpy-based reader); "" when it could not run.
inline std::string python_dump(const std::string& path) {
  const std::string command =
      "/usr/bin/python3 '" VEK_SOURCE_DIR "/tests/classfile/class_dump.py' '" + path + "'";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? out : "";
}

#endif  // VEK_TESTS_CLASSFILE_CLASS_TEST_SUPPORT_H
