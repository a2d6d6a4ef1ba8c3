// The defaults file: the settings table, loading and saving.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "config/config.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/plain_user.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "vek.h"
#include "vektool.h"

namespace {

// The file a first start on 1 January 2024 saves, written out by hand.
const char kFreshFile[] =
    "OUTFILE\t= \n"
    "OUTTYPE\t= 2\n"
    "VEKLISTFILE\t= \n"
    "LINENAME\t= \n"
    "WEIGHTMODE\t= 0\n"
    "KOPT\t= 1\n"
    "THETA_N\t= 0.000000\n"
    "RMSTHRESHLD\t= 100000004091847875962975319375216640.000000\n"
    "OUTPUTTYPE\t= 2\n"
    "LOGMODE\t= 1\n"
    "ORDER\t= 1\n"
    "NWIND\t= 1\n"
    "WINDOWTYPE\t= 1\n"
    "ASSESSMODE\t= 0\n"
    "RMSWEIGHT\t= 1\n"
    "TSYSWEIGHT\t= 0\n"
    "NOISEWEIGHT\t= 0\n"
    "FLATFIELD\t= 0\n"
    "BASELINESPEC\t= 0\n"
    "IFSELECTION\t= 0\n"
    "BWSELECTION\t= 0\n"
    "FILTSNAME\t= \n"
    "FILT_STARTSCAN\t= 0\n"
    "FILT_ENDSCAN\t= 31000\n"
    "FILT_F0\t= 0.000000\n"
    "FILT_DELTAF\t= 0.000000\n"
    "INCLUDE_MARGIN\t= 0\n"
    "START_YEAR\t= 101\n"
    "START_MONTH\t= 0\n"
    "START_DAY\t= 1\n"
    "END_YEAR\t= 124\n"
    "END_MONTH\t= 0\n"
    "END_DAY\t= 1\n"
    "MAIN_WINDOW_WIDTH\t= 1020\n"
    "MAIN_WINDOW_HEIGHT\t= 658\n";

const char kWarning[] = "Warning: No default vektool.sav found. You may proceed\n";

// What config_parse_defaults() returned and printed.
struct Printed {
  int result;
  std::string out;  // standard output
  std::string err;  // standard error
};

Printed parse_defaults_printing() {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Printed printed;
  printed.result = config_parse_defaults();
  printed.err = testing::internal::GetCapturedStderr();
  printed.out = testing::internal::GetCapturedStdout();
  return printed;
}

// Each test runs in a folder of its own, with the start-up settings and the clock of the END_*
// rows fixed at 1 January 2024.
class DefaultsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    start_fresh();
  }
  void TearDown() override { std::filesystem::current_path(previous_dir_); }

  static void start_fresh() {
    settings_set_startup_values();
    end_tm.tm_year = 124;
    end_tm.tm_mon = 0;
    end_tm.tm_mday = 1;
  }

  // The file that saving the current settings gives.
  static std::string saved_text() {
    LogRecorder quiet;
    EXPECT_EQ(save_defaults_as("probe.sav"), 0);
    std::string text = read_file("probe.sav");
    std::filesystem::remove("probe.sav");
    return text;
  }

  TempDir dir_;
  std::filesystem::path previous_dir_;
};

TEST_F(DefaultsFileTest, FreshSaveWritesThe35Rows) {
  LogRecorder log;
  EXPECT_EQ(save_defaults(), 0);
  EXPECT_EQ(read_file(kDefaultsFile), kFreshFile);
  ASSERT_EQ(log.messages().size(), 1u);
  const LogMessage& line = log.messages()[0];
  EXPECT_EQ(line.text, "Saved default configs to vektool.sav\n");
  EXPECT_EQ(line.fg, kBlack);
  EXPECT_EQ(line.bg, kWhite);
  EXPECT_EQ(line.font, kMedium);
  EXPECT_EQ(line.target, vekgui->logtext);
}

