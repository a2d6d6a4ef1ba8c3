// CLASS files written through the library's entry points, as the program calls them, and read
// back with the test reader and with the numpy reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "classfile/class_library.h"
#include "tests/classfile/class_reader.h"
#include "tests/classfile/class_test_support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kChannels = 7;
constexpr int kBlankChannel = 2;  // the channel without data in every test spectrum

// field must have room for 12 bytes. Shorter texts are padded with blanks, longer ones are cut,
// and no terminating zero is written.
void set_text(char* field, const char* text) {
  std::memset(field, ' ', 12);
  std::memcpy(field, text, std::min<size_t>(std::strlen(text), 12));
}

// The header fields the program fills once per run, after the reset.
void fill_header(int runs) {
  // The reset has to come first because it clears the common blocks, including values set by an
  // earlier fill_header or fill_pixel. No hook is passed, so hook tests do not see this call.
  rzero_(nullptr);
  crpar_.RSCAN = 4711;
  set_text(crpar_.SOURCENAME, "ORION-KL");
  set_text(crpar_.LINENAME, "CO(1-0)");
  set_text(crpar_.TELNAME, "RASKOLOA12.5");
  crpar_.RDOBS = -5260;
  crpar_.RTYPEC = 2;
  crpar_.REPOCH = 2000.0f;
  crpar_.RST = 2.5;
  crpar_.RUT = 1.25;
  crpar_.RTAU = 0.125f;
  crpar_.RAZ = 0.5f;
  crpar_.REL = 0.75f;
  crpar_.RPROJ = 7;
  crpar_.RNCHAN = kChannels;
  crpar_.RLAM = 1.4596;
  crpar_.RBET = -0.0945;
  crpar_.RRESTF = 115271.202;
  crpar_.RSKYFR = 115268.0;
  crpar_.RFRES = 0.25f;
  crpar_.RRCHAN = 3.5f;
  crpar_.RVRES = -0.65f;
  crpar_.RVOFF = 8.5f;
  crpar_.RVTYPE = 1;
  crpar_.RH2OMM = 4.0f;
  crpar_.RPAMB = 950.0f;
  crpar_.RTAMB = 280.0f;
  crpar_.RVMIN = -1.625f;
  crpar_.RVMAX = 2.275f;
  crpar_.R_NDUMP = 1;
  // runs may exceed what a history section holds; the history test passes 150.
  crpar_.RNSEQ = runs;
  // The arrays are filled to their full size whatever runs is, so the number written has to come
  // from RNSEQ and not from the contents.
  for (int k = 0; k < kClassMaxRuns; ++k) {
    crpar_.RSTART[k] = 100 + 10 * k;
    // The ends lie 0, 1 or 2 after their starts, so swapped or shifted arrays would be noticed:
    // run 4 goes from 140 to 141.
    crpar_.REND[k] = 100 + 10 * k + k % 3;
  }
}

// Gives each channel of each observation its own value, for example 305 for observation 3, channel
// 5. These small whole numbers are exact in a float, so they can be compared with EXPECT_EQ after
// reading back.
float sample(int number, int c) { return c == kBlankChannel ? 1.0e35f : number * 100.0f + c; }

// The fields the program sets for each written pixel.
void fill_pixel(int number) {
  crpar_.RNUM = number;
  // expect_observation repeats these float expressions literally; keep both in step, since the
  // comparison is exact.
  crpar_.RLAMOF = 1.0e-5f * number;
  crpar_.RBETOF = -2.0e-5f * number;
  crpar_.RTSYS = 150.0f + number;
  crpar_.RTIME = 0.5f * number;
  for (int c = 0; c < kChannels; ++c) crdata_.RDATAY[c] = sample(number, c);
  crpar_.RAMIN = -1.0f * number;
  crpar_.RAMAX = 1.0f * number;
}

// sub_write__'s error flag.
ClassLogical write_observation() {
  ClassLogical error = 0;
  sub_write__(&error, nullptr);
  return error;
}

