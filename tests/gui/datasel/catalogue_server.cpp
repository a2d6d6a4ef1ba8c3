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
std::unique_ptr<MariaDbServer> g_server;
std::string g_password;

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
  use_socket();
}

void CatalogueServer::TearDown() { g_server.reset(); }

MariaDbServer& CatalogueServer::server() { return *g_server; }

const std::string& CatalogueServer::password() { return g_password; }

bool CatalogueServer::add_catalogue(const std::string& database, const std::string& statements,
                                    std::string* error) {
  return g_server->run_sql("create database " + database + "; use " + database +
                               "; create table loa like vekdb.loa;" + statements +
                               "; grant select on " + database + ".* to 'observer'@'localhost';",
                           error);
}

void CatalogueServer::use_socket() {
  host.clear();
  opt_mysql_port = 0;
  opt_mysql_unix_port = g_server->socket();
  catalogue_user = "observer";
  catalogue_password = g_password;
  catalogue_database = "vekdb";
}

SilentServer::SilentServer(std::chrono::seconds patience) : patience_(patience) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
      listen(listener_, 8) == 0) {
    port_ = ntohs(addr.sin_port);
  }
  thread_ = std::thread([this] { serve(); });
}

SilentServer::~SilentServer() {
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
      ++(closed ? gave_up_ : hung_up_);
      close(clients[i].first);
      clients.erase(clients.begin() + static_cast<long>(i));
    }
  }
  for (const auto& c : clients) close(c.first);
}
