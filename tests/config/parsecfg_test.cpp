// The keyword configuration-file parser and writer.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "config/parsecfg.h"
#include "tests/support/temp_dir.h"

namespace {

// ---- Reports through the hook -------------------------------------------------------------

struct Report {
  cfgErrorCode code;
  std::string file;
  int line;
  std::optional<std::string> text;  // nothing when the report carries no line text
};

// The hook is called as a plain function with no context argument, so what it records has to go
// into a namespace-level variable. Tests that provoke several errors clear it between calls,
// otherwise the size checks would count earlier reports too.
std::vector<Report> reports;

// Copies both strings, so a report can be examined after the call that made it has returned. A
// null file becomes "(null)" because a std::string cannot be built from a null pointer, while a
// null text stays an empty optional, which keeps "no text" apart from an empty line.
void record_report(cfgErrorCode code, const char* file, int line, const char* text) {
  reports.push_back({code, file != nullptr ? file : "(null)", line,
                     text != nullptr ? std::optional<std::string>(text) : std::nullopt});
}

// Installs the recording hook for one test and puts the default one back afterwards.
class ParsecfgTest : public testing::Test {
 protected:
  // Clears first, since the vector outlives the fixture and could still hold the reports of the
  // test before.
  void SetUp() override {
    reports.clear();
    cfgSetFatalFunc(record_report);
  }
  // The hook belongs to the whole process, not to the fixture, so it would otherwise still point
  // at the recorder when other tests run.
  void TearDown() override { cfgSetFatalFunc(cfgFatalFunc); }

  // Returns the full path for use in the next call. The check is an EXPECT because gtest's ASSERT
  // macros only work in functions that return void. Calls with the default name share one path, so
  // a test that needs two files at the same time has to pass a name.
  std::string write(const std::string& text, const std::string& name = "test.cfg") {
    std::string path = dir_.file(name);
    EXPECT_TRUE(write_file(path, text));
    return path;
  }

  // gtest builds a new fixture object for each test, so no test finds files that another one
  // wrote.
  TempDir dir_;
};

// ---- The simple format: one variable per type ---------------------------------------------

// One variable of every type, each starting from a value that no case stores, so that "nothing
// was stored" shows.
struct Values {
  // A boolean is stored in an int32_t as 0 or 1, so 77 can be told from both results. The numeric
  // fields below use the same marker.
  int32_t b = 77;
  std::string s = "unset";
  int32_t i = 77;
  int16_t h = 77;
  uint32_t u = 77;
  long l = 77;
  unsigned long ul = 77;
  // Null is the empty list, which shown() renders as "". A case that expects "" for SL therefore
  // states that no element was added.
  std::unique_ptr<cfgList> sl;
  float f = 77;
  double d = 77;

  // The entries hold the addresses of the fields above in this same object, so a Values must be
  // used where it was built: a table moved elsewhere would still point at the old fields. The
  // order here is also the order in which cfgDump writes the lines. The size is ten entries plus
  // the end marker, so a new type needs both an entry and a larger size.
  const cfgStruct table[11] = {cfg_entry<CFG_BOOL>("B", &b),
                               cfg_entry<CFG_STRING>("S", &s),
                               cfg_entry<CFG_INT>("I", &i),
                               cfg_entry<CFG_SHORT>("H", &h),
                               cfg_entry<CFG_UINT>("U", &u),
                               cfg_entry<CFG_LONG>("L", &l),
                               cfg_entry<CFG_ULONG>("UL", &ul),
                               cfg_entry<CFG_STRING_LIST>("SL", &sl),
                               cfg_entry<CFG_FLOAT>("F", &f),
                               cfg_entry<CFG_DOUBLE>("D", &d),
                               cfg_end()};

