// The regridding run.
#include "regrid/regrid_data.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "baseline/ChebychevFit.h"
#include "messages/log.h"
#include "messages/progress.h"
#include "regrid/calibration_file.h"
#include "regrid/convolve.h"
#include "regrid/kernels.h"
#include "regrid/preparation.h"
#include "scan/raw_scan.h"
#include "scan/xheader.h"
#include "vek.h"
#include "vektool.h"

namespace {

// A buffer of n floats, or false after its red log line.
bool allocate(std::vector<float>& v, size_t n, const char* message) {
  try {
    v.assign(n, 0.0f);
    return true;
  } catch (const std::bad_alloc&) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s", message);
    return false;
  }
}

// What every scan of the run must match: the header in memory when the run started.
struct RunShape {
  int nhorns;
  int nchan;
  double xvel1;
  double dveldin;
  bool have_calscan;
};

// True when the scan's channels lie at the grid's velocities: headers written with other
// rounding differ by less than a thousandth of a channel over the whole band (the difference
// of two linear axes is largest at one of the ends).
bool same_velocity_axis(const VEKHeader_t& h, const RunShape& run) {
  if (h.xvel1 == run.xvel1 && h.dveldin == run.dveldin) return true;
  const double first = std::fabs(h.xvel1 - run.xvel1);
  const double last = std::fabs(h.xvel1 + (run.nchan - 1) * h.dveldin -
                                (run.xvel1 + (run.nchan - 1) * run.dveldin));
  const double tolerance = 1e-3 * std::fabs(run.dveldin);
  return first < tolerance && last < tolerance;
}

// Why a scan cannot be worked with the run's buffers ("" when it can).
std::string mismatch(const VEKHeader_t& h, const RunShape& run) {
  char text[200];
  if (h.nhorns > run.nhorns) {
    snprintf(text, sizeof text, "it has %d horns, the run's buffers %d", h.nhorns, run.nhorns);
  } else if (h.nchan != run.nchan) {
    snprintf(text, sizeof text, "it has %d channels, the output grid %d", h.nchan, run.nchan);
  } else if (!same_velocity_axis(h, run)) {
    snprintf(text, sizeof text,
             "its velocity axis (%.9g km/s, step %.9g) is not the output grid's (%.9g km/s, step "
             "%.9g)",
             h.xvel1, h.dveldin, run.xvel1, run.dveldin);
  } else if (h.caltype != 0 && !run.have_calscan) {
    snprintf(text, sizeof text, "it has a calibration dump, the run's first scan had none");
  } else {
    return "";
  }
  return text;
}

// The scan open on the main context's handle; closed when it goes.
class OpenScanFile {
 public:
  explicit OpenScanFile(const std::string& path) : ctx_(main_scan_context) {
    ctx_.fp = fopen(path.c_str(), "rb");
  }
  ~OpenScanFile() {
    if (ctx_.fp != nullptr) fclose(ctx_.fp);
    ctx_.fp = nullptr;
  }
  OpenScanFile(const OpenScanFile&) = delete;
  OpenScanFile& operator=(const OpenScanFile&) = delete;
  bool ok() const { return ctx_.fp != nullptr; }

 private:
  ScanContext& ctx_;
};

// Releases the fit workspace of the run on every way out.
class FitRelease {
 public:
  explicit FitRelease(ChebychevWorkspace& fit) : fit_(fit) {}
  ~FitRelease() {
    if (fit_.held()) ChebychevFree(fit_);
  }
  FitRelease(const FitRelease&) = delete;
  FitRelease& operator=(const FitRelease&) = delete;

 private:
  ChebychevWorkspace& fit_;
};

bool noise_is_needed() {
  return base != 0 || noise_weight * rmsweight != 0 || rmsthreshold < kValidSampleLimit;
}

// The axis description must describe a grid of the scans' channels that SetFITSHEADERS
// accepted.
bool grid_is_usable(int nchan) {
  if (naxes[0] != nchan || naxes[1] < 0 || naxes[2] < 0 ||
      static_cast<double>(naxes[1]) * naxes[2] > static_cast<double>(kMaxGridPixels)) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n The output grid (%ld x %ld x %ld) does not fit the scans of %d channels: "
               "no regridding\n",
               naxes[0], naxes[1], naxes[2], nchan);
    return false;
  }
  return true;
}

// The per-spectrum buffers of the run, sized from the header in memory when it starts.
struct SpectrumBuffers {
  std::vector<float> CALSCAN, R1, R2, R, M, Z;