TEST_F(DefaultsFileTest, SaveLoadSaveIsByteIdentical) {
  vekfile = "my list.txt";
  outfile = "it's.fits";
  linename_sav = "CO(3-2)";
  sname = "say \"x\"";
  out_type = 1;
  THETA_N = 7.5f;
  rmsthreshold = 0.125f;
  ORDER = -3;
  filter.endscan = 32767;
  filter.f0 = 345.79599f;
  start_tm.tm_year = -5;
  main_window_width = 2147483647;
  std::string first = saved_text();
  EXPECT_NE(first.find("VEKLISTFILE\t= \"my list.txt\"\n"), std::string::npos);
  EXPECT_NE(first.find("FILTSNAME\t= 'say \"x\"'\n"), std::string::npos);
  ASSERT_TRUE(write_file("mine.sav", first));

  start_fresh();
  EXPECT_EQ(config_parse("mine.sav"), 0);
  EXPECT_EQ(vekfile, "my list.txt");
  EXPECT_EQ(sname, "say \"x\"");
  EXPECT_EQ(THETA_N, 7.5f);
  EXPECT_EQ(main_window_width, 2147483647);
  EXPECT_EQ(saved_text(), first);
  EXPECT_EQ(saved_text(), first) << "saving twice without a change";
}

TEST_F(DefaultsFileTest, LoadingChangesOnlyTheRowsRead) {
  const std::string fresh = saved_text();
  const struct {
    const char* file;
    int result;
    std::vector<std::pair<std::string, std::string>> changed;  // line before, line after
  } cases[] = {
      {"ORDER = 3\n", 0, {{"ORDER\t= 1\n", "ORDER\t= 3\n"}}},
      {"# mine\nkopt=4\n\nrmsthreshld = 0.5 # tight\n",
       0,
       {{"KOPT\t= 1\n", "KOPT\t= 4\n"},
        {"RMSTHRESHLD\t= 100000004091847875962975319375216640.000000\n",
         "RMSTHRESHLD\t= 0.500000\n"}}},
      {"OUTPUTTYPE = 1\nOUTTYPE = 2\nOUTTYPE = 1\n",
       0,
       {{"OUTTYPE\t= 2\n", "OUTTYPE\t= 1\n"}, {"OUTPUTTYPE\t= 2\n", "OUTPUTTYPE\t= 1\n"}}},
      {"ORDER = 9\nOUTTYPE = 7\n",
       0,
       {{"ORDER\t= 1\n", "ORDER\t= 9\n"},
        {"OUTTYPE\t= 2\n", "OUTTYPE\t= 7\n"},
        {"OUTPUTTYPE\t= 2\n", "OUTPUTTYPE\t= 7\n"}}},
      // The fifth line is unknown: the first four are read, nothing after.
      {"NWIND = 2\nKOPT = 3\nTHETA_N = 12\nLOGMODE = 0\nCOLOUR = 1\nORDER = 4\n",
       -1,
       {{"NWIND\t= 1\n", "NWIND\t= 2\n"},
        {"KOPT\t= 1\n", "KOPT\t= 3\n"},
        {"THETA_N\t= 0.000000\n", "THETA_N\t= 12.000000\n"},
        {"LOGMODE\t= 1\n", "LOGMODE\t= 0\n"}}},
      // Whole numbers that the setting cannot hold are refused, not wrapped.
      {"ORDER = 40000\n", -1, {}},
      {"KOPT = 4294967297\n", -1, {}},
  };
  for (const auto& c : cases) {
    start_fresh();
    ASSERT_TRUE(write_file("load.sav", c.file));
    testing::internal::CaptureStderr();
    EXPECT_EQ(config_parse("load.sav"), c.result) << c.file;
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.empty(), c.result == 0) << errors;
    std::string expected = fresh;
    for (const auto& [before, after] : c.changed) {
      size_t at = expected.find(before);
      ASSERT_NE(at, std::string::npos) << before;
      expected.replace(at, before.size(), after);
    }
    EXPECT_EQ(saved_text(), expected) << c.file;
  }
}

