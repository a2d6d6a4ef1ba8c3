// Header reader of raw scan files, the upgrade of old revisions, and the writer nothing uses.
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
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

// Refuses the scan for what ("header field fsky = 0 is not above 0"): logged in red as
// "ERROR: Scan <what>" and kept as "its <what>" for the users that name the scan they leave out.
void refuse(std::string* refusal, const std::string& what) {
  *refusal = "its " + what;
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "\n ERROR: Scan %s\n", what.c_str());
}

// The range of values a receiver records for a field: outside it the value is a fault of the
// file, whatever the arithmetic would make of it (3e38 h of UT cannot be written as a FITS key;
// a sky frequency of 1e-3 GHz makes every kernel reach across the map).
struct FieldRule {
  const char* name;
  double value;
  double low;   // inclusive, unless above_low
  double high;  // inclusive
  const char* unit;
  bool above_low = false;      // the value must lie above low (a time, a bandwidth)
  bool magnitude = false;      // the rule bounds the value's magnitude (a signed step)
  bool zero_for_none = false;  // 0 is taken too: the field was not recorded
};

// Sky and rest frequencies of the receivers that record such scans lie within 1 GHz to 2 THz; a
// channel step cannot exceed them.
constexpr double kLowestSkyGHz = 1.0;
constexpr double kHighestSkyGHz = 2000.0;
// No dump is integrated for 0 s or for more than an hour; 3e38 s overflows the integration-time
// sums.
constexpr double kLongestDumpSeconds = 3600.0;
// Velocities lie within the speed of light (km/s). A channel narrower than a millimetre per
// second is no spectrometer's: the velocity axis would collapse to one value in single precision.
constexpr double kLightKmPerSecond = 299792.458;
constexpr double kNarrowestChannelKmPerSecond = 1.0e-6;
// A time of day or a sidereal time is an angle of 0 to one turn (radians); the bound is the
// turn as a float field holds it.
constexpr double kTurnAsFloat = static_cast<float>(2.0 * kPi);
// Pointing: an azimuth within two turns either way (the widest cable wraps), an elevation from
// the nadir to over the top, a longitude within a turn either way, a latitude within the poles.
constexpr double kWidestAzimuth = 4.0 * kPi;
// The widest bandwidth of a spectrometer, MHz.
constexpr double kWidestBandMHz = 1.0e5;
// An opacity beyond 100 is opaque many times over; pressures (hPa, mbar or mmHg) below 2000;
// ambient temperatures in K or deg C within -100 to 400.
constexpr double kHighestOpacity = 100.0;
constexpr double kHighestPressure = 2000.0;
constexpr double kLowestAmbient = -100.0;
constexpr double kHighestAmbient = 400.0;
// The epoch of the coordinates is a year (0 where none is given).
constexpr double kLatestEpoch = 9999.0;

// Why the value breaks its rule ("" when it keeps it).
std::string rule_fault(const FieldRule& f) {
  const double v = f.magnitude ? std::fabs(f.value) : f.value;
  if (!std::isfinite(v)) return "not a finite number";
  if (f.zero_for_none && v == 0.0) return "";
  const char* of = f.magnitude ? " in magnitude" : "";
  if (f.above_low && !(v > f.low)) return format_text("not above %g%s%s", f.low, f.unit, of);
  if (v < f.low) return format_text("below %g%s%s", f.low, f.unit, of);
  if (v > f.high) return format_text("above %g%s%s", f.high, f.unit, of);
  return "";
}