  // Turns the field behind a key into text, so that one table of string pairs can check all types.
  // Keys are compared exactly, in capitals. A key that matches none of the tests falls through to
  // the list, so a misspelt key shows the list's text instead of failing by itself.
  std::string shown(const std::string& key) const {
    char text[64];
    if (key == "B") return std::to_string(b);
    if (key == "S") return s;
    if (key == "I") return std::to_string(i);
    if (key == "H") return std::to_string(h);
    if (key == "U") return std::to_string(u);
    if (key == "L") return std::to_string(l);
    if (key == "UL") return std::to_string(ul);
    // The comma operator fills the buffer first and then yields it, and the std::string is made
    // before the buffer goes out of scope. The format keeps six significant digits: 2.5e-3 shows
    // as 0.0025 and an overflowed float as inf.
    if (key == "F") return snprintf(text, sizeof text, "%g", f), text;
    if (key == "D") return snprintf(text, sizeof text, "%g", d), text;
    std::string all;
    // Joins the elements with a bar and puts none before the first, so the list a, then "b c",
    // shows as a|b c.
    for (const cfgList* node = sl.get(); node != nullptr; node = node->next.get()) {
      all += (node == sl.get() ? "" : "|") + node->str;
    }
    return all;
  }
};

// One input file and what must hold after parsing it. The defaults describe success, so a case
// without an error gives only the first three members.
struct ParseCase {
  const char* what;
  std::string text;
  std::vector<std::pair<std::string, std::string>> expect;  // key, value afterwards
  cfgErrorCode error = CFG_NO_ERROR;
  int line = 0;                                // line number of the one report
  // Left empty, the text goes unchecked, except for CFG_NO_CLOSING_BRACE, where the empty value is
  // itself the expectation.
  std::optional<std::string> error_text = {};  // its line text, when the case checks it
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.what; }

const std::string kLong(1000, 'x');

// Whole numbers accept C prefixes: 0x10 is 16 and 010 is 8. A value outside the variable's type is
// refused, not wrapped, except that a minus sign on an unsigned one counts down from the top, so
// -1 gives 4294967295. 1e39 fits a double but not a float and is stored as infinity, while 1e400
// fits neither and is an error. Line numbers count comments and blank lines, and inside a block
// the report names the element's line, not the opening one.
const ParseCase kParseCases[] = {
    {"comments, blank lines and indents", "# head\n\n   \n\tI = 5 # five\n", {{"I", "5"}}},
    {"comment right after a value", "I = 5#five\n", {{"I", "5"}}},
    {"no blanks around the equals sign", "S=abc\n", {{"S", "abc"}}},
    {"equals sign inside a value", "S = a=b\n", {{"S", "a=b"}}},
    {"names ignore case", "s = x\n", {{"S", "x"}}},
    {"quoted name", "'I' = 4\n", {{"I", "4"}}},
    {"two unquoted words", "S = a b\n", {{"S", "unset"}}, CFG_SYNTAX_ERROR, 1, "S = a b"},
    {"double quotes keep blanks and #", "S = \"a b # c\"  # note\n", {{"S", "a b # c"}}},
    {"single quotes keep double quotes", "S = 'say \"hi\"'\n", {{"S", "say \"hi\""}}},
    {"double quotes keep single quotes", "S = \"it's\"\n", {{"S", "it's"}}},
    {"unclosed quote", "S = \"abc\n", {{"S", "unset"}}, CFG_SYNTAX_ERROR, 1},
    {"text after the closing quote", "S = \"a\"b\n", {{"S", "unset"}}, CFG_SYNTAX_ERROR, 1},
    {"missing equals sign", "I 5\n", {{"I", "77"}}, CFG_SYNTAX_ERROR, 1},
    {"empty text", "S =\n", {{"S", ""}}},
    {"empty whole number", "I =\n", {{"I", "0"}}},
    {"empty float", "F = \n", {{"F", "0"}}},
    {"empty boolean", "B =\n", {{"B", "77"}}, CFG_BOOL_ERROR, 1},
    {"yes is true", "B = yes\n", {{"B", "1"}}},
    {"t is true", "B = t\n", {{"B", "1"}}},
    {"FALSE is false", "B = FALSE\n", {{"B", "0"}}},
    {"N is false", "B = N\n", {{"B", "0"}}},
    {"on is no boolean", "B = on\n", {{"B", "77"}}, CFG_BOOL_ERROR, 1},
    {"short upper limit", "H = 32767\n", {{"H", "32767"}}},
    {"short lower limit", "H = -32768\n", {{"H", "-32768"}}},
    {"short above its range", "H = 32768\n", {{"H", "77"}}, CFG_OUT_OF_RANGE, 1},
    {"short below its range", "H = -32769\n", {{"H", "77"}}, CFG_OUT_OF_RANGE, 1},
    {"short 40000", "H = 40000\n", {{"H", "77"}}, CFG_OUT_OF_RANGE, 1},
    {"fraction for a short", "\tH = 1.5\n", {{"H", "77"}}, CFG_INVALID_NUMBER, 1, "\tH = 1.5"},
    {"hexadecimal", "H = 0x10\n", {{"H", "16"}}},
    {"octal", "H = 010\n", {{"H", "8"}}},
    {"negative hexadecimal", "I = -0x10\n", {{"I", "-16"}}},
    {"int upper limit", "I = 2147483647\n", {{"I", "2147483647"}}},
    {"int lower limit", "I = -2147483648\n", {{"I", "-2147483648"}}},
    {"int above its range is not wrapped", "I = 2147483648\n", {{"I", "77"}}, CFG_OUT_OF_RANGE, 1},
    {"int below its range", "I = -2147483649\n", {{"I", "77"}}, CFG_OUT_OF_RANGE, 1},
    {"beyond long", "I = 99999999999999999999\n", {{"I", "77"}}, CFG_OUT_OF_RANGE, 1},
    {"letters after digits", "I = 12abc\n", {{"I", "77"}}, CFG_INVALID_NUMBER, 1},
    {"unsigned upper limit", "U = 4294967295\n", {{"U", "4294967295"}}},
    {"unsigned above its range", "U = 4294967296\n", {{"U", "77"}}, CFG_OUT_OF_RANGE, 1},
    {"minus negates an unsigned", "U = -1\n", {{"U", "4294967295"}}},
    {"long upper limit", "L = 9223372036854775807\n", {{"L", "9223372036854775807"}}},
    {"long above its range", "L = 9223372036854775808\n", {{"L", "77"}}, CFG_OUT_OF_RANGE, 1},
    {"minus negates an unsigned long", "UL = -1\n", {{"UL", "18446744073709551615"}}},
    {"float", "F = 2.5e-3\n", {{"F", "0.0025"}}},
    {"beyond float, within double", "F = 1e39\n", {{"F", "inf"}}},
    {"beyond double", "F = 1e400\n", {{"F", "77"}}, CFG_OUT_OF_RANGE, 1},
    {"double underflow", "D = 1e-400\n", {{"D", "77"}}, CFG_OUT_OF_RANGE, 1},
    {"decimal comma", "F = 1,5\n", {{"F", "77"}}, CFG_INVALID_NUMBER, 1},
    {"double", "D = -1e300\n", {{"D", "-1e+300"}}},
    {"unknown name stops the parse",
     "I = 1\nS = x\n# c\nZZ = 3\nH = 4\n",
     {{"I", "1"}, {"S", "x"}, {"H", "77"}},
     CFG_WRONG_PARAMETER,
     4,
     "ZZ = 3"},
    {"the last occurrence wins", "I = 1\ni = 2\n", {{"I", "2"}}},
    {"a list gains every occurrence", "SL = a\nSL = b\n", {{"SL", "a|b"}}},
    {"long line", "S = " + kLong + "\nI = bad\n", {{"S", kLong}}, CFG_INVALID_NUMBER, 2},
    {"last line without newline", "I = 1\nI = 7", {{"I", "7"}}},
    // A file written on Windows: the carriage return belongs to the line end.
    {"CRLF: text", "S = abc\r\n", {{"S", "abc"}}},
    {"CRLF: number", "I = 5\r\n", {{"I", "5"}}},
    {"CRLF: empty line and comment", "I = 5\r\n\r\n# c\r\nH = 2\r\n", {{"I", "5"}, {"H", "2"}}},
    {"CRLF: quoted text", "S = \"a b\"\r\n", {{"S", "a b"}}},
    {"CRLF: block", "SL = {\r\n a\r\n}\r\n", {{"SL", "a"}}},
    {"CRLF: last line without newline", "I = 5\r\nH = 3\r", {{"I", "5"}, {"H", "3"}}},
    {"CRLF: a bad line is reported without it",
     "I = 5\r\nI = x\r\n",
     {{"I", "5"}},
     CFG_INVALID_NUMBER,
     2,
     "I = x"},
    {"UTF-8 byte-order mark before the first line",
     "\xEF\xBB\xBFI = 5\r\nS = \xEF\xBB\xBF\n",
     {{"I", "5"}, {"S", "\xEF\xBB\xBF"}}},
    {"carriage return inside a text stays", "S = a\rb\n", {{"S", "a\rb"}}},
    {"quoted carriage return at the end stays", "S = \"ab\r\"\r\n", {{"S", "ab\r"}}},
    {"block of values", "SL = {\n  a\n  'b c' # note\n}\n", {{"SL", "a|b c"}}},
    {"block overwrites", "I = { # many\n1\n\n2\n  } # done\nH = 3\n", {{"I", "2"}, {"H", "3"}}},
    {"unclosed brace",
     "SL = {\n a\n b\n# end\n",
     {{"SL", "a|b"}},
     CFG_NO_CLOSING_BRACE,
     4,
     std::nullopt},
    {"text after the closing brace",
     "SL = {\n a\n} x\nI = 1\n",
     {{"SL", "a"}, {"I", "77"}},
     CFG_SYNTAX_ERROR,
     3,
     "} x"},
    {"two words in a block", "SL = {\n a b\n}\n", {{"SL", ""}}, CFG_SYNTAX_ERROR, 2},
    {"bad number in a block", "I = {\n 1\n x\n}\n", {{"I", "1"}}, CFG_INVALID_NUMBER, 3, " x"},
    {"unknown name with a block", "  ZZ = {\n 1\n}\n", {}, CFG_WRONG_PARAMETER, 1, "ZZ = {"},
    {"unknown name with an empty block", "ZZ = {\n}\nI = 2\n", {{"I", "2"}}},
    {"text after an opening brace", "S = {abc\n", {{"S", "unset"}}, CFG_SYNTAX_ERROR, 1},
    {"quoted brace is a text", "S = \"{abc\"\n", {{"S", "{abc"}}},
    {"empty file", "", {{"I", "77"}, {"S", "unset"}}},
    {"comments only", "# one\n  # two\n", {{"I", "77"}}},
};

// Joins the recording hook and the folder of the fixture with one case per test instance.
class ParseTableTest : public ParsecfgTest, public testing::WithParamInterface<ParseCase> {};

// A failing parse must return -1 and leave one report, a good one must return 0 and leave none.
// The stored values are checked in both situations.
TEST_P(ParseTableTest, StoresOrReportsOnce) {
  const ParseCase& c = GetParam();
  Values values;
  std::string path = write(c.text);
  int result = cfgParse(path.c_str(), values.table, CFG_SIMPLE);
  if (c.error == CFG_NO_ERROR) {
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(reports.empty());
  } else {
    EXPECT_EQ(result, -1);
    // An ASSERT, since the lines below index the first report and would read past the end of an
    // empty vector.
    ASSERT_EQ(reports.size(), 1u) << "every error is reported exactly once";
    EXPECT_EQ(reports[0].code, c.error);
    EXPECT_EQ(reports[0].file, path);
    EXPECT_EQ(reports[0].line, c.line);
    // Most error cases leave the text out to stay short. An unclosed brace is always compared,
    // because there the report must carry no text: the end of the file has no line to quote.
    if (c.error_text || c.error == CFG_NO_CLOSING_BRACE) {
      EXPECT_EQ(reports[0].text, c.error_text);
    }
  }
  for (const auto& [key, value] : c.expect) EXPECT_EQ(values.shown(key), value) << key;
}

// The generator turns each description into a test name, in which gtest allows only letters,
// digits and underscores. "t is true" becomes t_is_true. Two descriptions that differ only in
// punctuation would give the same name, which gtest rejects.
INSTANTIATE_TEST_SUITE_P(Cases, ParseTableTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p != '\0'; ++p) {
                             // The cast matters because isalnum is undefined for negative values
                             // other than EOF, and plain char may be signed.
                             name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST_F(ParsecfgTest, MissingFileIsReportedAsCannotOpen) {
  Values values;
  std::string path = dir_.file("absent.cfg");
  EXPECT_EQ(cfgParse(path.c_str(), values.table, CFG_SIMPLE), -1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, CFG_OPEN_FAIL);
  EXPECT_EQ(reports[0].file, path);
  EXPECT_FALSE(reports[0].text.has_value()) << "a missing file needs no reason";
}

TEST_F(ParsecfgTest, UnknownFileTypeIsAnInternalError) {
  Values values;
  std::string path = write("I = 1\n");
  EXPECT_EQ(cfgParse(path.c_str(), values.table, static_cast<cfgFileType>(5)), -1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, CFG_INTERNAL_ERROR);
  EXPECT_EQ(reports[0].line, 0);
  EXPECT_EQ(values.i, 77);
}

// Files that cannot be read: what was read is not taken for the whole file. The process's own
// memory at address 0, which is never mapped, fails the first read with EIO. What is not a plain
// file is not opened at all, and the report says why: a pipe would make the open wait for a
// writer for ever.
TEST_F(ParsecfgTest, FilesThatCannotBeReadAreFailures) {
  const std::string folder = dir_.file("folder.cfg");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string memory = dir_.file("memory.cfg");
  // The link lets the process's memory file appear under a name in the test folder. It counts as a
  // plain file, so it passes the check that stops the folder and the pipe, and the failure comes
  // from reading.
  ASSERT_EQ(symlink("/proc/self/mem", memory.c_str()), 0);
  const std::string pipe = dir_.file("pipe.cfg");
  // Mode 0600 lets the owner open the pipe, so a refusal cannot be put down to permissions.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string path;
    cfgErrorCode code;
    std::string reason;
  } cases[] = {{folder, CFG_OPEN_FAIL, "not a plain file (a folder)"},
               {pipe, CFG_OPEN_FAIL, "not a plain file (a pipe)"},
               {memory, CFG_READ_FAIL, strerror(EIO)}};
  // SIGALRM ends the process by default. The 20 seconds cover the whole loop, not one parse.
  alarm(20);  // a parse that waits on the pipe fails the test instead of holding it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (cfgFileType type : {CFG_SIMPLE, CFG_INI}) {
      reports.clear();
      Values values;
      EXPECT_EQ(cfgParse(c.path.c_str(), values.table, type), -1);
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].code, c.code);
      EXPECT_EQ(reports[0].file, c.path);
      EXPECT_EQ(reports[0].line, 0);
      EXPECT_EQ(reports[0].text, c.reason);
    }
    // The look-up function is held to the same codes. Its -1 alone would not tell an unreadable
    // file from a parameter that is not there, so the report is what counts.
    reports.clear();
    int32_t number = 0;
    EXPECT_EQ(fetchVarFromCfgFile(c.path.c_str(), "N", &number, CFG_INT, CFG_SIMPLE, 0, nullptr),
              -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, c.code);
  }
  // Cancels the pending signal, which would otherwise kill whichever test is running when the time
  // is up.
  alarm(0);
}

