// Header reader of raw scan files, the upgrade of old revisions, and the writer nothing uses.
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "messages/fatal.h"
#include "messages/log.h"
#include "messages/text.h"
#include "scan/raw_scan.h"
#include "scan/scan_io.h"

namespace {

constexpr double kArcminToRadian = 0.000290888209;  // pi / 10800 to nine significant digits
constexpr double kUpgradeRevision = 2.15;           // older headers lack observer and hornID
constexpr double kTrueAngleRevision = 2.05;         // older X offsets are not angles on the sky

// The label's revision: the third blank-separated token after words beginning "VEK" and
// "REV". False when the label is not recognised or the revision is missing or not a number.
bool parse_label(const char* veklab, float* revision) {
  std::string label = field_text(veklab, sizeof(VEKHeader_t::veklab));
  std::vector<std::string> tokens;
  size_t pos = 0;
  while (tokens.size() < 3) {
    pos = label.find_first_not_of(" \t\n\r\f\v", pos);
    if (pos == std::string::npos) break;
    size_t end = label.find_first_of(" \t\n\r\f\v", pos);
    if (end == std::string::npos) end = label.size();
    tokens.push_back(label.substr(pos, end - pos));
    pos = end;
  }
  if (tokens.size() < 3) return false;
  if (tokens[0].compare(0, 3, "VEK") != 0 || tokens[1].compare(0, 3, "REV") != 0) return false;
  const std::string& rev = tokens[2];
  // from_chars reads in the "C" convention whatever the locale.
  auto [end, ec] = std::from_chars(rev.data(), rev.data() + rev.size(), *revision);
  return ec == std::errc() && end == rev.data() + rev.size() && std::isfinite(*revision);
}

// What a header value the run or the writers compute with must be.
enum class Need {
  kFinite,       // a finite number
  kPositive,     // a finite number above 0
  kNotNegative,  // a finite number, 0 or above
  kNotZero,      // a finite number other than 0
};

// The first header value that no observation can hold, logged in red (it would reach the map
// as nothing, the output headers as NaN, or divide by 0); true when all are sound.
bool header_values_are_sound(const VEKHeader_t& h) {
  const struct {
    const char* name;
    double value;
    Need need;
  } fields[] = {
      {"f0", h.f0, Need::kFinite},           {"fsky", h.fsky, Need::kPositive},
      {"azs", h.azs, Need::kFinite},         {"els", h.els, Need::kFinite},
      {"XCEN", h.XCEN, Need::kFinite},       {"YCEN", h.YCEN, Need::kFinite},
      {"xvel1", h.xvel1, Need::kFinite},     {"dveldin", h.dveldin, Need::kNotZero},
      {"dfrdin", h.dfrdin, Need::kFinite},   {"tsid", h.tsid, Need::kFinite},
      {"utc", h.utc, Need::kFinite},         {"tdump", h.tdump, Need::kNotNegative},
      {"epoch", h.epoch, Need::kFinite},     {"bw", h.bw, Need::kFinite},
      {"vlsr", h.vlsr, Need::kFinite},       {"tau", h.tau, Need::kFinite},
      {"pamb", h.pamb, Need::kFinite},       {"tamb", h.tamb, Need::kFinite},
      {"rotang", h.rotang, Need::kFinite},   {"XSIZE", h.XSIZE, Need::kFinite},
      {"YSIZE", h.YSIZE, Need::kFinite},     {"XOFFMAP", h.XOFFMAP, Need::kFinite},
      {"YOFFMAP", h.YOFFMAP, Need::kFinite},
  };
  for (const auto& f : fields) {
    const char* fault = nullptr;
    if (!std::isfinite(f.value)) {
      fault = "not a finite number";
    } else if (f.need == Need::kPositive && !(f.value > 0.0)) {
      fault = "not above 0";
    } else if (f.need == Need::kNotNegative && f.value < 0.0) {
      fault = "below 0";
    } else if (f.need == Need::kNotZero && f.value == 0.0) {
      fault = "0";
    }
    if (fault != nullptr) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext,
                 "\n ERROR: Scan header field %s = %.9g is %s\n", f.name, f.value, fault);
      return false;
    }
  }
  return true;
}

