// The catalogue server of the database tests: one private MariaDB server per test program,
// loaded with the fixture catalogue (database "vekdb", tables "loa", "lob", "zub") and an
// account "observer" with a fresh password, and the catalogue settings pointing at it.
#ifndef VEK_TESTS_GUI_DATASEL_CATALOGUE_SERVER_H
#define VEK_TESTS_GUI_DATASEL_CATALOGUE_SERVER_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/mariadb_server.h"

class CatalogueServer : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  static MariaDbServer& server();
  static const std::string& password();
  // Points the catalogue settings at the server's socket with the fixture account.
  static void use_socket();
  // Creates the catalogue database with a table loa like the fixture's, runs statements in it
  // (rows, changes to the table) and lets the fixture account read it. False, with the server's
  // text in *error, on failure.
  static bool add_catalogue(const std::string& database, const std::string& statements,
                            std::string* error);
};

// A catalogue host that hangs: it takes connections on a loopback port and never says a word.
// A client still waiting after patience is hung up on, so that a client without a time limit
// ends too, and the test can tell it from one that gave up by itself.
class SilentServer {
 public:
  explicit SilentServer(std::chrono::seconds patience = std::chrono::seconds(20));
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  unsigned int port() const { return port_; }
  // Clients that closed their connection themselves, and clients that had to be hung up on.
  int gave_up() const { return gave_up_; }
  int hung_up() const { return hung_up_; }

 private:
  void serve();

  int listener_ = -1;
  unsigned int port_ = 0;
  std::chrono::seconds patience_;
  std::atomic<bool> stop_{false};
  std::atomic<int> gave_up_{0};
  std::atomic<int> hung_up_{0};
  std::thread thread_;
};

#endif  // VEK_TESTS_GUI_DATASEL_CATALOGUE_SERVER_H
