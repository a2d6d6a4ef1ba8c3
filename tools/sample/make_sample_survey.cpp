// Writes a small but realistic on-the-fly survey for newcomers to reduce: several scans of rows
// across a field with an array receiver, an extended cloud with a velocity gradient and a
// compact core, calibration and reference dumps, a polynomial baseline and radiometer noise in
// every spectrum, a list file naming the scans, and the rows a catalogue holds for them.
//
//   make_sample_survey <folder> [--horns N]     (N from 8 to 32, default 16)
//
// The folder gets scan_<number>.dat for every scan, sample.list with their absolute paths, and
// catalogue.sql: insert statements for the catalogue table of IF 1 ("loa", columns as in
// tools/sample/catalogue_schema.sql), one row per scan and two rows of scans that are not on
// disk.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/scan_generator.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfLight = 299792.458;  // km/s

// The survey's fixed design.
constexpr int kChannels = 256;
constexpr double kRestFrequency = 110.201354;  // GHz, 13CO (1-0)
constexpr double kBandwidth = 64.0;            // MHz
constexpr double kSourceVelocity = 8.0;        // km/s
constexpr float kDumpTime = 0.5f;              // s
constexpr double kRowLength = 15.0;            // arcmin along X
constexpr double kDumpStep = 0.25;             // arcmin per dump along the row
constexpr int kScans = 6;
constexpr double kRowStep = 2.0;      // arcmin between scan centres along Y
constexpr double kHornSpacing = 1.5;  // arcmin between neighbouring horns
constexpr int kHornColumns = 4;
constexpr int kBlockSize = 32;  // dumps per block: the scans have two blocks

// One elliptical Gaussian cloud, as the sky holds it.
struct Cloud {
  double x, y;          // centre, arcmin
  double major, minor;  // FWHM, arcmin
  double angle;         // position angle of the major axis from +X, radians
  double peak;          // K
  double velocity;      // centre velocity, km/s
  double gradient;      // km/s per arcmin along the major axis
  double width;         // line FWHM, km/s
};

// The sky seen through a Gaussian beam of this FWHM (arcmin), at offset (x, y) and velocity v.
double sky(const std::vector<Cloud>& clouds, double beam, double x, double y, double v) {
  double t = 0.0;
  for (const Cloud& c : clouds) {
    double a = std::sqrt(c.major * c.major + beam * beam);
    double b = std::sqrt(c.minor * c.minor + beam * beam);
    double peak = c.peak * (c.major * c.minor) / (a * b);
    double u = (x - c.x) * std::cos(c.angle) + (y - c.y) * std::sin(c.angle);
    double w = -(x - c.x) * std::sin(c.angle) + (y - c.y) * std::cos(c.angle);
    double k = 4.0 * std::log(2.0);
    double spatial = std::exp(-k * (u * u / (a * a) + w * w / (b * b)));
    double v0 = c.velocity + c.gradient * u;
    double dv = (v - v0) / c.width;
    t += peak * spatial * std::exp(-k * dv * dv);
  }
  return t;
}

// text as the body of a quoted SQL string literal.
std::string sql_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  return out;
}

