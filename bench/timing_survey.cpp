/*
 * Builds a synthetic survey on disk from a Shape. write() first sets up what the scans share in
 * one ScanSpec: axes, horn offsets, gains and system temperatures. Each pass of its scan loop then
 * lays out dump positions, draws the spectra, fills one sample buffer and hands
 * scangen::write_scan callbacks that read it. The generator has a fixed seed and is drawn from in
 * a fixed order, so moving or adding a draw changes every later value. The damage of an imperfect
 * survey is applied afterwards without any draw, so its undamaged samples equal those of the
 * perfect one.
 */
#include "bench/timing_survey.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <vector>

#include "tests/support/scan_generator.h"

namespace timing_survey {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSpeedOfLight = 299792.458;   // km/s
constexpr double kRestFrequency = 110.201354;  // GHz
constexpr double kBandwidth = 64.0;            // MHz
constexpr double kSourceVelocity = 8.0;        // km/s
constexpr float kDumpTime = 0.25f;             // s
constexpr int kHornColumns = 4;
constexpr int kBlockSize = 64;

// Brightness (K) of the sky's cloud at (x, y) arcmin: a broad ridge and a compact core (in the
// timing survey's field; scale shrinks them).
double cloud(double x, double y, double scale) {
  // Dividing the coordinates keeps the peak brightness and moves the centres along with the
  // widths: at scale 1/6 the core sits at (-0.67, 0.83) instead of (-4, 5).
  x /= scale;
  y /= scale;
  const double ridge =
      4.0 * std::exp(-((x - 2.0) * (x - 2.0) / 60.0 + (y + 1.0) * (y + 1.0) / 20.0));
  const double core = 6.0 * std::exp(-((x + 4.0) * (x + 4.0) + (y - 5.0) * (y - 5.0)) / 3.0);
  return ridge + core;
}

}  // namespace

std::string list_path(const std::string& folder) { return folder + "/timing.list"; }

