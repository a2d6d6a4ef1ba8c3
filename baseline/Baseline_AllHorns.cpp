// Batch baselining of one scan: calibration, baseline removal and noise of every horn.
#include <cmath>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "baseline/baseline.h"
#include "baseline/statistics.h"
#include "messages/fatal.h"
#include "messages/log.h"
#include "messages/progress.h"
#include "scan/raw_scan.h"
#include "scan/xheader.h"
#include "vek.h"

namespace {

void log_error(const char* text) { append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s", text); }

// n floats into buffer; false after logging message when they cannot be allocated.
bool allocate(std::vector<float>& buffer, std::size_t n, const char* message) {
  try {
    buffer.assign(n, 0.0f);
    return true;
  } catch (const std::bad_alloc&) {
    log_error(message);
    return false;
  }
}

// The scan array TA of horn h: cal x (M - R) / R for every valid channel of a dump with a sky
// position whose result is valid, the blank elsewhere. cal is the calibration dump when there is
// one, otherwise the horn's system temperature.
void calibrate_horn(int h, const std::vector<float>& CALSCAN, const std::vector<float>& R1,
                    const std::vector<float>& R2, std::vector<float>& R, std::vector<float>& M,
                    std::vector<float>& TA) {
  const int nchan = H.nchan;
  for (int d = 0; d < H.nsample; ++d) {
    float* row = TA.data() + Getindex(0, d, nchan);
    if (!dump_has_sky_position(main_scan_context, d)) {
      std::fill(row, row + nchan, kBlankSample);
      continue;
    }
    GetDUMP(d, M.data());
    WeightREF(WTmode, d, R1.data(), R2.data(), R.data());
    const float tsys = calibration_scale(H.tsys[h]);
    for (int c = 0; c < nchan; ++c) {
      const long i = Getindex(c, h, nchan);
      row[c] = calibrated_sample(CALSCAN.empty() ? tsys : CALSCAN[i], M[i], R[i]);
    }
  }
}

// Adds the accepted noise values of horn h's map dumps to the sums of file ifile.
void add_noise_values(int ifile, int h) {
  for (int d = H.caltype + 1; d <= H.nsample - 2; ++d) {
    if (CheckMASK(d, h) == 0 || !dump_has_sky_position(main_scan_context, d)) continue;
    const float v = rms[h][d];
    if (v != 0.0f && v < rmsthreshold && v < kValidSampleLimit) {
      rmsstat.s2[ifile][h] += v * v;
      rmsstat.s1[ifile][h] += v;
      rmsstat.s0[ifile][h] += 1.0f;
    }
  }
}

}  // namespace

int Baseline_AllHorns(int ifile) {
  if (ifile < 0 || static_cast<std::size_t>(ifile) >= infile.size()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n No file %d in the scan list\n", ifile);
    return -1;
  }
  const std::string path = infile[static_cast<std::size_t>(ifile)];
  const bool recorded = ifile < kMaxStatFiles;
  // Cleared before the scan is read, so that a scan that cannot be read leaves no earlier sums.
  if (recorded) {
    for (int h = 0; h < kMaxHorns; ++h) {
      rmsstat.s0[ifile][h] = 0.0f;
      rmsstat.s1[ifile][h] = 0.0f;
      rmsstat.s2[ifile][h] = 0.0f;
    }
  }
  if (ReadHEADER() != 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n Cannot read scan %s: not baselined\n",
               path.c_str());
    return -1;
  }
  // A refused extension file leaves the scan with every dump unmasked and the pages' baseline
  // settings, as for a scan without one.
  if (ReadXHeader(path) != 0) report_xheader_refusal(path, main_scan_context, {vekgui->logtext});
  if (!recorded) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n File %d (%s) is beyond the %d files of the statistics: its noise is not "
               "counted\n",
               ifile + 1, path.c_str(), kMaxStatFiles);
  }

  const std::size_t dump_size = static_cast<std::size_t>(dump_floats(H));
  std::vector<float> CALSCAN;
  if (H.caltype != 0) {
    try {
      CALSCAN.assign(dump_size, 0.0f);
    } catch (const std::bad_alloc&) {
      vek_fatal(kExitNoMemory, "\n Can not allocate memory for CALSCAN data array\n");
    }
    GetCALSCAN(CALSCAN.data());
  }
  std::vector<float> R1, R2, R, M, TA;
  if (!allocate(R1, dump_size, "\n Can not allocate memory for REF 1  data array\n") ||
      !allocate(R2, dump_size, "\n Can not allocate memory for REF 2  data array\n") ||
      !allocate(R, dump_size, "\n Can not allocate memory for REF  data array\n") ||
      !allocate(M, dump_size, "\n Can not allocate memory for MAIN data array\n") ||
      !allocate(TA, static_cast<std::size_t>(H.nsample) * static_cast<std::size_t>(H.nchan),
                "\n Can not allocate memory for MAIN data array\n")) {
    return -1;
  }
  GetREFERENCE(1, R1.data());
  GetREFERENCE(2, R2.data());
  check_calibration(path, main_scan_context, CALSCAN.empty() ? nullptr : CALSCAN.data(), R1.data(),
                    R2.data());

  update_plabel(0, "Working on horn");
  int unfitted = 0;
  for (int h = 0; h < H.nhorns; ++h) {
    update_plabel(1, (" " + std::to_string(h + 1)).c_str());
    calibrate_horn(h, CALSCAN, R1, R2, R, M, TA);
    unfitted += baseline(TA.data(), h);
    if (recorded) add_noise_values(ifile, h);

    progress_val = static_cast<float>(h + 1) / H.nhorns * 100.0f;
    update_progressbar(0, progress_val);
    if (baselinemode == 1 && nfiles > 0) {
      update_progressbar(
          1, (static_cast<float>(ifile) / nfiles + progress_val / 100.0f / nfiles) * 100.0f);
    }
  }
  // One line for the scan, however many spectra it lost.
  if (unfitted > 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n %s\n",
               unfitted_spectra(unfitted, " of " + path, "not counted").c_str());
  }
  return 0;
}