// A load that stops early says so in red in the log window: which file, which line and which
// row were not taken, and which rows were (File/Load shows nothing else). A file written on
// Windows (carriage returns before the newlines) loads whole, as the same file without them.
TEST_F(DefaultsFileTest, LoadThatStopsEarlySaysWhereAndWhatWasTaken) {
  const std::string fresh = saved_text();
  std::string windows;
  for (char c : std::string("OUTFILE = a.fits\nVEKLISTFILE = survey.lis\nKOPT = 3\n")) {
    windows += c == '\n' ? "\r\n" : std::string(1, c);
  }
  const std::string binary(
      "\x7f"
      "ELF\x02\x01\x01\0\0\0\x03\0>\0\x01\0\0\0\n\x10\x20",
      22);
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> red;  // the red lines, in order
  } cases[] = {
      {"unknown key",
       "OUTFILE = a.fits\nOUTTYPE = 1\n# comment\nVEKLISTFILE = b.lis\nCOLOUR = 1\nORDER = 4\n",
       {"Could not load all of load.sav: line 5 (COLOUR = 1): Unrecognized parameter; COLOUR and "
        "the lines after it were not taken\n",
        "Taken from the lines before it: OUTFILE, OUTTYPE, VEKLISTFILE\n"}},
      {"value out of its type's range",
       "KOPT = 2\nkopt = 3\nORDER = 99999\n",
       {"Could not load all of load.sav: line 3 (ORDER = 99999): Out of range; ORDER and the lines "
        "after it were not taken\n",
        "Taken from the lines before it: KOPT\n"}},
      {"binary file",
       binary,
       {"Could not load all of load.sav: line 1 (?ELF??"
        "?): Syntax error; it and the lines after "
        "it were not taken\n",
        "Nothing was taken from the lines before it\n"}},
      {"long line",
       "LINENAME = " + std::string(70, 'x') + " y\n",
       {"Could not load all of load.sav: line 1 (LINENAME = " + std::string(49, 'x') +
            "...): Syntax error; LINENAME and the lines after it were not taken\n",
        "Nothing was taken from the lines before it\n"}},
      {"Windows line ends", windows, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_fresh();
    ASSERT_TRUE(write_file("load.sav", c.file));
    LogRecorder log;
    testing::internal::CaptureStderr();
    EXPECT_EQ(config_parse("load.sav"), c.red.empty() ? 0 : -1);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(log.messages().size(), c.red.size()) << log.text();
    for (size_t i = 0; i < c.red.size(); ++i) {
      EXPECT_EQ(log.messages()[i].text, c.red[i]);
      EXPECT_EQ(log.messages()[i].fg, kRed);
      EXPECT_EQ(log.messages()[i].target, vekgui->logtext);
    }
  }
  // The Windows file's names carry no carriage return, and its numbers load.
  EXPECT_EQ(outfile, "a.fits");
  EXPECT_EQ(vekfile, "survey.lis");
  EXPECT_EQ(kopt, 3);

  // A file that cannot be opened.
  LogRecorder log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(config_parse("absent.sav"), -1);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].text,
            "Could not load absent.sav: No such file or directory; nothing was taken\n");
  EXPECT_EQ(log.messages()[0].fg, kRed);
}