// The first header value that no receiver records, logged in red and kept in *refusal (it
// would reach the map as nothing or everywhere, an output key as a value no key can hold, or
// divide by 0); true when all are sound. The dimensions are already checked.
bool header_values_are_sound(const VEKHeader_t& h, std::string* refusal) {
  const double last_channel = h.nchan - 1.0;
  const FieldRule fields[] = {
      {"f0", h.f0, kLowestSkyGHz, kHighestSkyGHz, " GHz", false, false, true},
      {"fsky", h.fsky, kLowestSkyGHz, kHighestSkyGHz, " GHz"},
      {"azs", h.azs, -kWidestAzimuth, kWidestAzimuth, " rad"},
      {"els", h.els, -kPi / 2.0, kPi, " rad"},
      {"XCEN", h.XCEN, -2.0 * kPi, 2.0 * kPi, " rad"},
      {"YCEN", h.YCEN, -kPi / 2.0, kPi / 2.0, " rad"},
      {"xvel1", h.xvel1, -kLightKmPerSecond, kLightKmPerSecond, " km/s"},
      {"dveldin", h.dveldin, kNarrowestChannelKmPerSecond, kLightKmPerSecond, " km/s", false, true},
      {"dfrdin", h.dfrdin, 0.0, kHighestSkyGHz, " GHz", false, true},
      {"tsid", h.tsid, 0.0, kTurnAsFloat, " rad"},
      {"utc", h.utc, 0.0, kTurnAsFloat, " rad"},
      {"tdump", h.tdump, 0.0, kLongestDumpSeconds, " s", true},
      {"epoch", h.epoch, 0.0, kLatestEpoch, ""},
      {"bw", h.bw, 0.0, kWidestBandMHz, " MHz"},
      {"vlsr", h.vlsr, -kLightKmPerSecond, kLightKmPerSecond, " km/s"},
      {"tau", h.tau, 0.0, kHighestOpacity, ""},
      {"pamb", h.pamb, 0.0, kHighestPressure, ""},
      {"tamb", h.tamb, kLowestAmbient, kHighestAmbient, ""},
      {"rotang", h.rotang, -360.0, 360.0, " deg"},
      // The velocity of the last channel, from the two fields it is computed from.
      {"xvel1 + (nchan - 1) x dveldin", h.xvel1 + last_channel * h.dveldin, -kLightKmPerSecond,
       kLightKmPerSecond, " km/s"},
      // The requested map box: no sky offset exceeds half a circle, so neither its offset nor
      // its edges do, and no map spans more than half a circle.
      {"XSIZE", h.XSIZE, 0.0, kHalfCircleArcmin, " arcmin", false, true},
      {"YSIZE", h.YSIZE, 0.0, kHalfCircleArcmin, " arcmin", false, true},
      {"XOFFMAP", h.XOFFMAP, -kHalfCircleArcmin, kHalfCircleArcmin, " arcmin"},
      {"YOFFMAP", h.YOFFMAP, -kHalfCircleArcmin, kHalfCircleArcmin, " arcmin"},
      {"|XOFFMAP| + |XSIZE| / 2", std::fabs(h.XOFFMAP) + std::fabs(h.XSIZE) / 2.0, 0.0,
       kHalfCircleArcmin, " arcmin"},
      {"|YOFFMAP| + |YSIZE| / 2", std::fabs(h.YOFFMAP) + std::fabs(h.YSIZE) / 2.0, 0.0,
       kHalfCircleArcmin, " arcmin"},
  };
  for (const FieldRule& f : fields) {
    const std::string fault = rule_fault(f);
    if (fault.empty()) continue;
    refuse(refusal, format_text("header field %s = %.9g is %s", f.name, f.value, fault.c_str()));
    return false;
  }
  return true;
}

// Horn offsets from the reference horn, ten-thousandths of a degree: a degree at most.
constexpr int kWidestHornArray = 10000;

