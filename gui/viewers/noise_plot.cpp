#include "gui/viewers/noise_plot.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "messages/gtk/dialog.h"
#include "messages/log.h"
#include "plot/picture_window.h"
#include "plot/plot.h"
#include "vek.h"
#include "vektool.h"

STATPLOT statplot;

namespace {

std::atomic<int> running_plots{0};

// What one plot draws, copied in the main thread when the plot starts.
struct StatPlotJob {
  int mode = 0;
  std::string path;  // the PostScript file for mode 1
  int nhorns = 0;
  float AVE = 0;
  float SD = 0;
  std::vector<std::array<float, kMaxHorns>> ave;  // per file of the range
  std::vector<std::array<float, kMaxHorns>> sd;
};

// Runs action in the main thread, inside the GDK lock, from the main loop.
void in_main_loop(std::function<void()> action) {
  auto* task = new std::function<void()>(std::move(action));
  gdk_threads_add_idle(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(data));
        (*run)();
        return G_SOURCE_REMOVE;
      },
      task);
}

void report_refusal() {
  in_main_loop([] {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "%s\n", vekplot::kPlotWindowInUse);
    error_mes("Error!", vekplot::kPlotWindowInUse);
  });
}

void report(short colour, const std::string& text) {
  in_main_loop(
      [colour, text] { append_log(colour, kWhite, kMedium, vekgui->logtext, "%s", text.c_str()); });
}

// One file's means per horn (abscissa: the horn number) as dots joined by a line, with error
// bars of one deviation. A horn without a mean (no noise value counted: a dead horn, a horn
// masked throughout) has neither dot, bar nor line: the line breaks there. A mean without a
// deviation (one value) has its dot but no bar.
void draw_file(int n, const float* ave, const float* sd) {
  std::vector<float> x_dot, y_dot, x, y, x_bar, y1, y2;
  auto draw_run = [&] {
    if (x.size() > 1) vekplot::line(static_cast<int>(x.size()), x.data(), y.data());
    x.clear();
    y.clear();
  };
  for (int j = 0; j < n; ++j) {
    if (!stat_defined(ave[j])) {
      draw_run();
      continue;
    }
    const float horn = static_cast<float>(j + 1);
    x_dot.push_back(horn);
    y_dot.push_back(ave[j]);
    x.push_back(horn);
    y.push_back(ave[j]);
    if (stat_defined(sd[j])) {
      x_bar.push_back(horn);
      y1.push_back(ave[j] - sd[j]);
      y2.push_back(ave[j] + sd[j]);
    }
  }
  draw_run();
  if (!x_dot.empty())
    vekplot::points(static_cast<int>(x_dot.size()), x_dot.data(), y_dot.data(), 1);
  if (!x_bar.empty()) {
    vekplot::error_bars_y(static_cast<int>(x_bar.size()), x_bar.data(), y1.data(), y2.data(), 1.0f);
  }
}

// The y range of the plot: the global average plus and minus six global deviations. Without a
// spread (one noise value in all, or all alike) the range has no width, which vekplot::env frames
// about the average (a tenth of it, or 1 about 0 without any value), where no horn would be on
// view in the library's own window.
void y_range(float AVE, float SD, float* low, float* high) {
  const float centre = stat_defined(AVE) ? AVE : 0.0f;
  const float spread = stat_defined(SD) ? 6 * SD : 0.0f;
  *low = centre - spread;
  *high = centre + spread;
}

// The plot thread's body.
void make_stat_plot(const StatPlotJob& job) {
  std::unique_ptr<vekplot::PlotOwner> owner = vekplot::PlotOwner::try_claim();
  if (owner == nullptr) {
    report_refusal();
    return;
  }
  // The screen plot is drawn as a picture that a window keeps on view.
  const int id = job.mode == 1 ? owner->open_file(job.path) : owner->open_picture();
  if (id <= 0) {
    report(kBlack, "Error opening pgplot device\n");
    return;
  }
  id1 = id;
  printf("id1 = %d\n", id);

  const int n = job.nhorns;
  vekplot::select(id);
  float low = 0, high = 0;
  y_range(job.AVE, job.SD, &low, &high);
  vekplot::env(0, n + 1, low, high, 0, 0);
  vekplot::label("Horn", "rms (K)", "Average rms for all dumps");
  int colour = 1;
  int style = 1;
  for (size_t f = 0; f < job.ave.size(); ++f) {
    vekplot::set_colour(colour);
    vekplot::set_line_style(style);
    draw_file(n, job.ave[f].data(), job.sd[f].data());
    style = style % 5 + 1;
    ++colour;
  }
  if (job.mode != 1) {
    const vekplot::Picture picture = owner->close_picture(id);
    id1 = 0;
    if (!picture) {
      report(kRed, "Cannot show the plot\n");
      return;
    }
    in_main_loop([picture] {
      vekplot::show_picture(&vekplot::plot_picture_window(), picture, "Average rms for all dumps");
    });
    return;
  }
  const bool written = owner->close(id);
  id1 = 0;
  if (!written) report(kRed, "Cannot write the plot file " + job.path + "\n");
}

}  // namespace

void start_stat_plot() {
  StatPlotJob job;
  job.mode = statplot.mode;
  job.path = statplot.postscript_file;
  job.nhorns = std::max(0, std::min<int>(H.nhorns, kMaxHorns));
  job.AVE = rmsstat.AVE;
  job.SD = rmsstat.SD;
  // Positions from kMaxStatFiles on hold no statistics.
  const int first = std::max(0, statplot.fileno);
  const int end = std::min(statplot.fileno + statplot.NFILES, kMaxStatFiles);
  for (int f = first; f < end; ++f) {
    std::array<float, kMaxHorns> ave, sd;
    std::copy(std::begin(rmsstat.ave[f]), std::end(rmsstat.ave[f]), ave.begin());
    std::copy(std::begin(rmsstat.sd[f]), std::end(rmsstat.sd[f]), sd.begin());
    job.ave.push_back(ave);
    job.sd.push_back(sd);
  }
  ++running_plots;
  try {
    std::thread([job = std::move(job)] {
      make_stat_plot(job);
      --running_plots;
    }).detach();
  } catch (const std::system_error& error) {
    // No thread could be had: an exception would end the program from inside the toolkit's
    // button handler.
    --running_plots;
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot start the noise plot: %s\n",
               error.what());
  }
}

int stat_plots_running() { return running_plots; }