// Rows that the program cannot use (a year whose tm_year + 1900 overflows, a month or day off
// the calendar, a frequency that is not a finite number) are refused one by one with a red line
// naming the row; the setting keeps the value it had, the other rows load.
TEST_F(DefaultsFileTest, UnusableDateAndFrequencyRowsAreRefusedAndKeepTheirValues) {
  const struct {
    const char* file;
    std::vector<std::string> refused;  // beginnings of the red lines, in this order
    std::vector<std::pair<std::string, std::string>> changed;  // saved line before, after
  } cases[] = {
      {"START_YEAR = 2147483647\nORDER = 3\n",
       {"START_YEAR = 2147483647 in "},
       {{"ORDER\t= 1\n", "ORDER\t= 3\n"}}},
      {"END_YEAR = -2147483648\nSTART_MONTH = 12\nEND_DAY = 0\nSTART_DAY = 32\n",
       {"START_MONTH = 12 in ", "START_DAY = 32 in ", "END_YEAR = -2147483648 in ",
        "END_DAY = 0 in "},
       {}},
      {"FILT_F0 = nan\nFILT_DELTAF = 1e39\nFILT_ENDSCAN = 200\n",
       {"FILT_F0 = nan in ", "FILT_DELTAF = inf in "},
       {{"FILT_ENDSCAN\t= 31000\n", "FILT_ENDSCAN\t= 200\n"}}},
      // The edges of what is used load as they are.
      {"START_YEAR = -1899\nSTART_MONTH = 11\nSTART_DAY = 31\nEND_YEAR = 8099\nEND_MONTH = 0\n"
       "FILT_F0 = 115.2712\n",
       {},
       {{"START_YEAR\t= 101\n", "START_YEAR\t= -1899\n"},
        {"START_MONTH\t= 0\n", "START_MONTH\t= 11\n"},
        {"START_DAY\t= 1\n", "START_DAY\t= 31\n"},
        {"END_YEAR\t= 124\n", "END_YEAR\t= 8099\n"},
        {"FILT_F0\t= 0.000000\n", "FILT_F0\t= 115.271202\n"}}},
  };
  const std::string fresh = saved_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string expected = fresh;
    for (const auto& [before, after] : c.changed) {
      const size_t at = expected.find(before);
      ASSERT_NE(at, std::string::npos) << before;
      expected.replace(at, before.size(), after);
    }
    ASSERT_TRUE(write_file(kDefaultsFile, c.file));
    // At start-up the lines wait for the log window; File/Load logs them at once.
    for (bool at_startup : {true, false}) {
      start_fresh();
      LogRecorder log;
      if (at_startup) {
        EXPECT_EQ(config_parse_defaults(), 0);
        EXPECT_TRUE(log.messages().empty());
        config_log_startup_note();
      } else {
        EXPECT_EQ(config_parse(kDefaultsFile), 0);
      }
      std::string lines;
      for (const LogMessage& m : log.messages()) {
        EXPECT_EQ(m.fg, kRed);
        lines += m.text;
      }
      size_t at = 0;
      for (const std::string& row : c.refused) {
        at = lines.find(row, at);
        ASSERT_NE(at, std::string::npos) << row << " in " << lines;
        EXPECT_NE(lines.find("vektool.sav", at), std::string::npos);
      }
      if (c.refused.empty()) {
        EXPECT_EQ(lines, "");
      }
      EXPECT_EQ(saved_text(), expected);
    }
  }
}

// A save that fails says why, on the standard error stream and in the log window, and changes
// nothing: a missing folder, a folder standing at the name, a pipe there (which no save may wait
// on), and a disk that takes no more (here a file-size limit far below the 35 rows, whatever the
// user's rights).
TEST_F(DefaultsFileTest, FailedSaveSaysWhyAndChangesNothing) {
  ASSERT_TRUE(std::filesystem::create_directory("folder.sav"));
  ASSERT_EQ(mkfifo("pipe.sav", 0644), 0);
  ASSERT_TRUE(write_file(kDefaultsFile, "ORDER = 4\n"));
  const struct {
    const char* path;
    const char* reason;
    bool full;
  } cases[] = {
      {"no/such/folder/x.sav",
       "cannot create a temporary file in its folder: No such file or directory", false},
      {"folder.sav", "not a plain file (a folder)", false},
      {"pipe.sav", "not a plain file (a pipe)", false},
      {kDefaultsFile, "write failed: File too large", true},
  };
  alarm(20);  // a save that waits on the pipe fails the test instead of holding it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LogRecorder log;
    std::string errors;
    int result = 0;
    {
      FileSizeLimit limit(c.full ? 64 : RLIM_INFINITY);
      ASSERT_TRUE(limit.ok());
      testing::internal::CaptureStderr();
      result = save_defaults_as(c.path);
      errors = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(result, -1);
    // The limit cuts what the capture of the error stream could write too.
    if (!c.full) {
      EXPECT_EQ(errors, std::string("Cannot create configuration file `") + c.path +
                            "': " + c.reason + ".\n");
    }
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[0].text,
              std::string("Could not save default configs to ") + c.path + "\n");
    EXPECT_EQ(log.messages()[1].text, std::string(c.path) + ": " + c.reason + "\n");
    for (const LogMessage& m : log.messages()) {
      EXPECT_EQ(m.fg, kRed);
      EXPECT_EQ(m.bg, kWhite);
    }
  }
  alarm(0);
  EXPECT_EQ(read_file(kDefaultsFile), "ORDER = 4\n");
  struct stat st;
  EXPECT_TRUE(stat("pipe.sav", &st) == 0 && S_ISFIFO(st.st_mode));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"folder.sav", "pipe.sav", kLogFileName, kDefaultsFile}))
      << "no temporary file is left";
}