// The length goes in twice, by pointer as nc and by value as the hidden length of a Fortran text.
// index_size is the number of entries per index extension, read back as header.lex.
ClassLogical create_file(const std::string& path, int index_size) {
  const int nc = static_cast<int>(path.size());
  const ClassLogical share = 0;
  ClassLogical error = 0;
  newput_(path.data(), &nc, &index_size, &share, &error, nc);
  return error;
}

// Opens an existing file for appending; as the tests check, com_.OXNEXT then holds the number of
// the next entry.
ClassLogical open_file(const std::string& path) {
  const int nc = static_cast<int>(path.size());
  const ClassLogical share = 0;
  ClassLogical error = 0;
  output_(path.data(), &nc, &share, &error, nc);
  return error;
}

ClassLogical close_file() {
  ClassLogical error = 0;
  // The argument is the address of the very field that becomes 0 when the close succeeds.
  close_unit__(&com_.OLUN, &error);
  return error;
}

// Writes observations first .. last (numbers) with the given runs; each must succeed.
void write_range(int first, int last, int runs = 2) {
  // The reset in fill_header also clears what a caller set in crpar_ before, so such settings
  // cannot be carried into this helper.
  fill_header(runs);
  for (int n = first; n <= last; ++n) {
    fill_pixel(n);
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with its own
    // checks.
    ASSERT_EQ(write_observation(), 0) << "observation " << n;
    // Observation number and entry number must agree here, so first has to be the file's next
    // entry number.
    ASSERT_EQ(com_.OXNEXT, n + 1);
  }
}

// One test calls this while the file is still open for writing, so it also requires finished
// observations to be readable before the close.
classread::File read_back(const std::string& path) {
  classread::File f;
  std::string error;
  EXPECT_TRUE(classread::read(path, &f, &error)) << error;
  // If the script could not run, its text is empty and differs from the dump, which has at least a
  // header line, so that fails as well.
  EXPECT_EQ(classread::dump(f), python_dump(path)) << "the two readers differ on " << path;
  return f;
}

int32_t today_day_number() {
  // Days since 1970-01-01 plus the day number of that date (MJD 40587 - 60549).
  return static_cast<int32_t>(std::time(nullptr) / 86400) - 19962;
}

