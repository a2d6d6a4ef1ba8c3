// The CLASS writer of the regridding run: library defaults, the observation header and scan
// runs, the fields of each pixel, and whole output files read back with the independent reader.
#include "writers/class_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages/log.h"
#include "tests/classfile/class_reader.h"
#include "tests/writers/class_output_support.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Copies exactly n characters and does not stop at a zero byte, because the records hold
// fixed-width, blank-padded text with no terminator.
std::string text_of(const char* field, size_t n) { return std::string(field, n); }
// text must not be longer than n: the difference is unsigned, so a longer text would ask for an
// enormous run of blanks and throw instead of being cut.
std::string padded(const std::string& text, size_t n) {
  return text + std::string(n - text.size(), ' ');
}
// lstat looks at the path itself and does not follow a symbolic link, so a dangling link also
// counts as present.
bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
// Some integer fields hold four characters. Reading them back in memory order makes the expected
// text the same on a machine of either byte order.
std::string int_chars(int32_t value) {
  return std::string(reinterpret_cast<const char*>(&value), 4);
}

// A scan header with distinct values in every field the writer reads.
VEKHeader_t sample_header() {
  // The braces zero the whole header first, so the name is zero-filled after its text and every
  // field not set below is 0.
  VEKHeader_t h{};
  std::strcpy(h.name, "W3-OH");
  h.iscan = 4321;
  h.utd = 2026.9612;  // 17 December 2026: day number 842
  h.epoch = 2000.0f;
  h.nchan = 16;
  h.iconf = 1;
  h.bw = 25.0f;
  h.telcoord = 3;
  h.tsid = 1.75f;
  h.utc = 0.5f;
  h.tau = 0.125f;
  h.azs = 2.25;
  h.els = 0.875;
  h.XCEN = 1.4627;
  h.YCEN = -0.0943;
  h.f0 = 110.201354;
  h.fsky = 110.1962;
  h.dfrdin = -0.125;
  h.xvel1 = -4.5;
  h.dveldin = 0.5;
  h.vlsr = -1.0f;  // channel 8 (counted from 1) lies at the source velocity
  h.h2omm = 2.75f;
  h.pamb = 990.5f;
  h.tamb = 271.5f;
  return h;
}

// Clears the shared records, as at the start of the process.
void clear_records() {
  // The channel arrays in crdata_ are not cleared here, so a test may rely only on the channels it
  // has filled itself.
  std::memset(&com_, 0, sizeof com_);
  std::memset(&rscan_, 0, sizeof rscan_);
  std::memset(&crpar_, 0, sizeof crpar_);
  std::memset(&sasset_, 0, sizeof sasset_);
  std::memset(&sascet_, 0, sizeof sascet_);
  std::memset(&ltitle_, 0, sizeof ltitle_);
  std::memset(&class_conv__, 0, sizeof class_conv__);
}

// The library keeps its state in global records, so each test starts from zeroed ones. SetUp also
// zeroes the unit number in com_.OLUN, which is why an open unit has to be closed in TearDown,
// while its number is still known.
class ClassRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_records(); }
  void TearDown() override {
    // Nothing may stay open for the next test.
    ClassLogical error = 0;
    // A non-zero OLUN is taken as an open unit. The header test sets 81 there without opening
    // anything, so this call can also meet a unit that was never opened, and its error flag is
    // deliberately not checked.
    if (com_.OLUN != 0) close_unit__(&com_.OLUN, &error);
  }
};

// ---- Library defaults ---------------------------------------------------------------------------

