#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "scan/raw_scan.h"
#include "tests/scan/scan_test_util.h"
#include "tests/support/recorders.h"

namespace {

using scangen::DumpPosition;
using scangen::ScanSpec;

std::string text(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

TEST(ReadHeaderTest, ReadsEveryFieldAtItsOffset) {
  ScanSpec spec;  // every field has a distinct value
  ScanContext ctx;
  OpenScan scan(spec, ctx);
  ASSERT_TRUE(scan.ok());
  ASSERT_EQ(ReadHEADER(ctx), 0);
  const VEKHeader_t& h = ctx.header;

  EXPECT_EQ(text(h.veklab, 16), "VEK REV 2.2");
  EXPECT_EQ(text(h.floatopt, 8), "EEEI");
  EXPECT_EQ(text(h.name, 16), "SYN-CLOUD");
  EXPECT_EQ(text(h.bunit, 16), "COUNTS");
  EXPECT_EQ(text(h.vlabel, 16), "VELO-LSR");
  EXPECT_EQ(text(h.xlabel, 16), "RA---SFL");
  EXPECT_EQ(text(h.ylabel, 16), "DEC--SFL");
  EXPECT_EQ(text(h.observer, 8), "abc");
  EXPECT_EQ(text(h.cdum, 16), "spare");
  const double doubles[] = {h.utd,   h.f0,   h.fsky,    h.azs,    h.els, h.XCEN, h.YCEN,
                            h.xvel1, h.xfr1, h.dveldin, h.dfrdin, h.fr1, h.fr2};
  const double expected_doubles[] = {spec.utd,    spec.f0,   spec.fsky,  spec.azs,  spec.els,
                                     spec.XCEN,   spec.YCEN, spec.xvel1, spec.xfr1, spec.dveldin,
                                     spec.dfrdin, spec.fr1,  spec.fr2};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(doubles[i], expected_doubles[i]) << "double " << i;
  for (int i = 0; i < 19; ++i) EXPECT_EQ(h.ddum[i], spec.ddum[i]);
  const float floats[] = {h.tsid,  h.utc,     h.targetrms, h.tdump, h.tref,   h.telrate,
                          h.epoch, h.bw,      h.vlsr,      h.vclsr, h.vcsun,  h.NOS,
                          h.tau,   h.h2omm,   h.pamb,      h.tamb,  h.rotang, h.XSIZE,
                          h.YSIZE, h.XOFFMAP, h.YOFFMAP,   h.XRAMP, h.YRAMP};
  const float expected_floats[] = {
      spec.tsid,  spec.utc,     spec.targetrms, spec.tdump, spec.tref,   spec.telrate,
      spec.epoch, spec.bw,      spec.vlsr,      spec.vclsr, spec.vcsun,  spec.NOS,
      spec.tau,   spec.h2omm,   spec.pamb,      spec.tamb,  spec.rotang, spec.XSIZE,
      spec.YSIZE, spec.XOFFMAP, spec.YOFFMAP,   spec.XRAMP, spec.YRAMP};
  for (int i = 0; i < 23; ++i) EXPECT_EQ(floats[i], expected_floats[i]) << "float " << i;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(h.rdum[i], spec.rdum[i]);
  const short shorts[] = {h.iscan,    h.nhorns, h.nchan,   h.nsample, h.nblock, h.blksize,
                          h.telcoord, h.kx,     h.ky,      h.klo,     h.khm,    h.harm,
                          h.krecv,    h.khorn,  h.caltype, h.calscan, h.cfact,  h.etab,
                          h.kmap,     h.raoff,  h.decoff,  h.fsrate,  h.stype,  h.iconf};
  const short expected_shorts[] = {4321, 4, 16, 12, 1,  12, 0, 11, 12, 13, 14, 15,
                                   16,   1, 2,  17, 18, 19, 2, 21, 22, 23, 24, 25};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(shorts[i], expected_shorts[i]) << "short " << i;
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(h.tsys[k], spec.tsys[k]);
    EXPECT_EQ(h.gain[k], spec.gain[k]);
    EXPECT_EQ(h.DXHORNS[k], spec.DXHORNS[k]);
    EXPECT_EQ(h.DYHORNS[k], spec.DYHORNS[k]);
    EXPECT_EQ(h.hornID[k], spec.hornID[k]) << "no upgrade at revision 2.2";
  }
  for (int i = 0; i < 72; ++i) EXPECT_EQ(h.idum[i], spec.idum[i]);
}

// The label and the revision rules; the revision decides the upgrade and the offset correction.
TEST(ReadHeaderTest, LabelAndRevisionRules) {
  struct Case {
    const char* label;
    int result;
    bool upgraded;
    bool corrected;  // X offsets multiplied by cos(Y K + YCEN)
    const char* message;
  };
  const Case cases[] = {
      {"VEK REV 2.2", 0, false, false, nullptr},
      {"VEKA REVB 2.2", 0, false, false, nullptr},
      {"VEK REV 2.21", -5, false, false, "\n Data file is Rev 2.21"},
      {"VEK REV 2.15", 0, false, false, nullptr},
      {"VEK REV 2.1", 0, true, false, nullptr},
      {"VEK REV 2.06", 0, true, false, nullptr},
      {"VEK REV 2.05", 0, true, true, nullptr},
      {"VEK REV 1.9", 0, true, true, nullptr},
      {"VEK  REV\t2.0", 0, true, true, nullptr},
      {"VEX REV 2.2", -5, false, false, "\n ERROR: Unrecognized Data file"},
      {"VEK RAV 2.2", -5, false, false, "\n ERROR: Unrecognized Data file"},
      {"VEK REV", -5, false, false, "\n ERROR: Unrecognized Data file"},
      {"VEK REV two", -5, false, false, "\n ERROR: Unrecognized Data file"},
      {"VEK REV 2.2x", -5, false, false, "\n ERROR: Unrecognized Data file"},
      {"VEK REV nan", -5, false, false, "\n ERROR: Unrecognized Data file"},
      {"", -5, false, false, "\n ERROR: Unrecognized Data file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScanSpec spec;
    spec.veklab = c.label;
    spec.YCEN = 0.5;
    spec.position = [](int d) { return DumpPosition{0.0f, d == 5 ? 2.0f : 25000.0f, 3.0f}; };
    ScanContext ctx;
    OpenScan scan(spec, ctx);
    LogRecorder log;
    ASSERT_EQ(ReadHEADER(ctx), c.result);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    if (c.result != 0) continue;
    EXPECT_EQ(text(ctx.header.observer, 8), c.upgraded ? "-1" : "abc");
    EXPECT_EQ(ctx.header.hornID[31], c.upgraded ? 32 : 132);
    EXPECT_EQ(ctx.header.hornID[0], c.upgraded ? 1 : 101);
    // 2.0 x cos(3 x 0.000290888209 + 0.5), worked with numpy: 1.7543277.
    float x = c.corrected ? 1.7543277f : 2.0f;
    EXPECT_FLOAT_EQ(ctx.xoff[5], x);
    EXPECT_FLOAT_EQ(ctx.positions.XOFF[5], x);
    EXPECT_EQ(ctx.xoff[4], 25000.0f) << "marks are never corrected";
  }
}

TEST(ReadHeaderTest, NewerRevisionIsRefusedWithThreeBlackLines) {
  ScanSpec spec;
  spec.veklab = "VEK REV 2.21";
  ScanContext ctx;
  OpenScan scan(spec, ctx);
  LogRecorder log;
  ASSERT_EQ(ReadHEADER(ctx), -5);
  ASSERT_EQ(log.messages().size(), 3u);
  EXPECT_EQ(log.messages()[0].text, "\n ERROR***\n Data file is Rev 2.21");
  EXPECT_EQ(log.messages()[1].text, "\n Program Rev 2.20");
  EXPECT_EQ(log.messages()[2].text,
            "\n Data file is incompatible with this version of the VEK program.  Exiting \n");
  for (const LogMessage& m : log.messages()) {
    EXPECT_EQ(m.fg, kBlack);
    EXPECT_EQ(m.bg, kWhite);
    EXPECT_EQ(m.font, kMedium);
  }
}

TEST(ReadHeaderTest, FloatingPointLabel) {
  struct Case {
    const char* floatopt;
    int result;
  };
  const Case cases[] = {{"IEEE", -5}, {"IEEE-BE", -5}, {"EEEI", 0},
                        {"VAX", 0},   {"", 0},         {"IEE", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.floatopt);
    // A first scan leaves its positions and offsets; a refused one must not replace them.
    ScanContext ctx;
    {
      ScanSpec first;
      first.position = [&first](int d) {
        // Map dumps at (7, 8); the references keep their marks.
        return d > first.caltype && d < first.nsample - 1 ? DumpPosition{0.0f, 7.0f, 8.0f}
                                                          : default_position(first, d);
      };
      OpenScan scan(first, ctx, "first.dat");
      ASSERT_EQ(ReadHEADER(ctx), 0);
    }
    ScanSpec spec;
    spec.floatopt = c.floatopt;
    spec.iscan = 777;
    OpenScan scan(spec, ctx);
    LogRecorder log;
    ASSERT_EQ(ReadHEADER(ctx), c.result);
    EXPECT_EQ(ctx.header.iscan, 777) << "the new header is in place either way";
    if (c.result == -5) {
      ASSERT_EQ(log.messages().size(), 3u);
      EXPECT_EQ(log.messages()[0].text,
                std::string("\n Input file floating point is ") + c.floatopt);
      EXPECT_EQ(log.messages()[1].text, "\n Converting to IEEE");
      EXPECT_EQ(log.messages()[2].text, "\n Conversion not yet implemented ");
      EXPECT_EQ(log.messages()[0].fg, kBlack);
      EXPECT_EQ(ctx.xpos[0][5], 7.0f) << "offsets of the previous read stay";
    } else {
      EXPECT_TRUE(log.messages().empty());
      EXPECT_EQ(ctx.xoff[5], default_position(spec, 5).xoff);
    }
  }
}

// Values the records cannot hold, and dates the calendar conversion cannot take, are refused
// before anything is allocated, naming the field.
TEST(ReadHeaderTest, RefusesImpossibleFields) {
  struct Case {
    const char* field;
    void (*change)(ScanSpec&);
  };
  const Case cases[] = {
      {"nhorns", [](ScanSpec& s) { s.nhorns = 0; }},
      {"nhorns", [](ScanSpec& s) { s.nhorns = 33; }},
      {"nchan", [](ScanSpec& s) { s.nchan = 0; }},
      {"nsample", [](ScanSpec& s) { s.nsample = 0; }},
      {"nsample", [](ScanSpec& s) { s.nsample = 1025; }},
      {"blksize", [](ScanSpec& s) { s.blksize = 0; }},
      {"blksize", [](ScanSpec& s) { s.blksize = 1025; }},
      {"khorn", [](ScanSpec& s) { s.khorn = 0; }},
      {"khorn", [](ScanSpec& s) { s.khorn = 5; }},
      {"caltype", [](ScanSpec& s) { s.caltype = 12; }},
      {"caltype", [](ScanSpec& s) { s.caltype = -1; }},
      {"nblock", [](ScanSpec& s) { s.nblock = 2; }},
      {"nblock",
       [](ScanSpec& s) {
         s.blksize = 5;
         s.nblock = 2;  // 12 dumps in blocks of 5 need 3
       }},
      {"utd", [](ScanSpec& s) { s.utd = NAN; }},
      {"utd", [](ScanSpec& s) { s.utd = -INFINITY; }},
      {"utd", [](ScanSpec& s) { s.utd = 1.0e300; }},
      {"utd", [](ScanSpec& s) { s.utd = 2147483000.5; }},  // tm_year + 1900 would overflow
      {"utd", [](ScanSpec& s) { s.utd = 10000.0; }},
      {"utd", [](ScanSpec& s) { s.utd = 0.99; }},
      // Values the run and the writers compute with.
      {"fsky", [](ScanSpec& s) { s.fsky = NAN; }},
      {"fsky", [](ScanSpec& s) { s.fsky = 0.0; }},
      {"fsky", [](ScanSpec& s) { s.fsky = -110.2; }},
      {"f0", [](ScanSpec& s) { s.f0 = INFINITY; }},
      {"azs", [](ScanSpec& s) { s.azs = NAN; }},
      {"els", [](ScanSpec& s) { s.els = -INFINITY; }},
      {"XCEN", [](ScanSpec& s) { s.XCEN = NAN; }},
      {"YCEN", [](ScanSpec& s) { s.YCEN = INFINITY; }},
      {"xvel1", [](ScanSpec& s) { s.xvel1 = NAN; }},
      {"dveldin", [](ScanSpec& s) { s.dveldin = 0.0; }},
      {"dveldin", [](ScanSpec& s) { s.dveldin = NAN; }},
      {"dfrdin", [](ScanSpec& s) { s.dfrdin = INFINITY; }},
      {"tsid", [](ScanSpec& s) { s.tsid = NAN; }},
      {"utc", [](ScanSpec& s) { s.utc = INFINITY; }},
      {"tdump", [](ScanSpec& s) { s.tdump = -0.4f; }},
      {"tdump", [](ScanSpec& s) { s.tdump = NAN; }},
      // Values no receiver records.
      {"tdump", [](ScanSpec& s) { s.tdump = 0.0f; }},
      {"tdump", [](ScanSpec& s) { s.tdump = 3601.0f; }},
      {"tdump", [](ScanSpec& s) { s.tdump = 3.0e38f; }},
      {"fsky", [](ScanSpec& s) { s.fsky = 1.0e-3; }},
      {"fsky", [](ScanSpec& s) { s.fsky = 0.999; }},
      {"fsky", [](ScanSpec& s) { s.fsky = 2000.5; }},
      {"fsky", [](ScanSpec& s) { s.fsky = 1.0e30; }},
      {"epoch", [](ScanSpec& s) { s.epoch = NAN; }},
      {"bw", [](ScanSpec& s) { s.bw = INFINITY; }},
      {"vlsr", [](ScanSpec& s) { s.vlsr = NAN; }},
      {"tau", [](ScanSpec& s) { s.tau = NAN; }},
      {"pamb", [](ScanSpec& s) { s.pamb = -INFINITY; }},
      {"tamb", [](ScanSpec& s) { s.tamb = NAN; }},
      {"rotang", [](ScanSpec& s) { s.rotang = NAN; }},
      {"XSIZE", [](ScanSpec& s) { s.XSIZE = INFINITY; }},
      {"YSIZE", [](ScanSpec& s) { s.YSIZE = NAN; }},
      {"XOFFMAP", [](ScanSpec& s) { s.XOFFMAP = NAN; }},
      {"YOFFMAP", [](ScanSpec& s) { s.YOFFMAP = -INFINITY; }},
      // Finite values beyond what a receiver records, that outputs cannot hold (UT of 3e38 rad is
      // an infinite key in hours) or that no sky has.
      {"utc", [](ScanSpec& s) { s.utc = 3.0e38f; }},
      {"utc", [](ScanSpec& s) { s.utc = -0.01f; }},
      {"utc", [](ScanSpec& s) { s.utc = 6.2832f; }},
      {"tsid", [](ScanSpec& s) { s.tsid = 3.0e38f; }},
      {"tsid", [](ScanSpec& s) { s.tsid = -1.0f; }},
      {"xvel1", [](ScanSpec& s) { s.xvel1 = 1.0e300; }},
      {"xvel1", [](ScanSpec& s) { s.xvel1 = -300000.0; }},
      {"xvel1 + (nchan - 1) x dveldin", [](ScanSpec& s) { s.dveldin = 20000.0; }},
      {"dveldin", [](ScanSpec& s) { s.dveldin = 1.0e-300; }},
      {"dveldin", [](ScanSpec& s) { s.dveldin = -4.0e5; }},
      {"dfrdin", [](ScanSpec& s) { s.dfrdin = -1.0e300; }},
      {"vlsr", [](ScanSpec& s) { s.vlsr = 3.0e38f; }},
      {"f0", [](ScanSpec& s) { s.f0 = 1.0e300; }},
      {"f0", [](ScanSpec& s) { s.f0 = -110.2; }},
      {"azs", [](ScanSpec& s) { s.azs = 1.0e307; }},
      {"els", [](ScanSpec& s) { s.els = 4.0; }},
      {"XCEN", [](ScanSpec& s) { s.XCEN = 7.0; }},
      {"YCEN", [](ScanSpec& s) { s.YCEN = 1.6; }},
      {"YCEN", [](ScanSpec& s) { s.YCEN = -1.6; }},
      {"epoch", [](ScanSpec& s) { s.epoch = 3.0e38f; }},
      {"epoch", [](ScanSpec& s) { s.epoch = -1950.0f; }},
      {"bw", [](ScanSpec& s) { s.bw = -64.0f; }},
      {"bw", [](ScanSpec& s) { s.bw = 3.0e38f; }},
      {"tau", [](ScanSpec& s) { s.tau = -0.5f; }},
      {"pamb", [](ScanSpec& s) { s.pamb = 3.0e38f; }},
      {"tamb", [](ScanSpec& s) { s.tamb = -3.0e38f; }},
      {"rotang", [](ScanSpec& s) { s.rotang = 3.0e38f; }},
      {"XSIZE", [](ScanSpec& s) { s.XSIZE = 1.0e6f; }},
      {"YSIZE", [](ScanSpec& s) { s.YSIZE = -1.0e30f; }},
      {"YSIZE", [](ScanSpec& s) { s.YSIZE = 1.0e30f; }},
      {"XOFFMAP", [](ScanSpec& s) { s.XOFFMAP = 3.0e38f; }},
      {"YOFFMAP", [](ScanSpec& s) { s.YOFFMAP = -10801.0f; }},
      // A horn more than a degree from the reference horn (1: 250 ten-thousandths from horn 0).
      {"DXHORNS[1]", [](ScanSpec& s) { s.DXHORNS[1] = 10261; }},
      {"DYHORNS[3]", [](ScanSpec& s) { s.DYHORNS[3] = -32768; }},
      // A box whose size and offset are each possible but whose edge lies beyond half a circle.
      {"XSIZE", [](ScanSpec& s) { s.XSIZE = -21600.0f; }},  // a whole circle wide
      {"|XOFFMAP| + |XSIZE| / 2",
       [](ScanSpec& s) {
         s.XOFFMAP = 10000.0f;
         s.XSIZE = 1602.0f;
       }},
      {"|YOFFMAP| + |YSIZE| / 2",
       [](ScanSpec& s) {
         s.YOFFMAP = -5801.0f;
         s.YSIZE = -10000.0f;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ScanSpec spec;
    c.change(spec);
    ScanContext ctx;
    ctx.xpos[0] = {42.0f};
    OpenScan scan(spec, ctx);
    LogRecorder log;
    ASSERT_EQ(ReadHEADER(ctx), -5);
    ASSERT_EQ(log.messages().size(), 1u) << log.text();
    EXPECT_EQ(log.messages()[0].fg, kRed);
    EXPECT_NE(log.messages()[0].text.find(std::string(" field ") + c.field + " = "),
              std::string::npos)
        << log.text();
    EXPECT_EQ(ctx.xpos[0], std::vector<float>{42.0f}) << "nothing replaced";
    EXPECT_TRUE(ctx.xoff.empty());
    EXPECT_EQ(ctx.refusal.rfind(std::string("its header field ") + c.field + " = ", 0), 0u)
        << ctx.refusal;
  }
}

TEST(ReadHeaderTest, ShortFilesFail) {
  ScanSpec spec;
  spec.blksize = 5;  // blocks at 4096, 4096 + 12288 + 5 x 256, ...
  const long second_block = 4096 + 12288 + 5 * 4 * 4 * 16;
  const long lengths[] = {0, 15, 16, 1023, 1024, 4096, 4096 + 12287, second_block + 100};
  for (long length : lengths) {
    SCOPED_TRACE(length);
    spec.truncate_at = length;
    ScanContext ctx;
    ctx.xoff = {1.0f};
    OpenScan scan(spec, ctx);
    EXPECT_EQ(ReadHEADER(ctx), -1);
    if (length >= 1024) {
      // The positions are gone: nothing of an earlier scan or a half record is left to use.
      ASSERT_EQ(ctx.xoff.size(), 12u);
      for (int d = 0; d < 12; ++d) {
        EXPECT_EQ(ctx.xoff[d], 1.0e35f);
        EXPECT_EQ(ctx.xpos[3][d], 1.0e35f);
        EXPECT_FALSE(has_sky_position(ctx.xoff[d]));
      }
    } else {
      EXPECT_EQ(ctx.xoff, std::vector<float>{1.0f});
    }
  }
  const long third_block = second_block + 12288 + 5 * 4 * 4 * 16;
  spec.truncate_at = third_block + 12288;  // every positions record, not every dump
  ScanContext ctx;
  OpenScan scan(spec, ctx);
  LogRecorder log;
  EXPECT_EQ(ReadHEADER(ctx), -5) << "a file that ends inside its dumps is refused";
  EXPECT_TRUE(log.contains("\n ERROR: Scan file of 43520 bytes does not fit its header"))
      << log.text();
}

// A header that does not describe its file is refused, naming what disagrees: the file's length
// against the blocks the header describes (the last one ending with the last dump or padded to
// a whole block), and the marks of the dumps the header makes the references. Lengths worked by
// hand: 4096 + 12288 per block + 4 bytes x horns x channels x dumps.
TEST(ReadHeaderTest, RefusesAFileItsHeaderDoesNotDescribe) {
  struct Case {
    const char* name;
    void (*file)(ScanSpec&);    // the file as written
    void (*header)(ScanSpec&);  // the header written over it (null: the file's own)
    int extra_bytes;            // bytes appended to the file
    const char* refusal;        // ctx.refusal begins with it ("" when read)
  };
  const Case cases[] = {
      {"64 channels in the header over dumps of 128", [](ScanSpec& s) { s.nchan = 128; },
       [](ScanSpec& s) { s.nchan = 64; }, 0,
       "its file of 40960 bytes does not fit its header (4 horns x 64 channels x 12 dumps in 1 "
       "block of 12: 28672 bytes)"},
      {"nsample 10 below the file's, blocks of the file's size",
       [](ScanSpec& s) { s.nsample = 24; },
       [](ScanSpec& s) {
         s.nsample = 14;
         s.blksize = 24;  // the file's block, so its length fits
       },
       0,
       "its dump 13, the second reference by its header (caltype 2, nsample 14), is marked as a "
       "map dump (X offset "},
      {"nsample 10 below the file's, in a block of its own", [](ScanSpec& s) { s.nsample = 24; },
       [](ScanSpec& s) { s.nsample = 14; }, 0,
       "its file of 22528 bytes does not fit its header (4 horns x 16 channels x 14 dumps in 1 "
       "block of 14: 19968 bytes)"},
      {"nsample above the file's", [](ScanSpec& s) { s.nsample = 12; },
       [](ScanSpec& s) { s.nsample = 13; }, 0,
       "its file of 19456 bytes does not fit its header (4 horns x 16 channels x 13 dumps in 1 "
       "block of 13: 19712 bytes)"},
      {"one byte more", [](ScanSpec&) {}, nullptr, 1,
       "its file of 19457 bytes does not fit its header (4 horns x 16 channels x 12 dumps in 1 "
       "block of 12: 19456 bytes)"},
      {"a block longer than padding", [](ScanSpec& s) { s.blksize = 5; }, nullptr, 12288,
       "its file of 56320 bytes does not fit its header (4 horns x 16 channels x 12 dumps in 3 "
       "blocks of 5: 44032 bytes, 44800 with its last block padded)"},
      {"caltype 1 over two calibration dumps", [](ScanSpec&) {}, [](ScanSpec& s) { s.caltype = 1; },
       0,
       "its dump 1, the first reference by its header (caltype 1, nsample 12), is marked as a "
       "calibration dump (X offset 30000)"},
      {"a reference marked as no role",
       [](ScanSpec& s) {
         s.position = [s](int d) {
           return d == 11 ? DumpPosition{0.0f, 22000.0f, 25000.0f} : default_position(s, d);
         };
       },
       nullptr, 0,
       "its dump 11, the second reference by its header (caltype 2, nsample 12), is marked as no "
       "dump of any role (X offset 22000)"},
      // Sound files: the last block ending with the last dump (as the generator writes it) or
      // padded to five dumps; references marked just inside the bounds.
      {"last block ending with the last dump", [](ScanSpec& s) { s.blksize = 5; }, nullptr, 0, ""},
      {"last block padded", [](ScanSpec& s) { s.blksize = 5; }, nullptr, 768, ""},
      {"references at the edges of the marks",
       [](ScanSpec& s) {
         s.position = [s](int d) {
           if (d == 2) return DumpPosition{0.0f, 23000.5f, 0.0f};
           if (d == 11) return DumpPosition{0.0f, 28999.0f, 0.0f};
           return default_position(s, d);
         };
       },
       nullptr, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanSpec file;
    c.file(file);
    std::vector<uint8_t> bytes = scangen::scan_bytes(file);
    if (c.header != nullptr) {
      ScanSpec header = file;
      c.header(header);
      const std::vector<uint8_t> head = scangen::header_bytes(header);
      std::copy(head.begin(), head.end(), bytes.begin());
    }
    bytes.resize(bytes.size() + c.extra_bytes, 0);
    ASSERT_TRUE(scangen::write_bytes("layout.dat", bytes));
    ScanContext ctx;
    ctx.xpos[0] = {42.0f};
    ctx.fp = fopen("layout.dat", "rb");
    ASSERT_NE(ctx.fp, nullptr);
    LogRecorder log;
    const int result = ReadHEADER(ctx);
    fclose(ctx.fp);
    if (*c.refusal == '\0') {
      EXPECT_EQ(result, 0) << log.text();
      EXPECT_EQ(ctx.refusal, "");
      continue;
    }
    EXPECT_EQ(result, -5);
    EXPECT_EQ(ctx.refusal.rfind(c.refusal, 0), 0u) << ctx.refusal;
    // The log names it too, and the scan's positions and offsets are not taken.
    ASSERT_EQ(log.messages().size(), 1u) << log.text();
    EXPECT_EQ(log.messages()[0].fg, kRed);
    EXPECT_EQ(log.messages()[0].text, "\n ERROR: Scan " + ctx.refusal.substr(4) + "\n");
    EXPECT_EQ(ctx.xpos[0], std::vector<float>{42.0f});
  }
}

// Sky offsets of a horn 0.6' along X and -0.3' along Y from the reference horn, at a dump with
// angle 0.5 rad, X = 2', Y = 3', map centre latitude 0.5 rad; expected values worked with numpy
// from the offset formulas (double precision, results rounded to single).
TEST(ReadHeaderTest, SkyOffsetsOfEveryMappingMode) {
  struct Case {
    short kmap;
    short telcoord;
    float x;
    float y;
  };
  const Case cases[] = {
      {1, 0, -0.9872657f, 3.6159794f}, {3, 0, -0.9872657f, 3.6159794f},
      {1, 3, -1.1256307f, 3.6159794f}, {3, 3, -1.1256307f, 3.6159794f},
      {2, 0, 1.3296227f, 3.0243804f},  {0, 0, 1.3296227f, 3.0243804f},
      {2, 3, 1.2357416f, 3.0243804f},  {6, 3, 1.2357416f, 3.0243804f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kmap " << c.kmap << " telcoord " << c.telcoord);
    ScanSpec spec;
    spec.kmap = c.kmap;
    spec.telcoord = c.telcoord;
    spec.YCEN = 0.5;
    spec.khorn = 3;  // reference horn index 2
    spec.DXHORNS[2] = 400;
    spec.DYHORNS[2] = 200;
    spec.DXHORNS[1] = 500;  // horn 1: dx 100 / 10000 deg = 0.6'
    spec.DYHORNS[1] = 150;  // dy -0.3'
    spec.DXHORNS[0] = 100;  // horn 0 lies elsewhere, so that the reference horn is horn 2
    spec.DYHORNS[0] = 300;
    spec.position = [&spec](int d) {
      if (d == spec.caltype || d == spec.nsample - 1) return default_position(spec, d);
      return d == 4 ? DumpPosition{0.5f, 2.0f, 3.0f} : DumpPosition{0.0f, 1.0f, 2.0f};
    };
    ScanContext ctx;
    OpenScan scan(spec, ctx);
    ASSERT_EQ(ReadHEADER(ctx), 0);
    EXPECT_NEAR(ctx.xpos[1][4], c.x, 2e-6);
    EXPECT_NEAR(ctx.ypos[1][4], c.y, 2e-6);
    // Angle 0 and the reference horn itself: the dump's own offsets, X turned for 1 and 3.
    if (c.telcoord == 0) {
      EXPECT_FLOAT_EQ(ctx.xpos[2][6], c.kmap == 1 || c.kmap == 3 ? -1.0f : 1.0f);
      EXPECT_FLOAT_EQ(ctx.ypos[2][6], 2.0f);
    }
  }
}

TEST(ReadHeaderTest, DumpsWithoutSkyPositionCarryTheirMarks) {
  ScanSpec spec;
  spec.veklab = "VEK REV 2.0";  // the old-revision correction must not touch marks
  spec.caltype = 2;
  const float nan = std::nanf("");
  spec.position = [nan](int d) {
    switch (d) {
      case 0:
        return DumpPosition{0.3f, 30000.0f, 31000.0f};
      case 2:
        return DumpPosition{0.3f, 25000.0f, 26000.0f};
      case 5:
        return DumpPosition{0.3f, 21600.0f, 5.0f};
      case 6:
        return DumpPosition{0.3f, nan, 6.0f};
      case 11:
        return DumpPosition{0.3f, 28999.0f, 27000.0f};
      default:
        return DumpPosition{0.3f, 1.0f, 1.0f};
    }
  };
  ScanContext ctx;
  OpenScan scan(spec, ctx);
  ASSERT_EQ(ReadHEADER(ctx), 0);
  for (int h = 0; h < 4; ++h) {
    EXPECT_EQ(ctx.xpos[h][0], 30000.0f);
    EXPECT_EQ(ctx.ypos[h][0], 31000.0f);
    EXPECT_EQ(ctx.xpos[h][2], 25000.0f);
    EXPECT_EQ(ctx.ypos[h][2], 26000.0f);
    EXPECT_EQ(ctx.xpos[h][5], 21600.0f);
    EXPECT_EQ(ctx.ypos[h][5], 5.0f);
    EXPECT_TRUE(std::isnan(ctx.xpos[h][6]));
    EXPECT_EQ(ctx.ypos[h][6], 6.0f);
  }
  EXPECT_FALSE(has_sky_position(ctx.xoff[5]));
  EXPECT_FALSE(has_sky_position(ctx.xoff[6]));
  EXPECT_TRUE(has_sky_position(ctx.xoff[7]));
}

// Ten dumps in blocks of four: every dump's positions are kept, VEKPOS ends with the last block.
TEST(ReadHeaderTest, ScanOfThreeBlocks) {
  ScanSpec spec;
  spec.nsample = 10;
  spec.blksize = 4;
  spec.caltype = 1;
  ScanContext ctx;
  OpenScan scan(spec, ctx);
  ASSERT_EQ(ReadHEADER(ctx), 0);
  EXPECT_EQ(ctx.header.nblock, 3);
  ASSERT_EQ(ctx.xoff.size(), 10u);
  for (int d = 0; d < 10; ++d) {
    DumpPosition p = default_position(spec, d);
    EXPECT_EQ(ctx.angle[d], p.angle) << d;
    EXPECT_EQ(ctx.xoff[d], p.xoff) << d;
    EXPECT_EQ(ctx.yoff[d], p.yoff) << d;
  }
  EXPECT_EQ(ctx.xoff[0], 30000.0f);
  EXPECT_EQ(ctx.xoff[1], 25000.0f);
  EXPECT_EQ(ctx.xoff[9], 25000.0f);
  EXPECT_LT(ctx.xoff[5], 21600.0f);
  // The last block holds dumps 8 and 9.
  EXPECT_EQ(ctx.positions.XOFF[0], default_position(spec, 8).xoff);
  EXPECT_EQ(ctx.positions.YOFF[1], default_position(spec, 9).yoff);
  // kmap 2 with the default horn offsets: horn 1 at dump 6, from numbers worked by hand:
  // dx = (261 - 0) x 0.006 = 1.566', dy = (-5 - 0) x 0.006 = -0.03', A = 0.5 rad.
  DumpPosition p6 = default_position(spec, 6);
  ASSERT_EQ(p6.angle, 0.5f);
  double s = sin(0.5), c = cos(0.5);
  EXPECT_NEAR(ctx.xpos[1][6], p6.xoff + (-0.03 * s - 1.566 * c), 1e-5);
  EXPECT_NEAR(ctx.ypos[1][6], p6.yoff + (1.566 * s - 0.03 * c), 1e-5);
}

TEST(ReadHeaderTest, ContextsAreIndependent) {
  ScanSpec spec;
  spec.iscan = 99;
  ScanContext mine;
  OpenScan scan(spec, mine);
  short before = H.iscan;
  ASSERT_EQ(ReadHEADER(mine), 0);
  EXPECT_EQ(mine.header.iscan, 99);
  EXPECT_EQ(H.iscan, before);

  // The process-wide names are the main context.
  ScanSpec other;
  other.iscan = 123;
  OpenScan main_scan(other, main_scan_context, "main.dat");
  ASSERT_EQ(vekfp, main_scan_context.fp);
  ASSERT_EQ(ReadHEADER(), 0);
  EXPECT_EQ(H.iscan, 123);
  EXPECT_EQ(&XPOS[0], &main_scan_context.xpos[0]);
  EXPECT_EQ(XPOS[2].size(), 12u);
}

TEST(ReadHeaderTest, UnusedHornsKeepTheirOffsets) {
  ScanContext ctx;
  ctx.xpos[4] = {5.0f, 6.0f};
  ScanSpec spec;  // four horns
  OpenScan scan(spec, ctx);
  ASSERT_EQ(ReadHEADER(ctx), 0);
  EXPECT_EQ(ctx.xpos[4], (std::vector<float>{5.0f, 6.0f}));
}

TEST(CaldateTest, DecimalYearToCalendarDate) {
  struct Case {
    double utdt;
    int year;
    int mon;
    int mday;
  };
  const Case cases[] = {
      {2004.0, 104, 0, 1},
      {2004.5, 104, 6, 2},                // day 183 of 366
      {2003.5, 103, 6, 2},                // day 182 of 365
      {1900.0 + 59.5 / 366, 0, 1, 29},    // 1900 counts as a leap year: 29 February
      {2004.0 + 59.5 / 366, 104, 1, 29},  // day 59 of a leap year: 29 February
      {2003.0 + 59.5 / 365, 103, 2, 1},   // day 59 of a common year: 1 March
      {2003.0 + 364.5 / 365, 103, 11, 31},
      {2003.99999999, 103, 11, 31},  // the fraction rounds to 1 in single precision
      {2004.9999999999, 104, 11, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utdt);
    struct tm* t = caldate(c.utdt);
    EXPECT_EQ(t->tm_year, c.year);
    EXPECT_EQ(t->tm_mon, c.mon);
    EXPECT_EQ(t->tm_mday, c.mday);
    EXPECT_EQ(t->tm_hour + t->tm_min + t->tm_sec + t->tm_wday + t->tm_yday + t->tm_isdst, 0);
  }
  EXPECT_EQ(caldate(2004.0), caldate(2005.0)) << "one static record";

  // No year to convert: every field 0 (the conversions would overflow).
  for (double utdt : {static_cast<double>(NAN), static_cast<double>(INFINITY), 1.0e300, -3.0e9,
                      2147483000.5, 10000.0, 0.99, -1.5}) {
    SCOPED_TRACE(utdt);
    EXPECT_FALSE(is_decimal_year(utdt));
    struct tm* t = caldate(utdt);
    EXPECT_EQ(t->tm_year, 0);
    EXPECT_EQ(t->tm_mon, 0);
    EXPECT_EQ(t->tm_mday, 0);
  }
  for (double utdt : {1.0, 2026.9612, 9999.999}) EXPECT_TRUE(is_decimal_year(utdt)) << utdt;
  EXPECT_EQ(caldate(9999.999)->tm_year + 1900, 9999);
}

// Values a scan may hold that are odd but possible are read, the edges of the ranges a receiver
// records among them.
TEST(ReadHeaderTest, PossibleValuesOfTheCheckedFieldsAreRead) {
  void (*const changes[])(ScanSpec&) = {
      [](ScanSpec& s) {
        s.tdump = 3600.0f;  // an hour: the longest dump
        s.dveldin = -0.35;  // channels in falling velocity
        s.bw = 0.0f;
        s.f0 = 0.0;
        s.XSIZE = -10.0f;
        s.utd = 1.0;
        s.fsky = 1.0;  // the lowest sky frequency, GHz
      },
      [](ScanSpec& s) {
        s.tdump = 1.0e-3f;  // a millisecond
        s.fsky = 2000.0;    // the highest, GHz
      },
      // The edges of the other ranges.
      [](ScanSpec& s) {
        s.nchan = 1;                            // one channel
        s.utc = static_cast<float>(2.0 * kPi);  // a whole turn, as a float holds it
        s.tsid = 0.0f;
        s.xvel1 = -299792.0;  // just within the speed of light
        s.dveldin = 1.0e-6;   // a millimetre per second
        s.YCEN = kPi / 2.0;   // the pole
        s.XCEN = 2.0 * kPi;   // a whole turn
        s.els = -kPi / 2.0;   // the nadir
        s.azs = -4.0 * kPi;   // two turns of cable wrap
        s.epoch = 0.0f;       // none given
        s.rotang = -360.0f;
        s.XOFFMAP = -10800.0f;  // the box's edge at half a circle
        s.XSIZE = 0.0f;
        s.YSIZE = 10800.0f;  // half a circle wide
        s.YOFFMAP = 5400.0f;
        s.f0 = 2000.0;
        s.dfrdin = -2000.0;
        s.tamb = -100.0f;  // deg C
        s.tau = 100.0f;
        s.pamb = 0.0f;
        s.bw = 1.0e5f;
        s.DXHORNS[1] = 10000;  // a degree from horn 0, the reference horn
        s.DYHORNS[2] = -10000;
      },
      [](ScanSpec& s) {
        s.xvel1 = 299792.0;
        s.dveldin = -0.35;  // falling: the last channel lies further within
        s.YCEN = -kPi / 2.0;
        s.els = kPi;  // over the top
        s.azs = 4.0 * kPi;
        s.epoch = 9999.0f;
        s.tamb = 400.0f;
        s.vlsr = -299792.0f;
        s.XOFFMAP = 10795.0f;  // the box's edge at half a circle the other way
        s.YOFFMAP = 0.0f;
        s.YSIZE = -10800.0f;
      },
  };
  for (auto change : changes) {
    ScanSpec spec;
    change(spec);
    ScanContext ctx;
    OpenScan scan(spec, ctx);
    LogRecorder log;
    EXPECT_EQ(ReadHEADER(ctx), 0) << log.text();
    EXPECT_EQ(ctx.refusal, "");
  }
}

TEST(CreateArrayTest, ZeroedOrFatal) {
  std::vector<float> a = CreateArray(5);
  EXPECT_EQ(a, std::vector<float>(5, 0.0f));
  EXPECT_EXIT(CreateArray(1L << 62), testing::ExitedWithCode(3),
              "\n Can not allocate memory for array\n");
}

}  // namespace
