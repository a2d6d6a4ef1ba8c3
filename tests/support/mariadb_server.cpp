/*
 * Runs a private MariaDB server for tests. The constructor creates a data directory inside a
 * temporary one, starts the server as a child process and polls its socket until a root login
 * succeeds; the destructor stops that child. Each SQL helper opens its own root connection and
 * closes it again, so session state such as a selected database or a user variable does not carry
 * over from one call to the next.
 */
#include "tests/support/mariadb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace {

// Starts argv as a child process with its output going to log_path; returns its id or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log_path) {
  // Built before the fork, so the child need not allocate. The pointers borrow the strings of
  // argv, and execvp() needs the closing null.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    // A test program that is killed takes its server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execvp(args[0], args.data());
    // Reached only when the program could not be run: the parent then sees a child that ended with
    // 127, not a failed spawn.
    _exit(127);
  }
  return pid;
}

// Waits for pid up to timeout; true when it ended (its status in *status).
bool wait_for(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // waitpid() has no timeout of its own, hence the polling. Once it returns pid the child is
    // reaped, and its id must not be signalled or waited for again.
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || r < 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A loopback port that is free now (the kernel picks it).
unsigned int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  unsigned int port = 0;
  // The port in addr is still 0, which asks the kernel to choose; getsockname() then writes the
  // chosen one into addr. The port is held only until fd is closed, and 0 is returned when any
  // step fails.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// A root connection over the socket; null when the server does not answer.
MYSQL* connect_root(const std::string& socket_path, std::string* error) {
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return nullptr;
  // Multiple statements are allowed because run_sql() sends whole scripts in one query.
  if (mysql_real_connect(m, nullptr, "root", nullptr, nullptr, 0, socket_path.c_str(),
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    // The message lives in the handle, so it is copied before the handle is closed.
    if (error != nullptr) *error = mysql_error(m);
    mysql_close(m);
    return nullptr;
  }
  return m;
}

std::string tail_of(const std::string& text) {
  // The end of a log tells why a program stopped: of 5000 bytes, those from 3000 on are kept.
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

MariaDbServer::MariaDbServer() : dir_(new TempDir()) {
  socket_ = dir_->file("mysqld.sock");
  // Normal authentication gives a root account without a password, which is how connect_root()
  // logs in.
  std::vector<std::string> install = {"mariadb-install-db", "--no-defaults",
                                      "--datadir=" + dir_->file("data"),
                                      "--auth-root-authentication-method=normal", "--skip-test-db",
                                      // A server purges stray temporary tables from its tmpdir
                                      // at start: servers of parallel tests must not share one.
                                      "--tmpdir=" + dir_->path()};
  if (geteuid() == 0) install.push_back("--user=root");
  const pid_t pid = spawn(install, dir_->file("install.log"));
  int status = 0;
  // A child ended by a signal has no exit code, so WIFEXITED is asked before WEXITSTATUS. A
  // missing program arrives here too, as code 127.
  if (pid < 0 || !wait_for(pid, std::chrono::seconds(120), &status) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    error_ = "mariadb-install-db failed: " + tail_of(read_file(dir_->file("install.log")));
    return;
  }
  // A port found free can be taken by someone else before the server binds it: try again.
  for (int attempt = 0; attempt < 3 && !ready_; ++attempt) ready_ = start();
}

bool MariaDbServer::start() {
  // Chosen anew on each attempt, so a retry does not insist on a port that was taken meanwhile.
  port_ = free_loopback_port();
  std::vector<std::string> argv = {"mariadbd",
                                   "--no-defaults",
                                   "--datadir=" + dir_->file("data"),
                                   "--socket=" + socket_,
                                   "--port=" + std::to_string(port_),
                                   "--bind-address=127.0.0.1",
                                   "--pid-file=" + dir_->file("mysqld.pid"),
                                   "--log-error=" + dir_->file("error.log"),
                                   "--tmpdir=" + dir_->path(),
                                   "--innodb-buffer-pool-size=16M",
                                   "--skip-log-bin"};
  // The server refuses to run as root unless told so explicitly.
  if (geteuid() == 0) argv.push_back("--user=root");
  pid_ = spawn(argv, dir_->file("server.log"));
  if (pid_ < 0) {
    error_ = "cannot start mariadbd";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Asked before each login, so a server that died at startup ends the attempt at once instead
    // of after 60 seconds. The call has reaped the child, so its id is cleared to keep the
    // destructor from signalling another process.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "mariadbd ended: " + tail_of(read_file(dir_->file("error.log")));
      return false;
    }
    if (MYSQL* m = connect_root(socket_, nullptr)) {
      mysql_close(m);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "mariadbd did not answer: " + tail_of(read_file(dir_->file("error.log")));
  return false;
}

MariaDbServer::~MariaDbServer() {
  if (pid_ > 0) {
    // SIGTERM lets the server shut down in order; only after 30 seconds is it killed.
    kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_for(pid_, std::chrono::seconds(30), &status)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
}

bool MariaDbServer::run_sql(const std::string& sql, std::string* error) const {
  std::string message;
  MYSQL* m = connect_root(socket_, &message);
  if (m == nullptr) {
    if (error != nullptr) *error = message;
    return false;
  }
  bool ok = mysql_real_query(m, sql.data(), sql.size()) == 0;
  // Each result has to be taken before the next statement's can be read. mysql_next_result() gives
  // 0 for another result, -1 at the end and a positive number for an error. If the second of three
  // statements is wrong, the query itself succeeds, the first step gives a positive number, and
  // the third statement is not run.
  while (ok) {
    if (MYSQL_RES* result = mysql_store_result(m)) mysql_free_result(result);
    const int next = mysql_next_result(m);
    if (next > 0) ok = false;
    if (next != 0) break;
  }
  if (!ok && error != nullptr) *error = mysql_error(m);
  mysql_close(m);
  return ok;
}

bool MariaDbServer::run_sql_file(const std::string& path, std::string* error) const {
  const std::string sql = read_file(path);
  // An empty file is reported just like an unreadable one.
  if (sql.empty()) {
    if (error != nullptr) *error = "cannot read " + path;
    return false;
  }
  return run_sql(sql, error);
}

std::string MariaDbServer::add_reader(const std::string& user, const std::string& database) const {
  static const char kChars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  // Both bounds are inclusive and sizeof counts the closing null: 56 characters make a size of 57,
  // so the picks run from 0 to 55.
  std::uniform_int_distribution<int> pick(0, sizeof kChars - 2);
  std::string password;
  for (int i = 0; i < 20; ++i) password += kChars[pick(device)];
  std::string sql;
  for (const char* where : {"localhost", "127.0.0.1"}) {
    const std::string account = "'" + user + "'@'" + where + "'";
    sql += "create user " + account + " identified by '" + password + "';";
    sql += "grant select on " + database + ".* to " + account + ";";
  }
  return run_sql(sql) ? password : std::string();
}

std::string MariaDbServer::query_value(const std::string& sql) const {
  MYSQL* m = connect_root(socket_, nullptr);
  if (m == nullptr) return "";
  std::string value;
  // Only the first column of the first row counts. A failed query, no rows and a NULL all give an
  // empty string. The row points into the result, so the value is copied before the result is
  // freed.
  if (mysql_real_query(m, sql.data(), sql.size()) == 0) {
    if (MYSQL_RES* result = mysql_store_result(m)) {
      MYSQL_ROW row = mysql_fetch_row(result);
      if (row != nullptr && row[0] != nullptr) value = row[0];
      mysql_free_result(result);
    }
  }
  mysql_close(m);
  return value;
}