// ---- Writing ------------------------------------------------------------------------------

TEST_F(ParsecfgTest, WritesEveryTypeInTableOrder) {
  Values values;
  // Any value but 0 is written as True, so 5 comes out the same as 1.
  values.b = 5;
  values.s = "a b";
  values.i = -7;
  values.h = 300;
  values.u = 4000000000u;
  values.l = -9000000000L;
  values.ul = 18000000000000000000ul;
  values.sl = std::make_unique<cfgList>();
  values.sl->str = "one";
  values.sl->next = std::make_unique<cfgList>();
  values.sl->next->str = "two #2";
  values.f = 0.25f;
  values.d = -1.0 / 3.0;
  std::string path = dir_.file("out.cfg");
  ASSERT_EQ(cfgDump(path.c_str(), values.table, CFG_SIMPLE, 0), 0);
  // Compares the whole file, which fixes the separator (a tab, an equals sign, a blank), the order
  // of the lines and the six decimals. A list takes one line per element, which reads back as the
  // same list because repeated lines append.
  EXPECT_EQ(read_file(path),
            "B\t= True\n"
            "S\t= \"a b\"\n"
            "I\t= -7\n"
            "H\t= 300\n"
            "U\t= 4000000000\n"
            "L\t= -9000000000\n"
            "UL\t= 18000000000000000000\n"
            "SL\t= one\n"
            "SL\t= \"two #2\"\n"
            "F\t= 0.250000\n"
            "D\t= -0.333333\n");
  EXPECT_TRUE(reports.empty());

  values.b = 0;
  // Resetting the head frees the whole chain, since each node owns the next one.
  values.sl.reset();
  ASSERT_EQ(cfgDump(path.c_str(), values.table, CFG_SIMPLE, 0), 0);
  std::string text = read_file(path);
  EXPECT_NE(text.find("B\t= False\n"), std::string::npos);
  EXPECT_EQ(text.find("SL"), std::string::npos) << "an empty list writes no line";
}