TEST_F(ClassRecordsTest, LasSetupSetsTheDefaultsAndPrintsThePreviousInspec) {
  testing::internal::CaptureStdout();
  las_setup2__();
  las_setup2__();
  // What a Fortran list-directed WRITE prints for the text and the integer (checked with
  // gfortran): the previous value, 0 at start, then the 1 the first call set.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " INSPEC =            0\n INSPEC =            1\n");

  EXPECT_EQ(com_.INSPEC, 1);
  EXPECT_EQ(com_.ONSPEC, 1);
  EXPECT_EQ(int_chars(com_.CODE1), "1A  ");
  EXPECT_EQ(int_chars(com_.CODE2), "2   ");
  EXPECT_EQ(int_chars(com_.CODE3), "3   ");

  EXPECT_EQ(text_of(sascet_.SLINE, 12), padded("*", 12));
  EXPECT_EQ(text_of(sascet_.SSOURC, 12), padded("*", 12));
  EXPECT_EQ(text_of(sascet_.STELES, 12), padded("*", 12));
  // Starts at SALIGN and reads on through the ten one-byte fields after it, so this also pins
  // their order and that no padding lies between them.
  EXPECT_EQ(text_of(&sascet_.SALIGN, 11), "CIMBAANVTVO");  // SALIGN .. SBAD, one byte each
  EXPECT_EQ(text_of(sascet_.DEFEXT, 32), padded(".BUR", 32));
  EXPECT_EQ(text_of(sascet_.SMETHOD, 12), padded("GAUSS", 12));

  EXPECT_EQ(int_chars(sasset_.SOFFS1), "ANY ");
  EXPECT_EQ(sasset_.SOFFS2, 0);  // only the older form sets it
  EXPECT_EQ(int_chars(sasset_.SOFFL1), "ANY ");
  EXPECT_EQ(int_chars(sasset_.SOFFL2), "ANY ");
  EXPECT_EQ(sasset_.SBASE, 1);
  EXPECT_EQ(sasset_.SSCAN1, 0);
  // The upper limit is the largest 32-bit integer, so together with the lower limit of 0 the
  // default range excludes no non-negative scan number.
  EXPECT_EQ(sasset_.SSCAN2, 2147483647);
  EXPECT_EQ(sasset_.SNUME1, 0);
  EXPECT_EQ(sasset_.SNUME2, 2147483647);
  EXPECT_EQ(sasset_.SNWIND, 0);
  EXPECT_EQ(sasset_.SEPOCH, 1950.0f);
  EXPECT_EQ(sasset_.SPOSA1, -1.0e7f);
  EXPECT_EQ(sasset_.SPOSA2, 1.0e7f);
  // The date limits span the full range of a 16-bit integer, although the fields are compared as
  // plain numbers here.
  EXPECT_EQ(sasset_.SOBSE1, -32768);
  EXPECT_EQ(sasset_.SOBSE2, 32767);
  EXPECT_EQ(sasset_.SREDU1, -32768);
  EXPECT_EQ(sasset_.SREDU2, 32767);
  EXPECT_EQ(sasset_.STOLE, 1.0e-5f);
  EXPECT_EQ(sasset_.SBEAMT, 0.02f);
  EXPECT_EQ(sasset_.SGAINT, 0.0f);
  EXPECT_EQ(sasset_.SMATCH, 1);
  EXPECT_EQ(sasset_.SCURSO, 0);
  EXPECT_EQ(sasset_.SCOORD, 0);
  EXPECT_EQ(sasset_.SVELOC, -1);
  // 180 * 60 / pi is the number of arcminutes in a radian, about 3437.75. The comparison allows
  // the last few bits to differ, as the order of the operations may.
  EXPECT_DOUBLE_EQ(sasset_.FANGLE, 180.0 * 60.0 / kPi);
  EXPECT_EQ(sasset_.LBASE, -1);
  EXPECT_EQ(sasset_.SQUAL1, 0);
  EXPECT_EQ(sasset_.SQUAL2, 8);
  EXPECT_EQ(sasset_.DO_SORT, 0);
  EXPECT_EQ(sasset_.DO_SCAN, 1);

  // The flags are compared as raw memory in the order the record declares them, so moving a field
  // fails here even if its named value stays right.
  const ClassLogical titles[8] = {1, 1, 1, 0, 0, 0, 1, 0};
  EXPECT_EQ(std::memcmp(&ltitle_, titles, sizeof titles), 0);

  const char* names[8] = {" [Old VAX Format]", " [Native]",      " [VAX to IEEE]",
                          " [IEEE to VAX]",    " [VAX to EEEI]", " [EEEI to VAX]",
                          " [IEEE to EEEI]",   " [EEEI to IEEE]"};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(text_of(class_conv__.NAMES[k], 20), padded(names[k], 20));
}

