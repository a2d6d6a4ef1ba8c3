// Command line of the batch regridding tool: settings written, messages, usage and statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apps/arguments.h"
#include "vek.h"
#include "vektool.h"

namespace {

using testing::ExitedWithCode;
using testing::StrEq;

// Checks how the words of a command line become process-wide settings, and with what status and
// text the parser ends the process when it refuses them. Accepted lines are parsed inside the test
// process and the globals are read afterwards, so every test, and every row of the options table,
// has to start from the state SetUp gives. Refused lines are parsed in a child process, whose exit
// status and whole standard error stream are compared. The usage text is held here as a separate
// copy and compared character by character, so a change of wording in the program has to be made
// here too.
const char kUsageText[] =
    "\n Usage: vekmap \n      -f input_list_filename\n      -o output_filename"
    "\n      -t outfile_type{fits:class}\n      -wt ref_weight_mode{equal:biased}"
    "\n      -cell cell_size (in arcsecs)\n     OPTIONAL ARGUMENTS"
    "\n      -mask horn_1,horn_2,...horn_n, default=all horns"
    "\n      -kopt convolve_function {1:4}, default=1\n      -base {yes:no}, default=no"
    "\n      -order order, default=0\n      -windtype {channel:velocity}"
    "\n      -wind {xl1:xu1,xl2:xu2, ... xl5:xu5}\n      -flatfield {yes:no}, default=no"
    "\n      -calfile cal_filename, default=NULL\n      -rmsweight {yes:no}, default=no"
    "\n      -tsysweight {yes:no}, default=no\n      -rmsthreshold threshold, default=1.0e+35"
    "\n      -includemargin {yes:no}, default=no\n      -l linename\n\n";

// The arguments that make a command line complete.
const std::vector<std::string> kComplete = {"-f", "survey.list", "-o",    "cube.fits",
                                            "-t", "fits",        "-cell", "30"};

// The extra words go last, so a repeated option overrides the one in kComplete: adding "-cell",
// "12.5" leaves 12.5, not 30.
std::vector<std::string> complete_with(std::vector<std::string> extra) {
  std::vector<std::string> args = kComplete;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The arguments as one line, for failure reports.
std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += a + " ";
  return line;
}

// The settings as a batch process starts them: zero and empty, every horn in the mask.
class ParseArgumentsTest : public testing::Test {
 protected:
  // These are globals that outlive the fixture object, so without this reset a test would see what
  // an earlier one in the same process had parsed.
  void SetUp() override {
    // Zero stands for "no cell size given": the refusals below expect "-cell 0" to be reported as
    // a missing option, while "-cell -1" is a refused value.
    THETA_N = 0.0f;
    out_type = 0;
    WTmode.clear();
    calfile.clear();
    kopt = 0;
    // All bits set selects every horn. Horn h has bit h - 1, so "1,3,32" gives bits 0, 2 and 31.
    CmdLineMASK = -1;
    ORDER = 0;
    rmsthreshold = 1.0e35f;
    wind_type = 0;
    // A value the tests can recognise as untouched: after two windows are parsed, W1[2] must still
    // be -1000.
    for (int i = 0; i < 5; ++i) W1[i] = W2[i] = -1000.0f;
    NWIND = 0;
    flatfield = base = rmsweight = tsysweight = include_margin = noise_weight = 0;
    linename.clear();
  }

  // Parses "vekmap" followed by args into list_ and out_.
  void parse(const std::vector<std::string>& args) {
    // The parser is handed the program name as word 0, as main would be. No null pointer closes
    // the array, so the count is its only end.
    std::vector<const char*> argv = {"vekmap"};
    // The pointers borrow the strings in args, which must stay alive and unchanged until the parse
    // returns.
    for (const std::string& a : args) argv.push_back(a.c_str());
    ParseArguments(static_cast<int>(argv.size()), argv.data(), &list_, &out_);
  }

  // Parses args and returns what went to the standard error stream.
  std::string parse_capturing(const std::vector<std::string>& args) {
    // Only for command lines that are accepted: a refusal exits inside parse, and the captured
    // text would never be fetched. Each capture must be fetched before another one starts.
    testing::internal::CaptureStderr();
    parse(args);
    return testing::internal::GetCapturedStderr();
  }

