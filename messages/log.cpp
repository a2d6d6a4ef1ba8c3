#include "messages/log.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages/fatal.h"

short last_append_terminated = 0;

namespace {
LogSink* g_sink = nullptr;
char timebuf[40];

// Opens the log file for writing with the extra flags. Never waits: a pipe at that name without
// a reader fails at once (ENXIO) instead of holding the program until someone reads it, and a
// write that would wait for a slow reader is dropped.
int open_log_file(int flags) {
  return open(kLogFileName, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | flags, 0666);
}
}  // namespace

LogSink* set_log_sink(LogSink* sink) {
  LogSink* previous = g_sink;
  g_sink = sink;
  return previous;
}

char* timestring() {
  // The "C" locale gives the English day and month names and AM/PM whatever the user's
  // environment, so that log files read the same everywhere.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  if (strftime_l(timebuf, sizeof timebuf, "%a %b %d %H:%M:%S %p %Y %Z", &local, c_locale) == 0) {
    // A zone name too long for the buffer: keep the stamp without it.
    strftime_l(timebuf, sizeof timebuf, "%a %b %d %H:%M:%S %p %Y", &local, c_locale);
  }
  return timebuf;
}

bool empty_log_file(std::string* why) {
  const int fd = open_log_file(O_TRUNC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  const int error = errno;
  struct stat st;
  if (error == ENXIO && stat(kLogFileName, &st) == 0 && S_ISFIFO(st.st_mode)) {
    *why = "a pipe that nothing reads";
  } else {
    *why = strerror(error);
  }
  return false;
}

namespace {

// The last message logged left its line open.
bool g_line_open = false;

void log_message(short fg, short bg, short intfont, GtkWidget* w, bool own_line, const char* fmt,
                 va_list args) {
  char errmsg[kLogMessageMax + 1];
  size_t at = 0;
  if (own_line && g_line_open) errmsg[at++] = '\n';
  int n = vsnprintf(errmsg + at, sizeof errmsg - at, fmt, args);
  if (n < 0) errmsg[at] = '\0';
  size_t length = strlen(errmsg);
  if (length > 0) g_line_open = errmsg[length - 1] != '\n';

  const int fd = open_log_file(O_APPEND);
  if (fd >= 0) {
    // One write: the stamp and the message reach the file together.
    std::string line = last_append_terminated == 1 ? std::string(timestring()) + "  :" : "";
    line.append(errmsg, length);
    last_append_terminated = memchr(errmsg, '\n', length) != nullptr ? 1 : 0;
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = write(fd, line.data() + done, line.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(fd);
  }

  if (g_sink != nullptr) g_sink->show(LogMessage{fg, bg, intfont, w, std::string(errmsg, length)});
}

}  // namespace

void append_log(short fg, short bg, short intfont, GtkWidget* w, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  log_message(fg, bg, intfont, w, false, fmt, args);
  va_end(args);
}

void append_log_line(short fg, short bg, short intfont, GtkWidget* w, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  log_message(fg, bg, intfont, w, true, fmt, args);
  va_end(args);
}

bool log_line_open() { return g_line_open; }
