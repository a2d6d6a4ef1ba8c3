#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "scan/xheader.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/plain_user.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"

namespace {

// Bytes of an extension record laid out by hand (offsets of the file format), independent of
// the program's record.
struct RecordBytes {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(5120, 0);
  void mask(int d, uint32_t word) { memcpy(&bytes[4 * d], &word, 4); }
  void put(int offset, short value) { memcpy(&bytes[offset], &value, 2); }
  void iscan(short v) { put(4096, v); }
  void order(short v) { put(4098, v); }
  void w1(int i, short v) { put(4100 + 2 * i, v); }
  void w2(int i, short v) { put(4110 + 2 * i, v); }
  void nwind(short v) { put(4120, v); }
  void modified(short v) { put(4122, v); }
  bool write(const std::string& path) const {
    std::string text(bytes.begin(), bytes.end());
    return write_file(path, text);
  }
};

class XHeaderTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_order_ = ORDER;
    saved_nwind_ = NWIND;
    saved_type_ = wind_type;
    saved_mask_ = CmdLineMASK;
    memcpy(saved_w1_, W1, sizeof W1);
    memcpy(saved_w2_, W2, sizeof W2);
    ctx_.header.iscan = 812;
    ctx_.header.nsample = 300;
    ctx_.header.xvel1 = -50.0;
    ctx_.header.dveldin = 0.5;
    ORDER = 2;
    NWIND = 2;
    wind_type = 1;
    W1[0] = 100.7f;
    W2[0] = 200.2f;
    W1[1] = -1000.0f;
    W2[1] = -1000.0f;
    CmdLineMASK = 0xFFFFFFFFL;
    for (int i = 0; i < 5; ++i) {
      ctx_.w1[i] = 1000.0f + i;  // earlier values of windows beyond the count
      ctx_.w2[i] = 2000.0f + i;
    }
    for (int d = 0; d < 1024; ++d) ctx_.xheader.XH.MASK[d] = 0x1234;
    // The record of an earlier scan that the editor changed.
    ctx_.xheader.XH.modified = 1;
    for (short& spare : ctx_.xheader.XH.idum) spare = 77;
  }
  void TearDown() override {
    ORDER = saved_order_;
    NWIND = saved_nwind_;
    wind_type = saved_type_;
    CmdLineMASK = saved_mask_;
    memcpy(W1, saved_w1_, sizeof W1);
    memcpy(W2, saved_w2_, sizeof W2);
    std::filesystem::remove("scan123.dat.X");
  }

  ScanContext ctx_;
  short saved_order_, saved_nwind_, saved_type_;
  long saved_mask_;
  float saved_w1_[5], saved_w2_[5];
};

TEST_F(XHeaderTest, ScanWithoutExtensionFile) {
  ASSERT_EQ(ReadXHeader("/raw/a/none.dat", ctx_), 0);
  for (int d = 0; d < 300; ++d) ASSERT_EQ(ctx_.xheader.XH.MASK[d], -1) << d;
  EXPECT_EQ(ctx_.xheader.XH.MASK[300], 0x1234) << "words past the scan keep theirs";
  EXPECT_EQ(ctx_.xheader.XH.MASK[1023], 0x1234);
  for (int h = 0; h < 32; ++h) EXPECT_EQ(CheckMASK(299, h, ctx_), 1);

  CmdLineMASK = 5;
  for (int h = 0; h < 32; ++h) EXPECT_EQ(CheckMASK(17, h, ctx_), h == 0 || h == 2 ? 1 : 0) << h;
  EXPECT_EQ(CheckMASK(17, 34, ctx_), 1) << "horn index modulo 32";
  EXPECT_EQ(CheckMASK(17, 33, ctx_), 0);
  EXPECT_EQ(CheckMASK(1024, 0, ctx_), 0);

  // Working form from the page settings; the record describes it for the editor.
  EXPECT_EQ(ctx_.order, 2);
  EXPECT_EQ(ctx_.nwind, 2);
  EXPECT_EQ(ctx_.w1[0], 100.0f);
  EXPECT_EQ(ctx_.w2[0], 200.0f);
  EXPECT_EQ(ctx_.w1[1], -1000.0f);
  EXPECT_EQ(ctx_.w1[2], 1002.0f) << "windows beyond NWIND keep their values";
  const XHEADER& x = ctx_.xheader.XH;
  EXPECT_EQ(x.iscan, 812);
  EXPECT_EQ(x.order, 2);
  EXPECT_EQ(x.nwind, 2);
  EXPECT_EQ(x.w1[0], 100);
  EXPECT_EQ(x.w2[0], 200);
  EXPECT_EQ(x.w1[1], -1000);
  EXPECT_EQ(x.modified, 0) << "the earlier scan's change is not this scan's";
  for (short spare : x.idum) ASSERT_EQ(spare, 0);
}

