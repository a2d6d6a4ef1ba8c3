// vekmap: the batch regridding tool. Reads the scan list named by its options, finds the map
// extent, lays the grid and regrids onto it into a FITS cube (-t fits) or a CLASS file
// (-t class). Log lines go to the standard error stream (and to vektool.log in the working
// folder), progress to the terminal.
//
// Exit status: 0 output written; 1 incomplete or inconsistent command line; 2 a refused option
// value; 4 the regrid could not be done (output file exists or its folder cannot be written in,
// calibration file unreadable, list unreadable, no extent, grid too large, windows outside the
// band, a horn mask of horns the scans lack, an input that cannot be read, a failed write), with
// the reason on the standard error stream; all but the last two are found before the run. A file
// size limit (ulimit -f) makes a write beyond it fail, as a full disk does.
//
// A signal that ends a process (SIGHUP of a closed terminal, SIGINT, SIGTERM, a scheduler's
// SIGUSR1, SIGUSR2 or SIGXCPU...; RunStopSignals) stops the run at its next dump or row of output:
// what it wrote goes (the cube being written under its temporary name, a CLASS file it created; a
// CLASS file it appended to is put back as it was), a line names the signal, and vekmap ends by
// that signal. A second such signal ends it at once, removing the cube being written or the CLASS
// file it created; while a CLASS file it appended to is there to be put back, the run goes on
// stopping instead, which puts it back within a row of output. A signal the process was started
// ignoring (nohup) stays ignored.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "messages/console_sinks.h"
#include "messages/locale.h"
#include "messages/log.h"
#include "apps/arguments.h"
#include "regrid/grid_geometry.h"
#include "regrid/map_extent.h"
#include "writers/output_writers.h"
#include "regrid/regrid_data.h"
#include "regrid/run_checks.h"
#include "regrid/stop_signals.h"
#include "scan/scan_list.h"
#include "vek.h"
#include "vektool.h"

namespace {

constexpr int kExitFailed = 4;

// Log lines on the stream in place of the progress line, which is drawn again below a line that
// the message ended.
class BatchLogSink : public StreamLogSink {
 public:
  BatchLogSink(FILE* stream, TerminalProgressSink* progress)
      : StreamLogSink(stream), progress_(progress) {}
  void show(const LogMessage& message) override {
    progress_->clear();
    StreamLogSink::show(message);
    if (!message.text.empty() && message.text.back() == '\n') progress_->draw();
  }

 private:
  TerminalProgressSink* progress_;
};

int failed(const std::string& what) {
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n vekmap: %s\n", what.c_str());
  return kExitFailed;
}

int regrid(const std::string& list, const std::string& output) {
  std::string refusal = output_refusal(out_type, output);
  if (refusal.empty()) refusal = settings_refusal(output);
  if (!refusal.empty()) return failed(refusal);
  if (ReadList(list) != 0) return failed("the scan list " + list + " cannot be read");

  float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  if (GetXYLimits(&xmin, &xmax, &ymin, &ymax) != 0) return failed("no map extent");
  if (SetFITSHEADERS(xmin, xmax, ymin, ymax) != 0) return failed("no output grid");
  std::vector<std::string> notes;
  refusal = scans_refusal(H, &notes);
  if (!refusal.empty()) return failed(refusal);
  for (const std::string& note : notes) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n %s\n", note.c_str());
  }

  std::unique_ptr<RegridWriter> writer = make_output_writer(out_type);
  const int result = RunStopSignals::caught() != 0 ? kRegridStopped : ReGridData(output, *writer);
  if (result != kRegridDone) {
    // What the failed run left at the output path: nothing, or the file it would have added to
    // as it was.
    const std::string fate = writer->discard(output);
    if (const int sig = RunStopSignals::caught(); sig != 0) {
      return failed("stopped by " + signal_name(sig) + "; " + fate);
    }
    return failed(result == kRegridNoInput ? "an input file cannot be read; " + fate
                                           : "the regrid failed; " + fate);
  }
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\nRegridding done: %s\n", output.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  use_c_locale_for_numbers();
  TerminalProgressSink progress(stderr);
  BatchLogSink log(stderr, &progress);
  set_progress_sink(&progress);
  set_log_sink(&log);

  start_batch_settings();
  ParseArguments(argc, argv, &vekfile, &outfile);
  const RunStopSignals stop_signals;
  // A write beyond the file size limit (ulimit -f) is a failed write, which the run reports and
  // whose output it removes, rather than the end of the process with the cube left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  const int status = regrid(vekfile, outfile);
  progress.clear();  // the run is over: no progress line is left standing
  set_log_sink(nullptr);
  set_progress_sink(nullptr);
  // Ended by the signal, as whoever sent it expects.
  if (status != 0 && RunStopSignals::caught() != 0) end_by_signal(RunStopSignals::caught());
  return status;
}
