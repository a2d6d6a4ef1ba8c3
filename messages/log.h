// The one logging call of the system and the sink through which an interface shows messages.
#ifndef VEK_MESSAGES_LOG_H
#define VEK_MESSAGES_LOG_H

#include <string>

#include "vektool.h"

// Colour codes of append_log: 0 black, 1 white, 2 red, 3 green, 4 blue, 5 cyan, 6 magenta,
// 7 yellow; any other value is the target's default colour.
enum LogColour : short {
  kBlack = 0,
  kWhite = 1,
  kRed = 2,
  kGreen = 3,
  kBlue = 4,
  kCyan = 5,
  kMagenta = 6,
  kYellow = 7
};
// Font codes: 1 medium, 2 bold, any other value the target's default font.
enum LogFont : short { kMedium = 1, kBold = 2 };

// Longest message in characters (bytes); longer texts are cut there.
constexpr int kLogMessageMax = 499;

// One message as the interface receives it.
struct LogMessage {
  short fg;           // colour code of the text
  short bg;           // colour code of the background
  short font;         // font code
  GtkWidget* target;  // text widget to show it in; null for the log file only
  std::string text;   // the formatted message, at most kLogMessageMax bytes
};

// Where messages are shown. The GUI shows them in text widgets, vekmap prints them, tests
// record them. A sink receives every message, with or without a target.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void show(const LogMessage& message) = 0;
};

// Installs the sink (null: messages reach only the log file). Returns the previous sink.
LogSink* set_log_sink(LogSink* sink);

// Formats a message (printf style), appends it to the log file "vektool.log" in the working
// directory and hands it to the sink. A time stamp precedes it in the file when the message
// written before it held a newline. Caller texts must be passed as arguments ("%s"), never as
// the format.
void append_log(short fg, short bg, short intfont, GtkWidget* w, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// As append_log, for a message that must start a line of its own (a failure whose text does not
// begin with a newline): a newline goes before it when the message logged before it did not end
// its line.
void append_log_line(short fg, short bg, short intfont, GtkWidget* w, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// True when the last message logged left its line open (it was not empty and did not end with a
// newline), so that a failure printed now would continue it.
bool log_line_open();

// Empties the log file, creating it where it is missing. Never waits (a pipe there without a
// reader is not waited for). False with the reason in *why ("a pipe that nothing reads", or
// the system's text) when it cannot be opened.
bool empty_log_file(std::string* why);

// The current local time as "Tue Dec 17 19:28:30 PM 2026 UTC" in the "C" locale. Points at a
// static buffer of 40 bytes that each call overwrites.
char* timestring();

// 1 when the message last written to the log file held a newline anywhere, 0 at start.
extern short last_append_terminated;

// Name of the log file in the working directory.
constexpr const char* kLogFileName = "vektool.log";

#endif  // VEK_MESSAGES_LOG_H
