// The scan editor's plots in its spectrum window (the units PlotLine and PlotRMS): one spectrum of
// the image and the run of the noise over the horn's map dumps. They draw on the selected device;
// the caller holds the plot devices and has selected and erased the spectrum window.
#ifndef VEK_GUI_EDITOR_PLOTS_H
#define VEK_GUI_EDITOR_PLOTS_H

#include <string>
#include <vector>

#include "vek.h"

// Title of the spectrum of dump iy of horn IHORN: a map dump (X offset below 21600) shows the
// horn's sky offsets (arcminutes), an X offset of exactly 30000 "(CAL Scan)", any other "(REF)".
std::string spectrum_title(int IHORN, int iy, const ScanContext& ctx);

// The spectrum of dump iy (0..nsample-1) of the image TA as a stepped line: x the channel's
// velocity (km/s), y the value, for every channel valid (magnitude below 1.0e30); framed from
// the first to the last point's velocity and from the smallest to the largest value. Nothing is
// drawn when no channel is valid.
void PlotLine(int IHORN, int iy, const float* TA, const ScanContext& ctx);

// One measured noise value of the run: x = dump - caltype (the first map dump at 1).
struct RmsPoint {
  float x;
  float rms;
};
// The noise run of horn IHORN: for each map dump caltype + 1 .. nsample - 2 that passes
// CheckMASK, the noise (GetRMS) of its image row over the channels outside the windows
// (the record's first nwind windows, taken as fill_channel_mask takes them).
std::vector<RmsPoint> rms_run(int IHORN, const float* TA, const ScanContext& ctx,
                              const XHEADER& windows);
// Draws rms_run with the windows of the editor's record: markers of symbol 4, x from 1 to the
// number of map dumps, y a tenth of the spread beyond the extremes; " %s RMS    Scan %6d ".
void PlotRMS(int IHORN, const float* TA, const ScanContext& ctx);

#endif  // VEK_GUI_EDITOR_PLOTS_H