TEST_F(ClassRecordsTest, TheOlderSetupAlsoSetsSoffs2AndLeavesTheOthersAlone) {
  // Marks in every field the older form must not touch.
  std::memset(&com_, 0x5a, sizeof com_);
  // The marks are neither zero nor a default that las_setup2__ sets, so both a stray clearing and
  // a stray default would show. For example, SEPOCH is 1234.5, not 0 or 1950, and DO_SCAN is 7,
  // not 0 or 1.
  std::memset(&class_conv__, 0x5a, sizeof class_conv__);
  sasset_.SEPOCH = 1234.5f;
  sasset_.LBASE = 77;
  sasset_.DO_SORT = 7;
  sasset_.DO_SCAN = 7;
  ltitle_.T_CONTINUUM = 7;
  // Whole copies are compared afterwards, which covers the fields of these two records that no
  // expectation names.
  const COM_DEF com_before = com_;
  const CLASS_CONV_DEF conv_before = class_conv__;

  testing::internal::CaptureStdout();
  ClassLogical error = 0;
  // The last argument is the length of the text, which a Fortran routine receives as an extra
  // value after the ordinary arguments.
  setdef2_("SET", &error, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  EXPECT_EQ(int_chars(sasset_.SOFFS2), "ANY ");
  EXPECT_EQ(int_chars(sasset_.SOFFS1), "ANY ");
  EXPECT_EQ(sasset_.SSCAN2, 2147483647);
  EXPECT_EQ(text_of(sascet_.SMETHOD, 12), padded("GAUSS", 12));
  EXPECT_EQ(ltitle_.T_POSITION, 1);
  EXPECT_EQ(sasset_.SEPOCH, 1234.5f);
  EXPECT_EQ(sasset_.LBASE, 77);
  EXPECT_EQ(sasset_.DO_SORT, 7);
  EXPECT_EQ(sasset_.DO_SCAN, 7);
  EXPECT_EQ(ltitle_.T_CONTINUUM, 7);
  EXPECT_EQ(std::memcmp(&com_, &com_before, sizeof com_), 0);
  EXPECT_EQ(std::memcmp(&class_conv__, &conv_before, sizeof class_conv__), 0);
}

TEST(ClassUserFunction, EveryActionFormGivesNoUserSection) {
  // The length travels separately from the text, so the cases include zero bytes inside the text
  // and lengths 0 and 1, too short for a four-character action code.
  const struct {
    const char* text;
    int length;
  } cases[] = {{"ZERO", 4}, {"WRITE   ", 8}, {"\0\0\0\0", 4}, {"AB\0D", 4}, {"", 0}, {"X", 1}};
  for (const auto& c : cases) EXPECT_EQ(user_function_(c.text, c.length), 0) << c.text;
  EXPECT_EQ(User_function(nullptr), 0);
}

// ---- Observation header -------------------------------------------------------------------------

TEST(ClassTelescopeName, FollowsChannelsConfigurationAndBandwidth) {
  // With 64 channels the name ignores configuration and bandwidth. Otherwise configuration 1 gives
  // A and 2 gives B, and the bandwidth must be 50, 25 or 12.5 for the suffix. The last case shows
  // that 12.4999 is not rounded to 12.5. Every result is padded to 12 characters.
  const struct {
    short nchan, iconf;
    float bw;
    const char* name;
  } cases[] = {
      {64, 1, 50.0f, "TAVRO-ZUB   "},    {64, 7, 3.0f, "TAVRO-ZUB   "},
      {16, 1, 50.0f, "RASKOLOA50  "},    {16, 1, 25.0f, "RASKOLOA25  "},
      {16, 1, 12.5f, "RASKOLOA12.5"},    {128, 2, 50.0f, "RASKOLOB50  "},
      {128, 2, 25.0f, "RASKOLOB25  "},   {128, 2, 12.5f, "RASKOLOB12.5"},
      {16, 1, 64.0f, "UNKNOWN     "},    {16, 3, 50.0f, "UNKNOWN     "},
      {16, 2, 12.4999f, "UNKNOWN     "},
  };
  for (const auto& c : cases) {
    VEKHeader_t h{};
    h.nchan = c.nchan;
    h.iconf = c.iconf;
    h.bw = c.bw;
    EXPECT_EQ(class_telescope_name(h), c.name) << c.nchan << " " << c.iconf << " " << c.bw;
  }
}

TEST(ClassDate, DecimalYearBecomesTheLibraryDateText) {
  EXPECT_EQ(class_date_text(2026.9612), "17-DEC-2026");
  EXPECT_EQ(class_date_text(2010.25), " 2-APR-2010");  // day 91 of 365
  EXPECT_EQ(class_date_text(2000.0), " 1-JAN-2000");
}

TEST_F(ClassRecordsTest, HeaderFieldsComeFromTheScanHeader) {
  // The reset has to come before ClassHEAD, which then fills fields and raises section flags on
  // top of it. The loop at the end of this test compares the remaining flags with the state the
  // reset leaves.
  rzero_(user_function_);
  // Only a recognisable number, with no file behind it: the test checks that it arrives in CLUN.
  com_.OLUN = 81;
  const VEKHeader_t h = sample_header();
  testing::internal::CaptureStdout();
  // The number 40 is stored unchanged. class_set_pixel raises it before each observation, so the
  // first one written after this header would be 41.
  ClassHEAD(h, "HCO+(1-0)", 40, {101, 102});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "17-DEC-2026\n");

  EXPECT_EQ(crpar_.RSCAN, 4321);
  EXPECT_EQ(crpar_.RVER, 0);
  EXPECT_EQ(crpar_.RNUM, 40);
  EXPECT_EQ(com_.CLUN, 81);
  EXPECT_EQ(crpar_.RDOBS, 842);  // MJD 61391 - 60549
  EXPECT_EQ(crpar_.RKIND, 0);
  EXPECT_EQ(text_of(crpar_.SOURCENAME, 12), "W3-OH       ");
  EXPECT_EQ(crpar_.REPOCH, 2000.0f);
  EXPECT_EQ(text_of(crpar_.TELNAME, 12), "RASKOLOA25  ");
  EXPECT_EQ(text_of(crpar_.LINENAME, 12), "HCO+(1-0)   ");
  EXPECT_EQ(crpar_.RTYPEC, 3);
  EXPECT_EQ(crpar_.RST, 1.75);
  EXPECT_EQ(crpar_.RUT, 0.5);
  EXPECT_EQ(crpar_.RTAU, 0.125f);
  EXPECT_EQ(crpar_.RAZ, 2.25f);
  EXPECT_EQ(crpar_.REL, 0.875f);
  EXPECT_EQ(crpar_.RPROJ, 7);
  EXPECT_EQ(crpar_.RNCHAN, 16);
  EXPECT_EQ(crpar_.RLAM, 1.4627);
  EXPECT_EQ(crpar_.RBET, -0.0943);
  // The header gives GHz and the record holds MHz. The product with 1000 need not be exact for
  // this value, hence the tolerance; -0.125 GHz becomes exactly -125 MHz below.
  EXPECT_NEAR(crpar_.RRESTF, 110201.354, 1e-6);
  EXPECT_NEAR(crpar_.RSKYFR, 110196.2, 1e-6);
  EXPECT_EQ(crpar_.RFRES, -125.0f);
  EXPECT_EQ(crpar_.RRCHAN, 8.0f);  // (-1 + 4.5) / 0.5 + 1
  EXPECT_EQ(crpar_.RVRES, 0.5f);
  EXPECT_EQ(crpar_.RVOFF, -1.0f);
  EXPECT_EQ(crpar_.RVTYPE, 1);
  EXPECT_EQ(crpar_.RH2OMM, 4.0f);  // not the header's 2.75
  EXPECT_EQ(crpar_.RPAMB, 990.5f);
  EXPECT_EQ(crpar_.RTAMB, 271.5f);
  EXPECT_EQ(rscan_.RXNUM, -1);
  // Channel i (from 0) lies at xvel1 + i * dveldin; the axis holds it minus the source velocity.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(crdata_.RDATAX[i], -4.5f + 0.5f * i + 1.0f) << i;
  // The limits are the first and last entries of the velocity axis: -4.5 + 1 = -3.5 for channel 0
  // and -4.5 + 15 * 0.5 + 1 = 4 for channel 15.
  EXPECT_EQ(crpar_.RVMIN, -3.5f);
  EXPECT_EQ(crpar_.RVMAX, 4.0f);
  EXPECT_EQ(crpar_.R_NDUMP, 1);
  // Scans 101 and 102 follow each other directly and so form a single run.
  EXPECT_EQ(crpar_.RNSEQ, 1);

  // Section flags: codes -13, -6, -5, -4, -3, -2, -1 present, every other one as reset.
  for (int k = 0; k < 65; ++k) {
    // A section's flag sits at its code plus 64, so code -13 is at index 51 and code -1 at index
    // 63.
    const int code = k - 64;
    const bool present = code == -13 || (code >= -6 && code <= -1);
    EXPECT_EQ(rscan_.PRESEC[k], present ? 1 : 0) << "code " << code;
  }
}

