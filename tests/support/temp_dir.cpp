#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <unistd.h>

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/vektest.XXXXXX";
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void enter_temporary_working_dir() {
  static TempDir* dir = new TempDir();  // lives for the whole run
  if (chdir(dir->path().c_str()) != 0) throw std::runtime_error("chdir failed");
  // Records of saves written in place go to the run's folder, not the user's home; a death
  // test's child, which runs this again, keeps its parent's.
  setenv("XDG_STATE_HOME", (dir->path() + "/state").c_str(), 0);
  std::atexit([] {
    if (chdir("/") == 0) delete dir;
  });
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}