TEST_F(DefaultsFileTest, TextThatCannotBeQuotedIsRefusedAndTheFileStaysReadable) {
  outfile = "both ' and \" quotes";
  vekfile = "list.txt";
  LogRecorder log;
  testing::internal::CaptureStderr();
  EXPECT_EQ(save_defaults(), 0);
  testing::internal::GetCapturedStderr();
  const LogMessage* refusal = log.find("OUTFILE is not saved");
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->fg, kRed);
  std::string text = read_file(kDefaultsFile);
  EXPECT_EQ(text.find("OUTFILE"), std::string::npos);

  start_fresh();
  outfile = "earlier.fits";
  EXPECT_EQ(config_parse(kDefaultsFile), 0);
  EXPECT_EQ(vekfile, "list.txt");
  EXPECT_EQ(outfile, "earlier.fits");
}

TEST_F(DefaultsFileTest, MissingDefaultsFileWarnsAndKeepsTheDefaults) {
  Printed start = parse_defaults_printing();
  EXPECT_EQ(start.result, 1);
  EXPECT_EQ(start.err, "Cannot open configuration file `vektool.sav'.\n");
  EXPECT_EQ(start.out, kWarning);
  EXPECT_FALSE(std::filesystem::exists(kBadDefaultsFile));
  LogRecorder log;
  config_log_startup_note();
  EXPECT_TRUE(log.messages().empty());

  // Quitting then creates the file with all 35 rows.
  EXPECT_EQ(save_defaults(), 0);
  EXPECT_EQ(read_file(kDefaultsFile), kFreshFile);
  EXPECT_EQ(config_parse_defaults(), 0);
}

TEST_F(DefaultsFileTest, BadDefaultsFileIsKeptBeforeAnythingRewritesIt) {
  const std::string mine = "ORDER = 3\nKOPT = 2\nTHETA_N = 12,5\nNWIND = 4\n";
  ASSERT_TRUE(write_file(kDefaultsFile, mine));
  Printed start = parse_defaults_printing();
  EXPECT_EQ(start.result, 1);
  EXPECT_EQ(start.err, "vektool.sav(3): THETA_N = 12,5\nInvalid number\n");
  EXPECT_EQ(start.out, kWarning);
  EXPECT_EQ(ORDER, 3);
  EXPECT_EQ(kopt, 2);
  EXPECT_EQ(NWIND, 1);
  EXPECT_EQ(read_file(kBadDefaultsFile), mine);

  // The log window is built later; the note waits for it, and is given once: the file kept,
  // the line and the row not taken, the rows taken.
  LogRecorder log;
  config_log_startup_note();
  config_log_startup_note();
  const std::vector<std::string> lines = {
      "Could not read all of vektool.sav; it is kept as vektool.sav.bad\n",
      "Could not load all of vektool.sav: line 3 (THETA_N = 12,5): Invalid number; THETA_N and "
      "the lines after it were not taken\n",
      "Taken from the lines before it: ORDER, KOPT\n"};
  ASSERT_EQ(log.messages().size(), lines.size()) << log.text();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(log.messages()[i].text, lines[i]);
    EXPECT_EQ(log.messages()[i].fg, kRed);
    EXPECT_EQ(log.messages()[i].target, vekgui->logtext);
  }

  EXPECT_EQ(save_defaults(), 0);
  EXPECT_EQ(read_file(kBadDefaultsFile), mine);
}

// A vektool.sav that is a link to a file shared elsewhere: loading reads that file, saving
// writes it, and the link stays a link.
TEST_F(DefaultsFileTest, SavingThroughALinkWritesTheFileItLeadsTo) {
  TempDir shared;
  const std::string target = shared.file("shared.sav");
  ASSERT_TRUE(write_file(target, "ORDER = 3\n"));
  ASSERT_EQ(symlink(target.c_str(), kDefaultsFile), 0);
  EXPECT_EQ(config_parse_defaults(), 0);
  EXPECT_EQ(ORDER, 3);
  ORDER = 4;
  LogRecorder log;
  EXPECT_EQ(save_defaults(), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(kDefaultsFile));
  EXPECT_NE(read_file(target).find("\nORDER\t= 4\n"), std::string::npos) << read_file(target);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left beside it";
}

