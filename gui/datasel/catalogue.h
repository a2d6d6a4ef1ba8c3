// The catalogue side of the data-selection page: the IF (back end) and bandwidth choices, the
// conversion of UT dates to decimal years, the texts of the catalogue queries and the access to
// the MySQL catalogue. Nothing here touches a widget, so tests call it without a display; the
// page (gui/datasel/datasel_page.h) hooks it to its widgets.
#ifndef VEK_GUI_DATASEL_CATALOGUE_H
#define VEK_GUI_DATASEL_CATALOGUE_H

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

struct dirent;
struct st_mysql;

// Time a catalogue connection has from its start to the last row of its last answer: a server or
// a link that has not answered by then is given up, however steadily it trickles bytes (the
// client library's own time-outs count per read).
constexpr std::chrono::seconds kCatalogueDeadline{10};
// The deadline in force, kCatalogueDeadline; tests shorten it.
extern std::chrono::milliseconds catalogue_deadline;

// ---- IF and bandwidth choices ----

// Stores mode in lo_sel and derives the raw-data directory pathname from rawbasepath:
// "/jux" appended for 0 and 1, "/zub" for 2, rawbasepath itself otherwise.
void setLO(int mode);
// Stores mode in bw_sel (0 any, 1 50 MHz, 2 25 MHz).
void setBW(int mode);
// The IF choice lo_sel.
int getLO();
// The bandwidth of the choice in MHz: 0 (any), 50 or 25; 0 for a choice outside 0..2.
float getBW();
// IF field text of the choice ("1", "2", "ZUB"), BW field text ("Any", "50 MHz", "25 MHz")
// and catalogue table ("loa", "lob", "zub"). Static buffers; a choice outside the tables
// leaves the buffer as it was (empty before any valid choice).
char* get_lo_string();
char* get_bw_string();
char* get_lo_char3();

// The UT date of t1 (only tm_year from 1900, tm_mon 0..11 and tm_mday used) as a decimal
// year. daytype 0 gives the start of that day, non-zero its end. Leap years are those
// divisible by 4 (1900 included).
double utdate(struct tm t1, short daytype);

// Directory-scan filter: rejects "." and "..", accepts a name whose extension (from its last
// ".") is "." followed by the current table name. Nothing in the system calls it.
int file_select(const struct dirent* entry);