// Checks one written observation against the values the test filled in.
void expect_observation(const classread::File& f, size_t index, int number, int runs) {
  SCOPED_TRACE("observation " + std::to_string(number));
  ASSERT_LT(index, f.entries.size());
  const classread::Entry& e = f.entries[index];
  EXPECT_EQ(e.num, number);
  // Holds only for numbers written successfully once. It also shows that a failed attempt followed
  // by a retry does not use up a version.
  EXPECT_EQ(e.ver, 1);
  EXPECT_EQ(e.source, "ORION-KL    ");
  EXPECT_EQ(e.line, "CO(1-0)     ");
  EXPECT_EQ(e.telescope, "RASKOLOA12.5");
  EXPECT_EQ(e.dobs, -5260);
  // The expected day is counted in UTC; one day of slack covers midnight passing during the test
  // and a date taken in local time.
  EXPECT_NEAR(e.dred, today_day_number(), 1);
  EXPECT_EQ(e.off1, 1.0e-5f * number);
  EXPECT_EQ(e.off2, -2.0e-5f * number);
  EXPECT_EQ(e.typec, 2);
  EXPECT_EQ(e.kind, 0);
  EXPECT_EQ(e.scan, 4711);
  EXPECT_EQ(e.subscan, 1);

  const classread::Observation& o = f.observations[index];
  EXPECT_EQ(o.code, "2   ");
  EXPECT_EQ(o.number, number);
  std::vector<int32_t> codes, lengths;
  for (const auto& s : o.sections) {
    codes.push_back(s.code);
    lengths.push_back(s.length);
  }
  // One count word plus a start and an end per run, with at most 100 runs stored: 2 runs give 5
  // words, 150 runs give 201.
  const int history_words = 1 + 2 * std::min(runs, 100);
  if (runs > 0) {
    EXPECT_EQ(codes, (std::vector<int32_t>{-2, -3, -4, -7, -6, -14}));
    EXPECT_EQ(lengths, (std::vector<int32_t>{9, 17, 17, 4, history_words, 25}));
  } else {
    EXPECT_EQ(codes, (std::vector<int32_t>{-2, -3, -4, -7, -14}));
    EXPECT_EQ(lengths, (std::vector<int32_t>{9, 17, 17, 4, 25}));
  }
  // Sections back to back from word 55, the data right after them, whole records.
  int32_t word = 55;
  // With two runs the lengths add up to 77, so word ends at 55 + 77 = 132, where the data must
  // begin.
  for (const auto& s : o.sections) {
    EXPECT_EQ(s.address, word);
    word += s.length;
  }
  EXPECT_EQ(o.adata, word);
  EXPECT_EQ(o.ldata, kChannels);
  EXPECT_EQ(o.nword, o.adata + o.ldata - 1);
  // Rounds up to whole records of 128 words. With two runs, nword is 132 + 7 - 1 = 138, which
  // takes 2 records.
  EXPECT_EQ(o.nbl, (o.nword + 127) / 128);

  // Fatal, because the optionals are dereferenced below.
  ASSERT_TRUE(o.general && o.position && o.spectro && o.plot && o.calibration);
  EXPECT_EQ(o.general->ut, 1.25);
  EXPECT_EQ(o.general->st, 2.5);
  EXPECT_EQ(o.general->az, 0.5f);
  EXPECT_EQ(o.general->el, 0.75f);
  EXPECT_EQ(o.general->tau, 0.125f);
  EXPECT_EQ(o.general->tsys, 150.0f + number);
  EXPECT_EQ(o.general->time, 0.5f * number);
  EXPECT_EQ(o.position->source, "ORION-KL    ");
  EXPECT_EQ(o.position->epoch, 2000.0f);
  EXPECT_EQ(o.position->lam, 1.4596);
  EXPECT_EQ(o.position->bet, -0.0945);
  EXPECT_EQ(o.position->lamof, 1.0e-5f * number);
  EXPECT_EQ(o.position->betof, -2.0e-5f * number);
  EXPECT_EQ(o.position->proj, 7);
  EXPECT_EQ(o.spectro->line, "CO(1-0)     ");
  EXPECT_EQ(o.spectro->restf, 115271.202);
  EXPECT_EQ(o.spectro->nchan, kChannels);
  EXPECT_EQ(o.spectro->rchan, 3.5f);
  EXPECT_EQ(o.spectro->fres, 0.25f);
  EXPECT_EQ(o.spectro->vres, -0.65f);
  EXPECT_EQ(o.spectro->voff, 8.5f);
  EXPECT_EQ(o.spectro->bad, 1.0e35f);  // the blank of the channels without data
  EXPECT_EQ(o.spectro->vtype, 1);
  EXPECT_EQ(o.plot->amin, -1.0f * number);
  EXPECT_EQ(o.plot->amax, 1.0f * number);
  EXPECT_EQ(o.plot->vmin, -1.625f);
  EXPECT_EQ(o.plot->vmax, 2.275f);
  EXPECT_EQ(o.calibration->h2omm, 4.0f);
  EXPECT_EQ(o.calibration->pamb, 950.0f);
  EXPECT_EQ(o.calibration->tamb, 280.0f);
  if (runs > 0) {
    ASSERT_TRUE(o.history);
    ASSERT_EQ(o.history->start.size(), static_cast<size_t>(std::min(runs, 100)));
    for (size_t k = 0; k < o.history->start.size(); ++k) {
      EXPECT_EQ(o.history->start[k], 100 + 10 * static_cast<int>(k));
      EXPECT_EQ(o.history->end[k], 100 + 10 * static_cast<int>(k) + static_cast<int>(k) % 3);
    }
  } else {
    EXPECT_FALSE(o.history);
  }
  ASSERT_EQ(o.data.size(), static_cast<size_t>(kChannels));
  // Includes the blank channel, whose 1.0e35 must come back unchanged and match spectro->bad.
  for (int c = 0; c < kChannels; ++c) EXPECT_EQ(o.data[c], sample(number, c)) << c;
}

