/*
 * Gives the database tests their hosts: a MariaDB server shared by the whole test program, and two
 * misbehaving hosts on loopback ports. The environment registers itself during static
 * initialisation; its SetUp fills g_server and g_password, which the static helpers read and
 * use_socket turns into the program's global connection settings. SilentServer and FailingProxy
 * open their listener in the constructor and run one poll loop on a thread of their own, which
 * alone handles the accepted connections. Tests see just the port and atomic counters.
 */
#include "tests/gui/datasel/catalogue_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>
#include <string>

#include "vektool.h"

namespace {
// Set between SetUp and TearDown; server() and the helpers dereference it unchecked, so they must
// not be called outside that span.
std::unique_ptr<MariaDbServer> g_server;
std::string g_password;

sockaddr_in loopback(unsigned int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// A socket listening on a free loopback port, which goes to *port (0 when none could be had).
int listen_on_loopback(unsigned int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel pick, and getsockname reads the choice back. On failure
  // *port is left as it was, so callers start it at 0. The caller closes the returned socket,
  // which may be -1.
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && listen(fd, 8) == 0) {
    *port = ntohs(addr.sin_port);
  }
  return fd;
}

// Registered before main runs the tests, so every test program that links this file has the
// server.
const bool kRegistered = [] {
  ::testing::AddGlobalTestEnvironment(new CatalogueServer());
  return true;
}();
}  // namespace

void CatalogueServer::SetUp() {
  (void)kRegistered;
  g_server.reset(new MariaDbServer());
  ASSERT_TRUE(g_server->ok()) << g_server->error();
  // The catalogue's own tables, with the fixture's rows.
  std::string error;
  const std::string sql = "create database vekdb; use vekdb;" +
                          read_file(VEK_SOURCE_DIR "/tools/sample/catalogue_schema.sql") +
                          read_file(VEK_SOURCE_DIR "/tests/gui/datasel/catalogue_fixture.sql");
  ASSERT_TRUE(g_server->run_sql(sql, &error)) << error;
  g_password = g_server->add_reader("observer", "vekdb");
  ASSERT_FALSE(g_password.empty());
  // Comes last because it reads both the server's socket and the password.
  use_socket();
}

void CatalogueServer::TearDown() { g_server.reset(); }

MariaDbServer& CatalogueServer::server() { return *g_server; }

const std::string& CatalogueServer::password() { return g_password; }

// The use statement makes an unqualified loa in statements mean the new table. A semicolon is
// added after statements, so the last one needs none.
bool CatalogueServer::add_catalogue(const std::string& database, const std::string& statements,
                                    std::string* error) {
  return g_server->run_sql("drop database if exists " + database + "; create database " + database +
                               "; use " + database + "; create table loa like vekdb.loa;" +
                               statements + "; grant select on " + database +
                               ".* to 'observer'@'localhost';",
                           error);
}

// MariaDB's virtual table seq_1_to_N yields seq = 1 to N, one row each. Hashing seq and -seq gives
// every row a different file name and observer.
bool CatalogueServer::add_large_catalogue(const std::string& database, int rows,
                                          std::string* error) {
  return add_catalogue(database,
                       "insert into loa select concat('/raw/jux/large/', md5(seq), '.raw'), "
                       "'LARGE', seq, '2003-01-01', 115.25, 'Y', 'Y', 2003.5, 50, "
                       "left(md5(-seq), 16) from seq_1_to_" +
                           std::to_string(rows),
                       error);
}

// Clearing host and port undoes what a TCP test set. catalogue_deadline is not touched, so a test
// that shortens it has to restore it.
void CatalogueServer::use_socket() {
  host.clear();
  opt_mysql_port = 0;
  opt_mysql_unix_port = g_server->socket();
  catalogue_user = "observer";
  catalogue_password = g_password;
  catalogue_database = "vekdb";
}

SilentServer::SilentServer(std::chrono::seconds patience) : patience_(patience) {
  // The port is listening before the thread starts, so a client may connect at once and wait in
  // the backlog.
  listener_ = listen_on_loopback(&port_);
  thread_ = std::thread([this] { serve(); });
}

SilentServer::~SilentServer() {
  // The loop sees stop_ after at most one 50 ms poll. The listener is closed after the join
  // because the thread still uses it until then.
  stop_ = true;
  thread_.join();
  if (listener_ >= 0) close(listener_);
}

void SilentServer::serve() {
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<int, Clock::time_point>> clients;  // socket, when it was taken
  while (!stop_) {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const auto& c : clients) fds.push_back({c.first, POLLIN, 0});
    poll(fds.data(), fds.size(), 50);
    if (fds[0].revents & POLLIN) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client >= 0) clients.emplace_back(client, Clock::now());
    }
    // The clients polled this round (a client just taken is looked at in the next).
    for (size_t i = fds.size() - 1; i-- > 0;) {
      char byte;
      const bool closed = (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                          recv(clients[i].first, &byte, 1, MSG_DONTWAIT) <= 0;
      const bool waited_too_long = Clock::now() - clients[i].second > patience_;
      if (!closed && !waited_too_long) continue;
      // A client that closed in the same round its patience ran out counts as having given up.
      ++(closed ? gave_up_ : hung_up_);
      close(clients[i].first);
      clients.erase(clients.begin() + static_cast<long>(i));
    }
  }
  for (const auto& c : clients) close(c.first);
}

