/*
 * Sends log text straight to a stdio stream and keeps progress as stored labels and whole
 * percentages. An accepted change redraws the entire terminal line from that state. drawn_ records
 * that a line is on view, so clear and finish write nothing without one.
 */
#include "messages/console_sinks.h"

#include <algorithm>
#include <cmath>

#include <unistd.h>

void StreamLogSink::show(const LogMessage& message) {
  fwrite(message.text.data(), 1, message.text.size(), stream_);
  fflush(stream_);
}

TerminalProgressSink::TerminalProgressSink(FILE* stream)
    : stream_(stream), terminal_(isatty(fileno(stream)) != 0) {}

void TerminalProgressSink::label(int num, const std::string& text) {
  if (num < 0 || num > 3 || labels_[num] == text) return;
  labels_[num] = text;
  draw();
}

void TerminalProgressSink::bar(int num, float percent) {
  if (num < 0 || num > 1) return;
  // Redraw only when the whole percentage changes: a run updates once per dump.
  int whole = static_cast<int>(std::clamp(std::floor(percent), 0.0f, 100.0f));
  if (whole == percent_[num]) return;
  percent_[num] = whole;
  draw();
}

void TerminalProgressSink::draw() {
  if (!terminal_) return;
  std::string line;
  for (int row = 0; row < 2; ++row) {
    if (percent_[row] < 0 && labels_[2 * row].empty()) continue;
    // One mark stands for 5 percent of a 20-cell bar: 47 gives 9 marks and 11 spaces. An unset bar
    // (-1) counts as 0, so neither string length goes negative.
    int filled = std::max(percent_[row], 0) / 5;
    line += labels_[2 * row] + " " + labels_[2 * row + 1] + " [" + std::string(filled, '#') +
            std::string(20 - filled, ' ') + "] " + std::to_string(std::max(percent_[row], 0)) +
            "%  ";
  }
  fprintf(stream_, "\r\033[K%s", line.c_str());
  fflush(stream_);
  drawn_ = true;
}

void TerminalProgressSink::clear() {
  if (drawn_) fprintf(stream_, "\r\033[K");
  drawn_ = false;
}

void TerminalProgressSink::finish() {
  if (drawn_) fputc('\n', stream_);
  drawn_ = false;
}
