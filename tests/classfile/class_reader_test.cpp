// The test reader against a file written by CLASS itself, with the values its README lists.
#include <gtest/gtest.h>

#include "tests/classfile/class_reader.h"
#include "tests/classfile/class_test_support.h"

namespace {

// The macro has to be a string literal, because the two pieces are joined at compile time.
const std::string kFixture = VEK_FIXTURES_DIR "/class-sample-9A.apex";

TEST(ClassReaderTest, ReadsTheKnownValuesOfAFileWrittenByClass) {
  classread::File f;
  std::string error;
  ASSERT_TRUE(classread::read(kFixture, &f, &error)) << error;
  EXPECT_EQ(f.header.code, "9A  ");
  EXPECT_EQ(f.header.next, 114);
  EXPECT_EQ(f.header.lex, 384);
  EXPECT_EQ(f.header.nex, 1);
  EXPECT_EQ(f.header.xnext, 4);
  EXPECT_EQ(f.header.aex, std::vector<int32_t>{3});
  // Fatal, because entries[0] and observations[0] are used below. An xnext of 4 means entries 1 to
  // 3.
  ASSERT_EQ(f.entries.size(), 3u);

  const classread::Entry& e = f.entries[0];
  EXPECT_EQ(e.bloc, 99);
  EXPECT_EQ(e.source, "SGRA        ");
  EXPECT_EQ(e.line, "H2CO218222  ");
  EXPECT_EQ(e.telescope, "AP-H201-F101");
  EXPECT_EQ(e.dobs, -5260);
  EXPECT_EQ(e.scan, 18595);

  const classread::Observation& o = f.observations[0];
  EXPECT_EQ(o.code, "2   ");
  // The words run to the last data value: 358 + 201 - 1 = 558.
  EXPECT_EQ(o.nword, 558);
  EXPECT_EQ(o.adata, 358);
  EXPECT_EQ(o.ldata, 201);
  EXPECT_EQ(o.nsec, 7);
  const int32_t codes[] = {-2, -3, -4, -7, -5, -6, -14};
  const int32_t lengths[] = {9, 17, 17, 4, 208, 23, 25};
  // Each address is the one before plus its length, as in 55 + 9 = 64, and 333 + 25 = 358 is where
  // the data begins. The reader does not decode section -5, so it is checked only through this
  // table.
  const int32_t addresses[] = {55, 64, 81, 98, 102, 310, 333};
  ASSERT_EQ(o.sections.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(o.sections[i].code, codes[i]) << i;
    EXPECT_EQ(o.sections[i].length, lengths[i]) << i;
    EXPECT_EQ(o.sections[i].address, addresses[i]) << i;
  }
  ASSERT_EQ(o.data.size(), 201u);
  // The expected values are given to seven decimals, hence the tolerance.
  EXPECT_NEAR(o.data[0], -0.0240448, 1e-7);
  EXPECT_NEAR(o.data[1], -0.0428816, 1e-7);
  EXPECT_NEAR(o.data[2], 0.0201709, 1e-7);
  // The sections decode consistently with the index and the data length.
  ASSERT_TRUE(o.position && o.spectro && o.history);
  EXPECT_EQ(o.position->source, e.source);
  EXPECT_EQ(o.spectro->line, e.line);
  EXPECT_EQ(o.spectro->nchan, o.ldata);
  EXPECT_EQ(o.history->start.size(), 11u);  // 1 + 2 * 11 = 23 words
}

TEST(ClassReaderTest, AgreesWithTheNumpyReaderOnAFileWrittenByClass) {
  classread::File f;
  std::string error;
  ASSERT_TRUE(classread::read(kFixture, &f, &error)) << error;
  const std::string expected = python_dump(kFixture);
  // An empty text means the script did not run; stopping here keeps that apart from a real
  // difference between the readers.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(classread::dump(f), expected);
}

}  // namespace
