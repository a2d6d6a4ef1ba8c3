/*
 * Forwards progress updates to one process-wide sink, which is held here but never deleted.
 */
#include "messages/progress.h"

namespace {
ProgressSink* g_sink = nullptr;
}

ProgressSink* set_progress_sink(ProgressSink* sink) {
  ProgressSink* previous = g_sink;
  g_sink = sink;
  return previous;
}

void update_plabel(int num, const char* txt1) {
  // Null becomes empty text, since a std::string must not be built from null.
  if (g_sink != nullptr) g_sink->label(num, txt1 != nullptr ? txt1 : "");
}

void update_progressbar(int num, float value) {
  if (g_sink != nullptr) g_sink->bar(num, value);
}

void update_events() {
  if (g_sink != nullptr) g_sink->events();
}
