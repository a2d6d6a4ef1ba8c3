#include "messages/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void vek_fatal(int status, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vfprintf(stderr, fmt, args);
  va_end(args);
  fflush(stderr);
  exit(status);
}

void vek_fatal_errno(int status, const char* what) {
  perror(what);
  fflush(stderr);
  exit(status);
}