// The library keeps its state in global blocks (com_, crpar_, crdata_, rscan_) that outlive a
// test. Each test gets a new fixture and so its own dir_, but has to fill the header and pixel
// fields itself before writing.
class ClassWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int quiet = 0;
    // The level is global too, and one test raises it, so it is set again before each test.
    message_level__(&quiet);
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT may leave its file open. Closing it here keeps the next
    // test from starting with an open unit, and happens before dir_ is destroyed.
    if (com_.OLUN != 0) close_file();
  }
  std::string path(const char* name) const { return dir_.file(name); }

  TempDir dir_;
};

TEST_F(ClassWriterTest, NewFileNumbersFromOneAndHoldsTheFilledRecords) {
  const std::string file = path("new.30m");
  // Eight entries of 128 bytes fill two records, so the index occupies records 3 and 4.
  ASSERT_EQ(create_file(file, 8), 0);
  EXPECT_NE(com_.OLUN, 0);
  EXPECT_EQ(com_.OXNEXT, 1);
  write_range(1, 3);
  ASSERT_EQ(close_file(), 0);
  EXPECT_EQ(com_.OLUN, 0);

  const classread::File f = read_back(file);
  EXPECT_EQ(f.header.code, "1A  ");
  EXPECT_EQ(f.header.lex, 8);
  EXPECT_EQ(f.header.nex, 1);
  EXPECT_EQ(f.header.xnext, 4);
  EXPECT_EQ(f.header.aex, std::vector<int32_t>{3});
  // Two header records, two index records, then the observations in order.
  int32_t bloc = 5;
  for (int n = 1; n <= 3; ++n) {
    // Each observation takes two records here, so the three start at records 5, 7 and 9 and the
    // first free record is 11.
    expect_observation(f, n - 1, n, 2);
    EXPECT_EQ(f.entries[n - 1].bloc, bloc);
    bloc += f.observations[n - 1].nbl;
  }
  EXPECT_EQ(f.header.next, bloc);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // next counts from 1, so the file holds next - 1 records: 10 * 512 = 5120 bytes, with nothing
  // after the last observation.
  EXPECT_EQ(st.st_size, (bloc - 1) * 512);
}

TEST_F(ClassWriterTest, HistorySectionHoldsTheRunsAndIsLeftOutWithoutThem) {
  // Covers no runs, the smallest section, exactly the 100 runs that fit, and a count beyond them.
  for (int runs : {0, 1, 100, 150}) {
    SCOPED_TRACE("runs " + std::to_string(runs));
    // Each round needs its own name, because creating over an existing file is refused.
    const std::string file = path(("runs" + std::to_string(runs)).c_str());
    ASSERT_EQ(create_file(file, 4), 0);
    write_range(1, 1, runs);
    ASSERT_EQ(close_file(), 0);
    expect_observation(read_back(file), 0, 1, runs);
  }
}