TEST_F(ClassRecordsTest, TextFieldsAreCutAndPaddedWithoutTouchingTheirNeighbours) {
  rzero_(user_function_);
  VEKHeader_t h = sample_header();
  std::memcpy(h.name, "ABCDEFGHIJKLMNOP", 16);  // the full field, no terminating zero
  h.nchan = 32;
  h.iconf = 1;
  h.bw = 12.5f;
  // ClassHEAD prints the observation date to standard output. The capture keeps it out of the
  // test's own output, and each capture must be ended before the next can start.
  testing::internal::CaptureStdout();
  ClassHEAD(h, "A-LINE-NAME-LONGER-THAN-12", 0, {});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(text_of(crpar_.SOURCENAME, 12), "ABCDEFGHIJKL");
  EXPECT_EQ(text_of(crpar_.LINENAME, 12), "A-LINE-NAME-");
  EXPECT_EQ(text_of(crpar_.TELNAME, 12), "RASKOLOA12.5");
  EXPECT_EQ(crpar_.RDOBS, 842);  // the field after the telescope keeps the date
  EXPECT_EQ(crpar_.RNSEQ, 0);    // no scans, no runs
}

// A run grows only while the next scan is exactly one above its end; a gap, a repeat or a step
// back starts a new run, and the list is never sorted. For 7, 7, 8, 20 the repeated 7 closes the
// run 7-7, then come 7-8 and 20-20.
TEST_F(ClassRecordsTest, ScanRunsFollowListOrder) {
  const struct {
    std::vector<int> scans;
    std::vector<int> start, end;
  } cases[] = {
      {{101, 102, 103}, {101}, {103}},
      {{103, 101, 102}, {103, 101}, {103, 102}},
      {{7, 7, 8, 20}, {7, 7, 20}, {7, 8, 20}},
      {{42}, {42}, {42}},
  };
  for (const auto& c : cases) {
    // Without this the flag checked at the end of the loop would still be set from the previous
    // case, and the check would prove nothing about this call.
    clear_records();
    ClassHIST(c.scans);
    ASSERT_EQ(crpar_.RNSEQ, static_cast<int>(c.start.size()));
    EXPECT_EQ(std::vector<int>(crpar_.RSTART, crpar_.RSTART + crpar_.RNSEQ), c.start);
    EXPECT_EQ(std::vector<int>(crpar_.REND, crpar_.REND + crpar_.RNSEQ), c.end);
    EXPECT_EQ(crpar_.R_NDUMP, 1);
    // Index 59 is section code -5. ClassHIST raises this flag itself, without the help of
    // ClassHEAD.
    EXPECT_EQ(rscan_.PRESEC[59], 1);
  }
}

