#include "gui/datasel/catalogue.h"

#include <dirent.h>
#include <errmsg.h>
#include <mysql.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>

#include "messages/fatal.h"
#include "messages/log.h"
#include "messages/progress.h"
#include "messages/text.h"
#include "vektool.h"

std::string observer;
std::chrono::milliseconds catalogue_deadline = kCatalogueDeadline;
std::string host;
unsigned int opt_mysql_port = 0;
std::string opt_mysql_unix_port;
std::string catalogue_user = "observer";
std::string catalogue_password;
std::string catalogue_database = "vekdb";

namespace {

struct IfChoice {
  const char* field;   // IF field text
  const char* table;   // catalogue table
  const char* subdir;  // raw-data directory below rawbasepath
};
constexpr IfChoice kIfChoices[3] = {
    {"1", "loa", "/jux"}, {"2", "lob", "/jux"}, {"ZUB", "zub", "/zub"}};

constexpr const char* kBwFields[3] = {"Any", "50 MHz", "25 MHz"};
constexpr float kBwMHz[3] = {0.0f, 50.0f, 25.0f};

// Option-file group read at every connection, besides [client].
constexpr const char* kOptionGroup = "vektool";

// How often the interface handles its events while the server is awaited.
constexpr std::chrono::milliseconds kEventInterval{20};

bool in_tables(int choice) { return choice >= 0 && choice < 3; }

double deadline_seconds() { return std::chrono::duration<double>(catalogue_deadline).count(); }

// The end of a connection that the deadline gave up, before (connected false) or after it was
// open.
std::string deadline_text(bool connected) {
  return format_text(connected ? "No complete answer from the catalogue within %g s"
                               : "Can't connect to the catalogue: no answer within %g s",
                     deadline_seconds());
}

// The client library's text of its error code, where it ends in a number, with the words for
// that number: the system's (Connection refused) where it is an errno, the resolver's (Name or
// service not known) for an unknown host. The server's own texts (codes below 2000) and the
// others are left as they are.
std::string client_text_in_words(unsigned int code, const std::string& text) {
  const bool system_number = code == CR_SOCKET_CREATE_ERROR || code == CR_CONNECTION_ERROR ||
                             code == CR_CONN_HOST_ERROR || code == CR_IPSOCK_ERROR ||
                             code == CR_SERVER_LOST_EXTENDED;
  if (!system_number && code != CR_UNKNOWN_HOST) return text;
  static const std::regex kNumber(R"((\(|system error: )(-?\d+)(\)?)$)");
  std::smatch match;
  if (!std::regex_search(text, match, kNumber)) return text;
  const int number = std::stoi(match[2].str());
  const std::string words = code == CR_UNKNOWN_HOST ? gai_strerror(number) : strerror(number);
  return match.prefix().str() + match[1].str() + words + match[3].str();
}

void log_connect_failure(const CatalogueConnection& db) {
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "MYSQL Error:  %s\n", db.error().c_str());
}

void log_select_failure(const CatalogueConnection& db) {
  append_log(kRed, kWhite, kMedium, vekgui->logtext, "Select query error: %s\n",
             db.error().c_str());
}

const char* null_if_empty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

using Clock = std::chrono::steady_clock;

// Waits until mysql's socket is ready for what status (the client library's MYSQL_WAIT_ bits)
// asks, the library's own time-out passes or deadline does; returns the bits of what happened,
// for the call's _cont. With last_events given, handle_events lets the interface handle its
// events every kEventInterval meanwhile (last_events: when it last did); only the interface's
// thread may.
int wait_for_server(MYSQL* mysql, int status, Clock::time_point deadline,
                    Clock::time_point* last_events,
                    const std::function<void()>& handle_events = nullptr) {
  const Clock::time_point start = Clock::now();
  Clock::time_point until = deadline;
  if (status & MYSQL_WAIT_TIMEOUT) {
    until = std::min(until, start + std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql)));
  }
  pollfd fd{mysql_get_socket(mysql), 0, 0};
  if (status & MYSQL_WAIT_READ) fd.events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) fd.events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) fd.events |= POLLPRI;
  while (true) {
    Clock::time_point now = Clock::now();
    // Also while the answer streams in: a link that is never quite idle must not hold the
    // interface either.
    if (last_events != nullptr && now - *last_events >= kEventInterval) {
      handle_events();
      *last_events = now = Clock::now();
    }
    if (now >= until) {
      // The library takes the time-out for a failed read or write and reports the connection
      // lost, with the system's word for a time-out.
      errno = ETIMEDOUT;
      return MYSQL_WAIT_TIMEOUT;
    }
    const Clock::time_point wake =
        last_events != nullptr ? std::min(until, *last_events + kEventInterval) : until;
    const auto slice = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    const int ready = poll(&fd, 1, static_cast<int>(slice.count()));
    if (ready > 0) {
      int occurred = 0;
      if (fd.revents & (POLLIN | POLLHUP | POLLERR)) occurred |= status & MYSQL_WAIT_READ;
      if (fd.revents & (POLLOUT | POLLHUP | POLLERR)) occurred |= status & MYSQL_WAIT_WRITE;
      if (fd.revents & POLLPRI) occurred |= status & MYSQL_WAIT_EXCEPT;
      // A closed or failed socket is something the library must see, whatever it waited for.
      if (occurred == 0) occurred = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
      return occurred;
    }
    if (ready < 0 && errno != EINTR) return status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
  }
}

