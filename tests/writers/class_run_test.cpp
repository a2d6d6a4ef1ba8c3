// Regridding runs into CLASS files: generated scans regridded through the writer that the
// output type picks, the file read back with the independent reader and compared with the
// same run kept in memory and with the values the scans were generated from.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "classfile/class_library.h"
#include "writers/class_writer.h"
#include "regrid/grid_geometry.h"
#include "regrid/map_extent.h"
#include "writers/output_writers.h"
#include "regrid/regrid_data.h"
#include "writers/regrid_writer.h"
#include "tests/classfile/class_reader.h"
#include "tests/classfile/class_test_support.h"
#include "tests/writers/class_output_support.h"
#include "tests/regrid/regrid_test_util.h"
#include "tests/support/plain_user.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr short kChannels = 6;

// One horn scanning X from -1 to 1 arcminute at row y: dump 0 calibration, dumps 1 and 7 the
// references, dumps 2..6 on the map. The default samples differ in every dump and channel.
scangen::ScanSpec class_scan(short iscan, float y = 0.0f) {
  scangen::ScanSpec spec = single_horn_scan(8);
  spec.iscan = iscan;
  spec.nchan = kChannels;
  spec.iconf = 2;
  spec.bw = 12.5f;
  spec.position = [y](int d) {
    if (d == 0) return scangen::DumpPosition{0.0f, 30000.0f, 30000.0f};
    if (d == 1 || d == 7) return scangen::DumpPosition{0.0f, 25000.0f, 25000.0f};
    return scangen::DumpPosition{0.0f, -1.0f + 0.5f * (d - 2), y};
  };
  return spec;
}

class ClassRunTest : public RegridTest {
 protected:
  void SetUp() override {
    RegridTest::SetUp();
    // The library's records as at the start of the process.
    std::memset(&com_, 0, sizeof com_);
    THETA_N = 30.0f;
    kopt = 4;
    out_type = 2;
    linename = "CO(1-0)";
    previous_factory_ = set_regrid_writer_factory(make_output_writer);
  }
  void TearDown() override {
    set_regrid_writer_factory(previous_factory_);
    RegridTest::TearDown();
  }

  // Scans of the given numbers in list order, on rows 0.5 arcminute apart.
  void add_scans(const std::vector<short>& numbers) {
    for (size_t i = 0; i < numbers.size(); ++i) {
      add_scan(class_scan(numbers[i], 0.5f * static_cast<float>(i % 8)),
               "scan" + std::to_string(numbers[i]) + ".dat");
    }
  }

  // Map extent and grid as the regrid driver lays them, then the run into writer, or (null)
  // into the writer the factory makes for out_type. The standard output stream is kept in
  // *printed when given.
  int run(const std::string& outfile, RegridWriter* writer, std::string* printed = nullptr) {
    float xmin, xmax, ymin, ymax;
    if (GetXYLimits(&xmin, &xmax, &ymin, &ymax) != 0) return 99;
    if (SetFITSHEADERS(xmin, xmax, ymin, ymax) != 0) return 98;
    testing::internal::CaptureStdout();
    const int result = writer ? ReGridData(outfile, *writer) : ReGridData(outfile);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return result;
  }

  // Offsets of pixel (ix, iy) from the map centre, radians.
  static double pixel_lambda(long ix) {
    return (60.0 * crval2 - ix * THETA_N / 60.0) / 60.0 * kPi / 180.0;
  }
  static double pixel_beta(long iy) {
    return (60.0 * crval3 + iy * THETA_N / 60.0) / 60.0 * kPi / 180.0;
  }

  RegridWriterFactory previous_factory_;
};