TEST_F(XHeaderTest, WindowsFromThePageSettings) {
  struct Case {
    short type;
    double xvel1;
    double dveldin;
    float W1;
    float W2;
    float w1;
    float w2;
  };
  const Case cases[] = {
      {1, -50.0, 0.5, 100.7f, 200.2f, 100.0f, 200.0f},
      {1, -50.0, 0.5, -3.7f, 4.9f, -3.0f, 4.0f},  // cut toward zero
      {2, -50.0, 0.5, -10.0f, 10.0f, 80.0f, 120.0f},
      {0, -50.0, 0.5, -9.8f, 10.0f, 80.4f, 120.0f},             // not rounded
      {2, -50.0, 0.5, -1000.0f, -1000.0f, -1000.0f, -1000.0f},  // unset stays unset
      {2, 50.0, -0.5, -10.0f, 10.0f, 80.0f, 120.0f},            // falling axis: put in order
      {1, 50.0, -0.5, -1000.0f, -1000.0f, -1000.0f, -1000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.W1 << " " << c.dveldin);
    wind_type = c.type;
    ctx_.header.xvel1 = c.xvel1;
    ctx_.header.dveldin = c.dveldin;
    NWIND = 1;
    W1[0] = c.W1;
    W2[0] = c.W2;
    ASSERT_EQ(ReadXHeader("none.dat", ctx_), 0);
    EXPECT_FLOAT_EQ(ctx_.w1[0], c.w1);
    EXPECT_FLOAT_EQ(ctx_.w2[0], c.w2);
  }

  // The record the editor shows holds the windows in whole channels cut toward zero, the
  // channels that the fit leaves out: 80.4 to 120.8 gives 80 to 120, -2.6 to 0.6 gives -2 to 0.
  wind_type = 2;
  ctx_.header.xvel1 = -50.0;
  ctx_.header.dveldin = 0.5;
  NWIND = 2;
  W1[0] = -9.8f;
  W2[0] = 10.4f;
  W1[1] = -51.3f;
  W2[1] = -49.7f;
  ASSERT_EQ(ReadXHeader("none.dat", ctx_), 0);
  const XHEADER& x = ctx_.xheader.XH;
  EXPECT_EQ(x.w1[0], 80);
  EXPECT_EQ(x.w2[0], 120);
  EXPECT_EQ(x.w1[1], -2);
  EXPECT_EQ(x.w2[1], 0);
}

TEST_F(XHeaderTest, WindowCountHeldToFive) {
  NWIND = 7;
  ASSERT_EQ(ReadXHeader("none.dat", ctx_), 0);
  EXPECT_EQ(ctx_.nwind, 5);
  EXPECT_EQ(ctx_.xheader.XH.nwind, 5);
  NWIND = -2;
  ASSERT_EQ(ReadXHeader("none.dat", ctx_), 0);
  EXPECT_EQ(ctx_.nwind, 0);
}

