#include "messages/log.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <locale.h>

#include "messages/fatal.h"

short last_append_terminated = 0;

namespace {
LogSink* g_sink = nullptr;
char timebuf[40];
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

void append_log(short fg, short bg, short intfont, GtkWidget* w, const char* fmt, ...) {
  char errmsg[kLogMessageMax + 1];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(errmsg, sizeof errmsg, fmt, args);
  va_end(args);
  if (n < 0) errmsg[0] = '\0';
  size_t length = strlen(errmsg);

  if (FILE* fp = fopen(kLogFileName, "a")) {
    if (last_append_terminated == 1) fprintf(fp, "%s  :", timestring());
    last_append_terminated = memchr(errmsg, '\n', length) != nullptr ? 1 : 0;
    fwrite(errmsg, 1, length, fp);
    fclose(fp);
  }

  if (g_sink != nullptr) g_sink->show(LogMessage{fg, bg, intfont, w, std::string(errmsg, length)});
}