  bool allocate_all(const VEKHeader_t& h) {
    const size_t dump = static_cast<size_t>(dump_floats(h) > 0 ? dump_floats(h) : 0);
    const size_t nchan = static_cast<size_t>(h.nchan > 0 ? h.nchan : 0);
    return (h.caltype == 0 ||
            allocate(CALSCAN, dump, "\n Can not allocate memory for array CALSCAN\n")) &&
           allocate(R1, dump, "\n Can not allocate memory for array R1\n") &&
           allocate(R2, dump, "\n Can not allocate memory for array R2\n") &&
           allocate(R, dump, "\n Can not allocate memory for array R\n") &&
           allocate(M, dump, "\n Can not allocate memory for array M\n") &&
           allocate(Z, nchan, "Can not allocate memory for array Z\n");
  }
  void release_reads() {
    for (std::vector<float>* v : {&CALSCAN, &R1, &R2, &R, &M}) std::vector<float>().swap(*v);
  }
};

// The weighted sum t over the weight sum wt, or the blank when the sum is not below 1.0e30 or
// the mean is not a finite number.
float mean_or_blank(float t, float wt, float blank) {
  if (!(t < kValidSampleLimit)) return blank;
  const float mean = t / wt;
  return std::isfinite(mean) ? mean : blank;
}

// Progress of dump d of nsample in file i of the list: label 3, bar 1 and the overall bar 0.
void show_dump_progress(int i, int d, int nsample) {
  char label[24];
  snprintf(label, sizeof label, " %d", d + 1);
  update_plabel(3, label);
  progress_val = 100.0f * static_cast<float>(d) / static_cast<float>(nsample);
  update_progressbar(1, progress_val);
  update_progressbar(0, 100.0f * (static_cast<float>(i) / static_cast<float>(nfiles) +
                                  (progress_val / 100.0f) / static_cast<float>(nfiles)));
}

// Normalises every pixel in order (iy outer, ix inner) and hands it to the writer. A channel is
// the weighted mean of the valid samples that reached it, and valid by the pixel's rule applied
// to them; nothing that is not a finite number reaches the writer.
int normalise(const GridView& grid, float* Z, RegridWriter& writer) {
  const float blank = writer.blank();
  for (long iy = 0; iy < grid.ny; ++iy) {
    for (long ix = 0; ix < grid.nx; ++ix) {
      const long p = ix + iy * grid.nx;
      const float wt = grid.WT[p];
      bool valid = wt != 0.0f && grid.MAX_WT[p] > kMinValidKernel;
      const float tsys = valid ? grid.TSYS[p] / wt : kBlankSample;
      // Sums that overflowed leave the pixel without data.
      valid = valid && std::isfinite(wt) && std::isfinite(tsys) && std::isfinite(grid.INT_TIME[p]);
      const float* t = grid.T + p * grid.nchan;
      if (valid) {
        grid.TSYS[p] = tsys;
        if (grid.CHAN_WT == nullptr) {
          for (long c = 0; c < grid.nchan; ++c) Z[c] = mean_or_blank(t[c], wt, blank);
        } else {
          const float* chan_wt = grid.CHAN_WT + p * grid.nchan;
          const unsigned char* chan_kernel = grid.CHAN_KERNEL + p * grid.nchan;
          for (long c = 0; c < grid.nchan; ++c) {
            Z[c] = chan_wt[c] != 0.0f && chan_kernel[c] ? mean_or_blank(t[c], chan_wt[c], blank)
                                                        : blank;
          }
        }
      } else {
        grid.TSYS[p] = kBlankSample;
        grid.INT_TIME[p] = 0.0f;
        for (long c = 0; c < grid.nchan; ++c) Z[c] = blank;
      }
      const int status = writer.pixel(ix, iy, valid, Z, grid.TSYS[p], grid.INT_TIME[p]);
      if (status != 0) return status;
    }
  }
  return 0;
}

}  // namespace

int ReGridData(const std::string& outfile) {
  std::unique_ptr<RegridWriter> writer = make_regrid_writer(out_type);
  if (!writer) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n No writer for output type %d\n",
               out_type);
    return kRegridFailed;
  }
  return ReGridData(outfile, *writer);
}