// Runs a non-blocking call of the client library to its end: start() makes the first step and
// gives the status, resume(status) the next ones, wait(status) what happened between them.
// Each wait that reaches the deadline fails the library's read or write at once, so the call
// ends soon after it.
template <typename Start, typename Resume, typename Wait>
void run_steps(Start start, Resume resume, Wait wait) {
  for (int status = start(); status != 0;) status = resume(wait(status));
}

// How long past the deadline a connect is awaited: at the deadline its own wait fails the
// library's pending read or write, and the library's text of that arrives at once, unless a
// step that nothing can cut short holds it (see PendingConnect).
constexpr std::chrono::milliseconds kConnectGrace{250};

// A connect on a thread of its own. The client library looks up a host name (given in the
// settings or in an option file, which only the library reads) inside its first step, at the
// resolver's pace, which may be far beyond the deadline: so the connect runs on a worker, which
// owns this record with the interface's thread, while the interface waits for it no longer than
// the deadline, handling its events. The worker touches no widget and no setting.
struct PendingConnect {
  MYSQL* mysql = nullptr;  // the worker's until finished; then the waiter's, unless abandoned
  std::string host, user, password, database, socket;
  unsigned int port = 0;
  Clock::time_point deadline;
  std::mutex mutex;
  std::condition_variable finished_changed;
  bool finished = false;   // the worker is done with mysql
  bool connected = false;  // and the connection is open
  bool abandoned = false;  // the waiter gave up: the worker closes mysql itself
};

void connect_on_worker(const std::shared_ptr<PendingConnect>& c) {
  mysql_thread_init();
  MYSQL* connected = nullptr;
  auto wait = [&c](int status) { return wait_for_server(c->mysql, status, c->deadline, nullptr); };
  run_steps(
      [&] {
        return mysql_real_connect_start(&connected, c->mysql, null_if_empty(c->host),
                                        null_if_empty(c->user), null_if_empty(c->password),
                                        null_if_empty(c->database), c->port,
                                        null_if_empty(c->socket), 0);
      },
      [&](int status) { return mysql_real_connect_cont(&connected, c->mysql, status); }, wait);
  bool abandoned = false;
  {
    std::lock_guard<std::mutex> lock(c->mutex);
    c->finished = true;
    c->connected = connected != nullptr;
    abandoned = c->abandoned;
    c->finished_changed.notify_one();
  }
  if (abandoned) {
    // Past the deadline: whatever close has to say to a server must go at once.
    run_steps([&] { return mysql_close_start(c->mysql); },
              [&](int status) { return mysql_close_cont(c->mysql, status); }, wait);
  }
  mysql_thread_end();
}

}  // namespace

void setLO(int mode) {
  lo_sel = static_cast<short>(mode);
  pathname = in_tables(mode) ? rawbasepath + kIfChoices[mode].subdir : rawbasepath;
}

void setBW(int mode) { bw_sel = static_cast<short>(mode); }

int getLO() { return lo_sel; }

float getBW() { return in_tables(bw_sel) ? kBwMHz[bw_sel] : 0.0f; }

char* get_lo_string() {
  static char buffer[10];
  if (in_tables(lo_sel)) snprintf(buffer, sizeof buffer, "%s", kIfChoices[lo_sel].field);
  return buffer;
}