TEST_F(XHeaderTest, ExtensionFileOfTheScanIsTaken) {
  RecordBytes r;
  for (int d = 0; d < 1024; ++d) r.mask(d, 0x00FF00F0u ^ d);
  r.iscan(812);
  r.order(4);
  r.nwind(1);
  r.w1(0, 30);
  r.w2(0, 60);
  r.w1(1, 70);  // beyond the record's window count
  r.modified(1);
  ASSERT_TRUE(r.write("scan123.dat.X"));
  NWIND = 3;
  W1[2] = 500.0f;
  W2[2] = 600.0f;
  ASSERT_EQ(ReadXHeader("/raw/a/scan123.dat", ctx_), 0);
  EXPECT_EQ(ctx_.order, 4);
  EXPECT_EQ(ctx_.nwind, 1);
  EXPECT_EQ(ctx_.w1[0], 30.0f);
  EXPECT_EQ(ctx_.w2[0], 60.0f);
  EXPECT_EQ(ctx_.w1[1], -1000.0f) << "windows beyond the file's count: from the settings";
  EXPECT_EQ(ctx_.w1[2], 500.0f);
  EXPECT_EQ(ctx_.w1[3], 1003.0f);
  EXPECT_EQ(memcmp(&ctx_.xheader, r.bytes.data(), 5120), 0) << "the whole record is taken";
  EXPECT_EQ(CheckMASK(1000, 4, ctx_), ((0x00FF00F0u ^ 1000) >> 4) & 1);
  EXPECT_EQ(CheckMASK(5, 3, ctx_), 0);
  EXPECT_EQ(CheckMASK(5, 4, ctx_), 1);
}

// A record that cannot be taken leaves the scan as if it had no extension file; the reader says
// nothing itself, its caller reports the reason once, naming the file.
TEST_F(XHeaderTest, RefusedExtensionFiles) {
  struct Case {
    const char* what;
    short iscan;
    short nwind;
    short order;
    size_t length;
    const char* reason;
    const char* note;  // on the standard error stream besides
  };
  const Case cases[] = {
      {"another scan", 813, 1, 1, 5120, "it belongs to scan 813, not to scan 812",
       "\n Data Scan number   812: Header Scan number   813\n"},
      {"short file", 812, 1, 1, 5119, "it holds 5119 bytes, an extension record 5120", ""},
      {"empty file", 812, 1, 1, 0, "it holds 0 bytes, an extension record 5120", ""},
      {"six windows", 812, 6, 1, 5120, "its window count 6 is not one of 0 to 5", ""},
      {"negative count", 812, -1, 1, 5120, "its window count -1 is not one of 0 to 5", ""},
      {"negative order", 812, 1, -5, 5120, "its baseline order -5 is not one of 0 to 5", ""},
      {"lowest order", 812, 1, -32768, 5120, "its baseline order -32768 is not one of 0 to 5", ""},
      {"order six", 812, 1, 6, 5120, "its baseline order 6 is not one of 0 to 5", ""},
      {"highest order", 812, 1, 32767, 5120, "its baseline order 32767 is not one of 0 to 5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordBytes r;
    r.iscan(c.iscan);
    r.nwind(c.nwind);
    r.order(c.order);
    for (int i = 0; i < 5; ++i) r.w1(i, 7);
    r.bytes.resize(c.length);
    ASSERT_TRUE(r.write("scan123.dat.X"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadXHeader("/raw/scan123.dat", ctx_), -5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ctx_.xrefusal, c.reason);
    EXPECT_EQ(ctx_.xrefusal_note, c.note);
    EXPECT_EQ(ctx_.order, 2);
    EXPECT_EQ(ctx_.nwind, 2);
    EXPECT_EQ(ctx_.w1[0], 100.0f);
    EXPECT_EQ(ctx_.xheader.XH.MASK[0], -1) << "fresh masks, not the file's zeros";
    EXPECT_EQ(ctx_.xheader.XH.iscan, 812);
    EXPECT_EQ(ctx_.xheader.XH.order, 2) << "the record shows the settings' order";

    LogRecorder log;
    GtkWidget* const target = reinterpret_cast<GtkWidget*>(&log);
    testing::internal::CaptureStderr();
    report_xheader_refusal("/raw/scan123.dat", ctx_, {target});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.note);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].text, std::string("\n eXtension file scan123.dat.X is refused: ") +
                                          c.reason +
                                          "; its masks and baseline settings are not used\n");
    EXPECT_EQ(log.messages()[0].fg, kRed);
    EXPECT_EQ(log.messages()[0].target, target);
  }

  // A file taken after a refused one leaves nothing to report.
  RecordBytes good;
  good.iscan(812);
  good.order(5);
  ASSERT_TRUE(good.write("scan123.dat.X"));
  EXPECT_EQ(ReadXHeader("/raw/scan123.dat", ctx_), 0);
  EXPECT_EQ(ctx_.xrefusal, "");
  EXPECT_EQ(ctx_.order, 5);
  LogRecorder log;
  report_xheader_refusal("/raw/scan123.dat", ctx_, {nullptr});
  EXPECT_TRUE(log.messages().empty());
}

