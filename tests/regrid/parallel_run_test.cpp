// The regridding run on worker threads: for every number of threads (one, that is the run on its
// own thread, a few, an odd number, more threads than work) the same cube to the byte, the same
// FITS and CLASS files, noise values, log lines and warnings in the same order, on clean data
// and on data with every imperfection that changes the run's path; and the stop flag.
#include <dlfcn.h>
#include <sys/prctl.h>
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "baseline/ChebychevFit.h"
#include "classfile/class_library.h"
#include "regrid/convolve.h"
#include "regrid/grid_geometry.h"
#include "regrid/kernels.h"
#include "regrid/map_extent.h"
#include "writers/output_writers.h"
#include "regrid/preparation.h"
#include "regrid/regrid_data.h"
#include "writers/regrid_writer.h"
#include "scan/raw_scan.h"
#include "scan/xheader.h"
#include "tests/regrid/regrid_test_util.h"
#include "tests/support/fits_bytes.h"
#include "tests/support/recorders.h"

namespace {

constexpr short kChannels = 40;
constexpr int kHorns = 4;
constexpr int kMapDumps = 70;  // more than one batch of the run
constexpr float kCal = 2.0f;   // calibration dump: Z = 2 (M - R) / R

float dump_x(int d) { return -3.5f + 0.1f * static_cast<float>(d - 2); }

// What a scan's samples suffer.
enum Defect : unsigned {
  kNone = 0,
  kFirstSpectrumUnfittable = 1,  // horn 1 of the first map dump valid in one channel only:
                                 // no fit set-up on it
  kDeadHorn = 2,                 // horn 3's references 0: all its spectra blank
  kZeroSkySpectrum = 4,          // one spectrum equal to its reference: noise 0
  kPartlyBlankSpectra = 8,       // some channels blank from dump 50 on: the channel sums start
  kOneUsableChannel = 16,        // one spectrum valid in one channel outside the windows only
  kOverflowingChannel = 32,      // a reference of 1e-38 in one channel: calibration overflows
  kZeroTsys = 64,                // horn 3 without system temperature: left out of a Tsys-weighted
                                 // run, with a line
};

// A row of a raster along X at y, four horns 0.6 arcminute apart, a line in channels 14 to 26
// on a sloping baseline with a little noise: dump 0 calibration, dumps 1 and the last the
// references, kMapDumps map dumps between.
scangen::ScanSpec row_scan(short iscan, float y, float bw, unsigned defects) {
  scangen::ScanSpec spec;
  spec.iscan = iscan;
  spec.nhorns = kHorns;
  spec.nchan = kChannels;
  spec.caltype = 1;
  spec.nsample = kMapDumps + 3;
  spec.blksize = 32;
  spec.kmap = 2;
  spec.telcoord = 0;
  spec.khorn = 1;
  spec.rotang = 0.0f;
  spec.XOFFMAP = spec.YOFFMAP = 0.0f;
  spec.XSIZE = 7.0f;
  spec.YSIZE = 2.0f;
  spec.bw = bw;
  if (defects & kZeroTsys) spec.tsys[2] = 0;
  for (int h = 0; h < 32; ++h) {
    spec.DXHORNS[h] = static_cast<short>(100 * (h % 2));
    spec.DYHORNS[h] = static_cast<short>(100 * (h / 2));
  }
  const int last = spec.nsample - 1;
  spec.position = [y, last](int d) {
    if (d == 0) return scangen::DumpPosition{0.0f, 30000.0f, 30000.0f};
    if (d == 1 || d == last) return scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
    return scangen::DumpPosition{0.0f, dump_x(d), y};
  };
  spec.sample = [y, last, iscan, defects](int d, int h, int c) {
    if (d == 0) return kCal;
    // The second reference lies above the first (but for horn 2): a dump's reference depends
    // on the weighting.
    const float reference = (1.0f + 0.01f * c) * (h == 1 ? 1.0f : 1.0f + 0.0005f * (d - 1));
    if (d == 1 || d == last) {
      if ((defects & kDeadHorn) && h == 2) return 0.0f;
      if ((defects & kOverflowingChannel) && h == 0 && c == 5) return 1.0e-38f;
      return reference;
    }
    if ((defects & kFirstSpectrumUnfittable) && d == 2 && h == 0 && c != 0) return 1.0e35f;
    if ((defects & kZeroSkySpectrum) && d == 40 && h == 1) return reference;
    if ((defects & kPartlyBlankSpectra) && d >= 50 && (c + d + h) % 11 == 0) return 1.0e35f;
    if ((defects & kOneUsableChannel) && d == 30 && h == 3 && c != 0) return 1.0e35f;
    const float x = dump_x(d) - 0.6f * (h % 2);
    const float yy = y + 0.6f * (h / 2);
    const float line = 3.0f * std::exp(-(x * x + yy * yy) / 4.0f) *
                       std::exp(-0.5f * (c - 20.0f) * (c - 20.0f) / 9.0f);
    const float sky = line + 0.2f + 0.01f * c +
                      0.05f * std::sin(1.3f * d + 2.1f * h + 0.7f * c * c + 0.3f * iscan);
    return reference * (1.0f + sky / kCal);
  };
  return spec;
}

// The run as one thread does it without batches, spectrum after spectrum in list order, from
// the library's own parts: reading, preparation, convolution of each spectrum onto the grid,
// normalisation. Every scan of the list is expected to be usable. Writes to the standard error
// stream what those parts write.
int serial_run(MemoryCubeWriter& writer) {
  if (!MakeWeights()) return -1;
  PrepOptions options;
  options.base = base != 0;
  options.noise_needed = true;
  options.tsys_weight = noise_weight * tsysweight != 0;
  SpectrumPreparer prep(options, H.nchan);
  ChebychevWorkspace fit;
  GridSums sums;
  if (!sums.allocate(naxes[0], naxes[1], naxes[2])) return -1;
  const size_t dump = static_cast<size_t>(dump_floats(H));
  std::vector<float> CALSCAN(dump), R1(dump), R2(dump), R(dump), M(dump), Z(dump);
  std::vector<int> scanhist;
  VEKHeader_t header{};
  for (const std::string& path : infile) {
    ScanContext ctx;
    ctx.fp = fopen(path.c_str(), "rb");
    if (ctx.fp == nullptr || ReadHEADER(ctx) != 0 || ReadXHeader(path, ctx) != 0 ||
        GetCALSCAN(CALSCAN.data(), ctx) != 0 || GetREFERENCE(1, R1.data(), ctx) != 0 ||
        GetREFERENCE(2, R2.data(), ctx) != 0) {
      return -2;
    }
    header = ctx.header;
    scanhist.push_back(header.iscan);
    for (int d = 0; d < header.nsample; ++d) {
      if (!has_sky_position(ctx.xoff[d])) continue;
      for (int h = 0; h < header.nhorns; ++h) {
        if (!CheckMASK(d, h, ctx)) continue;
        GetDUMP(d, M.data(), ctx);
        WeightREF(WTmode, d, R1.data(), R2.data(), R.data(), ctx);
        PreparedNoise noise;
        if (prep.prepare(ctx, h, M.data(), R.data(), CALSCAN.data(), Z.data(), fit, &noise) !=
            PrepResult::kUse) {
          continue;
        }
        SkySpectrum s;
        s.idmp = d;
        s.ihorn = h;
        s.Z = Z.data();
        s.rms = noise.rms;
        s.tsys = header.tsys[h];
        s.tdump = header.tdump;
        s.fsky = header.fsky;
        s.xpos = ctx.xpos[h][d];
        s.ypos = ctx.ypos[h][d];
        if (!sums.add(s)) return -1;
      }
    }
    fclose(ctx.fp);
  }
  const std::string name = "serial";
  if (writer.open(RegridOutputInfo{name, header, scanhist}) != 0) return -1;
  if (normalise_grid(sums.view(), writer) != 0) return -1;
  return writer.close();
}

// Everything a run hands out, as bytes where it is numbers.
struct RunResult {
  int status = -100;
  std::vector<float> cube, tsys, int_time;
  std::vector<char> valid;
  std::vector<float> noise;  // rms of the scans' horns and dumps
  std::string log;           // log lines, in order
  std::string errors;        // the standard error stream
  std::string file;          // the output file, when the run wrote one
};

bool same_bytes(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ParallelRunTest : public RegridTest {
 protected:
  void SetUp() override {
    RegridTest::SetUp();
    THETA_N = 15.0f;
    kopt = 1;
    base = 1;
    ORDER = 1;
    NWIND = 1;
    wind_type = 1;
    W1[0] = 14.0f;
    W2[0] = 26.0f;
    noise_weight = rmsweight = 1;
    tsysweight = 0;
    flatfield = 0;
    WTmode = "biased";
    previous_factory_ = set_regrid_writer_factory(make_output_writer);
  }
  void TearDown() override {
    unsetenv("VEK_THREADS");
    set_regrid_writer_factory(previous_factory_);
    RegridTest::TearDown();
  }

  // Three rows of scans, the last of a band wider than 320 MHz (a fit matrix per spectrum).
  void add_survey(unsigned defects) {
    const unsigned per_scan[3] = {defects & (kFirstSpectrumUnfittable | kDeadHorn),
                                  defects & (kZeroSkySpectrum | kPartlyBlankSpectra),
                                  defects & (kOneUsableChannel | kOverflowingChannel | kZeroTsys)};
    const float bw[3] = {64.0f, 64.0f, 500.0f};
    for (int row = 0; row < 3; ++row) {
      add_scan(row_scan(static_cast<short>(700 + row), -0.8f + 0.9f * row, bw[row], per_scan[row]),
               "row" + std::to_string(row) + ".dat");
    }
  }

  // The run with threads threads (a VEK_THREADS value) into memory, or, for out_type 1 or 2,
  // into the file outfile through the output writers.
  RunResult run(const char* threads, const std::string& outfile = "") {
    setenv("VEK_THREADS", threads, 1);
    for (auto& horn : rms)
      for (float& v : horn) v = -1.0f;
    RunResult r;
    float xmin, xmax, ymin, ymax;
    if (GetXYLimits(&xmin, &xmax, &ymin, &ymax) != 0 ||
        SetFITSHEADERS(xmin, xmax, ymin, ymax) != 0) {
      return r;
    }
    LogRecorder log;
    MemoryCubeWriter memory;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    if (outfile.empty()) {
      r.status = ReGridData("memory", memory);
    } else {
      std::memset(&com_, 0, sizeof com_);
      r.status = ReGridData(outfile);
      r.file = file_bytes(outfile);
      remove(outfile.c_str());
    }
    testing::internal::GetCapturedStdout();
    r.errors = testing::internal::GetCapturedStderr();
    r.log = log.text();
    r.cube = memory.cube();
    for (long iy = 0; iy < memory.ny(); ++iy) {
      for (long ix = 0; ix < memory.nx(); ++ix) {
        r.valid.push_back(memory.valid(ix, iy));
        r.tsys.push_back(memory.tsys(ix, iy));
        r.int_time.push_back(memory.int_time(ix, iy));
      }
    }
    for (int h = 0; h < kHorns; ++h) r.noise.insert(r.noise.end(), rms[h], rms[h] + kMapDumps + 3);
    return r;
  }

  RegridWriterFactory previous_factory_;
};

// The thread counts tried against the run on one thread.
const char* const kThreadCounts[] = {"2", "3", "7", "64"};

TEST_F(ParallelRunTest, CubeNoiseLogAndWarningsAreTheSameForEveryThreadCount) {
  const struct {
    const char* name;
    unsigned defects;
    const char* wtmode;      // reference of a dump: the scan's one, or interpolated
    bool own_forms = false;  // extension files give the later scans baseline forms of their own
  } surveys[] = {
      {"clean", kNone, "biased"},
      {"imperfect",
       kFirstSpectrumUnfittable | kDeadHorn | kZeroSkySpectrum | kPartlyBlankSpectra |
           kOneUsableChannel | kOverflowingChannel | kZeroTsys,
       "equal"},
      {"scans of their own baseline forms", kNone, "biased", true},
  };
  for (const auto& survey : surveys) {
    SCOPED_TRACE(survey.name);
    WTmode = survey.wtmode;
    // With both weightings the system temperature's is used, and both warn.
    tsysweight = survey.defects != kNone;
    infile.clear();
    add_survey(survey.defects);
    remove("row1.dat.X");
    remove("row2.dat.X");
    if (survey.own_forms) {
      // The page's form, another, then a third around the line given from its end.
      ASSERT_TRUE(write_extension_masking("row1.dat", 701, {{7, 1}}, 2, {{10, 30}}));
      ASSERT_TRUE(write_extension_masking("row2.dat", 702, {}, 3, {{26, 14}, {2, 4}}));
    }
    const RunResult one = run("1");
    ASSERT_EQ(one.status, 0) << one.log;
    ASSERT_FALSE(one.cube.empty());
    static std::vector<float> clean_cube;
    if (survey.defects == kNone && !survey.own_forms) clean_cube = one.cube;
    if (survey.own_forms) {
      EXPECT_FALSE(same_bytes(one.cube, clean_cube)) << "the forms are used";
    }
    {
      // On the grid and header in memory that the run left.
      MemoryCubeWriter serial;
      testing::internal::CaptureStderr();
      ASSERT_EQ(serial_run(serial), 0);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), one.errors);
      EXPECT_TRUE(same_bytes(serial.cube(), one.cube)) << "the run on one thread is the serial run";
    }
    if (survey.defects != kNone) {
      // The imperfections take the run down every path that must keep its order.
      EXPECT_NE(one.log.find("No baseline fit set-up on dump 2, horn 1 of row0.dat"),
                std::string::npos);
      EXPECT_NE(one.errors.find("rms for Horn  2: Dump   40 is ZERO"), std::string::npos);
      EXPECT_NE(one.log.find("Tsys of horn 3 is 0 in row2.dat: its spectra are left out"),
                std::string::npos);
      EXPECT_EQ(one.errors.find("TSYS for Horn"), std::string::npos);
      const size_t singular = one.errors.find("Baseline matrix singular");
      ASSERT_NE(singular, std::string::npos)
          << "the set-up refused on the spectrum with one usable channel";
      EXPECT_NE(one.errors.find("Baseline matrix singular", singular + 1), std::string::npos)
          << "the fit of the other spectrum with one usable channel refused";
    } else {
      EXPECT_EQ(one.errors, "");
    }
    for (const char* threads : kThreadCounts) {
      SCOPED_TRACE(std::string(threads) + " threads");
      const RunResult r = run(threads);
      ASSERT_EQ(r.status, 0);
      EXPECT_TRUE(same_bytes(r.cube, one.cube));
      EXPECT_TRUE(same_bytes(r.tsys, one.tsys));
      EXPECT_TRUE(same_bytes(r.int_time, one.int_time));
      EXPECT_EQ(r.valid, one.valid);
      EXPECT_TRUE(same_bytes(r.noise, one.noise));
      EXPECT_EQ(r.log, one.log);
      EXPECT_EQ(r.errors, one.errors);
    }
  }
}