// The calendar date "YYYY-MM-DD" of a decimal year, counted as the catalogue's decimal years
// are: days over the days of the year, every fourth year a leap year.
std::string date_of(double decimal_year) {
  const int year = static_cast<int>(std::floor(decimal_year));
  const bool leap = year % 4 == 0;
  int day = static_cast<int>(std::floor((decimal_year - year) * (leap ? 366 : 365)));
  const int lengths[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (month < 11 && day >= lengths[month]) day -= lengths[month++];
  char text[40];
  snprintf(text, sizeof text, "%04d-%02d-%02d", year, month + 1, day + 1);
  return text;
}

// One catalogue row of a scan: file, source, scan number, dates, frequency, disk and tape
// flags, bandwidth and observer, in the schema's column order.
std::string catalogue_row(const std::string& path, const scangen::ScanSpec& spec,
                          const char* ondisk, const char* observer) {
  char numbers[200];
  snprintf(numbers, sizeof numbers, "%d, '%s', %.6f, '%s', 'Y', %.8f, %g", spec.iscan,
           date_of(spec.utd).c_str(), spec.f0, ondisk, spec.utd, spec.bw);
  return "  ('" + sql_text(path) + "', '" + sql_text(spec.name) + "', " + numbers + ", '" +
         sql_text(observer) + "')";
}

int usage() {
  fprintf(stderr, "usage: make_sample_survey <folder> [--horns N]   (N from 8 to 32)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return usage();
  std::string folder = argv[1];
  int nhorns = 16;
  if (argc == 4) {
    if (strcmp(argv[2], "--horns") != 0) return usage();
    char* end = nullptr;
    long n = strtol(argv[3], &end, 10);
    if (*end != '\0' || n < 8 || n > 32) return usage();
    nhorns = static_cast<int>(n);
  }
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    perror(folder.c_str());
    return 1;
  }
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) == nullptr) {
    perror(folder.c_str());
    return 1;
  }
  folder = resolved;

  const double channel_width = kBandwidth / kChannels;                           // MHz
  const double dveldin = kSpeedOfLight * channel_width * 1e-3 / kRestFrequency;  // km/s
  const double xvel1 = kSourceVelocity - (kChannels / 2) * dveldin;
  const double fsky = kRestFrequency * (1.0 - kSourceVelocity / kSpeedOfLight);
  // Beam FWHM about 1.2 lambda / D for the 13.7 m dish, arcmin.
  const double beam = 1.2 * (kSpeedOfLight * 1e3 / (fsky * 1e9)) / 13.7 * 10800.0 / kPi;

  const std::vector<Cloud> clouds = {
      {1.0, -0.5, 6.0, 3.5, 35.0 * kPi / 180.0, 3.5, kSourceVelocity, 0.45, 2.4},
      {-2.5, 2.0, 1.5, 1.2, 0.0, 2.5, kSourceVelocity + 1.5, 0.0, 1.6},
  };

  // The horn array: columns of four, turned by atan(1/4) so that the tracks of all horns are
  // evenly spaced across a row.
  const float array_angle = static_cast<float>(std::atan(1.0 / kHornColumns));
  scangen::ScanSpec base;
  base.name = "SAMPLE-CLOUD";
  base.bunit = "K";
  base.observer = "newcomer";
  base.cdum = "";
  base.f0 = kRestFrequency;
  base.fsky = fsky;
  base.xvel1 = xvel1;
  base.dveldin = dveldin;
  base.dfrdin = -channel_width * 1e-3;  // GHz, as the rest frequency
  base.xfr1 = 0.0;
  base.fr1 = 0.0;
  base.fr2 = 0.0;
  base.ddum.fill(0.0);
  base.rdum.fill(0.0f);
  base.idum.fill(0);
  base.XCEN = 83.81 * kPi / 180.0;
  base.YCEN = -5.39 * kPi / 180.0;
  base.tdump = kDumpTime;
  base.tref = 10.0f;
  base.telrate = static_cast<float>(kDumpStep / kDumpTime * 60.0);
  base.targetrms = 0.5f;
  base.epoch = 2000.0f;
  base.bw = static_cast<float>(kBandwidth);
  base.vlsr = static_cast<float>(kSourceVelocity);
  base.vclsr = 0.0f;
  base.vcsun = 0.0f;
  base.NOS = 1.0f;
  base.tau = 0.18f;
  base.h2omm = 3.2f;
  base.pamb = 1002.0f;
  base.tamb = 276.5f;
  base.rotang = 0.0f;
  base.XSIZE = static_cast<float>(kRowLength);
  base.YSIZE = static_cast<float>((kScans - 1) * kRowStep);
  base.XOFFMAP = 0.0f;
  base.YOFFMAP = 0.0f;
  base.XRAMP = 0.0f;
  base.YRAMP = 0.0f;
  base.nhorns = static_cast<short>(nhorns);
  base.nchan = kChannels;
  base.caltype = 1;
  base.kmap = 0;
  base.telcoord = 0;
  base.khorn = 1;
  base.kx = base.ky = base.klo = base.khm = base.harm = base.krecv = 0;
  base.calscan = base.cfact = base.etab = 0;
  base.raoff = base.decoff = base.fsrate = base.stype = 0;
  base.iconf = 1;

  std::mt19937 random(20261217u);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);

  std::vector<double> dx(nhorns), dy(nhorns);  // arcmin from horn 1
  double mean_dx = 0.0, mean_dy = 0.0;
  for (int h = 0; h < 32; ++h) {
    bool used = h < nhorns;
    int col = h % kHornColumns;
    int row = h / kHornColumns;
    base.DXHORNS[h] =
        static_cast<short>(used ? std::lround(col * kHornSpacing * 10000.0 / 60.0) : 0);
    base.DYHORNS[h] =
        static_cast<short>(used ? std::lround(row * kHornSpacing * 10000.0 / 60.0) : 0);
    base.hornID[h] = static_cast<short>(used ? h + 1 : 0);
    base.tsys[h] = static_cast<short>(used ? 170 + std::lround(60.0 * uniform(random)) : 0);
    base.gain[h] = static_cast<short>(used ? 850 + std::lround(300.0 * uniform(random)) : 0);
    if (used) {
      dx[h] = (base.DXHORNS[h] - base.DXHORNS[0]) * 60.0 / 10000.0;
      dy[h] = (base.DYHORNS[h] - base.DYHORNS[0]) * 60.0 / 10000.0;
      mean_dx += dx[h] / nhorns;
      mean_dy += dy[h] / nhorns;
    }
  }

  const int map_dumps = static_cast<int>(std::lround(kRowLength / kDumpStep)) + 1;
  const int nsample = base.caltype + 1 + map_dumps + 1;
  base.nsample = static_cast<short>(nsample);
  base.blksize = kBlockSize;

  FILE* list = fopen((folder + "/sample.list").c_str(), "w");
  if (list == nullptr) {
    perror("sample.list");
    return 1;
  }
  bool ok = true;
  std::vector<std::string> rows;
  for (int s = 0; s < kScans; ++s) {
    scangen::ScanSpec spec = base;
    spec.iscan = static_cast<short>(2101 + s);
    spec.utd = 2026.9612 + s * 100.0 / (365.0 * 86400.0);
    spec.utc = static_cast<float>(2.1 + s * 100.0 / 86400.0 * 2.0 * kPi);
    spec.tsid = static_cast<float>(1.35 + s * 100.0 / 86164.0 * 2.0 * kPi);
    spec.azs = 2.6 + 0.01 * s;
    spec.els = 0.72 + 0.004 * s;

    // Rows alternate in direction; the array's centre runs along the row at the scan's Y.
    const double yc = (s - (kScans - 1) / 2.0) * kRowStep;
    const bool forward = s % 2 == 0;
    const double sin_a = std::sin(array_angle), cos_a = std::cos(array_angle);
    std::vector<scangen::DumpPosition> positions(nsample);
    for (int d = 0; d < nsample; ++d) {
      if (d < spec.caltype) {
        positions[d] = {array_angle, 30000.0f, 30000.0f};
      } else if (d == spec.caltype || d == nsample - 1) {
        positions[d] = {array_angle, 25000.0f, 25000.0f};
      } else {
        int k = d - spec.caltype - 1;
        double xc = (forward ? -1.0 : 1.0) * (kRowLength / 2.0 - k * kDumpStep);
        // The dump's offsets are those of the reference horn (horn 1).
        double x = xc - (mean_dy * sin_a - mean_dx * cos_a);
        double y = yc - (mean_dx * sin_a + mean_dy * cos_a);
        positions[d] = {array_angle, static_cast<float>(x), static_cast<float>(y)};
      }
    }

    // Raw counts: a bandpass per horn in the references, the calibration dump holding the
    // system temperature per channel, map dumps R (1 + T / Tsys).
    const long n = static_cast<long>(nhorns) * kChannels;
    std::vector<float> samples(static_cast<size_t>(nsample) * n);
    std::vector<double> reference(n), cal(n);
    for (int h = 0; h < nhorns; ++h) {
      double level = 2000.0 + 400.0 * uniform(random);
      for (int c = 0; c < kChannels; ++c) {
        double ripple = 1.0 + 0.08 * std::sin(2.0 * kPi * c / 97.0 + h) -
                        0.1 * std::pow((c - 128.0) / 128.0, 2);
        reference[c + h * kChannels] = level * ripple;
        cal[c + h * kChannels] =
            base.tsys[h] * (1.0 + 0.04 * std::cos(2.0 * kPi * c / 180.0 + 0.5 * h));
      }
    }
    for (int d = 0; d < nsample; ++d) {
      float* dump = &samples[static_cast<size_t>(d) * n];
      if (d < spec.caltype) {
        for (long i = 0; i < n; ++i) dump[i] = static_cast<float>(cal[i]);
        continue;
      }
      if (d == spec.caltype || d == nsample - 1) {
        for (long i = 0; i < n; ++i) dump[i] = static_cast<float>(reference[i]);
        continue;
      }
      const scangen::DumpPosition& p = positions[d];
      for (int h = 0; h < nhorns; ++h) {
        // Sky offsets of the horn (mapping mode 0: the horn offsets turned by the array angle).
        double hx = p.xoff + dy[h] * sin_a - dx[h] * cos_a;
        double hy = p.yoff + dx[h] * sin_a + dy[h] * cos_a;
        double gain = base.gain[h] * 0.001;
        double noise = base.tsys[h] / std::sqrt(channel_width * 1e6 * kDumpTime);
        // A gently curved baseline, different in every spectrum.
        double b0 = 0.3 * normal(random), b1 = 0.25 * normal(random), b2 = 0.15 * normal(random);
        for (int c = 0; c < kChannels; ++c) {
          double v = xvel1 + c * dveldin;
          double u = (c - kChannels / 2.0) / (kChannels / 2.0);
          double t = gain * sky(clouds, beam, hx, hy, v) + b0 + b1 * u + b2 * (2.0 * u * u - 1.0) +
                     noise * normal(random);
          long i = c + static_cast<long>(h) * kChannels;
          dump[i] = static_cast<float>(reference[i] * (1.0 + t / cal[i]));
        }
      }
    }

    spec.position = [&positions](int d) { return positions[d]; };
    spec.sample = [&samples, n](int d, int h, int c) {
      return samples[static_cast<size_t>(d) * n + static_cast<size_t>(h) * kChannels + c];
    };
    std::string path = folder + "/scan_" + std::to_string(spec.iscan) + ".dat";
    if (!scangen::write_scan(path, spec)) {
      perror(path.c_str());
      ok = false;
      break;
    }
    ok = fprintf(list, "%s\n", path.c_str()) > 0 && ok;
    rows.push_back(catalogue_row(path, spec, "Y", base.observer.c_str()));
  }
  ok = fclose(list) == 0 && ok;
  // Two scans of the night before that were archived and are no longer on disk (no observer
  // recorded for one of them): the data-selection page draws them red and lists them for a
  // restore.
  for (int s = 0; s < 2 && ok; ++s) {
    scangen::ScanSpec spec = base;
    spec.iscan = static_cast<short>(2001 + s);
    spec.utd = 2026.9585 + s * 100.0 / (365.0 * 86400.0);
    const std::string path = folder + "/scan_" + std::to_string(spec.iscan) + ".dat";
    rows.push_back(catalogue_row(path, spec, s == 0 ? "N" : "n", s == 0 ? "-1" : "newcomer"));
  }
  if (ok) {
    std::string sql =
        "-- Catalogue rows of the sample survey (make_sample_survey); columns as in the schema.\n"
        "insert into loa (filename, name, iscan, utdate, f0, ondisk, ontape, utd, bw, observer) "
        "values\n";
    for (size_t i = 0; i < rows.size(); ++i) sql += rows[i] + (i + 1 < rows.size() ? ",\n" : ";\n");
    FILE* catalogue = fopen((folder + "/catalogue.sql").c_str(), "w");
    ok = catalogue != nullptr && fputs(sql.c_str(), catalogue) >= 0;
    if (catalogue != nullptr) ok = fclose(catalogue) == 0 && ok;
  }
  if (!ok) {
    fprintf(stderr, "make_sample_survey: could not write the survey into %s\n", folder.c_str());
    return 1;
  }
  printf("Wrote %d scans of %d horns x %d channels x %d dumps, %s/sample.list and catalogue.sql\n",
         kScans, nhorns, kChannels, nsample, folder.c_str());
  printf("Source SAMPLE-CLOUD at %.1f km/s; rows of %.0f' along X, the map %.0f' x %.0f'.\n",
         kSourceVelocity, kRowLength, kRowLength, (kScans - 1) * kRowStep);
  return 0;
}