TEST_F(ClassRecordsTest, MoreThanAHundredRunsKeepTheFirstHundred) {
  std::vector<int> scans;
  // Steps of 2 leave no neighbours, so each of the 150 scans is a run of its own.
  for (int k = 0; k < 150; ++k) scans.push_back(1000 + 2 * k);
  LogRecorder log;
  ClassHIST(scans);
  const LogMessage* overflow = log.find("History list overflowed Class origin buffer");
  ASSERT_NE(overflow, nullptr);
  EXPECT_EQ(overflow->text, "\n History list overflowed Class origin buffer\n");
  EXPECT_EQ(overflow->fg, kRed);
  ASSERT_EQ(crpar_.RNSEQ, 100);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(crpar_.RSTART[k], 1000 + 2 * k);
    EXPECT_EQ(crpar_.REND[k], 1000 + 2 * k);
  }

  // The message of the first call has to go, or the check below would still find it. The records
  // are kept: the second call counts its runs afresh and does not add to the 100 already there.
  log.clear();
  scans.resize(100);  // exactly 100 runs fit
  ClassHIST(scans);
  EXPECT_FALSE(log.contains("overflowed"));
  EXPECT_EQ(crpar_.RNSEQ, 100);
}

// ---- Pixel fields -------------------------------------------------------------------------------

// The grid of a 30-arcsecond cell whose pixel 0 lies at X +0.1 deg, Y -0.05 deg.
ClassGrid sample_grid(long nchan) {
  ClassGrid g;
  g.crval2 = 0.1f;
  // Steps are in degrees. The X step is negative, so X falls as the pixel index rises, while Y
  // rises with its index.
  g.cdelt2 = -30.0f / 3600.0f;
  g.crval3 = -0.05f;
  g.cdelt3 = 30.0f / 3600.0f;
  g.nchan = nchan;
  return g;
}

TEST_F(ClassRecordsTest, PixelOffsetsAreRadiansAndLimitsWidenTheSpectrumRange) {
  // The record holds the number of the last observation. class_set_pixel adds one, so the caller
  // never sets a number per pixel.
  crpar_.RNUM = 40;
  const float Z[4] = {2.0f, -2.0f, 6.0f, 1.0f};
  class_set_pixel(sample_grid(4), 3, 12, Z, 155.5f, 7.25f);
  EXPECT_EQ(crpar_.RNUM, 41);
  // Pixel 3 lies 0.1 - 3 * 30/3600 = 0.075 deg, pixel 12 at -0.05 + 12 * 30/3600 = 0.05 deg.
  EXPECT_NEAR(crpar_.RLAMOF, 0.075 * kPi / 180.0, 1e-9);
  EXPECT_NEAR(crpar_.RBETOF, 0.05 * kPi / 180.0, 1e-9);
  EXPECT_EQ(crpar_.RTSYS, 155.5f);
  EXPECT_EQ(crpar_.RTIME, 7.25f);
  EXPECT_EQ(std::vector<float>(crdata_.RDATAY, crdata_.RDATAY + 4), std::vector<float>(Z, Z + 4));
  EXPECT_FLOAT_EQ(crpar_.RAMIN, -2.4f);  // range -2 .. 6, widened by 0.4 on each side
  EXPECT_FLOAT_EQ(crpar_.RAMAX, 6.4f);

  // A channel without data takes part in the range as its blank value.
  const float blank[3] = {1.0f, 1.0e35f, 3.0f};
  // Here 1.0e35 is the maximum. The range is practically 1.0e35 and 5 percent of it is 0.05e35, so
  // the blank sets both limits and the real values 1 and 3 vanish beside it.
  class_set_pixel(sample_grid(3), 0, 0, blank, 150.0f, 1.0f);
  EXPECT_EQ(crpar_.RNUM, 42);
  EXPECT_EQ(crdata_.RDATAY[1], 1.0e35f);
  EXPECT_FLOAT_EQ(crpar_.RAMAX, 1.05e35f);
  EXPECT_FLOAT_EQ(crpar_.RAMIN, 1.0f - 0.05e35f);
  EXPECT_NEAR(crpar_.RLAMOF, 0.1 * kPi / 180.0, 1e-9);
  EXPECT_NEAR(crpar_.RBETOF, -0.05 * kPi / 180.0, 1e-9);
}

// ---- Output files -------------------------------------------------------------------------------

// Spectrum of pixel (ix, iy) in the file tests: distinct per pixel and channel, channel 2 blank.
std::vector<float> pixel_spectrum(int ix, int iy, int nchan) {
  std::vector<float> z(nchan);
  // Channels count from 0, so the blank is the third one. Pixel (2, 3) has 30 + 2 + 0.5 = 32.5 in
  // channel 4. Multiples of 0.125 of this size are exact in a float, so the tests can compare what
  // they read back with plain equality.
  for (int c = 0; c < nchan; ++c) z[c] = c == 2 ? 1.0e35f : 10.0f * iy + ix + 0.125f * c;
  return z;
}

