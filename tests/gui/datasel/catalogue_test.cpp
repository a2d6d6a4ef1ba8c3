// Catalogue queries against a real MariaDB server, the IF and bandwidth choices and the
// decimal-year conversion.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gui/datasel/catalogue.h"
#include "messages/text.h"
#include "tests/gui/datasel/catalogue_server.h"
#include "tests/support/recorders.h"
#include "tests/support/temp_dir.h"
#include "vektool.h"

namespace {

struct tm date(int year, int month, int day) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  return t;
}

TEST(UtDate, DecimalYearsOfDayStartsAndEnds) {
  struct Case {
    struct tm t;
    short daytype;
    double expected;  // worked by hand: year + days / days of the year
  };
  const Case cases[] = {
      {date(2004, 3, 1), 0, 2004.0 + 60.0 / 366.0},  // 31 + 29 days before it
      {date(2004, 3, 1), 1, 2004.0 + 61.0 / 366.0},
      {date(2001, 1, 1), 0, 2001.0},
      {date(2001, 12, 31), 1, 2002.0},
      {date(2003, 3, 1), 0, 2003.0 + 59.0 / 365.0},
      {date(1900, 3, 1), 0, 1900.0 + 60.0 / 366.0},  // 1900 counts as a leap year here
      {date(2000, 12, 31), 1, 2001.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(utdate(c.t, c.daytype), c.expected)
        << c.t.tm_year + 1900 << "-" << c.t.tm_mon + 1 << "-" << c.t.tm_mday << " type "
        << c.daytype;
  }
  char text[64];
  snprintf(text, sizeof text, "%.10g %.10g", utdate(date(2004, 3, 1), 0),
           utdate(date(2004, 3, 1), 1));
  EXPECT_STREQ(text, "2004.163934 2004.166667");
}

TEST(Choices, IfChoiceSetsDirectoryTableAndFieldText) {
  rawbasepath = "/data/raw";
  struct Case {
    int mode;
    const char* path;
    const char* field;
    const char* table;
  };
  const Case cases[] = {{0, "/data/raw/jux", "1", "loa"},
                        {1, "/data/raw/jux", "2", "lob"},
                        {2, "/data/raw/zub", "ZUB", "zub"}};
  for (const Case& c : cases) {
    setLO(c.mode);
    EXPECT_EQ(getLO(), c.mode);
    EXPECT_EQ(pathname, c.path);
    EXPECT_STREQ(get_lo_string(), c.field);
    EXPECT_STREQ(get_lo_char3(), c.table);
  }
  // A value outside the table: the raw root itself, the texts of the last valid choice.
  setLO(7);
  EXPECT_EQ(lo_sel, 7);
  EXPECT_EQ(pathname, "/data/raw");
  EXPECT_STREQ(get_lo_string(), "ZUB");
  EXPECT_STREQ(get_lo_char3(), "zub");
  setLO(0);
}

TEST(Choices, BandwidthChoice) {
  const struct {
    int mode;
    float mhz;
    const char* field;
  } cases[] = {{0, 0.0f, "Any"}, {1, 50.0f, "50 MHz"}, {2, 25.0f, "25 MHz"}};
  for (const auto& c : cases) {
    setBW(c.mode);
    EXPECT_EQ(bw_sel, c.mode);
    EXPECT_EQ(getBW(), c.mhz);
    EXPECT_STREQ(get_bw_string(), c.field);
  }
  setBW(0);
}

TEST(Choices, DirectoryScanFilterTakesTheTableExtension) {
  setLO(1);
  const struct {
    const char* name;
    int accepted;
  } cases[] = {{".", 0},       {"..", 0},  {"x.lob", 1},  {"x.loa", 0},
               {"a.b.lob", 1}, {"lob", 0}, {"x.lobb", 0}, {".lob", 1}};
  for (const auto& c : cases) {
    struct dirent entry {};
    snprintf(entry.d_name, sizeof entry.d_name, "%s", c.name);
    EXPECT_EQ(file_select(&entry), c.accepted) << c.name;
  }
  setLO(0);
}

TEST(QueryText, NumbersAsTheCatalogueReceivesThem) {
  RowQueryFilter f;
  f.prefix = "W3";
  f.low_scan = 100;
  f.high_scan = 500;
  f.start = utdate(date(2004, 3, 1), 0);
  f.end = utdate(date(2004, 3, 1), 1);
  f.bw = 50.0f;
  f.f0 = 115.2712f;
  f.deltaf = 0.05f;
  f.observer = "-1";
  const std::string q = filtered_rows_query("lob", f, [](const std::string& s) { return s; });
  EXPECT_EQ(q.rfind("select filename, name, iscan, utdate, f0, ondisk, ontape from lob where ", 0),
            0u)
      << q;
  // 115.2712 -/+ 0.05 in single precision is 115.221202087 .. 115.321202088; each edge moves
  // out by one single-precision step there, 2^-17.
  EXPECT_NE(q.find("f0 >= 115.221194457 and f0 <= 115.321209718 "), std::string::npos) << q;
  EXPECT_NE(q.find(">= 2004.163934 "), std::string::npos) << q;
  EXPECT_NE(q.find("<= 2004.166667 "), std::string::npos) << q;
  EXPECT_EQ(q.find("observer"), std::string::npos) << q;
  EXPECT_EQ(q.back(), ';');
  EXPECT_EQ(all_rows_query("zub"),
            "select filename, name, iscan, utdate, f0, ondisk, ontape from zub ;");
}

// The file names a query returns, or the error marker when it failed.
std::set<std::string> run(const std::string& table, const RowQueryFilter& f, int* result) {
  std::set<std::string> names;
  *result = run_catalogue_query(
      table, [&](const SqlEscape& esc) { return filtered_rows_query(table, f, esc); },
      [&](int, const CatalogueRow& row, int) { names.insert(row.filename); });
  return names;
}

std::set<std::string> loa(std::initializer_list<int> numbers) {
  std::set<std::string> names;
  for (int n : numbers) {
    char name[40];
    if (n == 8) {
      snprintf(name, sizeof name, "a08.raw");
    } else {
      snprintf(name, sizeof name, "/raw/jux/%d/a%02d.raw", n == 7 ? 2002 : n >= 5 ? 2004 : 2003, n);
    }
    names.insert(name);
  }
  return names;
}

RowQueryFilter any_row() {
  RowQueryFilter f;
  f.start = 2001.0;
  f.end = 2027.0;
  f.observer = "-1";
  return f;
}

// Expects count log messages that begin with start, each in colour fg and holding part.
void expect_failures(const LogRecorder& log, const std::string& start, short fg,
                     const std::string& part, int count) {
  int failures = 0;
  for (const LogMessage& m : log.messages()) {
    if (m.text.rfind(start, 0) != 0) continue;
    ++failures;
    EXPECT_EQ(m.fg, fg) << m.text;
    EXPECT_NE(m.text.find(part), std::string::npos) << m.text;
  }
  EXPECT_EQ(failures, count) << log.text();
}

class CatalogueQuery : public ::testing::Test {
 protected:
  void SetUp() override { CatalogueServer::use_socket(); }
};

TEST_F(CatalogueQuery, FilterCombinations) {
  struct Case {
    const char* what;
    RowQueryFilter f;
    std::set<std::string> expected;
  };
  auto with = [](auto change) {
    RowQueryFilter f = any_row();
    change(f);
    return f;
  };
  const Case cases[] = {
      {"no condition", any_row(), loa({1, 2, 3, 4, 5, 6, 7, 8})},
      {"prefix", with([](RowQueryFilter& f) { f.prefix = "W3"; }), loa({1, 2, 7})},
      {"prefix with quote", with([](RowQueryFilter& f) { f.prefix = "O'N"; }), loa({3, 4})},
      {"longer prefix with quote", with([](RowQueryFilter& f) { f.prefix = "O'Ne"; }), loa({3})},
      {"quote that would end the literal",
       with([](RowQueryFilter& f) { f.prefix = "X' or name like '"; }),
       {}},
      {"backslash", with([](RowQueryFilter& f) { f.prefix = "O\\"; }), {}},
      {"scan range", with([](RowQueryFilter& f) { f.low_scan = 100, f.high_scan = 200; }),
       loa({1, 2, 3})},
      {"scan range edges", with([](RowQueryFilter& f) { f.low_scan = 40, f.high_scan = 40; }),
       loa({7})},
      {"dates", with([](RowQueryFilter& f) { f.start = 2003.0, f.end = 2003.55; }), loa({1, 2, 3})},
      {"start of a day", with([](RowQueryFilter& f) { f.start = utdate(date(2004, 3, 1), 0); }),
       loa({5, 6})},
      {"first instant", with([](RowQueryFilter& f) { f.end = 2001.0; }), loa({8})},
      {"exact frequency", with([](RowQueryFilter& f) { f.f0 = 115.25f; }), loa({1, 2, 7, 8})},
      {"frequency window", with([](RowQueryFilter& f) { f.f0 = 115.28f, f.deltaf = 0.05f; }),
       loa({1, 2, 6, 7, 8})},
      {"delta f without frequency", with([](RowQueryFilter& f) { f.deltaf = 5.0f; }),
       loa({1, 2, 3, 4, 5, 6, 7, 8})},
      {"bandwidth", with([](RowQueryFilter& f) { f.bw = 25.0f; }), loa({2, 6})},
      {"observer", with([](RowQueryFilter& f) { f.observer = "smith"; }), loa({1, 2, 7})},
      {"observer with quote", with([](RowQueryFilter& f) { f.observer = "o'hara"; }), loa({3})},
      {"combined", with([](RowQueryFilter& f) {
         f.prefix = "W3", f.low_scan = 100, f.high_scan = 200, f.bw = 50.0f;
       }),
       loa({1})},
  };
  for (const Case& c : cases) {
    int result = 0;
    LogRecorder log;
    EXPECT_EQ(run("loa", c.f, &result), c.expected) << c.what;
    if (c.expected.empty()) {
      EXPECT_EQ(result, -1) << c.what;
      EXPECT_TRUE(log.contains("No result returned from filter query\n")) << c.what;
      EXPECT_FALSE(log.contains("Select query error")) << c.what;
    } else {
      EXPECT_EQ(result, static_cast<int>(c.expected.size())) << c.what;
    }
  }
}

TEST_F(CatalogueQuery, EachIfTableAndItsCount) {
  const struct {
    int mode;
    std::set<std::string> files;
    const char* count_line;
  } cases[] = {
      {0, loa({1, 2, 3, 4, 5, 6, 7, 8}), "Number of files in loa database = 8\n"},
      {1,
       {"/raw/jux/2003/b01.raw", "/raw/jux/2003/b02.raw"},
       "Number of files in lob database = 2\n"},
      {2, {"/raw/zub/2005/z01.raw"}, "Number of files in zub database = 1\n"},
  };
  for (const auto& c : cases) {
    setLO(c.mode);
    const std::string table = get_lo_char3();
    LogRecorder log;
    std::set<std::string> names;
    const int n = run_catalogue_query(
        table, [&](const SqlEscape&) { return all_rows_query(table); },
        [&](int, const CatalogueRow& row, int) { names.insert(row.filename); });
    EXPECT_EQ(names, c.files) << table;
    EXPECT_EQ(n, static_cast<int>(c.files.size()));
    EXPECT_TRUE(log.contains(c.count_line)) << log.text();
  }
  setLO(0);
}

// The catalogue holds frequencies in single precision: a frequency typed as the catalogue holds
// it matches its rows, exactly or on a window's edge, and no row one digit further; an exact
// frequency typed as the catalogue's server shows it (six digits) matches every row shown so. A
// source prefix matches literally, like's wildcards and escape character included.
TEST_F(CatalogueQuery, ExactFrequenciesAndLiteralPrefixes) {
  std::string error;
  ASSERT_TRUE(CatalogueServer::add_catalogue(
      "vekmatch",
      "insert into loa (filename, name, iscan, f0, ondisk, utd, observer) values"
      " ('f1', 'pct%src', 1, 115.2712, 'Y', 2002, 'p'),"
      " ('f2', 'pctXsrc', 2, 115.2713, 'Y', 2002, 'p'),"
      " ('f3', 'back\\\\slash', 3, 115.3, 'Y', 2002, 'p'),"
      " ('f4', 'a_b', 4, 115.2, 'Y', 2002, 'p'),"
      " ('f5', 'aXb', 5, 110.201354, 'Y', 2002, 'p'),"
      " ('f6', 'backslash', 6, 1, 'Y', 2002, 'p'),"
      " ('f7', 'q', 7, 110.2008, 'Y', 2002, 'p'),"
      " ('f8', 'q', 8, 110.2004, 'Y', 2002, 'p')",
      &error))
      << error;
  ASSERT_EQ(CatalogueServer::server().query_value("select name from vekmatch.loa where iscan = 3"),
            "back\\slash");
  // What the server shows, and so the "Freq" column.
  for (const auto& [scan, shown] : {std::pair<int, const char*>{1, "115.271"},
                                    {2, "115.271"},
                                    {5, "110.201"},
                                    {7, "110.201"},
                                    {8, "110.2"}}) {
    ASSERT_EQ(CatalogueServer::server().query_value("select f0 from vekmatch.loa where iscan = " +
                                                    std::to_string(scan)),
              shown)
        << scan;
  }
  catalogue_database = "vekmatch";
  struct Case {
    const char* what;
    const char* prefix;
    float f0, deltaf;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {"exact frequency", "", 115.2712f, 0.0f, {"f1"}},
      {"exact frequency one digit on", "", 115.2713f, 0.0f, {"f2"}},
      {"exact frequency of seven digits", "", 110.201354f, 0.0f, {"f5"}},
      {"exact frequency as the server shows it", "", 115.271f, 0.0f, {"f1", "f2"}},
      {"exact frequency of seven digits as shown", "", 110.201f, 0.0f, {"f5", "f7"}},
      {"exact frequency of fewer digits as shown", "", 110.2f, 0.0f, {"f8"}},
      {"rows on both edges of a window", "", 115.25f, 0.05f, {"f1", "f2", "f3", "f4"}},
      {"window narrower than a digit", "", 115.2712f, 0.00005f, {"f1"}},
      {"plain prefix", "pct", 0.0f, 0.0f, {"f1", "f2"}},
      {"percent sign", "pct%", 0.0f, 0.0f, {"f1"}},
      {"underscore", "a_", 0.0f, 0.0f, {"f4"}},
      {"backslash inside", "back\\slash", 0.0f, 0.0f, {"f3"}},
      {"backslash at the end", "back\\", 0.0f, 0.0f, {"f3"}},
  };
  for (const Case& c : cases) {
    RowQueryFilter f = any_row();
    f.prefix = c.prefix;
    f.f0 = c.f0;
    f.deltaf = c.deltaf;
    int result = 0;
    LogRecorder quiet;
    EXPECT_EQ(run("loa", f, &result), c.expected) << c.what;
  }
  catalogue_database = "vekdb";
}

TEST_F(CatalogueQuery, RowCellsArriveInColumnOrderAndMissingValuesAreEmpty) {
  std::vector<CatalogueRow> rows;
  RowQueryFilter f = any_row();
  f.prefix = "O'Ne";
  run_catalogue_query(
      "loa", [&](const SqlEscape& esc) { return filtered_rows_query("loa", f, esc); },
      [&](int, const CatalogueRow& row, int) { rows.push_back(row); });
  ASSERT_EQ(rows.size(), 1u);
  const CatalogueRow& r = rows[0];
  EXPECT_EQ(r.filename, "/raw/jux/2003/a03.raw");
  EXPECT_EQ(r.name, "O'Neil");
  EXPECT_EQ(r.iscan, "200");
  EXPECT_EQ(r.utdate, "2003-07-02");
  EXPECT_EQ(r.f0, "110.5");
  EXPECT_EQ(r.ondisk, "N");
  EXPECT_EQ(r.ontape, "Y");

  rows.clear();
  f.prefix = "X";
  run_catalogue_query(
      "loa", [&](const SqlEscape& esc) { return filtered_rows_query("loa", f, esc); },
      [&](int, const CatalogueRow& row, int) { rows.push_back(row); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].utdate, "");
}

TEST_F(CatalogueQuery, ProgressEveryTenthRow) {
  std::string error;
  std::string sql = "create database vekdb100; create table vekdb100.loa like vekdb.loa;";
  for (int i = 0; i < 100; ++i) {
    sql += "insert into vekdb100.loa values ('/raw/jux/p" + std::to_string(i) +
           ".raw', 'P', 1, 'd', 1, 'Y', 'Y', 2002, 50, 'p');";
  }
  sql += "grant select on vekdb100.* to 'observer'@'localhost';";
  ASSERT_TRUE(CatalogueServer::server().run_sql(sql, &error)) << error;

  const struct {
    const char* database;
    std::vector<int> reported;  // 1-based rows that update the bar
  } cases[] = {
      {"vekdb100", {1, 11, 21, 31, 41, 51, 61, 71, 81, 91}},
      {"vekdb", {1}},  // 8 rows: fewer than 10 report only the first
  };
  for (const auto& c : cases) {
    catalogue_database = c.database;
    ProgressRecorder progress;
    int total = 0;
    const int n = run_catalogue_query(
        "loa", [](const SqlEscape&) { return all_rows_query("loa"); },
        [&](int, const CatalogueRow&, int rows) { total = rows; });
    std::vector<int> bars, labels;
    for (const auto& b : progress.bars) {
      EXPECT_EQ(b.first, 0);
      bars.push_back(static_cast<int>(b.second * n / 100.0f + 0.5f));
    }
    // A wait for the server longer than a few hundredths of a second, as on a busy machine,
    // shows what is awaited and for how long on the same rows: not rows of the answer.
    static const std::regex kWaited(R"(\d+ s of \d+ s)");
    std::vector<std::pair<int, std::string>> row_labels;
    for (const auto& l : progress.labels) {
      const bool waited = l.first == 0
                              ? l.second == kAwaitingConnection || l.second == kAwaitingAnswer
                              : std::regex_match(l.second, kWaited);
      if (!waited) row_labels.push_back(l);
    }
    for (const auto& l : row_labels) {
      if (l.first == 1) labels.push_back(atoi(l.second.c_str()));
    }
    EXPECT_EQ(bars, c.reported) << c.database;
    EXPECT_EQ(labels, c.reported) << c.database;
    EXPECT_EQ(total, n);
    ASSERT_FALSE(row_labels.empty());
    EXPECT_EQ(row_labels.front(), std::make_pair(0, std::string("Working on file")));
  }
  catalogue_database = "vekdb";
}

TEST_F(CatalogueQuery, ObserverListShowsNoneForUnrecordedObservers) {
  const struct {
    const char* table;
    std::vector<std::string> names;
  } cases[] = {
      {"loa", {"None", "jones", "o'hara", "smith"}}, {"lob", {"None", "lee"}}, {"zub", {"kim"}}};
  for (const auto& c : cases) {
    std::vector<std::string> names;
    EXPECT_EQ(fetch_observer_list(c.table, &names), ObserverListStatus::kListed);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.table;
  }
}

TEST_F(CatalogueQuery, OverTcpOnTheLoopbackPort) {
  opt_mysql_unix_port.clear();
  host = "127.0.0.1";
  opt_mysql_port = CatalogueServer::server().port();
  std::vector<std::string> names;
  EXPECT_EQ(fetch_observer_list("zub", &names), ObserverListStatus::kListed);
  EXPECT_EQ(names, std::vector<std::string>{"kim"});
}

// A host that takes the connection and never answers: each connection gives up after the
// timeout, logs the client's text as a failed connection does and leaves nothing changed.
TEST_F(CatalogueQuery, AHostThatNeverAnswersIsGivenUpAfterTheTimeout) {
  SilentServer silent;
  ASSERT_NE(silent.port(), 0u);
  opt_mysql_unix_port.clear();
  host = "127.0.0.1";
  opt_mysql_port = silent.port();
  catalogue_deadline = std::chrono::seconds(1);  // the program waits 10 s
  LogRecorder log;
  std::vector<std::string> names{"kept"};
  EXPECT_EQ(fetch_observer_list("loa", &names), ObserverListStatus::kFailed);
  int result = 0;
  EXPECT_TRUE(run("loa", any_row(), &result).empty());
  EXPECT_EQ(result, -1);
  catalogue_deadline = kCatalogueDeadline;

  expect_failures(log, "MYSQL Error:  ", kBlack,
                  "Can't connect to the catalogue: no answer within 1 s\n", 2);
  // Both connections were given up by the client, not ended by the host.
  for (int i = 0; i < 100 && silent.gave_up() < 2; ++i) usleep(20000);
  EXPECT_EQ(silent.gave_up(), 2);
  EXPECT_EQ(silent.hung_up(), 0);
}

using Clock = std::chrono::steady_clock;

long long ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Notes when the interface was let handle its events.
class EventTimes : public ProgressSink {
 public:
  EventTimes() : previous_(set_progress_sink(this)) {}
  ~EventTimes() override { set_progress_sink(previous_); }
  // Label 1 completes the pair begun by label 0: "label 0|label 1".
  void label(int num, const std::string& text) override {
    if (num == 0) label0_ = text;
    if (num == 1) labels.insert(label0_ + "|" + text);
    times_.push_back(Clock::now());
  }
  void bar(int, float) override {}
  void events() override { times_.push_back(Clock::now()); }
  std::set<std::string> labels;
  // The longest time from start to end without events handled.
  Clock::duration longest_wait(Clock::time_point start, Clock::time_point end) const {
    Clock::duration longest{};
    Clock::time_point last = start;
    for (Clock::time_point t : times_) {
      longest = std::max(longest, t - last);
      last = t;
    }
    return std::max(longest, end - last);
  }

 private:
  std::vector<Clock::time_point> times_;
  std::string label0_;
  ProgressSink* previous_;
};

// The row query of "All Raw Data" on table loa, then the observer query of loa.
struct BothQueries {
  int result = 0;  // of the row query
  int rows = 0;    // rows it handed on
  ObserverListStatus status = ObserverListStatus::kFailed;
  std::vector<std::string> names;
  long long took[2] = {0, 0};    // ms each query took
  long long longest_wait = 0;    // ms: the longest time through both without events handled
  std::set<std::string> labels;  // progress labels 0 and 1 as shown ("label 0|label 1")
};

BothQueries run_both_queries() {
  BothQueries q;
  EventTimes events;
  const Clock::time_point start = Clock::now();
  q.result = run_catalogue_query(
      "loa", [](const SqlEscape&) { return all_rows_query("loa"); },
      [&q](int, const CatalogueRow&, int) { ++q.rows; });
  const Clock::time_point between = Clock::now();
  q.status = fetch_observer_list("loa", &q.names);
  const Clock::time_point end = Clock::now();
  q.took[0] = ms(between - start);
  q.took[1] = ms(end - between);
  q.longest_wait = ms(events.longest_wait(start, end));
  q.labels = events.labels;
  return q;
}

// A connection that drops, stalls or trickles while an answer is read (a proxy of the test's own
// passes the server's first bytes of each connection, 60,000 or none, then cuts the connection,
// goes silent or passes one byte a second, a pace at which the client's per-read time-out never
// runs out). The query fails with the client's text, as a failed select in red once connected,
// hands on no row and reports no count of files; the observer list is kept. Every query that
// waits ends at the deadline, counted from the start of its connection, the interface handling
// its events all the while. The same proxy passing everything shows that the answers are whole
// without the failure.
TEST_F(CatalogueQuery, AnswerLostStalledOrTricklingIsAFailureByTheDeadline) {
  std::string error;
  ASSERT_TRUE(CatalogueServer::add_large_catalogue("veklarge", 20014, &error)) << error;
  catalogue_database = "veklarge";
  opt_mysql_unix_port.clear();
  host = "127.0.0.1";
  using Failure = FailingProxy::Failure;
  using std::chrono::seconds;
  const struct {
    const char* what;
    Failure failure;
    size_t answer_bytes;
    std::chrono::milliseconds deadline;  // the program's is 10 s
    const char* report;                  // start of the log line of each failure
    short fg;
    const char* reason;   // in that line
    int result;           // of the row query
    const char* awaited;  // what the status area says meanwhile
  } cases[] = {
      {"cut", Failure::kCut, 60000, seconds(1), "Select query error: ", kRed, "Lost connection",
       kCatalogueAnswerLost, nullptr},
      {"stalled", Failure::kStall, 60000, seconds(1), "Select query error: ", kRed,
       "No complete answer from the catalogue within 1 s\n", kCatalogueAnswerLost, kAwaitingAnswer},
      {"trickling rows", Failure::kTrickle, 60000, seconds(2), "Select query error: ", kRed,
       "No complete answer from the catalogue within 2 s\n", kCatalogueAnswerLost, kAwaitingAnswer},
      {"trickling handshake", Failure::kTrickle, 0, seconds(2), "MYSQL Error:  ", kBlack,
       "Can't connect to the catalogue: no answer within 2 s\n", -1, kAwaitingConnection},
      {"whole", Failure::kCut, SIZE_MAX, kCatalogueDeadline, nullptr, 0, nullptr, 20014, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    catalogue_deadline = c.deadline;
    FailingProxy proxy(CatalogueServer::server().port(), c.answer_bytes, c.failure);
    ASSERT_NE(proxy.port(), 0u);
    opt_mysql_port = proxy.port();
    LogRecorder log;
    const BothQueries q = run_both_queries();
    EXPECT_EQ(q.result, c.result);
    if (c.report == nullptr) {
      EXPECT_EQ(q.rows, 20014);
      EXPECT_EQ(q.status, ObserverListStatus::kListed);
      EXPECT_EQ(q.names.size(), 20014u);
      EXPECT_EQ(proxy.failed(), 0);
      EXPECT_FALSE(log.contains("Select query error")) << log.text();
      continue;
    }
    EXPECT_EQ(q.rows, 0);
    EXPECT_EQ(q.status, ObserverListStatus::kFailed);
    EXPECT_EQ(proxy.failed(), 2);
    expect_failures(log, c.report, c.fg, c.reason, 2);
    EXPECT_FALSE(log.contains("No result returned")) << log.text();
    if (c.failure == Failure::kCut) continue;
    // Meanwhile the status area said what was awaited, and for how long, second by second.
    EXPECT_TRUE(q.labels.count(std::string(c.awaited) + "|0 s of " +
                               std::to_string(c.deadline.count() / 1000) + " s"))
        << c.awaited;
    EXPECT_TRUE(q.labels.count(std::string(c.awaited) + "|" +
                               std::to_string(c.deadline.count() / 1000 - 1) + " s of " +
                               std::to_string(c.deadline.count() / 1000) + " s"));
    // Each query took its deadline and hardly more: a trickled answer would take days.
    for (long long took : q.took) {
      EXPECT_GE(took, ms(c.deadline));
      EXPECT_LT(took, ms(c.deadline + seconds(2)));
    }
    EXPECT_LT(q.longest_wait, 500);
  }
  catalogue_deadline = kCatalogueDeadline;
  CatalogueServer::use_socket();
}

// Where a child process's name lookups go: a mount and network namespace of its own, in which
// resolv.conf names one name server on the loopback address, the socket that *dns (bound to
// 127.0.0.1:53) is, and the resolver waits 30 s for its answer. False, with the reason in *why,
// where such namespaces cannot be made.
bool enter_silent_resolver(const TempDir& dir, int* dns, std::string* why) {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
    *why = std::string("no private namespaces: ") + strerror(errno);
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(dir.file("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
      mount(dir.file("nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) !=
          0) {
    *why = std::string("no private resolver configuration: ") + strerror(errno);
    return false;
  }
  // The new network namespace's loopback interface starts down.
  *dns = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq lo{};
  snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(53);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (*dns < 0 || ioctl(*dns, SIOCGIFFLAGS, &lo) != 0 ||
      (lo.ifr_flags |= IFF_UP, ioctl(*dns, SIOCSIFFLAGS, &lo) != 0) ||
      bind(*dns, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    *why = std::string("no name server of the test's own: ") + strerror(errno);
    return false;
  }
  return true;
}

// A catalogue host given by name, in the client's option file, whose name lookup hangs: the
// resolver asks a name server that never answers (see enter_silent_resolver). The row query and
// the observer query each end by the deadline with the connection's failure, the interface
// handling its events all the while, and nothing is handed on. It runs in a child process, the
// one whose lookups go there.
TEST_F(CatalogueQuery, AHostNameWhoseLookupHangsIsGivenUpByTheDeadline) {
  TempDir dir;
  ASSERT_TRUE(
      write_file(dir.file("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"));
  ASSERT_TRUE(write_file(dir.file("nsswitch.conf"), "hosts: dns\n"));
  // The option file of the home folder; the name is nowhere but in the name server's care.
  ASSERT_TRUE(write_file(dir.file(".my.cnf"), "[vektool]\nhost = catalogue.example.org\n"));
  const std::chrono::milliseconds deadline = std::chrono::seconds(2);  // the program's is 10 s

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    std::string text;
    int dns = -1;
    std::string why;
    if (!enter_silent_resolver(dir, &dns, &why)) {
      text = "skip " + why;
    } else {
      setenv("HOME", dir.path().c_str(), 1);
      host.clear();
      opt_mysql_unix_port.clear();
      opt_mysql_port = 3306;
      catalogue_deadline = deadline;
      LogRecorder log;
      const BothQueries q = run_both_queries();
      // The questions that reached the name server (each lookup asks for two kinds of address).
      int questions = 0;
      char packet[512];
      while (recv(dns, packet, sizeof packet, MSG_DONTWAIT) > 0) ++questions;
      int failures = 0;
      for (const LogMessage& m : log.messages()) {
        failures +=
            m.text == "MYSQL Error:  Can't connect to the catalogue: no answer within 2 s\n" &&
            m.fg == kBlack;
      }
      text = format_text("%lld %lld %lld %d %d %d %d %d\n", q.took[0], q.took[1], q.longest_wait,
                         questions, q.result, q.rows, static_cast<int>(q.status), failures) +
             log.text();
    }
    const bool sent = write(report[1], text.data(), text.size()) == ssize_t(text.size());
    _exit(sent ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  close(report[1]);
  std::string text;
  char buffer[4096];
  // Bounded: without a deadline of its own each lookup would take the resolver's 30 s.
  pollfd fd{report[0], POLLIN, 0};
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(100);
  while (Clock::now() < give_up) {
    const int ready = poll(&fd, 1, 1000);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t got = read(report[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, got);
  }
  close(report[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  if (text.rfind("skip ", 0) == 0) GTEST_SKIP() << text.substr(5);

  BothQueries q;
  int status = -1, questions = 0, failures = 0;
  ASSERT_EQ(sscanf(text.c_str(), "%lld %lld %lld %d %d %d %d %d", &q.took[0], &q.took[1],
                   &q.longest_wait, &questions, &q.result, &q.rows, &status, &failures),
            8)
      << (text.empty() ? "no report from the child within 100 s" : text);
  EXPECT_GE(questions, 2) << "the name never reached the name server";
  EXPECT_EQ(q.result, -1);
  EXPECT_EQ(q.rows, 0);
  EXPECT_EQ(status, static_cast<int>(ObserverListStatus::kFailed));
  EXPECT_EQ(failures, 2) << text;
  for (long long took : q.took) {
    EXPECT_GE(took, ms(deadline));
    EXPECT_LT(took, ms(deadline + std::chrono::seconds(2)));
  }
  EXPECT_LT(q.longest_wait, 500);
}

// The password, with no setting of its own, comes from the client's option files in the
// groups [client] and [vektool] of ~/.my.cnf; another program's group is not read.
TEST_F(CatalogueQuery, PasswordFromTheClientOptionFileOfTheHomeFolder) {
  TempDir home;
  const char* old_home = getenv("HOME");
  const std::string saved_home = old_home != nullptr ? old_home : "";
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("MYSQL_HOME");
  unsetenv("MARIADB_HOME");
  catalogue_password.clear();
  const struct {
    const char* group;
    ObserverListStatus status;
  } cases[] = {{"client", ObserverListStatus::kListed},
               {"vektool", ObserverListStatus::kListed},
               {"mysqldump", ObserverListStatus::kFailed}};
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file(home.file(".my.cnf"), std::string("[") + c.group + "]\npassword = " +
                                                     CatalogueServer::password() + "\n"));
    chmod(home.file(".my.cnf").c_str(), 0600);
    LogRecorder log;
    std::vector<std::string> names;
    EXPECT_EQ(fetch_observer_list("zub", &names), c.status) << c.group << ": " << log.text();
    if (c.status == ObserverListStatus::kListed) {
      EXPECT_EQ(names, std::vector<std::string>{"kim"});
    }
    EXPECT_EQ(log.text().find(CatalogueServer::password()), std::string::npos);
  }
  if (old_home != nullptr) {
    setenv("HOME", saved_home.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  CatalogueServer::use_socket();
}

TEST_F(CatalogueQuery, FailuresAreLoggedAndLeaveNothingOpen) {
  // A wrong password: the client's text, and never the password itself.
  catalogue_password = "wrong-" + CatalogueServer::password();
  {
    LogRecorder log;
    std::vector<std::string> names{"kept"};
    EXPECT_EQ(fetch_observer_list("loa", &names), ObserverListStatus::kFailed);
    int result = 0;
    run("loa", any_row(), &result);
    EXPECT_EQ(result, -1);
    const LogMessage* m = log.find("MYSQL Error:  ");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->fg, kBlack);
    EXPECT_NE(m->text.find("Access denied"), std::string::npos) << m->text;
    EXPECT_EQ(log.text().find(CatalogueServer::password()), std::string::npos);
  }
  CatalogueServer::use_socket();

  // Where the client's text ends in a system's error number, the number is given in words: a
  // port where nothing listens, a socket that is not there.
  {
    const int closed = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const unsigned int port = ntohs(address.sin_port);  // bound, not listening: refused
    const struct {
      const char* host;
      const char* socket;
      const char* text;
    } cases[] = {
        {"127.0.0.1", "", "Can't connect to server on '127.0.0.1' (Connection refused)\n"},
        {"", "/nonexistent/vek.sock",
         "Can't connect to local server through socket '/nonexistent/vek.sock' (No such file or "
         "directory)\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      host = c.host;
      opt_mysql_port = port;
      opt_mysql_unix_port = c.socket;
      LogRecorder log;
      std::vector<std::string> names;
      EXPECT_EQ(fetch_observer_list("loa", &names), ObserverListStatus::kFailed);
      const LogMessage* m = log.find("MYSQL Error:  ");
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->text.rfind(std::string("MYSQL Error:  ") + c.text, 0), 0u) << m->text;
      EXPECT_FALSE(std::regex_search(m->text, std::regex(R"(\(-?[0-9]+\)|error: [0-9])")))
          << m->text;
    }
    close(closed);
  }
  CatalogueServer::use_socket();

  // A database without the tables: both selects fail with the server's text in red.
  std::string error;
  ASSERT_TRUE(CatalogueServer::server().run_sql(
      "create database vekempty; grant select on vekempty.* to 'observer'@'localhost';", &error))
      << error;
  catalogue_database = "vekempty";
  LogRecorder log;
  std::vector<std::string> names;
  EXPECT_EQ(fetch_observer_list("loa", &names), ObserverListStatus::kFailed);
  int result = 0;
  run("loa", any_row(), &result);
  EXPECT_EQ(result, -1);
  expect_failures(log, "Select query error: ", kRed, "vekempty.loa", 2);

  // Every connection was closed (the server notices a closed client a moment later).
  catalogue_database = "vekdb";
  std::string open_connections;
  for (int i = 0; i < 100; ++i) {
    open_connections = CatalogueServer::server().query_value(
        "select count(*) from information_schema.processlist where user = 'observer';");
    if (open_connections == "0") break;
    usleep(20000);
  }
  EXPECT_EQ(open_connections, "0");
}

}  // namespace
