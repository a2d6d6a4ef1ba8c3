/*
 * Draws one dump's spectrum as a stepped line, or a horn's noise against dump number, on the
 * selected plot device. Both plots collect their points first and track the extremes, because the
 * frame has to be set before the labels and data go in. The noise plot copies the baseline windows
 * out of the editor's shared record, and rms_run turns them into channel flags and measures the
 * unmasked map dumps.
 */
#include "gui/editor/plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "baseline/baseline.h"
#include "gui/editor/control_window.h"
#include "messages/fatal.h"
#include "messages/text.h"
#include "plot/plot.h"
#include "scan/raw_scan.h"
#include "scan/xheader.h"

namespace {

constexpr float kNoMinimum = 1.0e20f;  // start of a search for the smallest value
constexpr float kCalibrationOffset = 30000.0f;

// Work arrays of n floats; a failed allocation ends the process as the system reports it.
std::vector<float> work_array(int n, const char* name) {
  try {
    // A negative count becomes an empty array; cast directly to size_t it would turn into a huge
    // request.
    return std::vector<float>(static_cast<size_t>(std::max(n, 0)));
  } catch (const std::bad_alloc&) {
    vek_fatal(kExitNoMemory, "\n Can not allocate memory for %s array\n", name);
  }
}

}  // namespace

std::string spectrum_title(int IHORN, int iy, const ScanContext& ctx) {
  const VEKHeader_t& h = ctx.header;
  const std::string name = field_text(h.name);
  // An index without a stored X offset takes the blank value, which is no sky position, so the
  // title falls through to "(REF)" and the position arrays are not read.
  const float xoff = iy >= 0 && static_cast<size_t>(iy) < ctx.xoff.size()
                         ? ctx.xoff[static_cast<size_t>(iy)]
                         : kBlankSample;
  char title[160];
  if (has_sky_position(xoff)) {
    const auto& xs = ctx.xpos[static_cast<size_t>(IHORN) & 31u];
    const auto& ys = ctx.ypos[static_cast<size_t>(IHORN) & 31u];
    const float x = static_cast<size_t>(iy) < xs.size() ? xs[static_cast<size_t>(iy)] : 0.0f;
    const float y = static_cast<size_t>(iy) < ys.size() ? ys[static_cast<size_t>(iy)] : 0.0f;
    snprintf(title, sizeof title, "%s (%7.2f,%7.2f)    Scan %6d Line %3d ", name.c_str(), x, y,
             h.iscan, iy);
  } else if (xoff == kCalibrationOffset) {
    // The comparison is exact: 30000 has an exact float value, while an offset such as 29500 gets
    // the "(REF)" title.
    snprintf(title, sizeof title, "%s (CAL Scan)    Scan %6d Line %3d ", name.c_str(), h.iscan, iy);
  } else {
    snprintf(title, sizeof title, "%s (REF)    Scan %6d Line %3d ", name.c_str(), h.iscan, iy);
  }
  return title;
}

void PlotLine(int IHORN, int iy, const float* TA, const ScanContext& ctx) {
  const VEKHeader_t& h = ctx.header;
  const int nchan = h.nchan;
  std::vector<float> x = work_array(nchan, "X");
  std::vector<float> y = work_array(nchan, "X");
  int n = 0;
  float low = kNoMinimum;
  float high = -kNoMinimum;
  const float* row = TA + Getindex(0, iy, nchan);
  for (int c = 0; c < nchan; ++c) {
    // The negated test also drops NaN, for which every comparison is false. Kept points are packed
    // to the front of x and y, so n, not nchan, is the count from here on.
    if (!(std::fabs(row[c]) < kValidSampleLimit)) continue;
    x[n] = static_cast<float>(c * h.dveldin + h.xvel1);
    y[n] = row[c];
    low = std::min(low, row[c]);
    high = std::max(high, row[c]);
    ++n;
  }
  if (n == 0) return;  // nothing to frame

  const std::string title = spectrum_title(IHORN, iy, ctx);
  // With a negative channel step the velocities fall along the row: 10, 9.5, 9 is framed from 9 to
  // 10.
  const float first = std::min(x[0], x[n - 1]);
  const float last = std::max(x[0], x[n - 1]);
  vekplot::env(first, last, low, high, 0, 0);
  vekplot::label(field_text(h.vlabel).c_str(), "T", title.c_str());

  // The stepped line: each value held across its bin, bins meeting halfway between points.
  std::vector<float> sx;
  std::vector<float> sy;
  const float single = static_cast<float>(h.dveldin);
  // Points at 10, 11 and 13 give the bins 9.5 to 10.5, 10.5 to 12 and 12 to 14: the outer edges
  // mirror the nearest half gap. A lone point has no neighbour and takes the header's channel step
  // as its width.
  for (int i = 0; i < n; ++i) {
    const float left =
        i > 0 ? 0.5f * (x[i - 1] + x[i]) : x[i] - 0.5f * (n > 1 ? x[1] - x[0] : single);
    const float right =
        i + 1 < n ? 0.5f * (x[i] + x[i + 1]) : x[i] + 0.5f * (n > 1 ? x[i] - x[i - 1] : single);
    sx.push_back(left);
    sy.push_back(y[i]);
    sx.push_back(right);
    sy.push_back(y[i]);
  }
  vekplot::line(static_cast<int>(sx.size()), sx.data(), sy.data());
}