// Every text the writer writes reads back unchanged, whatever quoting it needs.
TEST_F(ParsecfgTest, TextsReadBackAsWritten) {
  // Each text is paired with the line it must produce. Quotes appear only where the plain word
  // would be misread: for a blank, a tab, a '#', a leading brace or a final carriage return, and
  // for a lone kind of quote character. Double quotes are preferred, single ones serve when the
  // text itself holds double quotes.
  const std::pair<std::string, std::string> cases[] = {
      {"plain.fits", "S\t= plain.fits\n"},
      {"", "S\t= \n"},
      {"with blank", "S\t= \"with blank\"\n"},
      {"tab\there", "S\t= \"tab\there\"\n"},
      {"hash#", "S\t= \"hash#\"\n"},
      {"it's", "S\t= \"it's\"\n"},
      {"say \"x\"", "S\t= 'say \"x\"'\n"},
      {"a=b]c", "S\t= a=b]c\n"},
      {"{abc", "S\t= \"{abc\"\n"},
      {"{", "S\t= \"{\"\n"},
      {"ends in CR\r", "S\t= \"ends in CR\r\"\n"},
      {"cr.fits\r", "S\t= \"cr.fits\r\"\n"},
      {"it's\r", "S\t= \"it's\r\"\n"},
      {"a\rb", "S\t= a\rb\n"},
      // No quotes hold both quote characters; standing alone they are plain characters.
      {"O'Neil's_\"best\".fits", "S\t= O'Neil's_\"best\".fits\n"},
      {"a'b\"=]c{", "S\t= a'b\"=]c{\n"},
  };
  std::string path = dir_.file("texts.cfg");
  for (const auto& [text, line] : cases) {
    Values out;
    out.s = text;
    ASSERT_EQ(cfgDump(path.c_str(), out.table, CFG_SIMPLE, 0), 0);
    // The leading newline anchors the match to the start of a line. It is there because the B line
    // always comes before S in the table.
    EXPECT_NE(read_file(path).find("\n" + line), std::string::npos) << text;
    // A second object, so that S starts as "unset" and a value that was not read cannot pass for
    // one that was.
    Values in;
    EXPECT_EQ(cfgParse(path.c_str(), in.table, CFG_SIMPLE), 0) << text;
    EXPECT_EQ(in.s, text);
  }
  EXPECT_TRUE(reports.empty());
}

