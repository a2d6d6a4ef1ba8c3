#include "messages/fatal.h"

#include <cstdarg>
#include <cstdio>

#include <unistd.h>

#include "messages/log.h"

// Fatal failures are met on worker threads too (the scan editor). exit() would run the static
// destructors and exit handlers while the main thread still uses the records they tear down, so
// the process ends with _exit once the message (and, but for the numerical kit, the output
// written so far) is out.

namespace {

[[noreturn]] void end_process(int status, bool flush, const char* fmt, va_list args) {
  // The report starts a line of its own, also where the log (on this stream in vekmap) left one
  // open.
  if (log_line_open() && fmt[0] != '\n') fputc('\n', stderr);
  vfprintf(stderr, fmt, args);
  if (flush) fflush(nullptr);
  _exit(status);
}

}  // namespace

void vek_fatal(int status, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  end_process(status, true, fmt, args);
}

void vek_fatal_at_once(int status, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  end_process(status, false, fmt, args);
}

void vek_fatal_errno(int status, const char* what) {
  if (log_line_open()) fputc('\n', stderr);
  perror(what);
  fflush(nullptr);
  _exit(status);
}
