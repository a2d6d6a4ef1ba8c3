// Signals that stop a regridding run.
#include "regrid/stop_signals.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "messages/safe_file.h"
#include "vektool.h"
#include "writers/class_append_undo.h"

namespace {

// The signal that asked the run to stop (0: none), taken by the first handler alone: two signals
// may be handled at once, on two threads.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

// Sent again by the system itself while the run stops, not by someone who asks twice.
bool repeated_by_system(int sig) { return sig == SIGHUP || sig == SIGPIPE || sig == SIGXCPU; }

extern "C" void on_stop_signal(int sig) {
  int first = 0;
  if (g_stop_signal.compare_exchange_strong(first, sig)) {
    stop_regrid = 1;
    return;
  }
  if (sig == first && repeated_by_system(sig)) return;
  // Ending at once would leave the observations appended so far in the user's file.
  if (ClassAppendUndo::under_way()) return;
  // Asked twice: no waiting for the run to stop, but no half-written output left behind.
  remove_unfinished_output();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The signals whose default action ends the process and that are sent to it rather than brought
// about by its own faults.
std::vector<int> ending_signals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  return signals;
}

}  // namespace

RunStopSignals::RunStopSignals() {
  g_stop_signal = 0;
  for (int sig : ending_signals()) {
    struct sigaction previous {};
    if (sigaction(sig, nullptr, &previous) != 0) continue;
    // Started ignoring it (nohup): it is meant to pass by.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(sig, &action, nullptr) == 0) previous_.emplace_back(sig, previous);
  }
}

RunStopSignals::~RunStopSignals() {
  for (const auto& [sig, previous] : previous_) sigaction(sig, &previous, nullptr);
}

int RunStopSignals::caught() { return g_stop_signal.load(); }

std::string signal_name(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
    return sig == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  }
  const char* abbreviation = sigabbrev_np(sig);
  if (abbreviation == nullptr) return "signal " + std::to_string(sig);
  return std::string("SIG") + abbreviation;
}

void end_by_signal(int sig) {
  remove_unfinished_output();
  std::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::raise(sig);
  // A signal whose default action the process cannot take (none of those caught): end as it
  // would.
  _exit(128 + sig);
}
