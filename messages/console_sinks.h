// Log and progress sinks for programs without a display (vekmap): messages are printed on a
// stream, progress is drawn as one self-overwriting line on a terminal.
#ifndef VEK_MESSAGES_CONSOLE_SINKS_H
#define VEK_MESSAGES_CONSOLE_SINKS_H

#include <cstdio>
#include <string>

#include "messages/log.h"
#include "messages/progress.h"

// Prints every message, whatever its target, unchanged on the stream.
class StreamLogSink : public LogSink {
 public:
  explicit StreamLogSink(FILE* stream) : stream_(stream) {}
  void show(const LogMessage& message) override;

 private:
  FILE* stream_;
};

// Shows the progress rows as one line "label0 label1 [bar 0] label2 label3 [bar 1]" that each
// update redraws in place; draws nothing when the stream is not a terminal.
class TerminalProgressSink : public ProgressSink {
 public:
  explicit TerminalProgressSink(FILE* stream);
  void label(int num, const std::string& text) override;
  void bar(int num, float percent) override;
  // Ends the progress line so that later output starts on a fresh line.
  void finish();
  // Erases the progress line, so that other output can take its place.
  void clear();
  // Draws the progress line again (after other output that ended its line).
  void draw();

 private:
  FILE* stream_;
  bool terminal_;
  bool drawn_ = false;
  std::string labels_[4];
  int percent_[2] = {-1, -1};
};

#endif  // VEK_MESSAGES_CONSOLE_SINKS_H