// Adds a header and a temporary folder per test. As the cleared records are inherited, a second
// writer on the same path in one test still finds whatever the first left in them.
class ClassWriterTest : public ClassRecordsTest {
 protected:
  // Opens path and writes the pixels (0, 0) .. (count - 1, 0); every step must succeed.
  void write_pixels(const std::string& path, int count, const std::vector<int>& scans) {
    ClassWriter out(2);
    testing::internal::CaptureStdout();
    // A failed ASSERT leaves only this helper, not the calling test. The writer is then destroyed
    // without close, which takes its changes to the file back.
    ASSERT_EQ(out.open_file(path, sample_grid(header_.nchan), header_, "CO(1-0)", scans), 0);
    testing::internal::GetCapturedStdout();
    for (int ix = 0; ix < count; ++ix) {
      const std::vector<float> z = pixel_spectrum(ix, 0, header_.nchan);
      ASSERT_EQ(out.write_pixel(ix, 0, z.data(), 150.0f + ix, 0.5f), 0);
    }
    // Closing is what makes the file final: a writer dropped before this point removes a new file
    // or restores an old one.
    ASSERT_EQ(out.close(), 0);
  }

  VEKHeader_t header_ = sample_header();
  TempDir dir_;
};

TEST_F(ClassWriterTest, ANewFileHoldsTheObservationsAsWrittenFromNumberOne) {
  const std::string path = dir_.file("new.30m");
  LogRecorder log;
  write_pixels(path, 3, {103, 101, 102});
  EXPECT_EQ(log.text(), "Initializing CLASS file \nFile " + path + " is new - creating it\n");

  const classread::File f = read_back(path);
  ASSERT_EQ(f.observations.size(), 3u);
  const ClassGrid grid = sample_grid(16);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const classread::Entry& e = f.entries[k];
    const classread::Observation& o = f.observations[k];
    EXPECT_EQ(e.num, k + 1);
    EXPECT_EQ(e.source, "W3-OH       ");
    EXPECT_EQ(e.line, "CO(1-0)     ");
    EXPECT_EQ(e.telescope, "RASKOLOA25  ");
    EXPECT_EQ(e.dobs, 842);
    EXPECT_EQ(e.scan, 4321);
    EXPECT_EQ(e.typec, 3);
    EXPECT_NEAR(e.off1, (0.1 + k * grid.cdelt2) * kPi / 180.0, 1e-8);
    EXPECT_NEAR(e.off2, -0.05 * kPi / 180.0, 1e-8);
    // Each section is optional in the reader's result. This stops the test before the dereferences
    // below if one is absent.
    ASSERT_TRUE(o.general && o.position && o.spectro && o.plot && o.history && o.calibration);
    EXPECT_EQ(o.general->tsys, 150.0f + k);
    EXPECT_EQ(o.general->time, 0.5f);
    EXPECT_EQ(o.spectro->nchan, 16);
    EXPECT_EQ(o.spectro->rchan, 8.0f);
    EXPECT_EQ(o.spectro->vres, 0.5f);
    EXPECT_EQ(o.spectro->voff, -1.0f);
    EXPECT_EQ(o.plot->vmin, -3.5f);
    EXPECT_EQ(o.plot->vmax, 4.0f);
    EXPECT_EQ(o.calibration->h2omm, 4.0f);
    // The list 103, 101, 102 gives the runs 103-103 and 101-102, so the list order survives the
    // trip through the file.
    EXPECT_EQ(o.history->start, (std::vector<int32_t>{103, 101}));
    EXPECT_EQ(o.history->end, (std::vector<int32_t>{103, 102}));
    EXPECT_EQ(o.data, pixel_spectrum(k, 0, 16));
  }
}

TEST_F(ClassWriterTest, AppendingContinuesTheNumbering) {
  const std::string path = dir_.file("append.30m");
  // Each call of write_pixels uses its own writer, so the second must learn from the file that 40
  // observations are there and start at 41.
  write_pixels(path, 40, {5});
  LogRecorder log;
  write_pixels(path, 2, {6});
  EXPECT_EQ(log.text(), "Initializing CLASS file \nFile " + path +
                            " already exists - appending to existing file \n");

  const classread::File f = read_back(path);
  ASSERT_EQ(f.observations.size(), 42u);
  EXPECT_EQ(f.entries[39].num, 40);
  EXPECT_EQ(f.entries[40].num, 41);
  EXPECT_EQ(f.entries[41].num, 42);
  EXPECT_EQ(f.observations[40].history->start, std::vector<int32_t>{6});
  EXPECT_EQ(f.observations[39].history->start, std::vector<int32_t>{5});
}

TEST_F(ClassWriterTest, AFileThatIsNotAClassFileIsNotAppendedTo) {
  const std::string path = dir_.file("notes.txt");
  const std::string content(3000, 'x');
  ASSERT_TRUE(write_file(path, content));
  LogRecorder log;
  ClassWriter out(2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(out.open_file(path, sample_grid(16), header_, "CO", {1}), -1);
  testing::internal::GetCapturedStdout();
  const LogMessage* refusal = log.find("Error opening output CLASS file");
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->text, "Error opening output CLASS file \n");
  // Refusing an existing file is logged in black, while a file that cannot be created is logged in
  // red with the same message text; the next test checks the red case.
  EXPECT_EQ(refusal->fg, kBlack);
  EXPECT_EQ(read_file(path), content);
}