TEST_F(ParallelRunTest, FitsAndClassFilesAreTheSameForEveryThreadCount) {
  add_survey(kFirstSpectrumUnfittable | kPartlyBlankSpectra | kOneUsableChannel);
  const struct {
    int type;
    const char* file;
  } outputs[] = {{1, "map.fits"}, {2, "map.30m"}};
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.file);
    out_type = output.type;
    const RunResult one = run("1", output.file);
    ASSERT_EQ(one.status, 0) << one.log;
    ASSERT_GT(one.file.size(), 2880u);
    for (const char* threads : kThreadCounts) {
      SCOPED_TRACE(std::string(threads) + " threads");
      const RunResult r = run(threads, output.file);
      ASSERT_EQ(r.status, 0);
      if (output.type == 1) {
        EXPECT_TRUE(without_date(r.file) == without_date(one.file));
      } else {
        EXPECT_TRUE(r.file == one.file);
      }
    }
  }
}

// The scan files of a run that is stopped. While they are watched, a read of a scan on a worker
// thread (the scan reader finds the descriptor of its stream with fileno) takes a long while, so
// that the run has dumps in hand when it stops; and a file closed is held open behind the run's
// back, every later read of it counted.
struct WatchedFiles {
  std::mutex mutex;
  bool watching = false;
  std::thread::id run_thread;
  std::set<FILE*> closed;
  int reads_after_close = 0;
  int reads_after_stop = 0;  // reads of a worker begun once the stop flag was set
};
WatchedFiles watched_files;

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fclose(FILE* stream) {
  static const auto real_fclose = next_definition<int (*)(FILE*)>("fclose");
  {
    std::lock_guard<std::mutex> lock(watched_files.mutex);
    if (watched_files.watching) {
      watched_files.closed.insert(stream);
      return 0;
    }
  }
  return real_fclose(stream);
}