// Every damaged defaults file is kept: one kept at an earlier start stays as it was, and the
// next takes the next free name (a name something else stands at, a folder here, is passed by).
TEST_F(DefaultsFileTest, EachDamagedDefaultsFileIsKeptUnderAFreeName) {
  ASSERT_TRUE(std::filesystem::create_directory("vektool.sav.bad.1"));
  const std::string kept[] = {"vektool.sav.bad", "vektool.sav.bad.2", "vektool.sav.bad.3"};
  for (int start = 0; start < 3; ++start) {
    const std::string mine = "ORDER = 3\nKOPT = damaged " + std::to_string(start) + "\n";
    ASSERT_TRUE(write_file(kDefaultsFile, mine));
    EXPECT_EQ(parse_defaults_printing().result, 1);
    LogRecorder log;
    config_log_startup_note();
    EXPECT_TRUE(
        log.contains("Could not read all of vektool.sav; it is kept as " + kept[start] + "\n"))
        << log.text();
    EXPECT_EQ(save_defaults(), 0);
  }
  for (int start = 0; start < 3; ++start) {
    EXPECT_EQ(read_file(kept[start]), "ORDER = 3\nKOPT = damaged " + std::to_string(start) + "\n");
  }
}

// A pipe or a folder named vektool.sav is somebody's on purpose, not a damaged defaults file:
// neither read (the start would wait on the pipe for a writer for ever), nor moved aside, nor
// saved over; a red line in the log window says so.
TEST_F(DefaultsFileTest, PipeOrFolderAtTheDefaultsFileIsLeftAlone) {
  for (const char* kind : {"a pipe", "a folder"}) {
    SCOPED_TRACE(kind);
    const bool pipe = std::string(kind) == "a pipe";
    if (pipe) {
      ASSERT_EQ(mkfifo(kDefaultsFile, 0644), 0);
    } else {
      ASSERT_TRUE(std::filesystem::create_directory(kDefaultsFile));
      ASSERT_TRUE(write_file(std::string(kDefaultsFile) + "/inside", "mine"));
    }
    const std::string not_plain = std::string("not a plain file (") + kind + ")";
    alarm(20);  // a read or write that waits on the pipe fails the test instead of holding it
    Printed start = parse_defaults_printing();
    EXPECT_EQ(start.result, 1);
    EXPECT_EQ(start.err, "Cannot open configuration file `vektool.sav': " + not_plain + ".\n");
    EXPECT_EQ(start.out, kWarning);
    LogRecorder log;
    config_log_startup_note();
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].text, "vektool.sav is " + not_plain +
                                          ": it is not read, and the settings are not saved "
                                          "into it\n");
    EXPECT_EQ(log.messages()[0].fg, kRed);
    log.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_defaults(), -1);
    testing::internal::GetCapturedStderr();
    alarm(0);
    EXPECT_TRUE(log.contains("Could not save default configs to vektool.sav\n"));
    EXPECT_TRUE(log.contains("vektool.sav: " + not_plain + "\n")) << log.text();
    struct stat st;
    EXPECT_TRUE(stat(kDefaultsFile, &st) == 0 &&
                (pipe ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode)));
    if (!pipe) {
      EXPECT_EQ(read_file(std::string(kDefaultsFile) + "/inside"), "mine");
    }
    EXPECT_FALSE(std::filesystem::exists(kBadDefaultsFile));
    std::filesystem::remove_all(kDefaultsFile);
  }
}

