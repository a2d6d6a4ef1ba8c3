// Dumps, references and the calibration dump of a raw scan, and the reference of a dump.
#include <cmath>
#include <cstring>
#include <string>

#include "messages/log.h"
#include "messages/text.h"
#include "scan/raw_scan.h"
#include "scan/scan_io.h"
#include "scan/xheader.h"
#include "vek_simd.h"

namespace {

// Reads dump d into M; the channels the file does not hold are blanked, never left stale.
int read_dump(const ScanContext& ctx, int d, float* M) {
  const VEKHeader_t& h = ctx.header;
  const long n = dump_floats(h);
  if (n <= 0) return -1;
  size_t got = 0;
  if (d >= 0 && d < h.nsample && h.blksize > 0) {
    got = read_at(ctx.fp, dump_offset(h, d), M, sizeof(float) * n) / sizeof(float);
  }
  for (long i = static_cast<long>(got); i < n; ++i) M[i] = kBlankSample;
  return got == static_cast<size_t>(n) ? 0 : -1;
}

// R = wt1 R1 + wt2 R2 element by element, blank where R1 or R2 is not a usable reference.
// Without a branch per element the loop vectorises.
VEK_VECTOR_CLONES void weigh_references(float wt1, float wt2, const float* __restrict R1,
                                        const float* __restrict R2, float* __restrict R, long n) {
  for (long i = 0; i < n; ++i) {
    const bool valid = usable_reference(R1[i]) & usable_reference(R2[i]);
    R[i] = valid ? wt1 * R1[i] + wt2 * R2[i] : kBlankSample;
  }
}

}  // namespace

int GetDUMP(int idmp, float* M, const ScanContext& ctx) { return read_dump(ctx, idmp, M); }

int GetREFERENCE(int iref, float* R, const ScanContext& ctx) {
  // The second reference is the last dump, in the last block of a consistent scan (the header
  // reader refuses others); the first is dump caltype, read from its own block.
  return read_dump(ctx, iref == 1 ? ctx.header.caltype : ctx.header.nsample - 1, R);
}

int GetCALSCAN(float* CALSCAN, const ScanContext& ctx) { return read_dump(ctx, 0, CALSCAN); }

bool reference_weights_by_dump(const char* WTmode) {
  return WTmode != nullptr && strncmp(WTmode, "bi", 2) == 0;
}

void WeightREF(const char* WTmode, int idmp, const float* R1, const float* R2, float* R,
               const ScanContext& ctx) {
  const VEKHeader_t& h = ctx.header;
  float wt1 = 0.5f;
  float wt2 = 0.5f;
  if (reference_weights_by_dump(WTmode)) {
    const int span = h.nsample - 1 - h.caltype;
    // With no dump after the first reference there is nothing to interpolate: take R1.
    const double t = span != 0 ? static_cast<double>(idmp - h.caltype - 1) / span : 0.0;
    wt1 = static_cast<float>(1.0 - t);
    wt2 = static_cast<float>(1.0 - static_cast<double>(wt1));
  }
  weigh_references(wt1, wt2, R1, R2, R, dump_floats(h));
}

std::string calibration_warning(const std::string& path, const VEKHeader_t& header, int h,
                                const float* CALSCAN, const float* R1, const float* R2) {
  auto line = [&](const std::string& what) {
    return "\n Calibration of horn " + std::to_string(h + 1) + " in " + path + ": " + what + "\n";
  };
  if (CALSCAN == nullptr && !usable_calibration_scale(header.tsys[h])) {
    return line("its system temperature is " + std::to_string(header.tsys[h]) +
                " K and the scan has no calibration dump: every channel calibrates to blank");
  }
  const long first = static_cast<long>(h) * header.nchan;
  const long end = first + header.nchan;
  std::string faults;
  auto add = [&faults](int count, const char* what) {
    if (count == 0) return;
    if (!faults.empty()) faults += ", ";
    faults += std::to_string(count) + (count == 1 ? " sample " : " samples ") + what;
  };
  if (CALSCAN != nullptr) {
    int invalid = 0;
    int not_positive = 0;
    int implausible = 0;
    for (long i = first; i < end; ++i) {
      if (!(std::fabs(CALSCAN[i]) < kValidSampleLimit)) {
        ++invalid;
      } else if (!(CALSCAN[i] > 0.0f)) {
        ++not_positive;
      } else if (!usable_calibration_scale(CALSCAN[i])) {
        ++implausible;
      }
    }
    add(invalid, "of the calibration dump blank or not a number");
    add(not_positive, "of the calibration dump 0 or negative");
    add(implausible, format_text("of the calibration dump outside %g K to %g K",
                                 kLowestCalibrationScale, kHighestCalibrationScale)
                         .c_str());
  }
  int not_positive = 0;
  int not_a_number = 0;
  for (long i = first; i < end; ++i) {
    // A blank of a reference is no fault: it blanks its channel as marked.
    not_positive += (R1[i] < kValidSampleLimit && !(R1[i] > 0.0f)) +
                    (R2[i] < kValidSampleLimit && !(R2[i] > 0.0f));
    not_a_number += std::isnan(R1[i]) + std::isnan(R2[i]);
  }
  add(not_positive, "of the reference dumps 0 or negative");
  add(not_a_number, "of the reference dumps not a number");
  return faults.empty() ? "" : line(faults + ": their channels calibrate to blank");
}

void check_calibration(const std::string& path, const ScanContext& ctx, float* CALSCAN,
                       const float* R1, const float* R2) {
  for (int h = 0; h < ctx.header.nhorns; ++h) {
    if (!horn_has_map_spectra(h, ctx)) continue;
    const std::string warning = calibration_warning(path, ctx.header, h, CALSCAN, R1, R2);
    if (!warning.empty()) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s", warning.c_str());
    }
  }
  if (CALSCAN == nullptr) return;
  const long n = dump_floats(ctx.header);
  for (long i = 0; i < n; ++i) CALSCAN[i] = calibration_scale(CALSCAN[i]);
}