// An extension file name that leads to a pipe is not opened (the editor or the regridding run
// would wait for a writer for ever): the scan is worked as one without an extension file.
TEST_F(XHeaderTest, PipeCountsAsNoExtensionFile) {
  ASSERT_EQ(mkfifo("scan123.dat.X", 0644), 0);
  alarm(20);  // a read that waits on the pipe fails the test instead of holding it
  EXPECT_EQ(ReadXHeader("scan123.dat", ctx_), 0);
  alarm(0);
  EXPECT_EQ(ctx_.order, 2);
  EXPECT_EQ(ctx_.nwind, 2);
  EXPECT_EQ(ctx_.xheader.XH.MASK[0], -1);
  std::filesystem::remove("scan123.dat.X");
}

TEST_F(XHeaderTest, WriteThenReadReproducesEveryByte) {
  XHEADER& x = ctx_.xheader.XH;
  for (int d = 0; d < 1024; ++d) x.MASK[d] = static_cast<int32_t>(0x9E3779B9u * (d + 1));
  x.iscan = 812;
  x.order = 3;
  for (int i = 0; i < 5; ++i) {
    x.w1[i] = static_cast<short>(10 * i + 1);
    x.w2[i] = static_cast<short>(10 * i + 5);
  }
  x.nwind = 4;
  x.modified = 1;
  for (int i = 0; i < 498; ++i) x.idum[i] = static_cast<short>(7 * i - 900);
  const XVEKHEADER written = ctx_.xheader;

  std::vector<int> calls;
  static std::vector<int>* g_calls;
  g_calls = &calls;
  set_xheader_gui_lock([] { g_calls->push_back(1); }, [] { g_calls->push_back(2); });
  LogRecorder log;
  WriteXHeader("/raw/a/scan123.dat", ctx_);
  set_xheader_gui_lock(nullptr, nullptr);
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].text, "\n Writing eXtension Header\n");
  EXPECT_EQ(log.messages()[0].target, vekgui->vekeditstatus);

  std::string file = read_file("scan123.dat.X");
  ASSERT_EQ(file.size(), 5120u) << "written in the working directory under the base name";
  EXPECT_EQ(memcmp(file.data(), &written, 5120), 0);
  EXPECT_EQ(file.substr(4096, 2), std::string("\x2c\x03", 2)) << "812 little-endian at 4096";

  ScanContext fresh;
  fresh.header = ctx_.header;
  ASSERT_EQ(ReadXHeader("elsewhere/scan123.dat", fresh), 0);
  EXPECT_EQ(memcmp(&fresh.xheader, &written, 5120), 0);
  EXPECT_EQ(fresh.nwind, 4);
  EXPECT_EQ(fresh.w2[3], 35.0f);
}