// The first header value that the records cannot hold, logged in red; true when all fit.
bool header_fits_records(const VEKHeader_t& h) {
  auto within = [](const char* field, int value, int low, int high) {
    if (value >= low && value <= high) return true;
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n ERROR: Scan header field %s = %d is outside %d to %d\n", field, value, low,
               high);
    return false;
  };
  if (!within("nhorns", h.nhorns, 1, kMaxHorns) || !within("nchan", h.nchan, 2, 32767) ||
      !within("nsample", h.nsample, 1, kMaxDumps) || !within("blksize", h.blksize, 1, kMaxDumps)) {
    return false;
  }
  // These ranges depend on the dimensions checked above.
  const int nblock = (h.nsample - 1) / h.blksize + 1;
  if (!within("khorn", h.khorn, 1, h.nhorns) || !within("caltype", h.caltype, 0, h.nsample - 1) ||
      !within("nblock", h.nblock, nblock, nblock)) {
    return false;
  }
  if (!is_decimal_year(h.utd)) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext,
               "\n ERROR: Scan header field utd = %.9g is not a decimal year of the years 1 to "
               "9999\n",
               h.utd);
    return false;
  }
  return header_values_are_sound(h);
}

// Sky offsets of one horn at one dump, in double precision and stored as floats.
void sky_offsets(const VEKHeader_t& h, double A, double X, double Y, double dx, double dy,
                 float* xpos, float* ypos) {
  double sin_a = sin(A);
  double cos_a = cos(A);
  if (h.kmap == 1 || h.kmap == 3) {
    *ypos = static_cast<float>((dx + X) * sin_a + (dy + Y) * cos_a);
    double x = (dy + Y) * sin_a - (dx + X) * cos_a;
    // The divisor uses the Y offset as stored.
    if (h.telcoord == 3) x /= cos(static_cast<double>(*ypos) * kArcminToRadian + h.YCEN);
    *xpos = static_cast<float>(x);
  } else {
    *ypos = static_cast<float>(Y + dx * sin_a + dy * cos_a);
    double x = dy * sin_a - dx * cos_a;
    if (h.telcoord == 3) x /= cos(static_cast<double>(*ypos) * kArcminToRadian + h.YCEN);
    *xpos = static_cast<float>(X + x);
  }
}

// After a failed positions read nothing of the previous scan may remain: every dump of the
// scan is marked blank (no sky position) and the unread part of the record is blanked.
void blank_positions(ScanContext& ctx, int nsample, int nhorns) {
  ctx.angle.assign(nsample, kBlankSample);
  ctx.xoff.assign(nsample, kBlankSample);
  ctx.yoff.assign(nsample, kBlankSample);
  for (int h = 0; h < nhorns; ++h) {
    ctx.xpos[h].assign(nsample, kBlankSample);
    ctx.ypos[h].assign(nsample, kBlankSample);
  }
}

}  // namespace

void UpdateHeader(float revision, VEKHeader_t& header) {
  if (static_cast<double>(revision) < kUpgradeRevision) {
    memset(header.observer, 0, sizeof header.observer);
    strcpy(header.observer, "-1");
    for (int i = 0; i < kMaxHorns; ++i) header.hornID[i] = static_cast<short>(i + 1);
  }
}