std::vector<RmsPoint> rms_run(int IHORN, const float* TA, const ScanContext& ctx,
                              const XHEADER& windows) {
  const VEKHeader_t& h = ctx.header;
  const int nchan = h.nchan;
  std::vector<short> C;
  try {
    C.assign(static_cast<size_t>(std::max(nchan, 0)), 1);
  } catch (const std::bad_alloc&) {
    vek_fatal(kExitNoMemory, "\n Can not allocate memory for C array\n");
  }
  // The windows are copied so that fill_channel_mask works on local arrays and not on the caller's
  // const record; the count is held to the five entries these have.
  float w1[5];
  float w2[5];
  std::copy(windows.w1, windows.w1 + 5, w1);
  std::copy(windows.w2, windows.w2 + 5, w2);
  fill_channel_mask(C.data(), nchan, std::clamp<int>(windows.nwind, 0, 5), w1, w2);
  std::vector<RmsPoint> run;
  // The last dump is left out because it is the closing reference. With caltype 1 and 20 dumps the
  // loop covers dumps 2 to 18, plotted at x 1 to 17.
  for (int d = h.caltype + 1; d <= h.nsample - 2; ++d) {
    if (CheckMASK(d, IHORN, ctx) == 0) continue;
    run.push_back(
        {static_cast<float>(d - h.caltype), GetRMS(TA + Getindex(0, d, nchan), C.data(), ctx)});
  }
  return run;
}

void PlotRMS(int IHORN, const float* TA, const ScanContext& ctx) {
  const VEKHeader_t& h = ctx.header;
  XHEADER windows{};
  // Only the window fields are copied inside the record access, since the control window may
  // change them; the noise is then measured from one consistent set.
  with_vekedit_record([&windows](XHEADER& x) {
    windows.nwind = x.nwind;
    std::copy(x.w1, x.w1 + 5, windows.w1);
    std::copy(x.w2, x.w2 + 5, windows.w2);
  });
  const std::vector<RmsPoint> run = rms_run(IHORN, TA, ctx, windows);
  // Counts the map dumps whether masked or not, so masking leaves the x axis unchanged: 20 dumps
  // with caltype 1 give 17.
  const int nmain = h.nsample - h.caltype - 2;
  std::vector<float> x = work_array(static_cast<int>(run.size()), "X");
  std::vector<float> y = work_array(static_cast<int>(run.size()), "Y");
  float low = kNoMinimum;
  float high = -kNoMinimum;
  for (size_t i = 0; i < run.size(); ++i) {
    x[i] = run[i].x;
    y[i] = run[i].rms;
    low = std::min(low, run[i].rms);
    high = std::max(high, run[i].rms);
  }
  const float spread = high - low;
  // Noise from 0.2 to 0.7 has a spread of 0.5 and is framed from 0.15 to 0.75, which keeps the
  // extreme markers off the border.
  vekplot::env(1.0f, static_cast<float>(nmain), low - 0.1f * spread, high + 0.1f * spread, 0, 0);
  char title[80];
  snprintf(title, sizeof title, " %s RMS    Scan %6d ", field_text(h.name).c_str(), h.iscan);
  vekplot::label("DUMP", "RMS", title);
  if (!run.empty()) vekplot::points(static_cast<int>(run.size()), x.data(), y.data(), 4);
}
