// A private MariaDB server for catalogue tests: created with mariadb-install-db in a temporary
// folder, started with mariadbd on a socket in that folder and on a free loopback port, and
// stopped by its process id when the object goes (the folder goes with it). Works as root and
// beside other servers, since nothing it uses is shared.
#ifndef VEK_TESTS_SUPPORT_MARIADB_SERVER_H
#define VEK_TESTS_SUPPORT_MARIADB_SERVER_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

class MariaDbServer {
 public:
  // Creates and starts the server; ok() tells whether it is ready, error() why not.
  MariaDbServer();
  ~MariaDbServer();
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  bool ok() const { return ready_; }
  const std::string& error() const { return error_; }
  const std::string& socket() const { return socket_; }
  unsigned int port() const { return port_; }

  // Runs SQL statements (several, separated by ";") as the server's root account.
  // False, with the server's text in *error, when one fails.
  bool run_sql(const std::string& sql, std::string* error = nullptr) const;
  // Runs the statements of a file as run_sql does.
  bool run_sql_file(const std::string& path, std::string* error = nullptr) const;

  // The first cell of the first row of a query run as root ("" when there is none).
  std::string query_value(const std::string& sql) const;

  // Creates the account user@localhost and user@127.0.0.1 with a fresh random password,
  // allowed to read database; returns the password ("" on failure).
  std::string add_reader(const std::string& user, const std::string& database) const;

 private:
  bool start();

  std::unique_ptr<TempDir> dir_;
  std::string socket_;
  unsigned int port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string error_;
};

#endif  // VEK_TESTS_SUPPORT_MARIADB_SERVER_H
