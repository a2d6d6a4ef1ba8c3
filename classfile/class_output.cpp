// The project's stand-in for the CLASS library's output calls: one output file at a time,
// written as a Type-1 CLASS file.
#include <cstdio>
#include <cstring>
#include <string>

#include "classfile/class_date.h"
#include "classfile/class_file.h"
#include "classfile/class_library.h"
#include "classfile/class_observation.h"

namespace {

constexpr int32_t kOutputUnit = 81;  // unit number reported in com_.OLUN while a file is open

ClassFile& output_file() {
  static ClassFile file;
  return file;
}

int message_level = 1;

// The Fortran text file[0..nc), also bounded by its hidden length.
std::string fortran_path(const char* file, const int* nc, int file_len) {
  int n = *nc;
  if (n > file_len) n = file_len;
  if (n < 0) n = 0;
  std::string path(file, static_cast<size_t>(n));
  // A zero byte cannot be part of a path; drop what follows, as would a C caller's text.
  path.resize(strnlen(path.c_str(), path.size()));
  return path;
}

void report(const char* routine, const std::string& what) {
  if (message_level > 0) std::fprintf(stderr, "E-%s,  %s\n", routine, what.c_str());
}

// Calls the user-section hook with an action text blank-padded to 12 characters, as the
// library's CHARACTER*12 action variable.
ClassLogical call_user(ClassUserFunction user_function, const char* action) {
  if (user_function == nullptr) return 0;
  char text[12];
  std::memset(text, ' ', sizeof text);
  std::memcpy(text, action, std::strlen(action));
  return user_function(text, static_cast<int>(sizeof text));
}

void opened() {
  com_.OLUN = kOutputUnit;
  com_.OXNEXT = output_file().next_number();
}

}  // namespace

extern "C" {

void output_(const char* file, const int* nc, const ClassLogical* /*share*/, ClassLogical* error,
             int file_len) {
  com_.OLUN = 0;
  *error = output_file().open_append(fortran_path(file, nc, file_len)) ? 0 : 1;
  if (*error) {
    report("OUTPUT", output_file().error());
    return;
  }
  opened();
}

void newput_(const char* file, const int* nc, const int* size, const ClassLogical* /*share*/,
             ClassLogical* error, int file_len) {
  com_.OLUN = 0;
  *error = output_file().create(fortran_path(file, nc, file_len), *size) ? 0 : 1;
  if (*error) {
    report("NEWPUT", output_file().error());
    return;
  }
  opened();
}

void rzero_(ClassUserFunction user_function) {
  std::memset(&crpar_, 0, sizeof crpar_);
  std::memset(&crdata_, 0, sizeof crdata_);
  for (ClassLogical& present : rscan_.PRESEC) present = 0;
  // The blanking value of the data: channels without data hold it.
  crpar_.RBAD = 1.0e35f;
  call_user(user_function, "ZERO");
}

void sub_write__(ClassLogical* error, ClassUserFunction user_function) {
  *error = 1;
  ClassFile& file = output_file();
  if (!file.is_open()) {
    report("WRITE", "no output file is open");
    return;
  }
  // The stand-in writes no user section; the hook is told about the write all the same.
  call_user(user_function, "WRITE");
  std::vector<uint8_t> records;
  std::string why;
  if (!class_encode_observation(crpar_, crdata_, &records, &why)) {
    report("WRITE", why);
    return;
  }
  if (!file.append(records, class_encode_entry(crpar_, class_day_number_today()), crpar_.RNUM)) {
    report("WRITE", file.error());
    return;
  }
  com_.OXNEXT = file.next_number();
  *error = 0;
}

void message_level__(const int* level) { message_level = *level; }

void close_unit__(const int* lun, ClassLogical* error) {
  ClassFile& file = output_file();
  *error = 1;
  if (!file.is_open() || *lun != kOutputUnit) {
    report("CLOSE", "unit " + std::to_string(*lun) + " is not open");
    return;
  }
  com_.OLUN = 0;
  if (!file.close()) {
    report("CLOSE", file.error());
    return;
  }
  *error = 0;
}

}  // extern "C"