TEST_F(ClassRunTest, EveryValidPixelBecomesOneObservationWithTheScanHeader) {
  add_scans({101, 102, 103});
  MemoryCubeWriter memory(1.0e35f);
  ASSERT_EQ(run("memory", &memory), 0);

  LogRecorder log;
  std::string printed;
  ASSERT_EQ(run("map.30m", nullptr, &printed), 0);
  // las_setup2__ shows the INSPEC it found (0 at the start of the process), then the date.
  EXPECT_EQ(printed, " INSPEC =            0\n17-DEC-2026\n");
  EXPECT_TRUE(log.contains("Initializing CLASS file \n"));
  EXPECT_TRUE(log.contains("File map.30m is new - creating it\n"));

  const classread::File f = read_back("map.30m");
  EXPECT_EQ(classread::dump(f), python_dump("map.30m")) << "the numpy reader sees the same";
  size_t k = 0;
  for (long iy = 0; iy < memory.ny(); ++iy) {
    for (long ix = 0; ix < memory.nx(); ++ix) {
      if (!memory.valid(ix, iy)) continue;
      SCOPED_TRACE(testing::Message() << "pixel " << ix << "," << iy);
      ASSERT_LT(k, f.observations.size());
      const classread::Entry& e = f.entries[k];
      const classread::Observation& o = f.observations[k];
      EXPECT_EQ(e.num, static_cast<int>(k) + 1);
      EXPECT_NEAR(e.off1, pixel_lambda(ix), 1e-9);
      EXPECT_NEAR(e.off2, pixel_beta(iy), 1e-9);
      ASSERT_TRUE(o.general && o.plot);
      EXPECT_EQ(o.general->tsys, memory.tsys(ix, iy));
      EXPECT_EQ(o.general->time, memory.int_time(ix, iy));
      ASSERT_EQ(o.data.size(), static_cast<size_t>(kChannels));
      float lo = o.data[0];
      float hi = o.data[0];
      for (int c = 0; c < kChannels; ++c) {
        EXPECT_EQ(o.data[c], memory.value(c, ix, iy)) << "channel " << c;
        lo = std::min(lo, o.data[c]);
        hi = std::max(hi, o.data[c]);
      }
      EXPECT_FLOAT_EQ(o.plot->amin, lo - 0.05f * (hi - lo));
      EXPECT_FLOAT_EQ(o.plot->amax, hi + 0.05f * (hi - lo));
      ++k;
    }
  }
  EXPECT_GE(k, 10u);
  EXPECT_EQ(f.observations.size(), k) << "only the valid pixels";

  // The header of the last scan read, as the generator wrote it (tests/support defaults).
  const scangen::ScanSpec spec = class_scan(103);
  const classread::Entry& e = f.entries.back();
  const classread::Observation& o = f.observations.back();
  EXPECT_EQ(e.source, "SYN-CLOUD   ");
  EXPECT_EQ(e.line, "CO(1-0)     ");
  EXPECT_EQ(e.telescope, "RASKOLOB12.5");
  EXPECT_EQ(e.dobs, 842);  // 17 December 2026: MJD 61391 - 60549
  EXPECT_EQ(e.scan, 103);
  EXPECT_EQ(e.typec, 1);
  ASSERT_TRUE(o.general && o.position && o.spectro && o.history && o.calibration);
  EXPECT_EQ(o.general->ut, static_cast<double>(spec.utc));
  EXPECT_EQ(o.general->st, static_cast<double>(spec.tsid));
  EXPECT_EQ(o.general->az, static_cast<float>(spec.azs));
  EXPECT_EQ(o.general->el, static_cast<float>(spec.els));
  EXPECT_EQ(o.general->tau, spec.tau);
  EXPECT_EQ(o.position->source, "SYN-CLOUD   ");
  EXPECT_EQ(o.position->epoch, spec.epoch);
  EXPECT_EQ(o.position->lam, spec.XCEN);
  EXPECT_EQ(o.position->bet, spec.YCEN);
  EXPECT_EQ(o.position->proj, 7);
  EXPECT_EQ(o.spectro->line, "CO(1-0)     ");
  EXPECT_NEAR(o.spectro->restf, spec.f0 * 1000.0, 1e-6);
  EXPECT_EQ(o.spectro->nchan, kChannels);
  // The source velocity 8.5 km/s lies 49 km/s above channel 0 (-40.5), 140 steps of 0.35.
  EXPECT_FLOAT_EQ(o.spectro->rchan, 141.0f);
  EXPECT_FLOAT_EQ(o.spectro->vres, 0.35f);
  EXPECT_FLOAT_EQ(o.spectro->fres, -125.0f);
  EXPECT_EQ(o.spectro->voff, spec.vlsr);
  EXPECT_EQ(o.spectro->vtype, 1);
  // Channels 0 and 5 lie at -40.5 and -38.75 km/s: -49 and -47.25 from the source velocity.
  EXPECT_NEAR(o.plot->vmin, -49.0f, 1e-4);
  EXPECT_NEAR(o.plot->vmax, -47.25f, 1e-4);
  EXPECT_EQ(o.history->start, std::vector<int32_t>{101});
  EXPECT_EQ(o.history->end, std::vector<int32_t>{103});
  EXPECT_EQ(o.calibration->h2omm, 4.0f);
  EXPECT_EQ(o.calibration->pamb, spec.pamb);
  EXPECT_EQ(o.calibration->tamb, spec.tamb);
}

TEST_F(ClassRunTest, ScanRunsFollowTheListOrderOfTheRun) {
  const struct {
    std::vector<short> scans;
    std::vector<int32_t> start, end;
    bool overflow;
  } cases[] = {
      {{101, 102, 103}, {101}, {103}, false},
      {{103, 101, 102}, {103, 101}, {103, 102}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scans.front());
    infile.clear();
    add_scans(c.scans);
    const std::string path = "runs" + std::to_string(c.scans.front()) + ".30m";
    ASSERT_EQ(run(path, nullptr), 0);
    const classread::File f = read_back(path);
    ASSERT_FALSE(f.observations.empty());
    for (const classread::Observation& o : f.observations) {
      ASSERT_TRUE(o.history);
      EXPECT_EQ(o.history->start, c.start);
      EXPECT_EQ(o.history->end, c.end);
    }
  }
}