// The first header value that the records cannot hold, logged in red and kept in *refusal;
// true when all fit.
bool header_fits_records(const VEKHeader_t& h, std::string* refusal) {
  auto within = [refusal](const char* field, int value, int low, int high) {
    if (value >= low && value <= high) return true;
    refuse(refusal,
           format_text("header field %s = %d is outside %d to %d", field, value, low, high));
    return false;
  };
  if (!within("nhorns", h.nhorns, 1, kMaxHorns) || !within("nchan", h.nchan, 1, 32767) ||
      !within("nsample", h.nsample, 1, kMaxDumps) || !within("blksize", h.blksize, 1, kMaxDumps)) {
    return false;
  }
  // These ranges depend on the dimensions checked above.
  const int nblock = (h.nsample - 1) / h.blksize + 1;
  if (!within("khorn", h.khorn, 1, h.nhorns) || !within("caltype", h.caltype, 0, h.nsample - 1) ||
      !within("nblock", h.nblock, nblock, nblock)) {
    return false;
  }
  // The horns of an array lie within a degree of each other; an offset further from the
  // reference horn puts the horn's spectra off the map, or stretches a map of observed
  // positions beyond any grid.
  const int r = h.khorn - 1;
  for (int i = 0; i < h.nhorns; ++i) {
    const struct {
      const char* field;
      const short* offsets;
    } axes[] = {{"DXHORNS", h.DXHORNS}, {"DYHORNS", h.DYHORNS}};
    for (const auto& axis : axes) {
      const int apart = std::abs(axis.offsets[i] - axis.offsets[r]);
      if (apart <= kWidestHornArray) continue;
      refuse(refusal, format_text("header field %s[%d] = %d is %d ten-thousandths of a degree from "
                                  "the reference horn's, above %d",
                                  axis.field, i, axis.offsets[i], apart, kWidestHornArray));
      return false;
    }
  }
  if (!is_decimal_year(h.utd)) {
    refuse(
        refusal,
        format_text("header field utd = %.9g is not a decimal year of the years 1 to 9999", h.utd));
    return false;
  }
  return header_values_are_sound(h, refusal);
}

// What an X offset marks a dump as.
const char* role_of_mark(float xoff) {
  if (has_sky_position(xoff)) return "a map dump";
  if (marks_reference(xoff)) return "a reference dump";
  if (xoff > kCalibrationMark) return "a calibration dump";
  return "no dump of any role";
}