// What the user decided before is never replaced unseen: a file the reader refuses for the scan
// is copied aside, byte for byte, under a free name that the log says, before the new record
// takes its place; an earlier record of the scan itself is simply replaced.
TEST_F(XHeaderTest, RefusedFileIsKeptAsideBeforeItIsReplaced) {
  XHEADER& x = ctx_.xheader.XH;
  for (int d = 0; d < 1024; ++d) x.MASK[d] = ~d;
  x.iscan = 812;
  x.order = 1;
  x.nwind = 1;
  RecordBytes other_scan;
  other_scan.iscan(813);
  for (int d = 10; d <= 20; ++d) other_scan.mask(d, 0xFFFFFFFEu);
  RecordBytes bad_order;
  bad_order.iscan(812);
  bad_order.order(-5);
  RecordBytes earlier;
  earlier.iscan(812);
  earlier.order(3);
  const struct {
    const char* what;
    std::string old_bytes;
    const char* aside;  // "" for none
  } cases[] = {
      {"another scan's", std::string(other_scan.bytes.begin(), other_scan.bytes.end()),
       "scan123.dat.X.refused"},
      {"cut short", std::string(700, 'x'), "scan123.dat.X.refused-2"},
      {"bad order", std::string(bad_order.bytes.begin(), bad_order.bytes.end()),
       "scan123.dat.X.refused-3"},
      {"the scan's earlier", std::string(earlier.bytes.begin(), earlier.bytes.end()), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file("scan123.dat.X", c.old_bytes));
    LogRecorder log;
    EXPECT_TRUE(WriteXHeader("/raw/scan123.dat", ctx_));
    const std::string file = read_file("scan123.dat.X");
    ASSERT_EQ(file.size(), 5120u);
    EXPECT_EQ(memcmp(file.data(), &ctx_.xheader, 5120), 0);
    const std::string line =
        std::string("\n The refused eXtension file scan123.dat.X is kept as ") + c.aside + "\n";
    if (*c.aside != '\0') {
      EXPECT_EQ(read_file(c.aside), c.old_bytes);
      EXPECT_NE(log.find(line), nullptr);
      size_t targets = 0;
      for (const LogMessage& m : log.messages()) {
        if (m.text == line) ++targets;
      }
      EXPECT_EQ(targets, 2u) << "the editor's status and the log window";
    } else {
      EXPECT_EQ(log.find("kept as"), nullptr);
      EXPECT_FALSE(std::filesystem::exists("scan123.dat.X.refused-4"));
    }
  }
  for (const char* name :
       {"scan123.dat.X.refused", "scan123.dat.X.refused-2", "scan123.dat.X.refused-3"}) {
    std::filesystem::remove(name);
  }
}

// Names in the working folder that the safe writer gives its temporary files.
std::vector<std::string> temporary_files() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename();
    if (name.rfind("vektool-tmp-", 0) == 0) names.push_back(name);
  }
  return names;
}