// No form lets such texts read back: they are left out with a report, and the file stays
// readable. Both quote characters can stand only in a plain word, which ends at a blank, a tab or
// '#', whose first character must not open a quoted word or a block, and whose last must not
// be a carriage return, which the reader takes as part of the line end.
TEST_F(ParsecfgTest, UnquotableTextsAreLeftOutWithAReport) {
  // All but one of these hold both quote characters, which rules out either kind of quoting, plus
  // one feature that rules out the plain word. The other is "two\nlines", where the newline would
  // end the entry in any form.
  for (const std::string text : {"both ' and \"", "two\nlines", "tab\t'\"", "#'\"", "'lead\"",
                                 "\"lead'", "{'\"", "a'b\"\r"}) {
    SCOPED_TRACE(text);
    reports.clear();
    Values out;
    out.s = text;
    out.i = 12;
    std::string path = dir_.file("unquotable.cfg");
    // Leaving out one entry is not a failed write: the result is still 0 and only the report tells
    // the caller, with the entry's name as its text.
    ASSERT_EQ(cfgDump(path.c_str(), out.table, CFG_SIMPLE, 0), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, CFG_UNQUOTABLE_TEXT);
    EXPECT_EQ(reports[0].text, "S");
    EXPECT_EQ(read_file(path).find("S\t="), std::string::npos);
    Values in;
    EXPECT_EQ(cfgParse(path.c_str(), in.table, CFG_SIMPLE), 0);
    EXPECT_EQ(in.s, "unset");
    EXPECT_EQ(in.i, 12);
  }
}

TEST_F(ParsecfgTest, FloatsAreWrittenInFixedPointAndSurviveTheRoundTrip) {
  Values out;
  // Fixed notation needs 36 digits before the point here, far more than for everyday values, so
  // this also covers long output.
  out.f = 1.0e35f;
  // Just under half of the last written decimal, 0.000001, so it rounds down to 0.000000. That is
  // why D is not compared after reading.
  out.d = 4.9e-7;
  std::string path = dir_.file("float.cfg");
  ASSERT_EQ(cfgDump(path.c_str(), out.table, CFG_SIMPLE, 0), 0);
  std::string text = read_file(path);
  // The float nearest to 1e35 is 100000004091847875962975319375216640 exactly.
  EXPECT_NE(text.find("F\t= 100000004091847875962975319375216640.000000\n"), std::string::npos);
  EXPECT_NE(text.find("D\t= 0.000000\n"), std::string::npos) << "below 5e-7 reads as zero";
  Values in;
  ASSERT_EQ(cfgParse(path.c_str(), in.table, CFG_SIMPLE), 0);
  // Exact comparison is right here: all the digits were written, so reading gives the same float.
  EXPECT_EQ(in.f, 1.0e35f);
}