extern "C" int fileno(FILE* stream) {
  static const auto real_fileno = next_definition<int (*)(FILE*)>("fileno");
  bool slow;
  {
    std::lock_guard<std::mutex> lock(watched_files.mutex);
    slow = watched_files.watching && std::this_thread::get_id() != watched_files.run_thread;
    if (slow && stop_regrid) ++watched_files.reads_after_stop;
  }
  if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard<std::mutex> lock(watched_files.mutex);
    if (watched_files.closed.count(stream) != 0) ++watched_files.reads_after_close;
  }
  return real_fileno(stream);
}

namespace {

// Watches the scan files (watched_files) from start() on, the calling thread being the run's,
// until it goes; then closes the files closed meanwhile.
class FileWatch {
 public:
  ~FileWatch() {
    std::set<FILE*> closed;
    {
      std::lock_guard<std::mutex> lock(watched_files.mutex);
      watched_files.watching = false;
      closed.swap(watched_files.closed);
      watched_files.reads_after_close = 0;
      watched_files.reads_after_stop = 0;
    }
    for (FILE* f : closed) fclose(f);
  }
  void start() {
    std::lock_guard<std::mutex> lock(watched_files.mutex);
    watched_files.watching = true;
    watched_files.run_thread = std::this_thread::get_id();
  }
};

// Sets the stop flag when the progress of the regridding run shows the given dump of the given
// file, as the "Abort Regrid" button does when it is clicked during that update (a moment after
// the update began), and counts the dump labels that come after. The scan files are watched
// from the start of that file on. The map-extent search before the run names every file too:
// what it shows is passed over.
class AbortAt : public ProgressRecorder {
 public:
  AbortAt(std::string file, std::string dump) : file_(std::move(file)), dump_(std::move(dump)) {}
  void label(int num, const std::string& text) override {
    ProgressRecorder::label(num, text);
    if (num == 0) in_run_ = text == "Working on file";
    if (in_run_ && num == 1 && text == file_) {
      in_file_ = true;
      watch_.start();
    }
    if (stop_regrid && num == 3) ++labels_after;
    if (in_file_ && num == 3 && text == dump_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop_regrid = 1;
    }
  }
  // Reads of a scan after the run closed it.
  int reads_after_close() {
    std::lock_guard<std::mutex> lock(watched_files.mutex);
    return watched_files.reads_after_close;
  }
  int labels_after = 0;