char* get_bw_string() {
  static char buffer[10];
  if (in_tables(bw_sel)) snprintf(buffer, sizeof buffer, "%s", kBwFields[bw_sel]);
  return buffer;
}

char* get_lo_char3() {
  static char buffer[4];
  if (in_tables(lo_sel)) snprintf(buffer, sizeof buffer, "%s", kIfChoices[lo_sel].table);
  return buffer;
}

double utdate(struct tm t1, short daytype) {
  static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = t1.tm_year + 1900;
  const bool leap = year % 4 == 0;
  const int days_in_year = leap ? 366 : 365;
  int day_sum = 0;
  for (int m = 0; m < t1.tm_mon && m < 12; ++m) {
    day_sum += kMonthDays[m] + (m == 1 && leap ? 1 : 0);
  }
  day_sum += t1.tm_mday;
  if (daytype == 0) day_sum -= 1;
  return year + static_cast<double>(day_sum) / days_in_year;
}

int file_select(const struct dirent* entry) {
  const char* name = entry->d_name;
  if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
  const char* dot = strrchr(name, '.');
  if (dot == nullptr) return 0;
  return strcmp(dot + 1, get_lo_char3()) == 0 ? 1 : 0;
}

std::string& mystrcat(std::string& query, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  try {
    query += vformat_text(fmt, args);
  } catch (const std::bad_alloc&) {
    va_end(args);
    errno = ENOMEM;
    vek_fatal_errno(kExitNoMemory, "txt error: malloc");
  }
  va_end(args);
  return query;
}

std::string count_query(const std::string& table) { return "select count(*) from " + table + ";"; }

std::string observer_query(const std::string& table) {
  return "select distinct observer from " + table + ";";
}

namespace {
std::string row_query_head(const std::string& table) {
  return "select filename, name, iscan, utdate, f0, ondisk, ontape from " + table + " ";
}

// text for a like pattern that matches it literally: like's own escape character \ and its
// wildcards % and _ escaped (before the client library escapes the whole for the string
// literal).
std::string like_literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// An edge of the frequency window moved outwards (direction -1 or +1) by one single-precision
// step at its size. The catalogue holds frequencies in single precision, so a value typed as
// the catalogue holds it is only the float nearest to that decimal, as is the filter's: without
// the step, an edge given as the catalogue's value would miss its rows.
double widened_edge(double edge, double direction) {
  const float size = std::fabs(static_cast<float>(edge));
  return edge + direction * (std::nextafter(size, INFINITY) - size);
}

// The window of an exact frequency: every value that reads as f0 at the digits the filter shows
// it with (float_text, six at least), the decimal shown plus or minus half a unit of its last
// digit. The catalogue's server shows single precision with six digits, so 115.2712 is shown
// and typed as 115.271, while 115.2712 typed matches neither 115.2711 nor 115.2713.
void exact_window(float f0, double* low, double* high) {
  const int digits = float_digits(f0);
  char text[32];
  snprintf(text, sizeof text, "%.*e", digits - 1, static_cast<double>(f0));
  const char* exponent = strchr(text, 'e');
  const double shown = strtod(text, nullptr);
  const double half_unit = 0.5 * std::pow(10.0, atoi(exponent + 1) - (digits - 1));
  *low = shown - half_unit;
  *high = shown + half_unit;
}
}  // namespace

std::string all_rows_query(const std::string& table) { return row_query_head(table) + ";"; }

std::string filtered_rows_query(const std::string& table, const RowQueryFilter& f,
                                const SqlEscape& escape) {
  std::string q = row_query_head(table);
  mystrcat(q, "where name like '%s%%' ", escape(like_literal(f.prefix)).c_str());
  mystrcat(q, "and iscan >= %d and iscan <= %d ", f.low_scan, f.high_scan);
  mystrcat(q, "and utd >= %.10g and utd <= %.10g ", f.start, f.end);
  if (f.bw != 0.0f) mystrcat(q, "and bw = %g ", f.bw);
  if (f.f0 != 0.0f) {
    double low = 0.0, high = 0.0;
    if (f.deltaf == 0.0f) {
      exact_window(f.f0, &low, &high);
    } else {
      // The edges come from the single-precision filter values, added in double precision.
      low = widened_edge(static_cast<double>(f.f0) - f.deltaf, -1.0);
      high = widened_edge(static_cast<double>(f.f0) + f.deltaf, 1.0);
    }
    mystrcat(q, "and f0 >= %.12g and f0 <= %.12g ", low, high);
  }
  if (f.observer != "-1") mystrcat(q, "and observer = '%s' ", escape(f.observer).c_str());
  q += ";";
  return q;
}

