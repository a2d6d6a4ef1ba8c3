// The catalogue server of the database tests: one private MariaDB server per test program,
// loaded with the fixture catalogue (database "vekdb", tables "loa", "lob", "zub") and an
// account "observer" with a fresh password, and the catalogue settings pointing at it.
#ifndef VEK_TESTS_GUI_DATASEL_CATALOGUE_SERVER_H
#define VEK_TESTS_GUI_DATASEL_CATALOGUE_SERVER_H

#include <gtest/gtest.h>

#include <string>

#include "tests/support/mariadb_server.h"

class CatalogueServer : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  static MariaDbServer& server();
  static const std::string& password();
  // Points the catalogue settings at the server's socket with the fixture account.
  static void use_socket();
};

#endif  // VEK_TESTS_GUI_DATASEL_CATALOGUE_SERVER_H