// Makes a German locale with a decimal comma in a private folder; false when that cannot be
// done here.
bool make_german_locale(const TempDir& dir) {
  // A slash in the output path makes localedef write a folder there instead of adding to the
  // system's locale archive, so no special rights are needed.
  std::string command =
      "localedef -i de_DE -f UTF-8 " + dir.file("de_DE.UTF-8") + " >/dev/null 2>&1";
  // A nonzero status covers both a failed build and a tool that is not installed.
  if (system(command.c_str()) != 0) return false;
  // glibc reads LOCPATH when a locale is loaded, so it must be set before the call below.
  setenv("LOCPATH", dir.path().c_str(), 1);
  return setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST_F(ParsecfgTest, NumbersUseThePointWhateverTheLocale) {
  // Kept apart from the test's own folder and alive until the test ends, after the locale has been
  // switched back.
  TempDir locales;
  if (!make_german_locale(locales)) GTEST_SKIP() << "cannot build a de_DE locale here";
  char probe[16];
  // Proves that the comma is really in force. Without this the checks below would pass even if the
  // locale had changed nothing.
  snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5") << "the locale writes a decimal comma";

  Values out;
  out.f = 0.5f;
  out.d = 2.25;
  std::string path = dir_.file("locale.cfg");
  // The results are only collected here and judged further down, once the C locale is back, so a
  // failing check cannot leave the German locale to later tests.
  int dumped = cfgDump(path.c_str(), out.table, CFG_SIMPLE, 0);
  std::string text = read_file(path);
  Values in;
  int parsed = cfgParse(path.c_str(), in.table, CFG_SIMPLE);
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");

  EXPECT_EQ(dumped, 0);
  EXPECT_NE(text.find("F\t= 0.500000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("D\t= 2.250000\n"), std::string::npos);
  EXPECT_EQ(parsed, 0);
  // 0.5 and 2.25 are exact in binary and in six decimals, so equality is a fair test.
  EXPECT_EQ(in.f, 0.5f);
  EXPECT_EQ(in.d, 2.25);
}

TEST_F(ParsecfgTest, FailedWriteKeepsTheEarlierFile) {
  Values values;
  // The parent folders do not exist, so the file cannot be created.
  std::string missing = dir_.file("no/such/folder.cfg");
  EXPECT_EQ(cfgDump(missing.c_str(), values.table, CFG_SIMPLE, 0), -1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, CFG_CREATE_FAIL);
  EXPECT_EQ(reports[0].file, missing);

  // An entry of no known type: reported, and the earlier file is not cut short.
  reports.clear();
  int32_t x = 1;
  // The valid X comes before the bad entry, so a writer that wrote straight into the target would
  // already have damaged it when it met Y.
  const cfgStruct bad[] = {
      cfg_entry<CFG_INT>("X", &x), {"Y", static_cast<cfgValueType>(42), &x}, cfg_end()};
  std::string path = write("kept\n", "earlier.cfg");
  EXPECT_EQ(cfgDump(path.c_str(), bad, CFG_SIMPLE, 0), -1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, CFG_INTERNAL_ERROR);
  // The report names "?" instead of the path, since the fault lies in the caller's table and not
  // in a file.
  EXPECT_EQ(reports[0].file, "?");
  EXPECT_EQ(read_file(path), "kept\n");

  reports.clear();
  // An unknown format must be refused before the target is touched, like an unknown entry type.
  EXPECT_EQ(cfgDump(path.c_str(), values.table, static_cast<cfgFileType>(3), 0), -1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, CFG_INTERNAL_ERROR);
  EXPECT_EQ(read_file(path), "kept\n");
}

// ---- The ini format -----------------------------------------------------------------------

struct IniValues {
  // Each parameter is a vector indexed by section number from 0, and all of them grow together as
  // sections are added. A section that does not set a parameter still gets an element: -1 for a
  // boolean, nothing for a text, 0 for a number and null for a list.
  std::vector<int32_t> b;
  std::vector<std::optional<std::string>> s;
  std::vector<int32_t> i;
  std::vector<std::unique_ptr<cfgList>> sl;
  // Points at the vector objects, not at their elements, so the table stays valid when they grow.
  const cfgStruct table[5] = {cfg_ini_entry<CFG_BOOL>("B", &b), cfg_ini_entry<CFG_STRING>("S", &s),
                              cfg_ini_entry<CFG_INT>("I", &i),
                              cfg_ini_entry<CFG_STRING_LIST>("SL", &sl), cfg_end()};
};

TEST_F(ParsecfgTest, IniKeepsOneValuePerSection) {
  IniValues v;
  v.i = {9, 9, 9, 9};  // arrays start afresh at the first section
  std::string path = write(
      "# settings\n"
      "[first]\n"
      "B = yes\n"
      "S = \"a b\"\n"
      "SL = {\n x\n y\n}\n"
      "\n"
      "[ \"Second one\" ]  # comment\n"
      "I = 0x20\n");
  // In this format success returns the number of sections, so a test for 0 would be wrong; failure
  // is still -1.
  EXPECT_EQ(cfgParse(path.c_str(), v.table, CFG_INI), 2);
  EXPECT_TRUE(reports.empty());
  // The second section has no B and shows -1, which keeps "not given" apart from False.
  EXPECT_EQ(v.b, (std::vector<int32_t>{1, -1}));
  EXPECT_EQ(v.s, (std::vector<std::optional<std::string>>{"a b", std::nullopt}));
  EXPECT_EQ(v.i, (std::vector<int32_t>{0, 32}));
  ASSERT_EQ(v.sl.size(), 2u);
  ASSERT_TRUE(v.sl[0] && v.sl[0]->next);
  EXPECT_EQ(v.sl[0]->str + v.sl[0]->next->str, "xy");
  EXPECT_FALSE(v.sl[1]);
  EXPECT_EQ(parsecfg_maximum_section, 2);
  // Names are looked up without regard to case and numbered from 0, so the second section is 1.
  // Numbers 0 and 1 are valid here; 2 and -1 give null.
  EXPECT_EQ(cfgSectionNameToNumber("SECOND ONE"), 1);
  EXPECT_EQ(cfgSectionNameToNumber("third"), -1);
  EXPECT_STREQ(cfgSectionNumberToName(0), "first");
  EXPECT_EQ(cfgSectionNumberToName(2), nullptr);
  EXPECT_EQ(cfgSectionNumberToName(-1), nullptr);

  // Written back and read again, the sections come out the same; a text no line gave stays
  // absent.
  std::string copy = dir_.file("copy.ini");
  ASSERT_EQ(cfgDump(copy.c_str(), v.table, CFG_INI, 2), 0);
  // The last argument of cfgDump was the number of sections to write. A number that was not given
  // is written as its 0, and a boolean of -1 as True because it is not 0, while an absent text or
  // an empty list gives no line.
  EXPECT_EQ(read_file(copy),
            "[first]\nB\t= True\nS\t= \"a b\"\nI\t= 0\nSL\t= x\nSL\t= y\n\n"
            "[\"Second one\"]\nB\t= True\nI\t= 32\n\n");
  IniValues again;
  EXPECT_EQ(cfgParse(copy.c_str(), again.table, CFG_INI), 2);
  EXPECT_EQ(again.s, v.s);
  EXPECT_EQ(again.i, v.i);

  // The count rules, not the size of the vectors: with 0, two filled sections still give an empty
  // file.
  ASSERT_EQ(cfgDump(copy.c_str(), v.table, CFG_INI, 0), 0);
  EXPECT_EQ(read_file(copy), "");
}

TEST_F(ParsecfgTest, IniErrors) {
  // Each case holds one error and the line it belongs to. [A] clashes with [a] because names
  // ignore case, and its line is 4 because the comment counts. In the second case a value comes
  // before any section, so there is no element to store it in.
  const struct {
    const char* text;
    cfgErrorCode code;
    int line;
  } cases[] = {
      {"[a]\nI = 1\n# x\n[A]\n", CFG_USED_SECTION, 4},
      {"I = 1\n[a]\n", CFG_SYNTAX_ERROR, 1},
      {"[a] x\n", CFG_SYNTAX_ERROR, 1},
      {"[a\n", CFG_SYNTAX_ERROR, 1},
      {"[a]\nZ = 1\n", CFG_WRONG_PARAMETER, 2},
      {"[a]\nSL = {\n", CFG_NO_CLOSING_BRACE, 2},
  };
  // A good parse first: a failed one leaves the section count as it was.
  IniValues v;
  // The section count and names are shared by the whole process. Three sections are more than any
  // case below opens, so a change made by a failed parse would show.
  ASSERT_EQ(cfgParse(write("[one]\n[two]\n[three]\n").c_str(), v.table, CFG_INI), 3);
  for (const auto& c : cases) {
    reports.clear();
    IniValues w;
    EXPECT_EQ(cfgParse(write(c.text).c_str(), w.table, CFG_INI), -1) << c.text;
    ASSERT_EQ(reports.size(), 1u) << c.text;
    EXPECT_EQ(reports[0].code, c.code) << c.text;
    EXPECT_EQ(reports[0].line, c.line) << c.text;
    EXPECT_EQ(parsecfg_maximum_section, 3);
    // Checks the names as well as the count, even after cases that accepted [a] before they
    // failed.
    EXPECT_STREQ(cfgSectionNumberToName(2), "three");
  }
}

// A section name also ends at ']' when it stands unquoted.
TEST_F(ParsecfgTest, SectionNamesReadBackAsWritten) {
  // A ']' forces quotes, so the name with a double quote as well needs single ones and the name
  // with an apostrophe needs double ones. The last name holds both kinds but no ']', so it can
  // stand unquoted.
  const std::vector<std::string> names = {"plain", "a]b", "a]b\"c", "a]b'c", "x'y\"z"};
  IniValues out;
  // Parsing an empty file successfully sets the shared section list back to none, so that names
  // from an earlier parse do not mix with those added below.
  ASSERT_EQ(cfgParse(write("").c_str(), out.table, CFG_INI), 0);
  for (const std::string& name : names)
    ASSERT_GT(cfgAllocForNewSection(out.table, name.c_str()), 0);
  const std::string path = dir_.file("names.ini");
  ASSERT_EQ(cfgDump(path.c_str(), out.table, CFG_INI, static_cast<int>(names.size())), 0);
  IniValues in;
  ASSERT_EQ(cfgParse(path.c_str(), in.table, CFG_INI), 5) << read_file(path);
  // Compares the shared list directly, which checks the order as well as the spelling.
  EXPECT_EQ(parsecfg_section_name, names);
  EXPECT_TRUE(reports.empty());

  // A name that no form holds fails the whole file: its values would land in another section.
  ASSERT_GT(cfgAllocForNewSection(out.table, "]'\""), 0);
  // The sixth name needs quotes because of its ']' but holds both quote characters. Unlike an
  // entry's text, which is skipped, this makes the call fail.
  EXPECT_EQ(cfgDump(path.c_str(), out.table, CFG_INI, 6), -1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, CFG_UNQUOTABLE_TEXT);
  IniValues again;
  EXPECT_EQ(cfgParse(path.c_str(), again.table, CFG_INI), 5) << "the earlier file is kept";
}

TEST_F(ParsecfgTest, SectionsAndValuesCanBeAddedByCalls) {
  IniValues v;
  ASSERT_EQ(cfgParse(write("[one]\nI = 1\n").c_str(), v.table, CFG_INI), 1);
  // Returns the new number of sections, 2, so the new section itself has index 1, as the calls
  // below use it.
  EXPECT_EQ(cfgAllocForNewSection(v.table, "two"), 2);
  EXPECT_EQ(v.b, (std::vector<int32_t>{-1, -1}));
  // The lower-case name must find the entry I, just as in a file.
  EXPECT_EQ(cfgStoreValue(v.table, "i", "5", CFG_INI, 1), 0);
  EXPECT_EQ(cfgStoreValue(v.table, "S", "text", CFG_INI, 1), 0);
  EXPECT_EQ(v.i, (std::vector<int32_t>{1, 5}));
  EXPECT_EQ(v.s[1], "text");
  EXPECT_STREQ(cfgSectionNumberToName(1), "two");

  Values simple;
  // Goes through the same conversion as text from a file, so 0x7fff is read as 32767, the largest
  // short.
  EXPECT_EQ(cfgStoreValue(simple.table, "H", "0x7fff", CFG_SIMPLE, 0), 0);
  EXPECT_EQ(simple.h, 32767);

  // Their errors go to the default reporter, not through the hook.
  testing::internal::CaptureStderr();
  EXPECT_EQ(cfgStoreValue(simple.table, "Z", "1", CFG_SIMPLE, 0), -1);
  // Two sections exist, so index 7 is outside the vectors and must be refused before anything is
  // stored.
  EXPECT_EQ(cfgStoreValue(v.table, "I", "1", CFG_INI, 7), -1) << "no such section";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "unknown(0): \nUnrecognized parameter\nunknown(0): \nInternal error\n");
  EXPECT_TRUE(reports.empty());
}

// ---- Look-up of one parameter -------------------------------------------------------------

TEST_F(ParsecfgTest, FetchReadsOneParameter) {
  // Entries under other names are skipped with little checking: the block holds a line like an
  // open header and one with three words, and a later line has unquoted words, all of which the
  // full parser would reject. The wanted name occurs twice, in different case, and the last one
  // counts.
  std::string simple = write(
      "OUTFILE = first\n"
      "OTHER = {\n  [not a section\n  x y z\n}\n"
      "OTHER = not examined at all\n"
      "outfile = \"last one\"\n");
  std::string value;
  EXPECT_EQ(
      fetchVarFromCfgFile(simple.c_str(), "OUTFILE", &value, CFG_STRING, CFG_SIMPLE, 0, nullptr),
      0);
  EXPECT_EQ(value, "last one");
  int32_t number = 0;
  // Returns -1 without a report, so only the hook tells "not there" apart from a broken file.
  EXPECT_EQ(fetchVarFromCfgFile(simple.c_str(), "ABSENT", &number, CFG_INT, CFG_SIMPLE, 0, nullptr),
            -1);
  EXPECT_TRUE(reports.empty()) << "a parameter that is not there is no error";

  // A line without an equals sign cannot be skipped as another parameter, so it stops the look-up
  // before the wanted line is reached.
  std::string bad = write("A = 1\nB 2\nOUTFILE = x\n", "bad.cfg");
  EXPECT_EQ(fetchVarFromCfgFile(bad.c_str(), "OUTFILE", &value, CFG_STRING, CFG_SIMPLE, 0, nullptr),
            -1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, CFG_SYNTAX_ERROR);
  EXPECT_EQ(reports[0].line, 2);

  std::string ini = write("[one]\nN = 1\n[Two]\nN = 2\nN = {\n 3\n}\n[three]\nN = 4\n", "look.ini");
  reports.clear();
  // Sections are counted from 1 here, unlike the indexes from 0 elsewhere, so 2 means [Two]. It
  // sets N to 2 and then to 3 in a block, and the later value wins.
  EXPECT_EQ(fetchVarFromCfgFile(ini.c_str(), "N", &number, CFG_INT, CFG_INI, 2, nullptr), 0);
  EXPECT_EQ(number, 3);
  // With a name given, the section is found by name, ignoring case, and the number 0 plays no
  // part.
  EXPECT_EQ(fetchVarFromCfgFile(ini.c_str(), "N", &number, CFG_INT, CFG_INI, 0, "THREE"), 0);
  EXPECT_EQ(number, 4);
  EXPECT_EQ(fetchVarFromCfgFile(ini.c_str(), "N", &number, CFG_INT, CFG_INI, 0, "four"), -1);
  EXPECT_TRUE(reports.empty());

  // A malformed header before the wanted section ends the look-up without a message.
  std::string broken = write("[one\nN = 1\n[two]\nN = 2\n", "broken.ini");
  EXPECT_EQ(fetchVarFromCfgFile(broken.c_str(), "N", &number, CFG_INT, CFG_INI, 2, nullptr), -1);
  EXPECT_TRUE(reports.empty());
}

// ---- The default reporter -----------------------------------------------------------------

TEST(CfgFatalFuncTest, PrintsEachCodesMessage) {
  // The first member is an int so that 99, which stands for a code the reporter does not know, can
  // be listed with the others. Most messages put file, line and text before the explanation;
  // opening and creating name only file and reason, an unclosed brace drops the text, and
  // CFG_JUST_RETURN_WITHOUT_MSG prints nothing.
  const std::pair<int, const char*> cases[] = {
      {CFG_OPEN_FAIL, "Cannot open configuration file `f.cfg': A = b c.\n"},
      {CFG_CREATE_FAIL, "Cannot create configuration file `f.cfg': A = b c.\n"},
      {CFG_SYNTAX_ERROR, "f.cfg(3): A = b c\nSyntax error\n"},
      {CFG_WRONG_PARAMETER, "f.cfg(3): A = b c\nUnrecognized parameter\n"},
      {CFG_INTERNAL_ERROR, "f.cfg(3): A = b c\nInternal error\n"},
      {CFG_INVALID_NUMBER, "f.cfg(3): A = b c\nInvalid number\n"},
      {CFG_OUT_OF_RANGE, "f.cfg(3): A = b c\nOut of range\n"},
      {CFG_MEM_ALLOC_FAIL, "f.cfg(3): A = b c\nCannot allocate memory.\n"},
      {CFG_BOOL_ERROR, "f.cfg(3): A = b c\nIt must be specified TRUE or FALSE.\n"},
      {CFG_USED_SECTION, "f.cfg(3): A = b c\nThe section name is already used.\n"},
      {CFG_NO_CLOSING_BRACE, "f.cfg(3)\nThere is no closing brace.\n"},
      {CFG_READ_FAIL, "Cannot read configuration file `f.cfg' after line 3: A = b c.\n"},
      {CFG_JUST_RETURN_WITHOUT_MSG, ""},
      {99, "f.cfg(3): A = b c\nUnexplained error\n"},
  };
  for (const auto& [code, message] : cases) {
    testing::internal::CaptureStderr();
    // Called directly, not through the hook, so this test needs no fixture.
    cfgFatalFunc(static_cast<cfgErrorCode>(code), "f.cfg", 3, "A = b c");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message) << code;
  }
  // Without a reason (a missing file), the two say only what failed.
  for (const auto& [code, message] :
       {std::pair<cfgErrorCode, const char*>{CFG_OPEN_FAIL,
                                             "Cannot open configuration file `f.cfg'.\n"},
        {CFG_CREATE_FAIL, "Cannot create configuration file `f.cfg'.\n"}}) {
    testing::internal::CaptureStderr();
    cfgFatalFunc(code, "f.cfg", 0, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message) << code;
  }
  testing::internal::CaptureStderr();
  // A null text prints as nothing after the colon, and the line break stays.
  cfgFatalFunc(CFG_INTERNAL_ERROR, "?", 0, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "?(0): \nInternal error\n");
  testing::internal::CaptureStderr();
  cfgFatalFunc(CFG_READ_FAIL, "f.cfg", 0, "Is a directory");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cannot read configuration file `f.cfg': Is a directory.\n");
}

}  // namespace