  // SetUp does not clear these two. Rows built by complete_with overwrite them, since kComplete
  // names both -f and -o.
  std::string list_;
  std::string out_;
};

TEST_F(ParseArgumentsTest, CompleteCommandLineSetsOnlyWhatItNames) {
  EXPECT_EQ(parse_capturing(kComplete), "");
  EXPECT_EQ(list_, "survey.list");
  EXPECT_EQ(out_, "cube.fits");
  EXPECT_EQ(out_type, 1);
  EXPECT_EQ(THETA_N, 30.0f);
  EXPECT_EQ(CmdLineMASK, -1);
  // Stays 0 although the usage text gives 1 as the default: the parser does not fill it in. "-kopt
  // 0" is refused, so 0 can only mean that the option was not given.
  EXPECT_EQ(kopt, 0);
  EXPECT_EQ(NWIND, 0);
  EXPECT_EQ(rmsthreshold, 1.0e35f);
  EXPECT_EQ(WTmode, "");
  EXPECT_EQ(linename, "");
}

// Options that need others bring them along in their row: a threshold, a baseline or rms weighting
// without windows and a window type would end the process instead of returning to the check.
TEST_F(ParseArgumentsTest, OptionsSetTheirSettings) {
  const struct {
    std::vector<std::string> extra;
    // Run after the parse, so it reads the globals as the row's command line left them.
    std::function<void()> check;
  } cases[] = {
      {{"-t", "cl"}, [] { EXPECT_EQ(out_type, 2); }},
      {{"-t", "classic"}, [] { EXPECT_EQ(out_type, 2); }},
      {{"-mask", "1,3,32"}, [] { EXPECT_EQ(CmdLineMASK, 1L | 4L | (1L << 31)); }},
      {{"-mask", "-5"}, [] { EXPECT_EQ(CmdLineMASK, 1L << 4); }},
      {{"-wind", "10:20,30:40"},
       [] {
         EXPECT_EQ(NWIND, 2);
         EXPECT_EQ(W1[0], 10.0f);
         EXPECT_EQ(W2[0], 20.0f);
         EXPECT_EQ(W1[1], 30.0f);
         EXPECT_EQ(W2[1], 40.0f);
         EXPECT_EQ(W1[2], -1000.0f) << "windows beyond the count are left alone";
       }},
      {{"-wind", "-5.5/1e2"},
       [] {
         // A slash separates the two edges as a colon does, exponents are read, and a leading
         // minus does not make the word an option: "-5.5/1e2" is the window -5.5 to 100.
         EXPECT_EQ(NWIND, 1);
         EXPECT_EQ(W1[0], -5.5f);
         EXPECT_EQ(W2[0], 100.0f);
       }},
      {{"-windtype", "vel"}, [] { EXPECT_EQ(wind_type, 2); }},
      {{"-windtype", "channel"}, [] { EXPECT_EQ(wind_type, 1); }},
      {{"-order", "-1"}, [] { EXPECT_EQ(ORDER, -1); }},
      {{"-order", "5"}, [] { EXPECT_EQ(ORDER, 5); }},
      {{"-kopt", "4"}, [] { EXPECT_EQ(kopt, 4); }},
      {{"-rmsthreshold", "0.25", "-wind", "1:2", "-windtype", "ch"},
       [] { EXPECT_EQ(rmsthreshold, 0.25f); }},
      {{"-wt", "biased"}, [] { EXPECT_EQ(WTmode, "biased"); }},
      {{"-calfile", "coefficients.cal"}, [] { EXPECT_EQ(calfile, "coefficients.cal"); }},
      {{"-l", "CO(3-2)ab123"}, [] { EXPECT_EQ(linename, "CO(3-2)ab123"); }},
      {{"-flatfield", "yes", "-includemargin", "yesterday"},
       [] {
         EXPECT_EQ(flatfield, 1);
         EXPECT_EQ(include_margin, 1) << "a value beginning with yes counts as yes";
       }},
      // The words of the options in any case.
      {{"-flatfield", "YES", "-includemargin", "No"},
       [] {
         EXPECT_EQ(flatfield, 1);
         EXPECT_EQ(include_margin, 0);
       }},
      {{"-t", "FITS"}, [] { EXPECT_EQ(out_type, 1); }},
      {{"-t", "Class"}, [] { EXPECT_EQ(out_type, 2); }},
      {{"-wt", "BIASED"}, [] { EXPECT_EQ(WTmode, "biased"); }},
      {{"-windtype", "VELOCITY"}, [] { EXPECT_EQ(wind_type, 2); }},
      {{"-tsysweight", "yes"},
       [] {
         // noise_weight has no option of its own; it is derived, and becomes 1 with either tsys or
         // rms weighting.
         EXPECT_EQ(tsysweight, 1);
         EXPECT_EQ(noise_weight, 1);
       }},
      {{"-tsysweight", "no"}, [] { EXPECT_EQ(noise_weight, 0); }},
      {{"-base", "yes", "-rmsweight", "yes", "-wind", "1:2", "-windtype", "ch"},
       [] {
         EXPECT_EQ(base, 1);
         EXPECT_EQ(rmsweight, 1);
         EXPECT_EQ(noise_weight, 1);
       }},
      {{"-cell", "12.5"}, [] { EXPECT_EQ(THETA_N, 12.5f) << "a later option overrides"; }},
  };
  for (const auto& c : cases) {
    // The framework calls SetUp once per test, not per row. Without this call a row's settings,
    // such as a threshold of 0.25, would still hold in the next.
    SetUp();
    // The checks are lambdas shared by one loop, so a failure's own location does not tell which
    // command line was parsed; the trace adds it.
    SCOPED_TRACE(joined(c.extra));
    EXPECT_EQ(parse_capturing(complete_with(c.extra)), "") << "no warning for known options";
    c.check();
  }
}

// Leading blanks are skipped and the value ends at the next blank: "  survey.list tail" gives
// "survey.list".
TEST_F(ParseArgumentsTest, ValueIsTheFirstWordOfTheNextArgument) {
  parse({"-f", "  survey.list tail", "-o", "cube.fits", "-t", "fits", "-cell", "30", "-l",
         "HCN other"});
  EXPECT_EQ(list_, "survey.list");
  EXPECT_EQ(linename, "HCN");
}

TEST_F(ParseArgumentsTest, WordThatIsNoOptionIsOnlyWarnedAbout) {
  // The unknown word takes no value with it, so "-kopt" right after it is still read as an option.
  // The warning ends without a newline; the message that follows it, if one does, brings its own.
  EXPECT_EQ(parse_capturing(complete_with({"-verbose", "-kopt", "2"})),
            "\n  -verbose is not an option");
  EXPECT_EQ(kopt, 2);
}

// Ends of the parse: status and the exact text on the standard error stream.
TEST_F(ParseArgumentsTest, RefusalsEndTheProcess) {
  // A std::string, because the table joins literals to it with +, which two character arrays do
  // not allow.
  const std::string usage = kUsageText;
  // One character more than the 63 allowed. The parentheses matter: braces would make a string of
  // two characters.
  const std::string long_calfile(64, 'c');
  const struct {
    std::vector<std::string> args;
    // 0 for requested help, 2 for a value that is refused, 1 for a line that is incomplete or
    // contradicts itself. Most rows with status 2 also lack required options, which shows that a
    // bad value is reported before completeness is checked.
    int status;
    std::string text;
  } cases[] = {
      {{"-h"}, 0, usage},
      // Refused option values.
      {{"-cell", "-1"}, 2, "\n Grid size must be greater than 0\n"},
      {{"-t", "xml"}, 2, "\n Unknown output filetype \n" + usage},
      {{"-wt", "median"}, 2, "\n Unknown REF weighting option\n"},
      {{"-kopt", "5"}, 2, "\n kopt value is out of range\n"},
      {{"-kopt", "0"}, 2, "\n kopt value is out of range\n"},
      {{"-mask", "1,33"}, 2, "\n Illegal horn to mask\n"},
      {{"-mask", "-33"}, 2, "\n Illegal horn to mask\n"},
      {{"-mask", "0"}, 2, "\n Illegal horn to mask\n"},
      {{"-mask", "1,,3"}, 2, "\n Illegal horn to mask\n"},
      {{"-mask", "1,two"}, 2, "\n Illegal horn to mask\n"},
      {{"-order", "6"}, 2, "\n Max. allowed Baseline order is 5\n"},
      {{"-rmsthreshold", "0"}, 2, "\n rms threshold must be greater than 0\n"},
      {{"-rmsthreshold", "-3"}, 2, "\n rms threshold must be greater than 0\n"},
      {{"-windtype", "pixel"}, 2, "\n Unknown  window type \n" + usage},
      {{"-wind", "1:2,3:4,5:6,7:8,9:10,11:12"}, 2, "\n Too many windows defined. MAX= 5\n"},
      // Values that are not what the option takes, or do not fit the setting.
      {{"-wind", "10"}, 2, "\n Window 10 is not two numbers lo:hi\n"},
      {{"-wind", "10:"}, 2, "\n Window 10: is not two numbers lo:hi\n"},
      {{"-wind", "10:20x"}, 2, "\n Window 10:20x is not two numbers lo:hi\n"},
      {{"-wind", "1:2,"}, 2, "\n Window  is not two numbers lo:hi\n"},
      {{"-cell", "abc"}, 2, "\n Illegal value abc for option -cell\n"},
      {{"-cell", "nan"}, 2, "\n Illegal value nan for option -cell\n"},
      {{"-cell", "1e40"}, 2, "\n Illegal value 1e40 for option -cell\n"},
      {{"-rmsthreshold", "0.5mK"}, 2, "\n Illegal value 0.5mK for option -rmsthreshold\n"},
      {{"-kopt", "1.5"}, 2, "\n Illegal value 1.5 for option -kopt\n"},
      {{"-order", "2.0"}, 2, "\n Illegal value 2.0 for option -order\n"},
      {{"-order", "-40000"}, 2, "\n Illegal value -40000 for option -order\n"},
      {{"-l", "ABCDEFGHIJKLM"}, 2, "\n Line name longer than 12 characters\n"},
      {{"-calfile", long_calfile}, 2, "\n Calibration file name longer than 63 characters\n"},
      // An option at the end of the command line has no value to read.
      {{"-o", "cube.fits", "-f"}, 2, "\n Option -f needs a value\n" + usage},
      {{"-mask"}, 2, "\n Option -mask needs a value\n" + usage},
      // Incomplete or inconsistent command lines, checked in this order after the last option.
      {{"-f", "a.list", "-cell", "30", "-t", "fits"},
       1,
       "\n Command line must contain output file option\n" + usage},
      {{"-bogus", "-f", "a.list"},
       1,
       "\n  -bogus is not an option\n Command line must contain output file option\n" + usage},
      {{"-o", "x.fits", "-cell", "30", "-t", "fits"},
       1,
       "\n Command line must contain in_file_list option\n" + usage},
      {{"-o", "x.fits", "-f", "a.list", "-cell", "0", "-t", "fits"},
       1,
       "\n Command line must contain cellsize option\n" + usage},
      {{"-o", "x.fits", "-f", "a.list", "-cell", "30"},
       1,
       "\n Command line must contain outfile_type option\n" + usage},
      {complete_with({"-rmsweight", "yes", "-tsysweight", "yes"}), 1,
       "\n Can NOT noise weight by both tsys AND rms \n" + usage},
      {complete_with({"-base", "yes"}), 1,
       "\n Baseline Windows must be set for baseline subtraction or rms noise weighting\n" + usage},
      {complete_with({"-rmsweight", "yes", "-wind", "100:200"}), 1,
       "\n Window type not defined (channel | velocity) \n" + usage},
      // A word that is not yes or no is not taken as no.
      {complete_with({"-base", "YES"}), 1,
       "\n Baseline Windows must be set for baseline subtraction or rms noise weighting\n" + usage},
      {{"-base", "maybe"}, 2, "\n Illegal value maybe for option -base\n"},
      {{"-tsysweight", "on"}, 2, "\n Illegal value on for option -tsysweight\n"},
      // Without windows a threshold measures the line as noise.
      {complete_with({"-rmsthreshold", "0.3"}), 1,
       "\n Baseline Windows must be set for an rms threshold: without them the noise includes "
       "the line\n" +
           usage},
      {complete_with({"-rmsthreshold", "0.3", "-wind", "100:200"}), 1,
       "\n Window type not defined (channel | velocity) \n" + usage},
      // A baseline of no term removes nothing.
      {complete_with({"-base", "yes", "-order", "-1", "-wind", "1:2", "-windtype", "ch"}), 2,
       "\n Baseline order -1 is below 0: a baseline needs order 0 to 5\n"},
  };
  for (const auto& c : cases) {
    // The parse runs in a child process, so its exit does not end the tests and its settings do
    // not reach the next row; no SetUp is needed here. StrEq compares the whole stream, whereas a
    // plain string would be searched for as a regular expression, in which the brackets and bars
    // of the usage text have meanings of their own.
    EXPECT_EXIT(parse(c.args), ExitedWithCode(c.status), StrEq(c.text)) << joined(c.args);
  }
}

TEST(Usage, WritesTheUsageTextToStandardError) {
  testing::internal::CaptureStderr();
  // Returns to its caller instead of exiting, so it can be captured here without a child process;
  // ending the process is left to the parser.
  Usage();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUsageText);
}

}  // namespace