// The length of the file open on fp, or -1 when it is not known (not a regular file).
int64_t file_length(FILE* fp) {
  struct stat st;
  const int fd = fp != nullptr ? fileno(fp) : -1;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Why the file of length bytes is not the one its header describes ("" when it is): the
// blocks end with the last dump, or with the last block padded to blksize dumps, as data
// systems write them. A header that describes fewer or smaller dumps than the file holds (or
// more) would be read at offsets that fall across the dumps.
std::string layout_fault(const VEKHeader_t& h, int64_t length) {
  if (length < 0) return "";
  const int64_t end = dump_offset(h, h.nsample - 1) + int64_t{4} * dump_floats(h);
  const int64_t padded =
      kScanDataStart + h.nblock * (kPositionsBytes + int64_t{4} * h.blksize * dump_floats(h));
  if (length == end || length == padded) return "";
  std::string sizes = format_text("%lld bytes", static_cast<long long>(end));
  if (padded != end) {
    sizes += format_text(", %lld with its last block padded", static_cast<long long>(padded));
  }
  return format_text(
      "file of %lld bytes does not fit its header (%d horns x %d channels x %d dumps in %d block%s "
      "of %d: %s)",
      static_cast<long long>(length), h.nhorns, h.nchan, h.nsample, h.nblock,
      h.nblock == 1 ? "" : "s", h.blksize, sizes.c_str());
}

// Why the scan's dumps do not have the roles its header gives them ("" when they do): dump
// caltype and the last dump are the references, and their positions must mark them so. A
// header whose nsample or caltype is not the file's would take a map dump (or a calibration
// dump) for a reference and calibrate every spectrum against it.
std::string role_fault(const VEKHeader_t& h, const std::vector<float>& xoff) {
  const struct {
    int dump;
    const char* role;
  } references[] = {{h.caltype, "first"}, {h.nsample - 1, "second"}};
  for (const auto& r : references) {
    const float x = xoff[r.dump];
    if (marks_reference(x)) continue;
    return format_text(
        "dump %d, the %s reference by its header (caltype %d, nsample %d), is marked as %s (X "
        "offset %.9g)",
        r.dump, r.role, h.caltype, h.nsample, role_of_mark(x), x);
  }
  return "";
}

// The rotation angle of the horn array at a dump lies within two turns either way (radians).
constexpr double kWidestArrayAngle = 4.0 * kPi;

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
  ctx.refusal = "its header cannot be read";
  ctx.lost_positions.clear();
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
  if (!header_fits_records(h, &ctx.refusal)) return -5;

  const int nhorns = h.nhorns;
  const int nsample = h.nsample;
  const int blksize = h.blksize;
  std::vector<float> angle, xoff, yoff;
  HornOffsets xpos, ypos;
  std::vector<int> lost;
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
        ctx.refusal = format_text("its positions record of block %d is incomplete", b);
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
    const bool map_dump = d > h.caltype && d < nsample - 1;
    // A NaN offset fails the test and counts as a dump without sky position.
    if (!(X < kNoSkyPosition)) {
      xoff[d] = X;
      for (int i = 0; i < nhorns; ++i) {
        xpos[i][d] = X;
        ypos[i][d] = Y;
      }
      // A map dump whose X offset is not a finite number marks nothing: its position was
      // damaged.
      if (!std::isfinite(X) && map_dump) lost.push_back(d);
      continue;
    }
    if (static_cast<double>(revision) < kTrueAngleRevision) {
      X = static_cast<float>(X * cos(Y * kArcminToRadian + h.YCEN));
      ctx.positions.XOFF[k] = X;
    }
    xoff[d] = X;
    bool on_sky = is_sky_offset(X) && is_sky_offset(Y) && std::fabs(A) <= kWidestArrayAngle;
    for (int i = 0; i < nhorns; ++i) {
      double dx = (h.DXHORNS[i] - h.DXHORNS[r]) * 60.0 / 10000.0;
      double dy = (h.DYHORNS[i] - h.DYHORNS[r]) * 60.0 / 10000.0;
      sky_offsets(h, A, X, Y, dx, dy, &xpos[i][d], &ypos[i][d]);
      on_sky = on_sky && is_sky_offset(xpos[i][d]) && is_sky_offset(ypos[i][d]);
    }
    if (!on_sky) {
      // A damaged position entry (3e38, an infinity, a NaN angle) is no place on the sky: the
      // dump is one without sky position, so that it neither stretches the map nor lands on it.
      // Only a map dump had a sky position to lose.
      xoff[d] = yoff[d] = kNoSkyPosition;
      for (int i = 0; i < nhorns; ++i) xpos[i][d] = ypos[i][d] = kNoSkyPosition;
      if (map_dump) lost.push_back(d);
    }
  }

  // The header must describe the file it heads, or every dump is read at the wrong place.
  std::string fault = layout_fault(h, file_length(ctx.fp));
  if (fault.empty()) fault = role_fault(h, xoff);
  if (!fault.empty()) {
    refuse(&ctx.refusal, fault);
    return -5;
  }

  ctx.refusal.clear();
  ctx.lost_positions = std::move(lost);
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

std::string lost_positions_text(const ScanContext& ctx) {
  const std::vector<int>& lost = ctx.lost_positions;
  if (lost.empty()) return "";
  constexpr size_t kNamed = 5;  // dumps named at most
  std::string dumps;
  for (size_t i = 0; i < lost.size() && i < kNamed; ++i) {
    if (i > 0) dumps += i + 1 == lost.size() ? " and " : ", ";
    dumps += std::to_string(lost[i]);
  }
  if (lost.size() > kNamed) dumps += ", ...";
  return format_text(
      "%zu map dump%s no sky position (dump%s %s: an offset not a finite number or beyond half a "
      "circle, or an array angle beyond two turns): left out of the map",
      lost.size(), lost.size() == 1 ? " has" : "s have", lost.size() == 1 ? "" : "s",
      dumps.c_str());
}

int64_t dump_offset(const VEKHeader_t& header, int d) {
  const int64_t block = header.blksize > 0 ? d / header.blksize : 0;
  return kScanDataStart + (block + 1) * kPositionsBytes + int64_t{4} * dump_floats(header) * d;
}