// A defaults file whose reading fails is damaged like one with a bad line: the warning, and it
// is moved aside whole before the save at quit writes a new one. A link to the process's memory
// at address 0 (never mapped) gives EIO at the first read.
TEST_F(DefaultsFileTest, DefaultsFileWhoseReadingFailsIsMovedAside) {
  ASSERT_EQ(symlink("/proc/self/mem", kDefaultsFile), 0);
  Printed start = parse_defaults_printing();
  EXPECT_EQ(start.result, 1);
  EXPECT_EQ(start.err,
            std::string("Cannot read configuration file `vektool.sav': ") + strerror(EIO) + ".\n");
  EXPECT_EQ(start.out, kWarning);
  LogRecorder log;
  config_log_startup_note();
  EXPECT_TRUE(log.contains("Could not read all of vektool.sav; it is kept as vektool.sav.bad\n"))
      << log.text();

  // Quitting saves a new file; what was there is kept as it was.
  EXPECT_EQ(save_defaults(), 0);
  EXPECT_EQ(read_file(kDefaultsFile), kFreshFile);
  EXPECT_EQ(std::filesystem::read_symlink(kBadDefaultsFile), "/proc/self/mem");
}

// Reads the defaults file as a user who may not read it, then saves as at quit; exits 0 when the
// unreadable file was moved aside whole, the note says so and the save left it alone.
void start_and_quit_as_a_user_without_read_access() {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
  if (access(kDefaultsFile, R_OK) == 0) _exit(3);  // still readable: nothing to check
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int result = config_parse_defaults();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  LogRecorder log;
  config_log_startup_note();
  const bool noted =
      log.contains("Could not read all of vektool.sav; it is kept as vektool.sav.bad\n");
  struct stat bad;
  const bool kept = stat(kBadDefaultsFile, &bad) == 0 && bad.st_size == 10;
  const bool saved = save_defaults() == 0;
  _exit(result == 1 && noted && kept && saved ? 0 : 1);
}

TEST_F(DefaultsFileTest, UnreadableDefaultsFileIsMovedAsideBeforeAnythingRewritesIt) {
  ASSERT_TRUE(write_file(kDefaultsFile, "ORDER = 3\n"));
  ASSERT_EQ(chmod(kDefaultsFile, 0), 0);
  ASSERT_EQ(chmod(".", 0777), 0);  // the user of the check may write the folder
  // The check runs in a child process of its own, which gives up root for a plain user.
  EXPECT_EXIT(start_and_quit_as_a_user_without_read_access(), testing::ExitedWithCode(0), "");
}

// A damaged defaults file that cannot be kept aside must not be saved over: not at quit (nor
// with File/Save), whatever lets the file itself be written. A folder only root may add files
// to lets a plain user neither copy nor move it there, though the file is the user's to write.
TEST_F(DefaultsFileTest, DamagedDefaultsFileThatCannotBeKeptIsNotSavedOver) {
  const std::string mine = "ORDER = 3\nKOPT = two\n";
  ASSERT_TRUE(write_file(kDefaultsFile, mine));
  ASSERT_EQ(chmod(kDefaultsFile, 0666), 0);
  ASSERT_EQ(chmod(".", 0755), 0);
  // The check runs in a child process of its own, which gives root up.
  EXPECT_EXIT(
      {
        if (!become_plain_user()) _exit(3);
        const Printed start = parse_defaults_printing();
        LogRecorder log;
        config_log_startup_note();
        const bool noted = log.contains(
            "Could not read all of vektool.sav, and keeping it as "
            "vektool.sav.bad failed: ");
        const int saved = save_defaults();
        const bool refused = log.contains("Could not save default configs to vektool.sav\n");
        fprintf(stderr, "result %d noted %d saved %d refused %d\n", start.result, noted, saved,
                refused);
        _exit(read_file(kDefaultsFile) == mine ? 0 : 1);
      },
      testing::ExitedWithCode(0), "result 1 noted 1 saved -1 refused 1\n");
  ASSERT_EQ(chmod(".", 0700), 0);
}

TEST_F(DefaultsFileTest, GetcfgvarPrintsTheOutputFile) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  getcfgvar();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed \n");

  ASSERT_TRUE(write_file(kDefaultsFile, "KOPT = 1\nOUTFILE = \"cube 1.fits\"\n"));
  testing::internal::CaptureStdout();
  getcfgvar();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OUTFILE: cube 1.fits\n");
}

}  // namespace