 private:
  FileWatch watch_;
  std::string file_, dump_;
  bool in_run_ = false;
  bool in_file_ = false;
};

TEST_F(ParallelRunTest, StopFlagEndsTheRunAtTheNextDumpAndNothingIsWritten) {
  add_survey(kNone);
  out_type = 1;
  for (const char* threads : {"1", "2", "5", "16"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    stop_regrid = 0;
    // The workers are still reading the dumps of row1's second batch when the run stops.
    AbortAt abort("row1.dat", " 40");
    const RunResult r = run(threads, "stopped.fits");
    EXPECT_EQ(r.status, -5);
    EXPECT_EQ(abort.labels_after, 0) << "seen at the next dump, before its progress";
    EXPECT_TRUE(r.file.empty()) << "no cube written";
    EXPECT_EQ(r.log.find("End of infile loop"), std::string::npos);
    EXPECT_NE(r.log.find("Processing: row1.dat"), std::string::npos) << "stopped in row1";
    EXPECT_EQ(r.log.find("Processing: row2.dat"), std::string::npos);
    EXPECT_EQ(abort.reads_after_close(), 0) << "the scan was read after the run closed it";
  }
  stop_regrid = 0;
}

// A survey on cells far smaller than the beam, where every spectrum reaches the whole grid: a
// row of 64 map dumps of 16 horns, 128 channels, over a field of 2 x 2 arcminutes (121 x 121
// pixels of 1 arcsecond), so that the pixels that one batch's spectra reach (nearly a thousand
// spectra times the grid) are many times the grid's sums.
class SmallCellRunTest : public ParallelRunTest {
 protected:
  void SetUp() override {
    ParallelRunTest::SetUp();
    base = 0;
    noise_weight = 0;
    THETA_N = 1.0f;
    kopt = 4;
    scangen::ScanSpec spec = scangen::constant_sky_row(801, 66, -1.0f, 2.0f / 63, 0.0f, 2.0f);
    spec.nhorns = 16;
    spec.nchan = 128;
    spec.XSIZE = 2.0f;
    spec.YSIZE = 2.0f;
    for (int h = 0; h < 32; ++h) {
      spec.DXHORNS[h] = static_cast<short>(25 * (h % 4));  // 0.15 arcminute apart
      spec.DYHORNS[h] = static_cast<short>(25 * (h / 4));
    }
    add_scan(spec, "small.dat");
  }

  // Bytes of the grid's sums: per pixel, the channels and four pixel sums, floats.
  static double grid_bytes() {
    return static_cast<double>(naxes[1] * naxes[2]) * (naxes[0] + 4) * 4;
  }
};

// Resident memory of this process, in bytes: now, or at its peak since the peak was reset.
double resident_bytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, strlen(key), key) == 0) {
      std::istringstream value(line.substr(strlen(key)));
      double kb = 0.0;
      value >> kb;
      return kb * 1024.0;
    }
  }
  return -1.0;
}

bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return static_cast<bool>(clear);
}

// However small the cell beside the beam and whatever the number of threads, the run needs
// the grid's sums and a fixed amount beside them, not the pixels that its spectra reach.
TEST_F(SmallCellRunTest, PeakMemoryIsTheGridsSumsAndABound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory is not the run's";
#endif
  constexpr double kBound = 32.0 * (1 << 20);
  for (float cell : {4.0f, 1.0f}) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::to_string(cell) + " arcsec, " + threads + " threads");
      THETA_N = cell;
      if (!reset_peak_memory()) GTEST_SKIP() << "the peak memory cannot be reset here";
      const double before = resident_bytes("VmRSS:");
      const RunResult r = run(threads);
      const double peak = resident_bytes("VmHWM:") - before;
      ASSERT_EQ(r.status, 0) << r.log;
      EXPECT_LT(peak, grid_bytes() + kBound) << "peak " << peak / (1 << 20) << " MB, grid's sums "
                                             << grid_bytes() / (1 << 20) << " MB";
    }
  }
}

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the run's thread did between its updates of the progress rows or of the interface's
// events from the start of the run on: the most processor time it spent (its own work, load
// aside) and the longest wall time. With stop_after set, it sets the stop flag at that update of
// the events, as a click on "Abort Regrid" handled there does.
class Liveness : public ProgressRecorder {
 public:
  explicit Liveness(int stop_after = 0) : stop_after_(stop_after) {}
  void label(int num, const std::string& text) override {
    ProgressRecorder::label(num, text);
    if (num == 0 && text == "Working on file") {
      in_run_ = true;
      cpu_ = thread_seconds();
      wall_ = wall_seconds();
    }
    measure();
  }
  void bar(int num, float percent) override {
    ProgressRecorder::bar(num, percent);
    measure();
  }
  void events() override {
    ProgressRecorder::events();
    measure();
    if (in_run_ && events_handled == stop_after_ && !stop_regrid) {
      stop_regrid = 1;
      stopped_at = wall_seconds();
    }
  }
  // The run has returned: its thread handles the interface's events again.
  void end() { measure(); }
  double longest_cpu = 0.0;   // s of the run's thread between two updates
  double longest_wall = 0.0;  // s between two updates
  double stopped_at = 0.0;    // wall time the stop flag was set, or 0

