// Progress rows as the reduction library sees them: labels and bars that a long operation
// updates, each update also letting the interface handle its pending events.
#ifndef VEK_MESSAGES_PROGRESS_H
#define VEK_MESSAGES_PROGRESS_H

#include <string>

// Where progress is shown. The GUI sets widgets and processes pending events, vekmap draws on
// a terminal, tests record.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Label num (0 to 3; row r shows labels 2r and 2r+1) now reads text.
  virtual void label(int num, const std::string& text) = 0;
  // Bar num (0 or 1) now stands at percent (0 to 100).
  virtual void bar(int num, float percent) = 0;
  // Nothing changes, but the interface handles its pending events.
  virtual void events() {}
};

// Installs the sink (null: progress is not shown). Returns the previous sink.
ProgressSink* set_progress_sink(ProgressSink* sink);

// Sets progress label num to txt1, then lets the interface process its pending events.
void update_plabel(int num, const char* txt1);

// Sets progress bar num to value percent, then lets the interface process its pending events.
void update_progressbar(int num, float value);

// Lets the interface process its pending events, the rows as they are: for a long operation
// that has nothing new to show for a while (the interface stays live, its buttons work).
void update_events();

#endif  // VEK_MESSAGES_PROGRESS_H