// Appends the printf-formatted fragment to query and returns it.
std::string& mystrcat(std::string& query, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// ---- Query texts ----

// The values a filtered query tests, already ordered (low_scan <= high_scan, start <= end).
struct RowQueryFilter {
  std::string prefix;  // source-name prefix, unescaped; empty matches every name
  int low_scan = 0;    // scan range, inclusive
  int high_scan = 31000;
  double start = 0.0;  // UT date interval, decimal years, inclusive
  double end = 0.0;
  float bw = 0.0f;       // bandwidth, MHz; 0 = no condition
  float f0 = 0.0f;       // line frequency, GHz; 0 = no condition
  float deltaf = 0.0f;   // half-width of the frequency window, GHz
  std::string observer;  // observer, unescaped; "-1" = no condition
};

// Escapes a text value for a quoted SQL string literal.
using SqlEscape = std::function<std::string(const std::string&)>;

// "select count(*) from <table>;"
std::string count_query(const std::string& table);
// "select distinct observer from <table>;"
std::string observer_query(const std::string& table);
// The row query without conditions ("... from <table> ;").
std::string all_rows_query(const std::string& table);
// The row query with the filter's conditions; text values pass through escape. The prefix
// matches literally (like's \, % and _ escaped first). A frequency window's edges are moved out
// by one single-precision step, so that a row on an edge matches; an exact frequency (deltaf 0)
// matches every row that reads as it at the digits the filter shows (six at least, as the
// catalogue's server shows them).
std::string filtered_rows_query(const std::string& table, const RowQueryFilter& f,
                                const SqlEscape& escape);

// ---- Catalogue access ----

// One open connection to the catalogue, opened with the settings of vektool.h and the
// compressed protocol; closed when the object goes. Connecting, every query and answer, and the
// close all end within catalogue_deadline of the object's creation (a connect that is held where
// nothing can cut it short, such as the lookup of a host name, a quarter of a second later:
// given up, it ends on its own thread); while the server is awaited the interface handles its
// events (update_events) every 20 ms, so the window stays drawn and answering.
class CatalogueConnection {
 public:
  CatalogueConnection();
  ~CatalogueConnection();
  CatalogueConnection(const CatalogueConnection&) = delete;
  CatalogueConnection& operator=(const CatalogueConnection&) = delete;

  bool ok() const { return connected_; }
  // The text of the last failure: for a connection or an answer that the deadline ended, that
  // in words ("Can't connect to the catalogue: no answer within 10 s", "No complete answer from
  // the catalogue within 10 s"); else the client library's text, a system error number in it
  // given as the system's words for it.
  std::string error() const;
  // text escaped with the client library's escaping for this connection.
  std::string escape(const std::string& text) const;
  // Runs a query; false on failure (see error()).
  bool query(const std::string& text);
  // Rows of the last query's result, each column as text ("" for a missing value). Returns
  // false when no result set could be retrieved; failed() then tells whether that was an error
  // (the connection dropped or stalled while the rows were read) rather than a statement without
  // rows.
  bool fetch_all(std::vector<std::vector<std::string>>* rows);
  // True when the client library reports an error for the last call.
  bool failed() const;
  // True when that error is the connection's own: it dropped, or the deadline passed.
  bool lost() const;

 private:
  using Clock = std::chrono::steady_clock;
  // Opens the connection (on a worker thread, see catalogue.cpp) and waits for it up to the
  // deadline, handling the interface's events meanwhile.
  void connect();
  // Runs a non-blocking call of the client library to its end: start() makes the first step
  // and gives the status, resume(status) the next ones; between them the socket is awaited up
  // to the deadline, the interface handling its events every 20 ms.
  template <typename Start, typename Resume>
  void run(Start start, Resume resume);

  // Lets the interface handle its events, first showing in progress labels 0 and 1 what is
  // awaited and for how long it has been ("Waiting for the catalogue's answer", "3 s of 10 s").
  void handle_events();

  st_mysql* mysql_ = nullptr;  // null when out of memory or given up while connecting
  bool connected_ = false;
  bool timed_out_ = false;  // a wait reached the deadline
  std::string error_;       // a failure of our own, where the client library has no text
  Clock::time_point started_;
  Clock::time_point deadline_;
  Clock::time_point last_events_;  // when the interface last handled its events
  const char* awaited_ = "";       // what the interface waits for, in words
  const char* shown_awaited_ = nullptr;
  long shown_seconds_ = -1;
};

// What the waits of a catalogue connection show in progress label 0.
constexpr const char* kAwaitingConnection = "Waiting for the catalogue to connect";
constexpr const char* kAwaitingAnswer = "Waiting for the catalogue's answer";

// One row of the row query: the seven selected columns.
struct CatalogueRow {
  std::string filename, name, iscan, utdate, f0, ondisk, ontape;
};

// Outcome of the observer-list query (its log lines already written).
enum class ObserverListStatus {
  kFailed,       // no connection, failed select, answer lost or no rows: keep the list as it is
  kNoResultSet,  // the result could not be retrieved: empty the list
  kListed,       // names holds the list
};

// Queries the distinct observers of table, logging failures. On kListed, names holds them in
// result order with "-1" shown as "None".
ObserverListStatus fetch_observer_list(const std::string& table, std::vector<std::string>* names);

// run_catalogue_query's result when an answer was lost: the connection dropped, or the deadline
// passed, after it was open. Nothing was handed on, so the lists may stay as they were.
constexpr int kCatalogueAnswerLost = -2;

// Runs a catalogue query of table: counts the rows (logging the count), sets progress label 0
// to "Working on file", builds the row query with build (given the connection's escaping),
// runs it and hands every row to add_row (row index, row, number of rows), updating progress
// bar 0 and label 1 every tenth of the rows. Returns the number of rows, or -1 after a failure
// that it has logged, or kCatalogueAnswerLost after logging the client's text in red as a
// failed select ("Select query error: ..."). The whole, from the connection to the last row,
// ends within catalogue_deadline.
int run_catalogue_query(const std::string& table,
                        const std::function<std::string(const SqlEscape&)>& build,
                        const std::function<void(int, const CatalogueRow&, int)>& add_row);

#endif  // VEK_GUI_DATASEL_CATALOGUE_H