TEST_F(ClassRunTest, OneHundredFiftyIsolatedScansKeepTheFirstHundredRuns) {
  std::vector<short> scans;
  for (short k = 0; k < 150; ++k) scans.push_back(static_cast<short>(1000 + 2 * k));
  add_scans(scans);
  LogRecorder log;
  ASSERT_EQ(run("many.30m", nullptr), 0);
  const LogMessage* overflow = log.find("History list overflowed Class origin buffer");
  ASSERT_NE(overflow, nullptr);
  EXPECT_EQ(overflow->fg, kRed);
  const classread::File f = read_back("many.30m");
  ASSERT_FALSE(f.observations.empty());
  ASSERT_TRUE(f.observations[0].history);
  std::vector<int32_t> first_hundred(scans.begin(), scans.begin() + 100);
  EXPECT_EQ(f.observations[0].history->start, first_hundred);
  EXPECT_EQ(f.observations[0].history->end, first_hundred);
}

// Opens path in writer for spectra of kChannels channels of a plain scan header with the line
// name line, and writes count observations of pixels (0, 0), (1, 0), ... 0, or -1 at the first
// failure.
int write_observations(ClassWriter& writer, const std::string& path, const char* line, int count) {
  ClassGrid grid;
  grid.nchan = kChannels;
  VEKHeader_t header{};
  header.nchan = kChannels;
  header.utd = 2020.5;
  header.dveldin = 1.0;
  const std::vector<float> z(kChannels, 1.0f);
  if (writer.open_file(path, grid, header, line, {5}) != 0) return -1;
  for (int n = 0; n < count; ++n)
    if (writer.write_pixel(n, 0, z.data(), 100.0f, 1.0f) != 0) return -1;
  return 0;
}

TEST_F(ClassRunTest, AppendingToAFileOfFortyObservationsStartsAtFortyOne) {
  add_scans({7});
  {
    // A file of 40 observations written earlier.
    ClassWriter earlier(2);
    testing::internal::CaptureStdout();
    const int written = write_observations(earlier, "old.30m", "OLD", 40);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(written, 0);
    ASSERT_EQ(earlier.close(), 0);
  }
  LogRecorder log;
  ASSERT_EQ(run("old.30m", nullptr), 0);
  EXPECT_TRUE(log.contains("File old.30m already exists - appending to existing file \n"));
  const classread::File f = read_back("old.30m");
  ASSERT_GT(f.entries.size(), 40u);
  for (size_t k = 0; k < f.entries.size(); ++k)
    EXPECT_EQ(f.entries[k].num, static_cast<int>(k) + 1);
  EXPECT_EQ(f.entries[39].line, "OLD         ");
  EXPECT_EQ(f.entries[40].line, "CO(1-0)     ");
  EXPECT_EQ(f.entries[40].scan, 7);
}

TEST_F(ClassRunTest, AnOutputThatIsNotAClassFileEndsTheRunUntouched) {
  add_scans({7});
  const std::string content = "SIMPLE  =                    T / not a CLASS file";
  ASSERT_TRUE(write_file("cube.fits", content));
  LogRecorder log;
  EXPECT_EQ(run("cube.fits", nullptr), kRegridFailed);
  EXPECT_TRUE(log.contains("Error opening output CLASS file \n"));
  EXPECT_EQ(read_file("cube.fits"), content);
}

// A disk that fills while the run appends fails the run, and the file it appended to is put
// back as it was: none of the run's observations stays, and a rerun would not repeat them.
TEST_F(ClassRunTest, AFailedAppendFailsTheRunAndLeavesTheFileAsItWas) {
  add_scans({7});
  ASSERT_EQ(run("full.30m", nullptr), 0);
  const size_t observations = read_back("full.30m").observations.size();
  const std::string before = read_file("full.30m");

  LogRecorder log;
  {
    // Room for some of the run's observations, not for all.
    FileSizeLimit limit(before.size() + 2048);
    EXPECT_EQ(run("full.30m", nullptr), kRegridFailed);
  }
  const LogMessage* failure = log.find("Error writing observation");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->fg, kRed);
  EXPECT_EQ(log.find("Error writing observation " + std::to_string(observations + 1) + " "),
            nullptr)
      << "the run's first observation was written";
  EXPECT_TRUE(log.contains("\n the existing file full.30m is unchanged\n"));
  EXPECT_EQ(read_file("full.30m"), before);
}