int ReadHEADER(ScanContext& ctx) {
  VEKHeader_t& h = ctx.header;
  if (read_at(ctx.fp, 0, h.veklab, sizeof h.veklab) != sizeof h.veklab) return -1;

  float revision = 0.0f;
  if (!parse_label(h.veklab, &revision)) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n ERROR: Unrecognized Data file");
    return -5;
  }
  if (revision > kProgramRevision) {
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n ERROR***\n Data file is Rev %4.2f",
               revision);
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n Program Rev %4.2f", kProgramRevision);
    append_log(kBlack, kWhite, kMedium, vekgui->logtext,
               "\n Data file is incompatible with this version of the VEK program.  Exiting \n");
    return -5;
  }

  if (read_at(ctx.fp, 0, &h, sizeof h) != sizeof h) return -1;
  UpdateHeader(revision, h);

  if (strncmp(h.floatopt, "IEEE", 4) == 0) {
    std::string label = field_text(h.floatopt);
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n Input file floating point is %s",
               label.c_str());
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n Converting to %s", "IEEE");
    append_log(kBlack, kWhite, kMedium, vekgui->logtext, "\n Conversion not yet implemented ");
    return -5;
  }
  if (!header_fits_records(h)) return -5;

  const int nhorns = h.nhorns;
  const int nsample = h.nsample;
  const int blksize = h.blksize;
  std::vector<float> angle, xoff, yoff;
  HornOffsets xpos, ypos;
  try {
    angle.resize(nsample);
    xoff.resize(nsample);
    yoff.resize(nsample);
    for (int k = 0; k < nhorns; ++k) {
      xpos[k].resize(nsample);
      ypos[k].resize(nsample);
    }
  } catch (const std::bad_alloc&) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n Can not allocate memory for array\n");
    return -1;
  }

  const int r = h.khorn - 1;
  const int64_t block_bytes = kPositionsBytes + int64_t{4} * blksize * dump_floats(h);
  int block_read = -1;
  for (int d = 0; d < nsample; ++d) {
    const int b = d / blksize;
    if (b != block_read) {
      // Read once per block, not per dump.
      size_t got =
          read_at(ctx.fp, kScanDataStart + b * block_bytes, &ctx.positions, sizeof ctx.positions);
      block_read = b;
      if (got != sizeof ctx.positions) {
        auto* bytes = reinterpret_cast<unsigned char*>(&ctx.positions);
        for (size_t i = got / sizeof(float); i < sizeof ctx.positions / sizeof(float); ++i) {
          memcpy(bytes + i * sizeof(float), &kBlankSample, sizeof(float));
        }
        append_log(kRed, kWhite, kMedium, vekgui->logtext,
                   "\n ERROR: Positions record of block %d is incomplete\n", b);
        blank_positions(ctx, nsample, nhorns);
        return -1;
      }
    }
    const int k = d % blksize;
    const double A = ctx.positions.ANGLE[k];
    float X = ctx.positions.XOFF[k];
    const float Y = ctx.positions.YOFF[k];
    angle[d] = static_cast<float>(A);
    yoff[d] = Y;
    // A NaN offset fails the test and counts as a dump without sky position.
    if (!(X < kNoSkyPosition)) {
      xoff[d] = X;
      for (int i = 0; i < nhorns; ++i) {
        xpos[i][d] = X;
        ypos[i][d] = Y;
      }
      continue;
    }
    if (static_cast<double>(revision) < kTrueAngleRevision) {
      X = static_cast<float>(X * cos(Y * kArcminToRadian + h.YCEN));
      ctx.positions.XOFF[k] = X;
    }
    xoff[d] = X;
    for (int i = 0; i < nhorns; ++i) {
      double dx = (h.DXHORNS[i] - h.DXHORNS[r]) * 60.0 / 10000.0;
      double dy = (h.DYHORNS[i] - h.DYHORNS[r]) * 60.0 / 10000.0;
      sky_offsets(h, A, X, Y, dx, dy, &xpos[i][d], &ypos[i][d]);
    }
  }

  ctx.angle = std::move(angle);
  ctx.xoff = std::move(xoff);
  ctx.yoff = std::move(yoff);
  for (int i = 0; i < nhorns; ++i) {
    ctx.xpos[i] = std::move(xpos[i]);
    ctx.ypos[i] = std::move(ypos[i]);
  }
  return 0;
}

int WriteHEADER(ScanContext& ctx) {
  if (ctx.fp == nullptr) return -1;
  bool ok = fseeko(ctx.fp, 0, SEEK_SET) == 0 &&
            fwrite(&ctx.header, sizeof ctx.header, 1, ctx.fp) == 1 &&
            fseeko(ctx.fp, kScanDataStart, SEEK_SET) == 0 &&
            fwrite(&ctx.positions, sizeof ctx.positions, 1, ctx.fp) == 1 && fflush(ctx.fp) == 0;
  return ok ? 0 : -1;
}

std::vector<float> CreateArray(long ndim) {
  try {
    return std::vector<float>(static_cast<size_t>(ndim), 0.0f);
  } catch (const std::exception&) {
    vek_fatal(kExitNoMemory, "\n Can not allocate memory for array\n");
  }
}

int64_t dump_offset(const VEKHeader_t& header, int d) {
  const int64_t block = header.blksize > 0 ? d / header.blksize : 0;
  return kScanDataStart + (block + 1) * kPositionsBytes + int64_t{4} * dump_floats(header) * d;
}