TEST_F(ClassWriterTest, AppendingContinuesAtTheFilesNextNumber) {
  const std::string file = path("append.30m");
  ASSERT_EQ(create_file(file, 16), 0);
  // Forty entries end in the middle of the third extension (33 to 48), so appending has to
  // continue inside a partly filled one.
  write_range(1, 40);
  ASSERT_EQ(close_file(), 0);
  const classread::File before = read_back(file);

  ASSERT_EQ(open_file(file), 0);
  EXPECT_NE(com_.OLUN, 0);
  ASSERT_EQ(com_.OXNEXT, 41);
  // OXNEXT is passed by value: first stays 41 while the writes move the field on.
  write_range(com_.OXNEXT, 45);
  ASSERT_EQ(close_file(), 0);

  const classread::File f = read_back(file);
  EXPECT_EQ(f.header.xnext, 46);
  EXPECT_EQ(f.header.nex, 3);  // 16 entries per extension
  for (int n = 1; n <= 45; ++n) expect_observation(f, n - 1, n, 2);
  // The observations already in the file are unchanged.
  classread::File head = f;
  // Appending changes next and xnext, so the old header is put back and the lists are cut to 40
  // before comparing. Equal dumps then show that the earlier entries and observations kept their
  // values.
  head.header = before.header;
  head.entries.resize(40);
  head.observations.resize(40);
  EXPECT_EQ(classread::dump(head), classread::dump(before));
}

TEST_F(ClassWriterTest, NewIndexExtensionsOpenWhenOneFills) {
  const std::string file = path("extensions.30m");
  ASSERT_EQ(create_file(file, 4), 0);
  // Six entries fill the first extension and half of the second. After reopening, 7 and 8 complete
  // the second and 9 has to open the third.
  write_range(1, 6);
  ASSERT_EQ(close_file(), 0);
  ASSERT_EQ(open_file(file), 0);
  write_range(7, 10);
  ASSERT_EQ(close_file(), 0);

  const classread::File f = read_back(file);
  ASSERT_EQ(f.header.nex, 3);
  // Each extension (one record for 4 entries) opens at the first free record, right after
  // the observation that filled the one before.
  EXPECT_EQ(f.header.aex[0], 3);
  EXPECT_EQ(f.header.aex[1], f.entries[3].bloc + f.observations[3].nbl);
  // The new extension is one record long, so the fifth observation starts in the record right
  // after it.
  EXPECT_EQ(f.entries[4].bloc, f.header.aex[1] + 1);
  EXPECT_EQ(f.header.aex[2], f.entries[7].bloc + f.observations[7].nbl);
  for (int n = 1; n <= 10; ++n) expect_observation(f, n - 1, n, 2);
}

TEST_F(ClassWriterTest, IndexOfMoreThan251ExtensionsIsRefused) {
  const std::string file = path("full.30m");
  // With one entry per extension, 251 observations are enough to reach the limit of the extension
  // list.
  ASSERT_EQ(create_file(file, 1), 0);
  write_range(1, 251, 0);
  fill_pixel(252);
  EXPECT_EQ(write_observation(), 1);
  // A refused write does not advance the number, and the file must still close and read back with
  // what it held.
  EXPECT_EQ(com_.OXNEXT, 252);
  ASSERT_EQ(close_file(), 0);
  const classread::File f = read_back(file);
  EXPECT_EQ(f.header.nex, 251);
  EXPECT_EQ(f.header.xnext, 252);
  expect_observation(f, 250, 251, 0);
}

TEST_F(ClassWriterTest, AnObservationNumberWrittenAgainGetsTheNextVersion) {
  const std::string file = path("versions.30m");
  ASSERT_EQ(create_file(file, 4), 0);
  fill_header(2);
  // The observation number is independent of the entry number: the first entry of this file
  // carries number 5.
  fill_pixel(5);
  EXPECT_EQ(write_observation(), 0);
  EXPECT_EQ(write_observation(), 0);
  ASSERT_EQ(close_file(), 0);
  ASSERT_EQ(open_file(file), 0);
  // OXNEXT counts entries, not observation numbers, so it is 3 after two writes of number 5.
  EXPECT_EQ(com_.OXNEXT, 3);
  // No reset has taken place, so crpar_ still describes number 5. The version must go on to 3 even
  // though the file was closed and reopened in between.
  EXPECT_EQ(write_observation(), 0);
  ASSERT_EQ(close_file(), 0);
  const classread::File f = read_back(file);
  ASSERT_EQ(f.entries.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(f.entries[k].num, 5);
    EXPECT_EQ(f.entries[k].ver, k + 1);
  }
}