// A run stopped while it appends (a signal to vekmap) leaves the file as it was, though it had
// written observations; a file the stopped run created is removed.
TEST_F(ClassRunTest, AStoppedRunLeavesNoObservationBehind) {
  add_scans({7, 8});
  ASSERT_EQ(run("kept.30m", nullptr), 0);
  const std::string before = read_file("kept.30m");
  const size_t kept = read_back("kept.30m").entries.size();
  for (const char* path : {"kept.30m", "new.30m"}) {
    SCOPED_TRACE(path);
    ClassWriter writer(2);
    StopAfterValidRow stopping(writer);
    EXPECT_EQ(run(path, &stopping), kRegridStopped);
    if (std::string(path) == "kept.30m") {
      EXPECT_GT(read_back(path).entries.size(), kept)
          << "observations of the run were written before the stop";
      EXPECT_EQ(writer.discard(path), "the existing file kept.30m is unchanged");
      EXPECT_EQ(read_file(path), before);
    } else {
      EXPECT_EQ(writer.discard(path), "new.30m is not written");
      EXPECT_NE(access(path, F_OK), 0);
    }
    stop_regrid = 0;
  }
}

// Hands the run to writer, but the last bytes of the output file are lost before the file is
// closed, as when the library's last buffered write fails unreported.
class LosesTheLastBytes : public RegridWriter {
 public:
  LosesTheLastBytes(RegridWriter& writer, std::string path) : writer_(writer), path_(path) {}
  float blank() const override { return writer_.blank(); }
  int open(const RegridOutputInfo& info) override { return writer_.open(info); }
  int pixel(long ix, long iy, bool valid, const float* Z, float tsys, float int_time) override {
    return writer_.pixel(ix, iy, valid, Z, tsys, int_time);
  }
  int close() override {
    struct stat st;
    if (stat(path_.c_str(), &st) != 0 || truncate(path_.c_str(), st.st_size - 100) != 0) return 99;
    return writer_.close();
  }

 private:
  RegridWriter& writer_;
  std::string path_;
};

// A CLASS file that does not hold all its header describes when it is closed fails the run: a
// red line says so, a file the run created is removed, and one it appended to is put back.
TEST_F(ClassRunTest, AFileThatLostItsLastWriteFailsTheRun) {
  add_scans({7, 8});
  ASSERT_EQ(run("kept.30m", nullptr), 0);
  const std::string before = read_file("kept.30m");
  for (const char* path : {"kept.30m", "new.30m"}) {
    SCOPED_TRACE(path);
    LogRecorder log;
    ClassWriter writer(2);
    LosesTheLastBytes losing(writer, path);
    EXPECT_EQ(run(path, &losing), kRegridFailed);
    const LogMessage* line =
        log.find("\n Cannot write the whole output CLASS file " + std::string(path) + ": ");
    ASSERT_NE(line, nullptr) << log.text();
    EXPECT_EQ(line->fg, kRed);
    if (std::string(path) == "kept.30m") {
      EXPECT_EQ(writer.discard(path), "the existing file kept.30m is unchanged");
      EXPECT_EQ(read_file(path), before);
    } else {
      EXPECT_EQ(writer.discard(path), "new.30m is not written");
      EXPECT_NE(access(path, F_OK), 0);
    }
  }
}

// As a plain user (root passes every permission check), in a folder of that user's that becomes
// read-only while a new CLASS file is written: the run that ends without completing it cannot
// remove it, and the red line and the run's failure message say so instead of "not written".
// 0, or the number of the first check that failed.
int drop_a_new_file_in_a_folder_made_read_only() {
  LogRecorder log;
  PlainUserFolder folder;
  if (!folder.ok() || !become_plain_user()) return 10;
  ClassWriter writer(2);
  const std::string path = folder.file("new.30m");
  if (write_observations(writer, path, "NEW", 3) != 0) return 11;
  if (chmod(folder.path().c_str(), 0555) != 0) return 12;
  const std::string left = path + " cannot be removed (Permission denied) and holds the 3 " +
                           "observations this run wrote before it ended";
  if (writer.discard(path) != left) return 13;
  const LogMessage* line = log.find("\n " + left + "\n");
  if (line == nullptr || line->fg != kRed) return 14;
  return access(path.c_str(), F_OK) == 0 ? 0 : 15;
}

TEST_F(ClassRunTest, ANewFileThatCannotBeRemovedIsNamed) {
  EXPECT_EXIT(std::exit(drop_a_new_file_in_a_folder_made_read_only()), testing::ExitedWithCode(0),
              "");
}

TEST_F(ClassRunTest, OtherOutputTypesPrepareTheFileAndWriteNoObservation) {
  add_scans({7});
  out_type = 3;
  ASSERT_EQ(run("empty.30m", nullptr), 0);
  const classread::File f = read_back("empty.30m");
  EXPECT_EQ(f.header.xnext, 1);
  EXPECT_TRUE(f.entries.empty());
}

}  // namespace
