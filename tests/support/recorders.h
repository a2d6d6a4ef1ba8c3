// Sinks that record what the library logged and what progress it showed.
#ifndef VEK_TESTS_SUPPORT_RECORDERS_H
#define VEK_TESTS_SUPPORT_RECORDERS_H

#include <string>
#include <utility>
#include <vector>

#include "messages/log.h"
#include "messages/progress.h"

// Records every message while it exists, then puts the earlier sink back.
class LogRecorder : public LogSink {
 public:
  LogRecorder();
  ~LogRecorder() override;
  void show(const LogMessage& message) override;

  const std::vector<LogMessage>& messages() const { return messages_; }
  // All texts run together, as a reader of the log window sees them.
  std::string text() const;
  // True when some message contains part.
  bool contains(const std::string& part) const;
  // The first message containing part, or null.
  const LogMessage* find(const std::string& part) const;
  void clear() { messages_.clear(); }

 private:
  std::vector<LogMessage> messages_;
  LogSink* previous_;
};

// Records every label and bar update, and counts the calls that only let the interface handle
// its events, while it exists.
class ProgressRecorder : public ProgressSink {
 public:
  ProgressRecorder();
  ~ProgressRecorder() override;
  void label(int num, const std::string& text) override;
  void bar(int num, float percent) override;
  void events() override;

  std::vector<std::pair<int, std::string>> labels;
  std::vector<std::pair<int, float>> bars;
  int events_handled = 0;  // calls that only let the interface handle its events

 private:
  ProgressSink* previous_;
};

#endif  // VEK_TESTS_SUPPORT_RECORDERS_H
