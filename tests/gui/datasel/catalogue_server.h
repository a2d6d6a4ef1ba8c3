// The catalogue server of the database tests: one private MariaDB server per test program,
// loaded with the fixture catalogue (database "vekdb", tables "loa", "lob", "zub") and an
// account "observer" with a fresh password, and the catalogue settings pointing at it.
#ifndef VEK_TESTS_GUI_DATASEL_CATALOGUE_SERVER_H
#define VEK_TESTS_GUI_DATASEL_CATALOGUE_SERVER_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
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
  // Creates the catalogue database (anew when it exists) with a table loa like the fixture's,
  // runs statements in it (rows, changes to the table) and lets the fixture account read it.
  // False, with the server's text in *error, on failure.
  static bool add_catalogue(const std::string& database, const std::string& statements,
                            std::string* error);
  // The same with rows rows in loa, each with a file name and an observer of its own, so that
  // both the row query and the observer query get long answers.
  static bool add_large_catalogue(const std::string& database, int rows, std::string* error);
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

// A catalogue host between the client and the test server (its loopback port) that passes the
// server's bytes on at once only up to answer_bytes per connection, as a network that fails in
// the middle of an answer: then it cuts both connections (kCut), goes silent and keeps them open
// until the client gives up (kStall), or passes the rest on one byte a second (kTrickle), the
// pace that keeps a client's per-read time-out from ever running out; a connection still
// trickling after kTrickleLimit is cut. The client's bytes always pass.
class FailingProxy {
 public:
  enum class Failure { kCut, kStall, kTrickle };
  static constexpr std::chrono::seconds kTrickleInterval{1};
  static constexpr std::chrono::seconds kTrickleLimit{20};
  FailingProxy(unsigned int server_port, size_t answer_bytes, Failure failure);
  ~FailingProxy();
  FailingProxy(const FailingProxy&) = delete;
  FailingProxy& operator=(const FailingProxy&) = delete;

  unsigned int port() const { return port_; }
  // Connections whose answer was cut, stalled or made to trickle so far.
  int failed() const { return failed_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Link {
    int client = -1;
    int server = -1;
    size_t passed = 0;  // server bytes passed on
    bool stalled = false;
    bool trickling = false;
    std::string held;         // server bytes still to trickle
    Clock::time_point next;   // when the next of them goes
    Clock::time_point until;  // when the trickle is cut
  };
  void serve();
  // Passes what waits on from on to to; false when the link is to go.
  bool pass(Link& link, bool from_server);
  // Passes the next held byte of a trickling link when its time has come; false when the link
  // is to go.
  bool trickle(Link& link);

  int listener_ = -1;
  unsigned int port_ = 0;
  unsigned int server_port_;
  size_t answer_bytes_;
  Failure failure_;
  std::atomic<bool> stop_{false};
  std::atomic<int> failed_{0};
  std::thread thread_;
};

#endif  // VEK_TESTS_GUI_DATASEL_CATALOGUE_SERVER_H