TEST_F(ClassWriterTest, AFileThatCannotBeCreatedEndsTheOpening) {
  LogRecorder log;
  ClassWriter out(2);
  testing::internal::CaptureStdout();
  // The folder "missing" does not exist, and the writer does not create it.
  EXPECT_EQ(out.open_file(dir_.file("missing/out.30m"), sample_grid(16), header_, "CO", {1}), -1);
  testing::internal::GetCapturedStdout();
  const LogMessage* refusal = log.find("Error opening output CLASS file");
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->fg, kRed);
}

TEST_F(ClassWriterTest, AFailedObservationWriteIsAFailure) {
  const std::string path = dir_.file("full.30m");
  write_pixels(path, 2, {1});
  const std::string before = read_file(path);

  LogRecorder log;
  ClassWriter out(2);
  testing::internal::CaptureStdout();
  ASSERT_EQ(out.open_file(path, sample_grid(16), header_, "CO", {1}), 0);
  testing::internal::GetCapturedStdout();
  const std::vector<float> z = pixel_spectrum(0, 1, header_.nchan);
  {
    // The limit equals the present size, so any write that makes the file longer fails. The
    // enclosing block lifts it again before close and before the file is read back.
    FileSizeLimit limit(before.size());
    EXPECT_EQ(out.write_pixel(0, 1, z.data(), 150.0f, 1.0f), -1);
  }
  const LogMessage* failure = log.find("Error writing observation 3");
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->fg, kRed);
  // A failed write does not make the close fail. The file then still reads as the two observations
  // it had.
  EXPECT_EQ(out.close(), 0);
  EXPECT_EQ(read_back(path).observations.size(), 2u);
}

// A file of four observations with three index entries per extension, so that entries 5 and 6
// of an append take free slots of its second extension and entry 7 opens a third, followed by
// a record past its last one, as a program that stopped between an observation and its header
// leaves it. Returns its bytes.
std::string write_small_index_file(const std::string& path, const VEKHeader_t& header) {
  // The path length is passed twice, once by address as an ordinary argument and once by value at
  // the end as the hidden Fortran text length.
  const int nc = static_cast<int>(path.size());
  const int size = 3;
  const ClassLogical share = 0;
  ClassLogical error = 0;
  newput_(path.c_str(), &nc, &size, &share, &error, nc);
  EXPECT_EQ(error, 0);
  rzero_(user_function_);
  testing::internal::CaptureStdout();
  // Starting from 0 numbers the four observations 1 to 4.
  ClassHEAD(header, "OLD", 0, {7});
  testing::internal::GetCapturedStdout();
  for (int ix = 0; ix < 4; ++ix) {
    const std::vector<float> z = pixel_spectrum(ix, 3, header.nchan);
    // Each observation takes two steps in this order: the pixel's values go into the shared
    // records, then sub_write__ writes those records to the output unit.
    class_set_pixel(sample_grid(header.nchan), ix, 3, z.data(), 100.0f, 1.0f);
    sub_write__(&error, user_function_);
    EXPECT_EQ(error, 0);
  }
  close_unit__(&com_.OLUN, &error);
  const std::string stray(512, 'x');
  // The file is read only after its unit is closed. The stray record becomes part of the returned
  // bytes, so a restore that merely cut the file after its last observation would not match them.
  std::string bytes = read_file(path) + stray;
  EXPECT_TRUE(write_file(path, bytes));
  return bytes;
}

