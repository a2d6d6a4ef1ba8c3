// The signals that end a regridding run as "Abort Regrid" does: the closed terminal (SIGHUP), the
// keyboard (SIGINT, SIGQUIT), a batch scheduler's warnings and limits (SIGTERM, SIGUSR1, SIGUSR2,
// SIGXCPU, SIGALRM) and every other signal whose default action ends the process, unless the
// process was started ignoring it (nohup leaves SIGHUP ignored). Left alone: the signals that the
// program itself brings about by a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS), and SIGXFSZ, which the programs ignore so that a write beyond the file size limit fails
// as on a full disk.
#ifndef VEK_REGRID_STOP_SIGNALS_H
#define VEK_REGRID_STOP_SIGNALS_H

#include <csignal>
#include <string>
#include <utility>
#include <vector>

// While it exists, the first of those signals sets stop_regrid, so that the run stops at its next
// dump or row of output and drops what it wrote (a cube under its temporary name, a CLASS file
// it created; a CLASS file it appended to is put back). A second signal ends the process at
// once, removing the unfinished output, except while a CLASS file it appended to is there to be
// put back: the run then goes on stopping, which puts it back within a row of output. What the
// system sends again of itself (SIGHUP from the terminal and from the shell, SIGPIPE at every
// write into a closed pipe, SIGXCPU every second beyond the CPU limit) is not a second signal.
class RunStopSignals {
 public:
  RunStopSignals();
  // Gives the signals back the actions they had.
  ~RunStopSignals();
  RunStopSignals(const RunStopSignals&) = delete;
  RunStopSignals& operator=(const RunStopSignals&) = delete;

  // The signal that asked the run to stop; 0 when none came.
  static int caught();

 private:
  std::vector<std::pair<int, struct sigaction>> previous_;
};

// The signal's name for a message: "SIGHUP", "SIGRTMIN+2"; "signal N" for one without a name.
std::string signal_name(int sig);

// Ends the process by sig as its default action does (whoever started the process sees it
// ended by that signal).
[[noreturn]] void end_by_signal(int sig);

#endif  // VEK_REGRID_STOP_SIGNALS_H