 private:
  void measure() {
    if (!in_run_) return;
    const double cpu = thread_seconds();
    const double wall = wall_seconds();
    longest_cpu = std::max(longest_cpu, cpu - cpu_);
    longest_wall = std::max(longest_wall, wall - wall_);
    cpu_ = cpu;
    wall_ = wall;
  }
  int stop_after_;
  bool in_run_ = false;
  double cpu_ = 0.0, wall_ = 0.0;
};

// The run's thread shows progress or lets the interface handle its events at least every few
// hundredths of a second whatever a batch holds: on its own it works in short turns, with
// workers it computes nothing itself and waits for them only a short while at a time.
TEST_F(SmallCellRunTest, ProgressComesOftenAndTheRunsThreadLeavesTheWorkToTheWorkers) {
  const struct {
    const char* threads;
    double cpu_limit;  // s of the run's thread between two updates, at most
  } cases[] = {{"1", 0.2}, {"3", 0.05}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.threads) + " threads");
    Liveness liveness;
    const RunResult r = run(c.threads);
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_LT(liveness.longest_cpu, c.cpu_limit);
    // Generous, so that a loaded machine alone does not make it fail.
    EXPECT_LT(liveness.longest_wall, 1.0);
  }
}

// A survey of many channels on a grid of a few thousand pixels (65 x 65 cells of 40
// arcseconds): two rows of dumps of two horns across the middle of the map, the second row's
// spectra blank in one channel, so that the channel sums start (from the pixel sums of the
// whole grid, 9 bytes per pixel and channel with the jinc kernel: 490 MB) in the middle of the
// run.
class ManyChannelRunTest : public ParallelRunTest {
 protected:
  static constexpr short kManyChannels = 12288;
  void SetUp() override {
    ParallelRunTest::SetUp();
    base = 0;
    noise_weight = 0;
    THETA_N = 40.0f;
    kopt = 1;
    for (short row = 0; row < 2; ++row) {
      scangen::ScanSpec spec = scangen::constant_sky_row(static_cast<short>(901 + row), 22, -10.0f,
                                                         1.0f, -0.5f + row, 1.0f);
      spec.nhorns = 2;
      spec.nchan = kManyChannels;
      spec.XSIZE = 43.0f;
      spec.YSIZE = 43.0f;
      const auto sky = spec.sample;
      if (row == 1) {
        spec.sample = [sky](int d, int h, int c) { return c == 7 ? 1.0e35f : sky(d, h, c); };
      }
      add_scan(spec, "many" + std::to_string(row) + ".dat");
    }
  }
};