// Bytes of a Type-1 header with the given values, followed by pad zero bytes.
std::string type1_file(int32_t next, int32_t lex, int32_t nex, int32_t xnext, size_t size) {
  std::string bytes(size, '\0');
  std::memcpy(&bytes[0], "1A  ", 4);
  // The 3 is the record of the first extension, right after the two header records. The words
  // cover bytes 4 to 23, so size must be at least 24.
  const int32_t words[] = {next, lex, nex, xnext, 3};
  std::memcpy(&bytes[4], words, sizeof words);
  return bytes;
}

TEST_F(ClassWriterTest, AppendingToAFileThatIsNotType1IsRefusedAndLeavesItUntouched) {
  const std::string fixture = read_file(VEK_FIXTURES_DIR "/class-sample-9A.apex");
  ASSERT_FALSE(fixture.empty());
  // The 1536 bytes are two header records and one index record for 4 entries, so next = 4 fits an
  // empty file. The cases built on it each break one thing: xnext = 6 means 5 entries where 4 fit,
  // next = 40 needs 39 records, and 600 bytes end inside the second header record.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"text file", "SIMPLE  =                    T / not a CLASS file\n"},
      {"empty file", ""},
      {"single-version file", fixture},
      {"index size 0", type1_file(4, 0, 1, 1, 1536)},
      {"no extension", type1_file(4, 4, 0, 1, 1536)},
      {"more entries than the index holds", type1_file(4, 4, 1, 6, 1536)},
      {"header beyond the end of the file", type1_file(40, 4, 1, 1, 1536)},
      {"truncated header", type1_file(4, 4, 1, 1, 1536).substr(0, 600)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path("refused");
    ASSERT_TRUE(write_file(file, c.bytes));
    EXPECT_EQ(open_file(file), 1);
    EXPECT_EQ(com_.OLUN, 0);
    fill_header(2);
    fill_pixel(1);
    EXPECT_EQ(write_observation(), 1);  // nothing is open
    // Compared after the attempted write as well, so neither opening nor writing may have changed
    // a byte.
    EXPECT_EQ(read_file(file), c.bytes);
  }
  EXPECT_EQ(open_file(path("missing")), 1);
  // A directory exists but cannot serve as an output file.
  EXPECT_EQ(open_file(dir_.path()), 1);
}

TEST_F(ClassWriterTest, CreatingIsRefusedWithoutReplacingAnything) {
  const std::string existing = path("existing.30m");
  ASSERT_TRUE(write_file(existing, "earlier content"));
  EXPECT_EQ(create_file(existing, 4), 1);
  EXPECT_EQ(read_file(existing), "earlier content");
  EXPECT_EQ(com_.OLUN, 0);
  // The parent folder does not exist and must not be created on the way.
  EXPECT_EQ(create_file(path("no/such/folder/x.30m"), 4), 1);
  EXPECT_EQ(create_file(path("index0.30m"), 0), 1);
  struct stat st;
  // An index size of 0 must be refused without leaving a file behind.
  EXPECT_NE(stat(path("index0.30m").c_str(), &st), 0);
}