int ReGridData(const std::string& outfile, RegridWriter& writer) {
  ScanContext& ctx = main_scan_context;
  if (!MakeWeights()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n Convolution kernel %d is not one of 1 to 4: no regridding\n", kopt);
    return kRegridFailed;
  }
  const RunShape run{H.nhorns, H.nchan, H.xvel1, H.dveldin, H.caltype != 0};
  if (!grid_is_usable(run.nchan)) return kRegridFailed;

  SpectrumBuffers buf;
  if (!buf.allocate_all(H)) return kRegridFailed;
  PrepOptions options;
  options.flatfield = flatfield != 0;
  options.base = base != 0;
  options.noise_needed = noise_is_needed();
  std::optional<SpectrumPreparer> prep;
  try {
    prep.emplace(options, run.nchan, main_chebychev_fit);
  } catch (const std::bad_alloc&) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "Can not allocate memory for array C\n");
    return kRegridFailed;
  }
  FitRelease fit_release(main_chebychev_fit);

  if (!calfile.empty()) {
    CalibrationCoefficients cal;
    if (read_calibration_file(calfile, run.nhorns, &cal) != 0) return kRegridNoInput;
    prep->use_coefficients(cal.FACTOR);
  }

  GridSums sums;
  if (!sums.allocate(naxes[0], naxes[1], naxes[2])) return kRegridFailed;
  std::vector<int> scanhist;
  try {
    scanhist.reserve(static_cast<size_t>(nfiles));
  } catch (const std::bad_alloc&) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "scanhist malloc error\n");
    return kRegridFailed;
  }

  update_plabel(0, "Working on file");
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n");
  bool setup_failure_logged = false;
  // The header of the last scan worked, for the writer and as the header left in memory: a
  // scan left out must not leave its refused or foreign header behind.
  VEKHeader_t last_header = H;

  for (int i = 0; i < nfiles; ++i) {
    const std::string& path = infile[i];
    update_progressbar(0, 100.0f * static_cast<float>(i) / static_cast<float>(nfiles));
    update_plabel(1, path.c_str());
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Processing: %s\n", path.c_str());

    OpenScanFile scan(path);
    if (!scan.ok()) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "Cannot open input file %s :%s\n",
                 path.c_str(), strerror(errno));
      return kRegridNoInput;
    }
    if (ReadHEADER(ctx) != 0) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "\n Scan %s is left out: its header cannot be read\n", path.c_str());
      continue;
    }
    const std::string refusal = mismatch(H, run);
    if (!refusal.empty()) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n Scan %s is left out: %s\n",
                 path.c_str(), refusal.c_str());
      continue;
    }
    // A refused extension file leaves the scan worked with the pages' settings (ReadXHeader).
    ReadXHeader(path, ctx);
    // A file cut short ends inside its dumps, at the latest in the second reference. Its
    // spectra would calibrate to blanks that add weight without data and pull the map toward
    // 0, so such a scan is left out.
    if ((H.caltype != 0 && GetCALSCAN(buf.CALSCAN.data(), ctx) != 0) ||
        GetREFERENCE(1, buf.R1.data(), ctx) != 0 || GetREFERENCE(2, buf.R2.data(), ctx) != 0) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "\n Scan %s is left out: its calibration or reference dumps cannot be read\n",
                 path.c_str());
      continue;
    }
    scanhist.push_back(H.iscan);
    last_header = H;
    if (flatfield != 0) {
      for (int h = 0; h < H.nhorns; ++h) {
        if (H.gain[h] != 0) continue;
        append_log(kRed, kWhite, kMedium, vekgui->logtext,
                   "\n Gain of horn %d is 0 in %s: its spectra are left out\n", h + 1,
                   path.c_str());
      }
    }

    const float* calscan = H.caltype != 0 ? buf.CALSCAN.data() : nullptr;
    for (int d = 0; d < H.nsample; ++d) {
      if (stop_regrid) return kRegridStopped;
      show_dump_progress(i, d, H.nsample);
      if (!has_sky_position(ctx.xoff[d])) continue;
      // The dump and its reference are read once, for all horns.
      bool dump_read = false;
      for (int h = 0; h < H.nhorns; ++h) {
        if (!CheckMASK(d, h, ctx)) continue;
        if (!dump_read) {
          GetDUMP(d, buf.M.data(), ctx);
          WeightREF(WTmode, d, buf.R1.data(), buf.R2.data(), buf.R.data(), ctx);
          dump_read = true;
        }
        PreparedNoise noise;
        const PrepResult result =
            prep->prepare(ctx, h, buf.M.data(), buf.R.data(), calscan, buf.Z.data(), &noise);
        if (result == PrepResult::kNoFitSetup && !setup_failure_logged) {
          append_log(kRed, kWhite, kMedium, vekgui->logtext,
                     "\n No baseline fit set-up on dump %d, horn %d of %s: spectra are left "
                     "out until one succeeds\n",
                     d, h + 1, path.c_str());
          setup_failure_logged = true;
        }
        if (result != PrepResult::kUse) continue;
        if (noise.measured) rms[h][d] = noise.rms;

        SkySpectrum s;
        s.idmp = d;
        s.ihorn = h;
        s.Z = buf.Z.data();
        s.rms = rms[h][d];
        s.tsys = H.tsys[h];
        s.tdump = H.tdump;
        s.fsky = H.fsky;
        s.xpos = ctx.xpos[h][d];
        s.ypos = ctx.ypos[h][d];
        if (!sums.add(s)) return kRegridFailed;
      }
    }
  }

  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "End of infile loop\n");
  buf.release_reads();
  if (main_chebychev_fit.held()) ChebychevFree(main_chebychev_fit);

  H = last_header;
  const RegridOutputInfo info{outfile, H, scanhist};
  int status = writer.open(info);
  if (status == 0) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Normalizing Data\n");
    status = normalise(sums.view(), buf.Z.data(), writer);
    if (status == 0) status = writer.close();
  }
  // The run's last word, so that a map made without some of its scans does not pass for whole.
  const int left_out = nfiles - static_cast<int>(scanhist.size());
  if (left_out > 0) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n %d of %d scans left out\n", left_out,
               nfiles);
  }
  return status;
}