// The channel sums are started in turns as short as the rest of the run's work, however many
// channels a pixel has: the run's thread shows progress or handles the interface's events
// between them.
TEST_F(ManyChannelRunTest, ChannelSumsStartInShortTurns) {
  // Takes the rows without keeping them: the test's own work stays out of the gaps.
  class RowsDropped : public RegridWriter {
   public:
    float blank() const override { return 0.0f; }
    int open(const RegridOutputInfo&) override { return 0; }
    int pixel(long, long, bool, const float*, float, float) override { return 0; }
    int close() override { return 0; }
  } writer;
  setenv("VEK_THREADS", "1", 1);
  float xmin, xmax, ymin, ymax;
  ASSERT_EQ(GetXYLimits(&xmin, &xmax, &ymin, &ymax), 0);
  ASSERT_EQ(SetFITSHEADERS(xmin, xmax, ymin, ymax), 0);
  ASSERT_GE(naxes[1] * naxes[2], 4096) << naxes[1] << " x " << naxes[2] << " pixels";
  // Small pages, as where the system gives no huge pages: every page of the sums is faulted in
  // on its own, the slow case.
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  Liveness liveness;
  LogRecorder log;
  EXPECT_EQ(ReGridData("dropped", writer), 0) << log.text();
  liveness.end();
  prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
  EXPECT_LT(liveness.longest_cpu, 0.2);
  // Generous, so that a loaded machine alone does not make it fail.
  EXPECT_LT(liveness.longest_wall, 1.0);
}