CatalogueConnection::CatalogueConnection()
    : started_(Clock::now()),
      deadline_(started_ + catalogue_deadline),
      last_events_(started_),
      awaited_(kAwaitingConnection) {
  mysql_ = mysql_init(nullptr);
  if (mysql_ == nullptr) return;
  mysql_options(mysql_, MYSQL_OPT_COMPRESS, nullptr);
  // Every call returns when it would wait for the server, so that the wait is ours: one deadline
  // for the whole, with the interface live meanwhile.
  mysql_options(mysql_, MYSQL_OPT_NONBLOCK, nullptr);
  mysql_options(mysql_, MYSQL_READ_DEFAULT_GROUP, kOptionGroup);
  connect();
}

void CatalogueConnection::connect() {
  auto pending = std::make_shared<PendingConnect>();
  pending->mysql = mysql_;
  pending->host = host;
  pending->user = catalogue_user;
  pending->password = catalogue_password;
  pending->database = catalogue_database;
  pending->socket = opt_mysql_unix_port;
  pending->port = opt_mysql_port;
  pending->deadline = deadline_;
  try {
    std::thread(connect_on_worker, pending).detach();
  } catch (const std::system_error& e) {
    error_ = format_text("Can't connect to server: no thread for the connection (%s)", e.what());
    return;
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  const Clock::time_point give_up = deadline_ + kConnectGrace;
  while (!pending->finished) {
    const Clock::time_point now = Clock::now();
    if (now >= give_up) break;
    if (now - last_events_ >= kEventInterval) {
      // The worker must be able to finish meanwhile.
      lock.unlock();
      handle_events();
      lock.lock();
      last_events_ = Clock::now();
      continue;
    }
    pending->finished_changed.wait_until(lock, std::min(give_up, last_events_ + kEventInterval));
  }
  if (!pending->finished) {
    // The handle is the worker's now; it closes it when the library lets it go.
    pending->abandoned = true;
    mysql_ = nullptr;
    error_ = deadline_text(false);
    return;
  }
  connected_ = pending->connected;
  timed_out_ = !connected_ && Clock::now() >= deadline_;
}

CatalogueConnection::~CatalogueConnection() {
  if (mysql_ == nullptr) return;
  // The close tells the server goodbye, which may wait as well; a lost connection has nothing
  // left to say.
  run([&] { return mysql_close_start(mysql_); },
      [&](int status) { return mysql_close_cont(mysql_, status); });
}

template <typename Start, typename Resume>
void CatalogueConnection::run(Start start, Resume resume) {
  run_steps(start, resume, [this](int status) {
    const int occurred =
        wait_for_server(mysql_, status, deadline_, &last_events_, [this] { handle_events(); });
    if (Clock::now() >= deadline_) timed_out_ = true;
    return occurred;
  });
}

void CatalogueConnection::handle_events() {
  const long seconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count());
  if (awaited_ == shown_awaited_ && seconds == shown_seconds_) {
    update_events();
    return;
  }
  shown_awaited_ = awaited_;
  shown_seconds_ = seconds;
  update_plabel(0, awaited_);
  const std::string waited = format_text("%ld s of %g s", seconds, deadline_seconds());
  update_plabel(1, waited.c_str());
}

std::string CatalogueConnection::error() const {
  if (!error_.empty()) return error_;
  if (mysql_ == nullptr) return "out of memory";
  const unsigned int code = mysql_errno(mysql_);
  // The deadline ended the wait: the library's text would only say that a read timed out.
  if (timed_out_ && code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) return deadline_text(connected_);
  return client_text_in_words(code, mysql_error(mysql_));
}

std::string CatalogueConnection::escape(const std::string& text) const {
  std::string out(text.size() * 2 + 1, '\0');
  const unsigned long n = mysql_real_escape_string(mysql_, &out[0], text.data(), text.size());
  out.resize(n);
  return out;
}

bool CatalogueConnection::query(const std::string& text) {
  if (!connected_) return false;
  awaited_ = kAwaitingAnswer;
  int result = 1;
  run([&] { return mysql_real_query_start(&result, mysql_, text.data(), text.size()); },
      [&](int status) { return mysql_real_query_cont(&result, mysql_, status); });
  return result == 0;
}

