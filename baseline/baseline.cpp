// Baseline removal and noise of one horn over a whole scan.
#include "baseline/baseline.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "messages/fatal.h"
#include "scan/raw_scan.h"
#include "scan/xheader.h"

float rms[kMaxHorns][kMaxDumps];

constexpr float kBaselineBandwidthLimit = 320.0f;  // MHz: wider bands fit a matrix per spectrum

bool dump_has_sky_position(const ScanContext& ctx, int d) {
  return d >= 0 && static_cast<std::size_t>(d) < ctx.xoff.size() &&
         has_sky_position(ctx.xoff[static_cast<std::size_t>(d)]);
}

void fill_channel_mask(short* C, int nchan, int nwind, const float* w1, const float* w2) {
  std::fill(C, C + std::max(nchan, 0), short{1});
  const int windows = std::min(nwind, 5);
  for (int i = 0; i < windows; ++i) {
    // Edges given the other way round (a window marked from its end, 150:100) hold the same
    // line.
    const double low = std::trunc(static_cast<double>(std::min(w1[i], w2[i])));
    const double high = std::trunc(static_cast<double>(std::max(w1[i], w2[i])));
    const double first = std::max(low, 0.0);
    const double last = std::min(high, nchan - 1.0);
    if (!(first <= last)) continue;  // outside the spectrum, or not a number
    for (int k = static_cast<int>(first); k <= static_cast<int>(last); ++k) C[k] = 0;
  }
}

void fill_channel_mask(short* C, const ScanContext& ctx) {
  fill_channel_mask(C, ctx.header.nchan, ctx.nwind, ctx.w1, ctx.w2);
}

std::string unfitted_spectra(long n, const std::string& of, const char* what) {
  if (n == 1) return "1 spectrum" + of + " is " + what + ": its baseline fit failed";
  return std::to_string(n) + " spectra" + of + " are " + what + ": their baseline fit failed";
}

int baseline(float* TA, int IHORN, const ScanContext& ctx, ChebychevWorkspace& fit,
             NoiseArray& noise) {
  const VEKHeader_t& h = ctx.header;
  const int nchan = h.nchan;
  std::vector<short> mask;
  try {
    mask.resize(static_cast<std::size_t>(std::max(nchan, 0)));
  } catch (const std::bad_alloc&) {
    vek_fatal(kExitNoMemory, "\n Can not allocate memory for C array\n");
  }
  fill_channel_mask(mask.data(), ctx);
  const short* C = mask.data();

  // Rows before the first map dump hold blanks or raw values; the first row with enough usable
  // channels makes the set-up.
  for (int row = 1; row < h.nsample; ++row) {
    if (ChebychevSet(TA + Getindex(0, row, nchan), C, fit, ctx) == 0) break;
  }

  const bool own_matrix = !(h.bw < kBaselineBandwidthLimit);
  int failed = 0;
  for (int d = h.caltype + 1; d <= h.nsample - 2; ++d) {
    if (CheckMASK(d, IHORN, ctx) == 0 || !dump_has_sky_position(ctx, d)) continue;
    float* Y = TA + Getindex(0, d, nchan);
    const int status = own_matrix ? ChebychevFit2(Y, C, fit) : ChebychevFit1(Y, C, fit);
    // Without a fit (no set-up, or too few usable channels) the spectrum keeps its baseline, and
    // what GetRMS would measure is mostly the baseline. A spectrum without a valid channel has
    // neither (GetRMS gives the blank).
    if (status != 0 &&
        std::any_of(Y, Y + nchan, [](float v) { return std::fabs(v) < kValidSampleLimit; })) {
      noise[IHORN][d] = kBlankSample;
      ++failed;
      continue;
    }
    noise[IHORN][d] = GetRMS(Y, C, ctx);
  }
  ChebychevFree(fit);
  return failed;
}