// A stop seen while the run waits for its workers (here, slow to read the dumps) ends the run
// at once: the tasks not begun are dropped and nothing is written.
TEST_F(SmallCellRunTest, StopSeenWhileTheWorkersComputeEndsTheRunAtOnce) {
  out_type = 1;
  for (const char* threads : {"2", "5"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    stop_regrid = 0;
    FileWatch watch;
    watch.start();
    Liveness liveness(3);
    const RunResult r = run(threads, "stopped.fits");
    EXPECT_EQ(r.status, -5);
    ASSERT_GT(liveness.stopped_at, 0.0) << "no update while the run waited";
    // The run's thread drops the queued tasks right after it sees the flag; in that moment a
    // worker may take one more at most. A run that lets the queue run out reads on.
    int reads_after_stop;
    {
      std::lock_guard<std::mutex> lock(watched_files.mutex);
      reads_after_stop = watched_files.reads_after_stop;
    }
    EXPECT_LE(reads_after_stop, std::atoi(threads)) << "dumps read after the stop";
    EXPECT_TRUE(r.file.empty()) << "no cube written";
  }
  stop_regrid = 0;
}

// A stop seen while the cube is written ends the run after that row: the output is not closed
// (its writer drops what it wrote) and the run says it stopped.
TEST_F(ParallelRunTest, StopWhileTheCubeIsWrittenEndsTheRunWithoutClosingTheOutput) {
  add_survey(kNone);
  class StopAtRow : public MemoryCubeWriter {
   public:
    int row(long iy, long nx, const unsigned char* valid, const float* Z, const float* tsys,
            const float* int_time) override {
      if (iy == 2) stop_regrid = 1;
      return MemoryCubeWriter::row(iy, nx, valid, Z, tsys, int_time);
    }
  };
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    setenv("VEK_THREADS", threads, 1);
    stop_regrid = 0;
    float xmin, xmax, ymin, ymax;
    ASSERT_EQ(GetXYLimits(&xmin, &xmax, &ymin, &ymax), 0);
    ASSERT_EQ(SetFITSHEADERS(xmin, xmax, ymin, ymax), 0);
    StopAtRow writer;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReGridData("memory", writer), -5);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(writer.opened());
    EXPECT_FALSE(writer.closed());
    EXPECT_EQ(writer.order().size(), static_cast<size_t>(3 * naxes[1])) << "rows 0 to 2";
  }
  stop_regrid = 0;
}

TEST_F(ParallelRunTest, UnusableThreadCountIsLoggedAndTheRunGoesOnWithEveryProcessor) {
  add_survey(kNone);
  const RunResult one = run("1");
  ASSERT_EQ(one.status, 0);
  const RunResult r = run("many");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.log.find("VEK_THREADS \"many\" is not a number of threads"), std::string::npos);
  EXPECT_TRUE(same_bytes(r.cube, one.cube));
}

}  // namespace