bool CatalogueConnection::failed() const { return mysql_ == nullptr || mysql_errno(mysql_) != 0; }

bool CatalogueConnection::lost() const {
  if (mysql_ == nullptr) return false;
  const unsigned int code = mysql_errno(mysql_);
  return code == CR_SERVER_LOST || code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST_EXTENDED;
}

bool CatalogueConnection::fetch_all(std::vector<std::vector<std::string>>* rows) {
  rows->clear();
  MYSQL_RES* result = nullptr;
  run([&] { return mysql_store_result_start(&result, mysql_); },
      [&](int status) { return mysql_store_result_cont(&result, mysql_, status); });
  if (result == nullptr) return false;
  // The rows are all in hand: reading them waits for nothing.
  const unsigned int columns = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    std::vector<std::string> cells(columns);
    for (unsigned int c = 0; c < columns; ++c) {
      if (row[c] != nullptr) cells[c].assign(row[c], lengths[c]);
    }
    rows->push_back(std::move(cells));
  }
  mysql_free_result(result);
  return true;
}

ObserverListStatus fetch_observer_list(const std::string& table, std::vector<std::string>* names) {
  names->clear();
  CatalogueConnection db;
  if (!db.ok()) {
    log_connect_failure(db);
    return ObserverListStatus::kFailed;
  }
  if (!db.query(observer_query(table))) {
    log_select_failure(db);
    return ObserverListStatus::kFailed;
  }
  std::vector<std::vector<std::string>> rows;
  if (!db.fetch_all(&rows)) {
    if (!db.failed()) return ObserverListStatus::kNoResultSet;
    log_select_failure(db);
    return ObserverListStatus::kFailed;
  }
  if (rows.empty()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s",
               "No result returned from number of distinct observer rows query\n");
    return ObserverListStatus::kFailed;
  }
  for (const auto& row : rows) {
    const std::string& name = row.empty() ? std::string() : row[0];
    names->push_back(name == "-1" ? "None" : name);
  }
  return ObserverListStatus::kListed;
}

int run_catalogue_query(const std::string& table,
                        const std::function<std::string(const SqlEscape&)>& build,
                        const std::function<void(int, const CatalogueRow&, int)>& add_row) {
  CatalogueConnection db;
  if (!db.ok()) {
    log_connect_failure(db);
    return -1;
  }
  // A statement that fails is a failed query; a connection that is lost on the way (or out of
  // time) loses an answer that was still to come.
  auto select_failed = [&db]() {
    log_select_failure(db);
    return db.lost() ? kCatalogueAnswerLost : -1;
  };
  auto answer_lost = [&db]() {
    log_select_failure(db);
    return kCatalogueAnswerLost;
  };

  if (!db.query(count_query(table))) return select_failed();
  std::vector<std::vector<std::string>> rows;
  long count = 0;
  if (db.fetch_all(&rows)) {
    if (rows.empty()) {
      append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s",
                 "No result returned from number of rows query\n");
      return -1;
    }
    if (!rows[0].empty()) count = strtol(rows[0][0].c_str(), nullptr, 10);
  } else if (db.failed()) {
    return answer_lost();
  }
  append_log(kBlack, kWhite, kMedium, vekgui->logtext, "Number of files in %s database = %ld\n",
             table.c_str(), count);
  update_plabel(0, "Working on file");

  const std::string text = build([&db](const std::string& value) { return db.escape(value); });
  if (!db.query(text)) return select_failed();
  const bool have_result = db.fetch_all(&rows);
  if (!have_result && db.failed()) return answer_lost();
  if (have_result && rows.empty()) {
    append_log(kRed, kWhite, kMedium, vekgui->logtext, "%s",
               "No result returned from filter query\n");
    return -1;
  }
  const int total = have_result ? static_cast<int>(rows.size()) : 0;
  const int step = total / 10;
  int next_report = 0;
  for (int i = 0; i < total; ++i) {
    std::vector<std::string>& cells = rows[i];
    cells.resize(7);
    const CatalogueRow row{cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6]};
    add_row(i, row, total);
    if (i == next_report) {
      update_progressbar(0, static_cast<float>(i + 1) / static_cast<float>(total) * 100.0f);
      char label[32];
      snprintf(label, sizeof label, " %d", i + 1);
      update_plabel(1, label);
      next_report = i + step;
    }
  }
  return total;
}