TEST_F(ClassWriterTest, AFailedWriteIsReportedAndTheFileKeepsItsObservations) {
  const std::string file = path("limited.30m");
  ASSERT_EQ(create_file(file, 4), 0);
  write_range(1, 2);
  const int32_t obs_bytes = 1024;  // two records for 7 channels
  {
    // Header and index (three records), room for one more observation and half the next.
    FileSizeLimit limit(3 * 512 + 3 * obs_bytes + 512);
    // The limit is 1536 + 3 * 1024 + 512 = 5120 bytes. The third observation ends at 4608 and
    // fits; the fourth would end at 5632.
    fill_pixel(3);
    EXPECT_EQ(write_observation(), 0);
    fill_pixel(4);
    EXPECT_EQ(write_observation(), 1);
    // Only the third observation counts; the failed fourth leaves the number at 4 so that it can
    // be written again.
    EXPECT_EQ(com_.OXNEXT, 4);
  }
  const classread::File partial = read_back(file);
  EXPECT_EQ(partial.header.xnext, 4);
  for (int n = 1; n <= 3; ++n) expect_observation(partial, n - 1, n, 2);

  // With room again, writing goes on where it stopped.
  write_range(4, 4);
  {
    // The fifth observation needs a second index extension, which no longer fits.
    FileSizeLimit limit(3 * 512 + 4 * obs_bytes + 256);
    // Four observations end at byte 5632 and the limit is 5888, so the 512-byte record of the new
    // extension would pass it.
    fill_pixel(5);
    EXPECT_EQ(write_observation(), 1);
    EXPECT_EQ(com_.OXNEXT, 5);
  }
  // The extension that could not be written must not be counted in the header, or readers would
  // follow it to a missing record.
  EXPECT_EQ(read_back(file).header.nex, 1);
  // Number 5 is written again after its failure; expect_observation below requires it to be
  // version 1.
  write_range(5, 6);
  ASSERT_EQ(close_file(), 0);
  const classread::File f = read_back(file);
  EXPECT_EQ(f.header.nex, 2);
  for (int n = 1; n <= 6; ++n) expect_observation(f, n - 1, n, 2);
}

TEST_F(ClassWriterTest, ACreateThatCannotWriteItsIndexLeavesNoFile) {
  const std::string file = path("big-index.30m");
  {
    // One MiB leaves room for the header and part of the index, so the failure comes while the
    // file is being written and not when it is created.
    FileSizeLimit limit(1 << 20);
    EXPECT_EQ(create_file(file, 100000), 1);  // 12.8 MB of index records
  }
  struct stat st;
  // The partly written file has to be gone, so the same name can be used for another try.
  EXPECT_NE(stat(file.c_str(), &st), 0);
  EXPECT_EQ(com_.OLUN, 0);
}

TEST_F(ClassWriterTest, ChannelCountsTheRecordCannotHoldAreRefused) {
  const std::string file = path("channels.30m");
  ASSERT_EQ(create_file(file, 4), 0);
  fill_header(2);
  fill_pixel(1);
  // The values just outside the accepted range on either side. Both are refused before anything is
  // counted, so OXNEXT stays at 1.
  for (int nchan : {-1, kClassMaxChannels + 1}) {
    crpar_.RNCHAN = nchan;
    EXPECT_EQ(write_observation(), 1) << nchan;
    EXPECT_EQ(com_.OXNEXT, 1);
  }
  // The largest count is still accepted. fill_pixel set only the first kChannels values; the
  // others keep what the reset gave them.
  crpar_.RNCHAN = kClassMaxChannels;
  EXPECT_EQ(write_observation(), 0);
  ASSERT_EQ(close_file(), 0);
  classread::File f;
  std::string error;
  ASSERT_TRUE(classread::read(file, &f, &error)) << error;
  ASSERT_EQ(f.observations.size(), 1u);
  EXPECT_EQ(f.observations[0].ldata, kClassMaxChannels);
  EXPECT_EQ(f.observations[0].data[kChannels - 1], sample(1, kChannels - 1));
}

// The hook is a plain function without a context argument, so what it hears has to be collected in
// a global. The test clears it before use.
std::vector<std::string> hook_calls;

ClassLogical recording_hook(const char* action, int action_len) {
  // The action text comes with its length and is stored with its padding, which the test then
  // checks.
  hook_calls.emplace_back(action, static_cast<size_t>(action_len));
  return 0;
}