// A file that cannot be written is a failure the caller hears of, with the reason: the process
// goes on (the editor keeps its edits), what stood there stays, and no temporary file is left.
TEST_F(XHeaderTest, FileThatCannotBeWrittenIsAFailureWithItsReason) {
  std::filesystem::create_directory("blocked.dat.X");
  write_file("blocked.dat.X/inside", "x");
  const struct {
    const char* what;
    const char* scan;
    rlim_t limit;
    const char* reason;
  } cases[] = {
      {"a folder in the file's place", "blocked.dat", RLIM_INFINITY, "not a plain file (a folder)"},
      {"a full disk", "full.dat", 100, "write failed: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason;
    bool written = true;
    testing::internal::CaptureStderr();
    {
      FileSizeLimit limit(c.limit);
      written = WriteXHeader(c.scan, ctx_, &reason);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(written);
    EXPECT_EQ(reason, c.reason);
    EXPECT_NE(err.find(std::string("Cannot write eXtension file ") + c.scan + ".X: " + c.reason),
              std::string::npos)
        << err;
  }
  EXPECT_EQ(read_file("blocked.dat.X/inside"), "x");
  EXPECT_FALSE(std::filesystem::exists("full.dat.X"));
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
  std::filesystem::remove_all("blocked.dat.X");
}

// Through a link, the file the link leads to is written and the link stays.
TEST_F(XHeaderTest, LinkIsWrittenThrough) {
  TempDir shared;
  ASSERT_TRUE(write_file(shared.file("scan7.dat.X"), "old"));
  ASSERT_EQ(symlink(shared.file("scan7.dat.X").c_str(), "scan7.dat.X"), 0);
  for (int d = 0; d < 1024; ++d) ctx_.xheader.XH.MASK[d] = 5 * d;
  LogRecorder log;
  EXPECT_TRUE(WriteXHeader("/raw/scan7.dat", ctx_));
  EXPECT_TRUE(std::filesystem::is_symlink("scan7.dat.X"));
  const std::string file = read_file(shared.file("scan7.dat.X"));
  ASSERT_EQ(file.size(), 5120u);
  EXPECT_EQ(memcmp(file.data(), &ctx_.xheader, 5120), 0);
  std::filesystem::remove("scan7.dat.X");
}

// The scan's base name may be as long as the file system allows with ".X" added.
TEST_F(XHeaderTest, LongestLegalNameIsWritten) {
  const std::string base(253, 's');
  for (int d = 0; d < 1024; ++d) ctx_.xheader.XH.MASK[d] = d;
  LogRecorder log;
  WriteXHeader("/raw/" + base, ctx_);
  const std::string file = read_file(base + ".X");
  ASSERT_EQ(file.size(), 5120u);
  EXPECT_EQ(memcmp(file.data(), &ctx_.xheader, 5120), 0);
  std::filesystem::remove(base + ".X");
}

// As a plain user in a working folder that user may not add files to: an extension file that
// may be written is rewritten in place; a scan without one cannot have one, which is a failure;
// a refused one, which cannot be kept aside there, is not replaced either.
TEST_F(XHeaderTest, FolderThatRefusesNewFilesStillTakesAnExistingFile) {
  TempDir dir;
  RecordBytes earlier;
  earlier.iscan(812);
  ASSERT_TRUE(earlier.write(dir.file("scan5.dat.X")));
  ASSERT_EQ(chmod(dir.file("scan5.dat.X").c_str(), 0666), 0);
  const std::string refused(5120, '\1');  // of scan 257
  ASSERT_TRUE(write_file(dir.file("scan9.dat.X"), refused));
  ASSERT_EQ(chmod(dir.file("scan9.dat.X").c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  for (int d = 0; d < 1024; ++d) ctx_.xheader.XH.MASK[d] = 3 * d;
  ctx_.xheader.XH.iscan = 812;
  ctx_.xheader.XH.nwind = 1;
  ctx_.xheader.XH.order = 1;
  PlainUserFolder state;  // for the record of the write in place
  ASSERT_TRUE(state.ok());
  // Each check runs in a child process of its own, which gives root up.
  EXPECT_EXIT(
      {
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        if (chdir(dir.path().c_str()) != 0 || !become_plain_user()) _exit(3);
        WriteXHeader("/raw/scan5.dat", ctx_);
        const std::string file = read_file("scan5.dat.X");
        _exit(file.size() == 5120 && memcmp(file.data(), &ctx_.xheader, 5120) == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0 || !become_plain_user()) _exit(3);
        std::string reason;
        const bool written = WriteXHeader("/raw/scan6.dat", ctx_, &reason);
        _exit(!written && reason.find("Permission denied") != std::string::npos ? 0 : 1);
      },
      testing::ExitedWithCode(0), "\n Cannot write eXtension file scan6.dat.X: ");
  EXPECT_EXIT(
      {
        if (chdir(dir.path().c_str()) != 0 || !become_plain_user()) _exit(3);
        std::string reason;
        const bool written = WriteXHeader("/raw/scan9.dat", ctx_, &reason);
        _exit(!written && read_file("scan9.dat.X") == refused ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "\n Cannot write eXtension file scan9.dat.X: the refused file in its place cannot be kept "
      "aside \\(scan9.dat.X.refused: ");
}

TEST(XHeaderNameTest, BaseNameInTheWorkingDirectory) {
  EXPECT_EQ(xheader_file_name("/raw/a/scan123.dat"), "scan123.dat.X");
  EXPECT_EQ(xheader_file_name("scan123.dat"), "scan123.dat.X");
  EXPECT_EQ(xheader_file_name("../b/s.1"), "s.1.X");
  std::string deep = "/" + std::string(5000, 'd') + "/" + std::string(300, 'n');
  EXPECT_EQ(xheader_file_name(deep), std::string(300, 'n') + ".X");
}

}  // namespace