std::string write(const std::string& folder_in, const Shape& shape, bool imperfect) {
  const int channels = shape.channels;
  const int scans = shape.scans;
  // The map dumps include both ends of the row, so there is one step fewer than dumps and a shape
  // needs at least two: 15 arcmin over 239 steps is 0.063 arcmin.
  const double dump_step = shape.row_length / (shape.map_dumps - 1);
  if (mkdir(folder_in.c_str(), 0777) != 0 && errno != EEXIST) {
    perror(folder_in.c_str());
    return "";
  }
  char resolved[PATH_MAX];
  // The list names scans by absolute path, so it can be read from another working directory;
  // realpath needs the folder to exist, hence mkdir first.
  if (realpath(folder_in.c_str(), resolved) == nullptr) {
    perror(folder_in.c_str());
    return "";
  }
  const std::string folder = resolved;

  const double channel_width = kBandwidth / channels;                            // MHz
  // The factor 1e-3 brings MHz to the GHz of the rest frequency; 1024 channels of 0.0625 MHz are
  // 0.170 km/s each.
  const double dveldin = kSpeedOfLight * channel_width * 1e-3 / kRestFrequency;  // km/s
  // Puts the source velocity exactly on channel channels / 2, counted from 0, which is where the
  // line profile below peaks.
  const double xvel1 = kSourceVelocity - (channels / 2) * dveldin;

  scangen::ScanSpec base;
  base.name = "TIMING-CLOUD";
  base.bunit = "K";
  base.f0 = kRestFrequency;
  base.fsky = kRestFrequency * (1.0 - kSourceVelocity / kSpeedOfLight);
  base.xvel1 = xvel1;
  base.dveldin = dveldin;
  // Negative because frequency falls as velocity rises along the channels.
  base.dfrdin = -channel_width;
  base.bw = static_cast<float>(kBandwidth);
  base.tdump = kDumpTime;
  base.rotang = 0.0f;
  base.XSIZE = static_cast<float>(shape.row_length);
  base.YSIZE = static_cast<float>((scans - 1) * shape.row_step);
  base.XOFFMAP = 0.0f;
  base.YOFFMAP = 0.0f;
  base.nhorns = kHorns;
  base.nchan = static_cast<short>(channels);
  base.caltype = 1;
  base.kmap = 0;
  base.telcoord = 0;
  base.khorn = 1;
  // One calibration dump and two references come on top of the map dumps, 243 in all for 240; the
  // 3 has to change together with caltype.
  base.nsample = static_cast<short>(shape.map_dumps + 3);
  base.blksize = kBlockSize;

  std::mt19937 random(20260118u);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);

  // The horn array: columns of four, turned by atan(1/4) so that the horns' tracks are evenly
  // spaced across a row.
  const double angle = std::atan(1.0 / kHornColumns);
  const double sin_a = std::sin(angle), cos_a = std::cos(angle);
  std::vector<double> dx(kHorns), dy(kHorns);  // arcmin from horn 1
  for (int h = 0; h < 32; ++h) {
    const bool used = h < kHorns;
    // Offsets are stored as whole 1/10000 degree. The simulation below uses the rounded values, so
    // the samples agree with the header: 0.25 arcmin is stored as 42 and read back as 0.252.
    base.DXHORNS[h] = static_cast<short>(
        used ? std::lround((h % kHornColumns) * shape.horn_spacing * 10000.0 / 60.0) : 0);
    base.DYHORNS[h] = static_cast<short>(
        used ? std::lround((h / kHornColumns) * shape.horn_spacing * 10000.0 / 60.0) : 0);
    base.hornID[h] = static_cast<short>(used ? h + 1 : 0);
    // System temperatures fall in 170 to 230 K and gains in 850 to 1150, in thousandths.
    base.tsys[h] = static_cast<short>(used ? 170 + std::lround(60.0 * uniform(random)) : 0);
    base.gain[h] = static_cast<short>(used ? 850 + std::lround(300.0 * uniform(random)) : 0);
    if (used) {
      dx[h] = base.DXHORNS[h] * 60.0 / 10000.0;
      dy[h] = base.DYHORNS[h] * 60.0 / 10000.0;
    }
  }

  // The line's profile over the channels (FWHM 2.5 km/s at the source velocity).
  std::vector<float> line(channels);
  for (int c = 0; c < channels; ++c) {
    const double v = (xvel1 + c * dveldin - kSourceVelocity) / 2.5;
    // v is in units of the full width, so v = 0.5 gives exactly half the peak.
    line[c] = static_cast<float>(std::exp(-4.0 * std::log(2.0) * v * v));
  }

  const std::string list_name = list_path(folder);
  FILE* list = fopen(list_name.c_str(), "w");
  if (list == nullptr) {
    perror(list_name.c_str());
    return "";
  }
  const int nsample = base.nsample;
  const long n = static_cast<long>(kHorns) * channels;
  std::vector<float> samples(static_cast<size_t>(nsample) * n);
  std::vector<float> reference(n), cal(n);
  std::vector<scangen::DumpPosition> positions(nsample);
  bool ok = true;
  for (int s = 0; s < scans && ok; ++s) {
    scangen::ScanSpec spec = base;
    spec.iscan = static_cast<short>(3001 + s);
    if (imperfect && s == scans / 2) spec.xvel1 = base.xvel1 + 1e-6;
    // Rows are centred on 0: 24 rows 0.64 arcmin apart run from -7.36 to 7.36.
    const double yc = (s - (scans - 1) / 2.0) * shape.row_step;
    const bool forward = s % 2 == 0;
    for (int d = 0; d < nsample; ++d) {
      if (d < spec.caltype) {
        positions[d] = {static_cast<float>(angle), 30000.0f, 30000.0f};
      } else if (d == spec.caltype || d == nsample - 1) {
        positions[d] = {static_cast<float>(angle), 25000.0f, 25000.0f};
      } else {
        const int k = d - spec.caltype - 1;
        // Even scans run from -row_length / 2 upwards and odd ones back again, so k = 0 is at -7.5
        // or +7.5 arcmin in a 15 arcmin row.
        const double x = (forward ? -1.0 : 1.0) * (shape.row_length / 2.0 - k * dump_step);
        positions[d] = {static_cast<float>(angle), static_cast<float>(x), static_cast<float>(yc)};
      }
    }
    for (int h = 0; h < kHorns; ++h) {
      const double level = 2000.0 + 400.0 * uniform(random);
      for (int c = 0; c < channels; ++c) {
        const double u = (c - channels / 2.0) / (channels / 2.0);
        reference[c + h * channels] = static_cast<float>(
            level * (1.0 + 0.08 * std::sin(2.0 * kPi * c / 389.0 + h) - 0.1 * u * u));
        cal[c + h * channels] = static_cast<float>(
            base.tsys[h] * (1.0 + 0.04 * std::cos(2.0 * kPi * c / 720.0 + 0.5 * h)));
      }
    }
    for (int d = 0; d < nsample; ++d) {
      float* dump = &samples[static_cast<size_t>(d) * n];
      if (d < spec.caltype) {
        std::copy(cal.begin(), cal.end(), dump);
        continue;
      }
      if (d == spec.caltype || d == nsample - 1) {
        std::copy(reference.begin(), reference.end(), dump);
        continue;
      }
      const scangen::DumpPosition& p = positions[d];
      for (int h = 0; h < kHorns; ++h) {
        // Sky offsets of the horn (mapping mode 0: the horn offsets turned by the array angle).
        const double hx = p.xoff + dy[h] * sin_a - dx[h] * cos_a;
        const double hy = p.yoff + dx[h] * sin_a + dy[h] * cos_a;
        const float peak =
            static_cast<float>(base.gain[h] * 0.001 * cloud(hx, hy, shape.cloud_scale));
        // Noise falls with the root of channel width times dump time: 62500 Hz * 0.25 s is 15625,
        // whose root is 125, so 170 K gives 1.36 K.
        const float noise =
            static_cast<float>(base.tsys[h] / std::sqrt(channel_width * 1e6 * kDumpTime));
        const float b0 = 0.3f * normal(random), b1 = 0.25f * normal(random);
        for (int c = 0; c < channels; ++c) {
          const float u = (c - channels / 2.0f) / (channels / 2.0f);
          const float t = peak * line[c] + b0 + b1 * u + noise * normal(random);
          const long i = c + static_cast<long>(h) * channels;
          // The inverse of the usual calibration: (dump - reference) / reference * cal gives back
          // t.
          dump[i] = reference[i] * (1.0f + t / cal[i]);
        }
      }
    }
    if (imperfect) {
      // Horn 6 dead in the first third of the survey: its references are 0.
      if (s < scans / 3) {
        for (int d : {static_cast<int>(spec.caltype), nsample - 1}) {
          std::fill_n(&samples[static_cast<size_t>(d) * n + 5 * channels], channels, 0.0f);
        }
      }
      for (int d = spec.caltype + 1; d < nsample - 1; ++d) {
        float* dump = &samples[static_cast<size_t>(d) * n];
        for (int h = 0; h < kHorns; ++h) {
          float* spectrum = dump + h * channels;
          // One scan has its upper half band blank.
          if (s == 2) std::fill_n(spectrum + channels / 2, channels / 2, 1.0e35f);
          // Blank channels in a few spectra.
          if ((d * 7 + h * 3 + s) % 41 == 0) {
            // Blanks every 97th channel from a start that varies with dump and horn, 10 or 11
            // channels of 1024.
            for (int c = (d * 13 + h) % 97; c < channels; c += 97) spectrum[c] = 1.0e35f;
          }
        }
      }
      // A channel whose reference is so small that calibration overflows.
      if (s % 5 == 1) {
        // Channel 700 of 1024 in horn 3, scaled to 87 of 128. A map sample near 2000 divided by
        // 1e-38 exceeds the largest float.
        for (int d : {static_cast<int>(spec.caltype), nsample - 1})
          samples[static_cast<size_t>(d) * n + 2 * channels + channels * 700 / 1024] = 1.0e-38f;
      }
    }
    // Both callbacks refer to buffers that the next scan overwrites, so they are valid only within
    // this pass.
    spec.position = [&positions](int d) { return positions[d]; };
    spec.sample = [&samples, n, channels](int d, int h, int c) {
      return samples[static_cast<size_t>(d) * n + static_cast<size_t>(h) * channels + c];
    };
    const std::string path = folder + "/scan_" + std::to_string(spec.iscan) + ".dat";
    if (!scangen::write_scan(path, spec)) {
      perror(path.c_str());
      ok = false;
    } else {
      ok = fprintf(list, "%s\n", path.c_str()) > 0;
    }
  }
  // fclose stands first so that the list is closed even after a failure, and its result catches
  // buffered lines that could not be written.
  ok = fclose(list) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "could not write the timing survey into %s\n", folder.c_str());
    return "";
  }
  return list_name;
}

}  // namespace timing_survey
