// The regridding run on a generated survey: eight row scans of a 16-horn array over a field of
// 16 x 16 arcminutes, 256 channels, a cloud with a line and a baseline in every spectrum.
//
//   regrid_bench [benchmark options]
//
// BM_Regrid: map extent, grid geometry and the run, by kernel, with and without baseline removal
// and noise weighting. BM_ConvolveSpectrum: one spectrum onto the grid.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "regrid/convolve.h"
#include "regrid/grid_geometry.h"
#include "regrid/map_extent.h"
#include "regrid/regrid_data.h"
#include "writers/regrid_writer.h"
#include "tests/support/scan_generator.h"
#include "vek.h"
#include "vektool.h"

namespace {

constexpr int kScans = 8;
constexpr int kHorns = 16;
constexpr int kChannels = 256;
constexpr int kMapDumps = 64;  // 0.25 arcminute apart along X
constexpr float kCal = 300.0f;

float sky(float x, float y, int c) {
  const float line = std::exp(-0.5f * (c - 128.0f) * (c - 128.0f) / 64.0f);
  const float cloud = 5.0f * std::exp(-(x * x + (y - 1.0f) * (y - 1.0f)) / 18.0f);
  return cloud * line + 0.002f * c;  // a gentle baseline under the line
}

scangen::ScanSpec survey_scan(int row) {
  scangen::ScanSpec spec;
  spec.iscan = static_cast<short>(500 + row);
  spec.nhorns = kHorns;
  spec.nchan = kChannels;
  spec.caltype = 1;
  spec.nsample = kMapDumps + 3;
  spec.blksize = 32;
  spec.kmap = 2;
  spec.telcoord = 0;
  spec.rotang = 0.0f;
  spec.XOFFMAP = 0.0f;
  spec.YOFFMAP = 0.0f;
  spec.XSIZE = 16.0f;
  spec.YSIZE = 16.0f;
  for (int h = 0; h < kHorns; ++h) {
    spec.DXHORNS[h] = static_cast<short>(250 * (h % 4));  // 1.5 arcminutes apart
    spec.DYHORNS[h] = static_cast<short>(250 * (h / 4));
  }
  const float y = -8.0f + 1.5f * row;
  const int last = spec.nsample - 1;
  auto dump_x = [](int d) { return -8.0f + 0.25f * (d - 2); };
  spec.position = [=](int d) {
    if (d == 0) return scangen::DumpPosition{0.0f, 30000.0f, 30000.0f};
    if (d == 1 || d == last) return scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
    return scangen::DumpPosition{0.0f, dump_x(d), y};
  };
  spec.sample = [=](int d, int h, int c) {
    if (d == 0) return kCal;
    if (d == 1 || d == last) return 100.0f + 0.01f * c;
    const float hx = dump_x(d) - 1.5f * (h % 4);
    const float hy = y + 1.5f * (h / 4);
    // A little pseudo-random noise so that the noise weights differ.
    const float noise = 0.05f * std::sin(1.7f * d + 2.3f * h + 0.37f * c * c);
    return (100.0f + 0.01f * c) * (1.0f + (sky(hx, hy, c) + noise) / kCal);
  };
  return spec;
}

std::string g_folder;  // the temporary working folder, removed at the end

// Writes the survey once into a temporary working folder.
void prepare_survey() {
  static bool done = false;
  if (done) return;
  char folder[] = "/tmp/regrid_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) std::abort();
  g_folder = folder;
  settings_set_startup_values();
  infile.clear();
  for (int row = 0; row < kScans; ++row) {
    const std::string name = "scan" + std::to_string(row) + ".dat";
    if (!scangen::write_scan(name, survey_scan(row))) std::abort();
    infile.push_back(name);
  }
  nfiles = kScans;
  THETA_N = 20.0f;
  log_mode = 0;
  NWIND = 1;
  wind_type = 1;
  W1[0] = 100.0f;  // the line lies in channels 100 to 156
  W2[0] = 156.0f;
  done = true;
}

int regrid_once(RegridWriter& writer) {
  float xmin, xmax, ymin, ymax;
  if (GetXYLimits(&xmin, &xmax, &ymin, &ymax) != 0) return -100;
  if (SetFITSHEADERS(xmin, xmax, ymin, ymax) != 0) return -101;
  return ReGridData("bench.cube", writer);
}

// Arguments: kernel code, baseline removal with noise weighting (0 or 1).
void BM_Regrid(benchmark::State& state) {
  prepare_survey();
  kopt = static_cast<int>(state.range(0));
  const bool reduce = state.range(1) != 0;
  base = reduce ? 1 : 0;
  noise_weight = reduce ? 1 : 0;
  rmsweight = reduce ? 1 : 0;
  ORDER = 1;
  long spectra = 0;
  for (auto _ : state) {
    MemoryCubeWriter writer;
    if (regrid_once(writer) != 0) state.SkipWithError("the run failed");
    benchmark::DoNotOptimize(writer.cube().data());
    spectra += static_cast<long>(kScans) * kMapDumps * kHorns;
  }
  state.counters["spectra/s"] =
      benchmark::Counter(static_cast<double>(spectra), benchmark::Counter::kIsRate);
  state.counters["pixels"] = static_cast<double>(naxes[1] * naxes[2]);
}
BENCHMARK(BM_Regrid)
    ->ArgsProduct({{1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"kopt", "base+rms"})
    ->Unit(benchmark::kMillisecond);

// One spectrum of 256 channels onto the survey's grid.
void BM_ConvolveSpectrum(benchmark::State& state) {
  prepare_survey();
  kopt = 1;
  MemoryCubeWriter writer;
  if (regrid_once(writer) != 0) state.SkipWithError("the run failed");
  GridSums sums;
  sums.allocate(naxes[0], naxes[1], naxes[2]);
  std::vector<float> Z(kChannels);
  for (int c = 0; c < kChannels; ++c) Z[c] = sky(0.0f, 0.0f, c);
  SkySpectrum s;
  s.Z = Z.data();
  s.tsys = 150.0f;
  s.tdump = 0.5f;
  s.fsky = 110.1962;
  noise_weight = 0;
  for (auto _ : state) {
    convolve_spectrum(s, sums.view());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ConvolveSpectrum)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_folder.empty()) std::filesystem::remove_all(g_folder);
  return 0;
}
