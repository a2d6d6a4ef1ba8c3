// A temporary folder that is removed with everything in it when the object goes.
#ifndef VEK_TESTS_SUPPORT_TEMP_DIR_H
#define VEK_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes a fresh temporary folder the working folder for the whole test run, and its "state"
// folder the place of records of saves in place (XDG_STATE_HOME), unless one is set.
void enter_temporary_working_dir();

// Whole content of a file ("" when it cannot be read).
std::string read_file(const std::string& path);
// Writes text to path; false on failure.
bool write_file(const std::string& path, const std::string& text);

#endif  // VEK_TESTS_SUPPORT_TEMP_DIR_H
