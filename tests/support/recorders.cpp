/*
 * Each recorder installs itself as the sink in its constructor and puts back the earlier one in
 * its destructor, so recorders of one kind must go in reverse order of creation.
 */
#include "tests/support/recorders.h"

LogRecorder::LogRecorder() : previous_(set_log_sink(this)) {}
LogRecorder::~LogRecorder() { set_log_sink(previous_); }
void LogRecorder::show(const LogMessage& message) { messages_.push_back(message); }

std::string LogRecorder::text() const {
  std::string all;
  for (const auto& m : messages_) all += m.text;
  return all;
}

bool LogRecorder::contains(const std::string& part) const { return find(part) != nullptr; }

// The pointer goes into messages_, so a later show or clear can invalidate it.
const LogMessage* LogRecorder::find(const std::string& part) const {
  for (const auto& m : messages_) {
    if (m.text.find(part) != std::string::npos) return &m;
  }
  return nullptr;
}

ProgressRecorder::ProgressRecorder() : previous_(set_progress_sink(this)) {}
ProgressRecorder::~ProgressRecorder() { set_progress_sink(previous_); }
void ProgressRecorder::label(int num, const std::string& text) { labels.emplace_back(num, text); }
void ProgressRecorder::bar(int num, float percent) { bars.emplace_back(num, percent); }
void ProgressRecorder::events() { ++events_handled; }