// However an append ends without its close (a write fails on a full disk, the run stops or
// fails and drops its writer), the existing file is put back byte for byte, and the log and the
// run's failure message say that it is unchanged.
TEST_F(ClassWriterTest, AnAppendThatDoesNotCompletePutsTheFileBackAsItWas) {
  struct Case {
    const char* name;
    bool disk_full;  // else three observations are written and the writer is dropped
  };
  for (const Case c : {Case{"full disk", true}, Case{"run ended", false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(std::string(c.disk_full ? "full" : "ended") + ".30m");
    const std::string before = write_small_index_file(path, header_);
    LogRecorder log;
    std::string fate;
    {
      ClassWriter out(2);
      testing::internal::CaptureStdout();
      ASSERT_EQ(out.open_file(path, sample_grid(header_.nchan), header_, "CO", {1}), 0);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(out.nfound(), 4);
      int written = 0;
      {
        // Room for a few observations past the old end.
        std::optional<FileSizeLimit> limit;
        // The optional lets the limit exist only in the disk-full case. It ends with the inner
        // block, so discard below runs without it.
        if (c.disk_full) limit.emplace(before.size() + 6000);
        // 100 only bounds the loop: the size limit must stop it earlier, which is checked below.
        for (int ix = 0; ix < (c.disk_full ? 100 : 3); ++ix) {
          const std::vector<float> z = pixel_spectrum(ix, 0, header_.nchan);
          if (out.write_pixel(ix, 0, z.data(), 150.0f, 1.0f) != 0) break;
          ++written;
        }
      }
      if (c.disk_full) {
        ASSERT_GE(written, 3) << "entries 5 to 7 were written before the disk was full";
        ASSERT_LT(written, 100);
        EXPECT_NE(log.find("Error writing observation"), nullptr);
        // The disk-full case ends through discard, which returns the text for the failure message.
        // The other case calls nothing and leaves the restoring to the destructor.
        fate = out.discard(path);
      } else {
        // Read while the writer is still alive: 4 old and 3 new observations are in the file, so
        // the comparison after the block shows that they were really taken out again.
        EXPECT_EQ(read_back(path).observations.size(), 7u) << "the appended ones are in";
      }
    }
    // The writer is gone here, so both ways of ending, discard and destructor, meet the same
    // check.
    EXPECT_EQ(read_file(path), before);
    if (c.disk_full) {
      EXPECT_EQ(fate, "the existing file " + path + " is unchanged");
    }
    const LogMessage* said = log.find("the existing file " + path + " is unchanged");
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->text, "\n the existing file " + path + " is unchanged\n");
    EXPECT_EQ(said->fg, kBlack);
  }
}

// A file the run created goes again when the run does not complete; a writer that never opened
// its output says what the path holds.
TEST_F(ClassWriterTest, WhatARunThatDoesNotCompleteLeavesAtTheOutputPath) {
  const std::string path = dir_.file("new.30m");
  {
    ClassWriter out(2);
    testing::internal::CaptureStdout();
    ASSERT_EQ(out.open_file(path, sample_grid(header_.nchan), header_, "CO", {1}), 0);
    testing::internal::GetCapturedStdout();
    const std::vector<float> z = pixel_spectrum(0, 0, header_.nchan);
    ASSERT_EQ(out.write_pixel(0, 0, z.data(), 150.0f, 1.0f), 0);
  }
  EXPECT_FALSE(file_exists(path)) << "dropped unclosed";
  {
    ClassWriter out(2);
    testing::internal::CaptureStdout();
    ASSERT_EQ(out.open_file(path, sample_grid(header_.nchan), header_, "CO", {1}), 0);
    testing::internal::GetCapturedStdout();
    // Calling discard on an open new file removes it at once, without waiting for the destructor.
    // A second call changes nothing and gives the same answer.
    EXPECT_EQ(out.discard(path), path + " is not written");
    EXPECT_FALSE(file_exists(path));
    EXPECT_EQ(out.discard(path), path + " is not written") << "said again";
  }
  // With nothing opened, the answer depends only on what is on disk: no file at the path gives "is
  // not written", and a file there is reported as unchanged and left alone.
  ClassWriter unopened(2);
  EXPECT_EQ(unopened.discard(path), path + " is not written");
  const std::string other = dir_.file("other.txt");
  ASSERT_TRUE(write_file(other, "text"));
  EXPECT_EQ(unopened.discard(other), "the existing file " + other + " is unchanged");
  EXPECT_EQ(read_file(other), "text");
}

TEST_F(ClassWriterTest, OnlyValidPixelsOfOutputTypeTwoBecomeObservations) {
  const ClassGrid grid = sample_grid(16);
  // Through the RegridWriter interface the grid comes from these global variables, not from the
  // argument of open. The axes are channels, X and Y. clear_records does not reset them, so they
  // keep these values after the test.
  naxes[0] = 16;
  naxes[1] = 3;
  naxes[2] = 1;
  crval2 = grid.crval2;
  cdelt2 = grid.cdelt2;
  crval3 = grid.crval3;
  cdelt3 = grid.cdelt3;
  linename = "CS(2-1)";
  const std::vector<int> scans = {9};
  for (int type : {2, 3}) {
    SCOPED_TRACE(type);
    const std::string path = dir_.file("type" + std::to_string(type) + ".30m");
    std::unique_ptr<RegridWriter> writer = make_class_writer(type);
    EXPECT_EQ(writer->blank(), 1.0e35f);
    testing::internal::CaptureStdout();
    ASSERT_EQ(writer->open(RegridOutputInfo{path, header_, scans}), 0);
    testing::internal::GetCapturedStdout();
    for (int ix = 0; ix < 3; ++ix) {
      const std::vector<float> z = pixel_spectrum(ix, 0, 16);
      // The third argument marks the pixel as valid. An invalid pixel is skipped but still returns
      // 0, so the run goes on.
      EXPECT_EQ(writer->pixel(ix, 0, ix != 1, z.data(), 150.0f, 1.0f), 0);
    }
    EXPECT_EQ(writer->close(), 0);
    const classread::File f = read_back(path);
    if (type == 3) {
      EXPECT_TRUE(f.entries.empty());  // opened and prepared, nothing written
      continue;
    }
    ASSERT_EQ(f.entries.size(), 2u);
    EXPECT_EQ(f.entries[0].line, "CS(2-1)     ");
    EXPECT_EQ(f.observations[0].data, pixel_spectrum(0, 0, 16));
    // The skipped pixel leaves no gap: the second observation is pixel 2, with its own offset of
    // 0.1 - 2 * 30 / 3600 degrees.
    EXPECT_EQ(f.observations[1].data, pixel_spectrum(2, 0, 16));
    EXPECT_NEAR(f.entries[1].off1, (0.1 - 2 * 30.0 / 3600) * kPi / 180.0, 1e-8);
  }
}

}  // namespace