FailingProxy::FailingProxy(unsigned int server_port, size_t answer_bytes, Failure failure)
    : server_port_(server_port), answer_bytes_(answer_bytes), failure_(failure) {
  listener_ = listen_on_loopback(&port_);
  thread_ = std::thread([this] { serve(); });
}

FailingProxy::~FailingProxy() {
  stop_ = true;
  thread_.join();
  if (listener_ >= 0) close(listener_);
}

namespace {
bool send_all(int to, const char* bytes, size_t n) {
  for (size_t sent = 0; sent < n;) {
    // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE and end the test
    // program.
    const ssize_t w = send(to, bytes + sent, n - sent, MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += static_cast<size_t>(w);
  }
  return true;
}
}  // namespace

bool FailingProxy::pass(Link& link, bool from_server) {
  char buffer[16384];
  const ssize_t got = recv(from_server ? link.server : link.client, buffer, sizeof buffer, 0);
  if (got <= 0) return false;  // one side has closed: the other goes too
  // Later server bytes queue behind the held ones; sent directly they would overtake them.
  if (from_server && link.trickling) {
    link.held.append(buffer, static_cast<size_t>(got));
    return true;
  }
  size_t n = static_cast<size_t>(got);
  bool fail = false;
  // With answer_bytes_ 60000, 50000 passed and 16384 received, 10000 go on and 6384 are left over.
  // With answer_bytes_ 0 the first bytes already fail, and nothing is sent.
  if (from_server && link.passed + n >= answer_bytes_) {
    n = answer_bytes_ - link.passed;
    fail = true;
  }
  if (!send_all(from_server ? link.client : link.server, buffer, n)) return false;
  if (from_server) link.passed += n;
  if (!fail) return true;
  ++failed_;
  if (failure_ == Failure::kCut) return false;
  if (failure_ == Failure::kStall) {
    // Both sockets stay open, but serve stops polling the server's side, so the rest of the answer
    // is never read.
    link.stalled = true;
    return true;
  }
  link.trickling = true;
  link.held.assign(buffer + n, static_cast<size_t>(got) - n);
  link.next = Clock::now() + kTrickleInterval;
  link.until = Clock::now() + kTrickleLimit;
  return true;
}

bool FailingProxy::trickle(Link& link) {
  const Clock::time_point now = Clock::now();
  // Checked before the empty test, so a link with nothing left to trickle also ends at the limit.
  if (now >= link.until) return false;
  if (link.held.empty() || now < link.next) return true;
  if (!send_all(link.client, link.held.data(), 1)) return false;
  link.held.erase(0, 1);
  // Counted from the last due time, not from now, so late rounds do not slow the pace.
  link.next += kTrickleInterval;
  return true;
}

void FailingProxy::serve() {
  std::vector<Link> links;
  while (!stop_) {
    // The listener, then per link its client and (unless stalled) its server.
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    std::vector<std::pair<size_t, bool>> owners;  // link and whether the server side
    for (size_t i = 0; i < links.size(); ++i) {
      fds.push_back({links[i].client, POLLIN, 0});
      owners.emplace_back(i, false);
      if (!links[i].stalled) {
        fds.push_back({links[i].server, POLLIN, 0});
        owners.emplace_back(i, true);
      }
    }
    // The 50 ms limit also lets trickles fall due and stop_ be noticed while no socket has
    // anything to say.
    poll(fds.data(), fds.size(), 50);
    std::vector<bool> gone(links.size(), false);
    for (size_t f = 1; f < fds.size(); ++f) {
      const auto [i, from_server] = owners[f - 1];
      // Once one side has ended the link, its other side is not read in this round.
      if (gone[i] || (fds[f].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      // A stalled link only waits for the client to leave; what it sends goes nowhere.
      if (links[i].stalled) {
        char byte;
        gone[i] = recv(links[i].client, &byte, 1, 0) <= 0;
      } else {
        gone[i] = !pass(links[i], from_server);
      }
    }
    for (size_t i = 0; i < links.size(); ++i) {
      if (links[i].trickling && !gone[i]) gone[i] = !trickle(links[i]);
    }
    // Removal waits until here because owners and gone hold indices into links; going backwards
    // keeps the remaining ones valid.
    for (size_t i = links.size(); i-- > 0;) {
      if (!gone[i]) continue;
      close(links[i].client);
      close(links[i].server);
      links.erase(links.begin() + static_cast<long>(i));
    }
    // New links join after the removal, since gone has no entry for them. If the server cannot be
    // reached, the client is simply closed.
    if (fds[0].revents & POLLIN) {
      Link link;
      link.client = accept(listener_, nullptr, nullptr);
      link.server = socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in addr = loopback(server_port_);
      if (link.client >= 0 && link.server >= 0 &&
          connect(link.server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        links.push_back(link);
      } else {
        if (link.client >= 0) close(link.client);
        if (link.server >= 0) close(link.server);
      }
    }
  }
  for (const Link& link : links) {
    close(link.client);
    close(link.server);
  }
}