TEST_F(ClassWriterTest, ResetClearsTheRecordsAndTheHookHearsOfResetAndWrite) {
  // Puts values other than the reset ones into the blocks first, so that the checks after rzero_
  // prove something.
  fill_header(3);
  fill_pixel(9);
  for (ClassLogical& p : rscan_.PRESEC) p = 1;
  hook_calls.clear();
  rzero_(recording_hook);
  EXPECT_EQ(crpar_.RNUM, 0);
  EXPECT_EQ(crpar_.RNSEQ, 0);
  EXPECT_EQ(crpar_.RH2OMM, 0.0f);
  // The blank value is not cleared to zero: the reset sets it to 1.0e35, which sample also uses
  // for the channel without data.
  EXPECT_EQ(crpar_.RBAD, 1.0e35f);
  EXPECT_EQ(crdata_.RDATAY[0], 0.0f);
  for (ClassLogical p : rscan_.PRESEC) EXPECT_EQ(p, 0);
  ASSERT_EQ(hook_calls.size(), 1u);
  EXPECT_EQ(hook_calls[0].substr(0, 5), "ZERO ");
  // After the four letters only blanks may follow, so the name is padded and carries nothing else.
  EXPECT_EQ(hook_calls[0].find_first_not_of(' ', 4), std::string::npos);

  ASSERT_EQ(create_file(path("hook.30m"), 4), 0);
  fill_header(1);
  fill_pixel(1);
  // Starts as 1, so a successful write has to clear the flag itself.
  ClassLogical error = 1;
  sub_write__(&error, recording_hook);
  EXPECT_EQ(error, 0);
  // fill_header resets without a hook, so the write adds the only new call and the count goes from
  // 1 to 2.
  ASSERT_EQ(hook_calls.size(), 2u);
  EXPECT_EQ(hook_calls[1].substr(0, 6), "WRITE ");
}

TEST_F(ClassWriterTest, ClosingTheOutputUnit) {
  ASSERT_EQ(create_file(path("close.30m"), 4), 0);
  // Derived from the open unit, so it differs from it whatever number the library chose.
  const int other_unit = com_.OLUN + 1;
  ClassLogical error = 0;
  close_unit__(&other_unit, &error);
  EXPECT_EQ(error, 1);
  // Refusing the wrong unit must leave the open file open, so the close that follows still
  // succeeds.
  EXPECT_NE(com_.OLUN, 0);
  EXPECT_EQ(close_file(), 0);
  EXPECT_EQ(com_.OLUN, 0);
  // Nothing is open by now, so closing is refused for this number as well.
  const int unit = 81;
  close_unit__(&unit, &error);
  EXPECT_EQ(error, 1);
  fill_header(2);
  fill_pixel(1);
  EXPECT_EQ(write_observation(), 1);
}

TEST_F(ClassWriterTest, FailuresAreDescribedOnStandardErrorAtMessageLevel1) {
  const int level = 1;
  message_level__(&level);
  const std::string file = path("not-class.txt");
  ASSERT_TRUE(write_file(file, "hello"));
  // Capturing starts after the file is prepared, so the text holds only what opening it printed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(open_file(file), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("not a Type-1 CLASS file"), std::string::npos) << said;
  // The message has to name the file as well as the reason.
  EXPECT_NE(said.find(file), std::string::npos) << said;
}

TEST_F(ClassWriterTest, PathIsTakenFromTheGivenLengthNotATerminatingZero) {
  const std::string file = path("length.30m");
  const std::string padded = file + "XYZ";  // a longer Fortran text; nc says where it ends
  const int nc = static_cast<int>(file.size());
  int size = 4;
  const ClassLogical share = 0;
  // Starts as 1 so that success has to set it to 0.
  ClassLogical error = 1;
  // The hidden length covers the whole padded text while nc stops before XYZ. Had the library used
  // the hidden length or looked for a zero, the file would be named length.30mXYZ and the stat
  // below would fail.
  newput_(padded.data(), &nc, &size, &share, &error, static_cast<int>(padded.size()));
  ASSERT_EQ(error, 0);
  ASSERT_EQ(close_file(), 0);
  struct stat st;
  EXPECT_EQ(stat(file.c_str(), &st), 0);
}

}  // namespace
