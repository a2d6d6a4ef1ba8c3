#include "tests/gui/datasel/catalogue_server.h"

#include <memory>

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
  std::string error;
  ASSERT_TRUE(
      g_server->run_sql_file(VEK_SOURCE_DIR "/tests/gui/datasel/catalogue_fixture.sql", &error))
      << error;
  g_password = g_server->add_reader("observer", "vekdb");
  ASSERT_FALSE(g_password.empty());
  use_socket();
}

void CatalogueServer::TearDown() { g_server.reset(); }

MariaDbServer& CatalogueServer::server() { return *g_server; }

const std::string& CatalogueServer::password() { return g_password; }

void CatalogueServer::use_socket() {
  host.clear();
  opt_mysql_port = 0;
  opt_mysql_unix_port = g_server->socket();
  catalogue_user = "observer";
  catalogue_password = g_password;
  catalogue_database = "vekdb";
}
