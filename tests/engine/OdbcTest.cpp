/*
 * Connects a Database through an alias to an ODBC data source and checks the text of the outcome.
 * The fixture prepares a backend database and an environment variable naming an aliases.ini in a
 * temporary folder. A test writes that file first, then sets the alias on a new Database and
 * passes it to connectError, which gives the error's text or "(connected)".
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/odbc/OdbcConnection.h"
#include "engine/support/Backends.h"
#include "support/ErrorOf.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

// What a failed connect through ODBC says. What every backend shares is
// tested in BackendTest.cpp.
namespace {

using engine::Database;
using testsupport::Backend;
using testsupport::connectError;

// The program's view of a data source: the alias of the "MSSQL" kind.
class OdbcConnectTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    base_ = std::make_unique<testsupport::BackendDatabase>(GetParam(), dir_.path());
  }
  // The order of these members matters: aliasFile_ is initialised from dir_, and base_, which is
  // given the folder's path, comes last so that it is destroyed while the folder still exists.
  testsupport::TempDir dir_;
  testsupport::ScopedEnv aliasFile_{"AJUSTECUPONS_ALIASES", (dir_ / "aliases.ini").string()};
  std::unique_ptr<testsupport::BackendDatabase> base_;
};

// An empty subclass is enough to form a suite of its own. Parameters are given per suite, so its
// tests run on PostgreSQL and the base fixture's test on SQLite; TEST_P cases are not inherited.
class PostgresConnectTest : public OdbcConnectTest {};

TEST_P(PostgresConnectTest, FailedConnectsNameTheAliasAndDataSourceButNeverThePassword) {
  const std::string prefix = std::string("Database Confeccao: cannot connect through alias 'Loja' "
                                         "to ODBC data source '") +
                             testsupport::PostgresServer::kDataSource + "': ";
  const std::string password = base_->password();
  const std::string source = std::string("[Loja]\nDRIVER=ODBC\nDSN=") +
                             testsupport::PostgresServer::kDataSource + "\nUID=postgres\n";
  const std::string database = "DATABASE=" + base_->postgresDatabase() + "\n";
  // The rows share one section and differ in the lines added to it. In the row that tries to add
  // an attribute, splitting the value at the semicolon would leave the right password and the
  // connect would succeed, so a failed authentication shows that it was sent as one value.
  const struct {
    const char* name;
    std::string lines;
    const char* part;
  } cases[] = {
      {"connects", database + "PWD=" + password + "\n", "(connected)"},
      {"the password line of the Interbase kind", database + "PASSWORD=" + password + "\n",
       "(connected)"},
      {"wrong password", database + "PWD=" + password + "x\n", "password authentication failed"},
      // The value is one password, not a password and another attribute.
      {"a password that tries to add an attribute",
       database + "PWD=" + password + ";PWD=" + password + "\n", "password authentication failed"},
      {"unknown database", "DATABASE=nenhuma\nPWD=" + password + "\n",
       "database \"nenhuma\" does not exist"},
      {"no server on that port", database + "PWD=" + password + "\nPORT=1\n",
       "Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening the stream truncates the file, so each row replaces the section of the row before.
    std::ofstream(dir_ / "aliases.ini") << source << c.lines;
    Database db;
    db.setAliasName("Loja");
    const std::string message = connectError(db);
    if (std::string(c.part) == "(connected)") {
      EXPECT_EQ("(connected)", message);
      continue;
    }
    EXPECT_EQ(prefix, message.substr(0, prefix.size())) << message;
    EXPECT_NE(std::string::npos, message.find(c.part)) << message;
    // The wrong passwords here begin with the right one, so this search would also find a wrong
    // password repeated in the message.
    EXPECT_EQ(std::string::npos, message.find(password)) << message;
  }
}

// Bytes that a lax UTF-8 decoder reads as ';' or '}' would add an attribute
// after the value was checked and braced: the password would end at it and
// what follows would be attributes of its own. Such a value is refused,
// naming the attribute.
TEST_P(PostgresConnectTest, AValueThatIsNotUtf8IsRefusedBeforeItCanAddAnAttribute) {
  const std::string password = base_->password();
  const std::string source = std::string("[Loja]\nDRIVER=ODBC\nDSN=") +
                             testsupport::PostgresServer::kDataSource +
                             "\nUID=postgres\nDATABASE=" + base_->postgresDatabase() + "\n";
  // UTF-8 allows only the shortest form of a character. C0 BB carries the bits of 0x3B, the
  // semicolon, C0 BD those of 0x3D, the equals sign, and C1 BD those of 0x7D, the closing brace.
  // The literal is split before "1" because a hex escape takes in every hex digit that follows it.
  const struct {
    const char* name;
    std::string password;
  } cases[] = {
      {"an overlong ';'", password + "\xC0\xBB"},
      {"an overlong ';' and '=' that add PORT=1", password + "\xC0\xBBPORT\xC0\xBD" "1"},
      {"an overlong '}' inside braces", password + "\xC1\xBD;"},
      {"an encoded surrogate", password + "\xED\xA0\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ / "aliases.ini") << source << "PWD=" << c.password << "\n";
    Database db;
    db.setAliasName("Loja");
    const std::string message = connectError(db);
    // The whole message is compared, which also shows that the refused value is not repeated in
    // it.
    EXPECT_EQ("Database Confeccao: cannot connect through alias 'Loja': ODBC attribute PWD: the "
              "value is not valid UTF-8; write it in UTF-8 (the file's encoding) and try again",
              message);
  }
}

TEST_P(OdbcConnectTest, ANonexistentSqliteFileIsNotCreated) {
  const auto missing = dir_ / "nada.sqlite";
  // This alias names a driver instead of a data source, and the error then shows the driver's name
  // in the data source's place. SQLite normally creates a database file that is missing; NoCreat=1
  // is there to prevent that.
  std::ofstream(dir_ / "aliases.ini") << "[Loja]\nDRIVER=ODBC\nODBC DRIVER=SQLite3\nDATABASE="
                                      << missing.string() << "\nNoCreat=1\n";
  Database db;
  db.setAliasName("Loja");
  const std::string message = connectError(db);
  EXPECT_EQ(0u, message.find("Database Confeccao: cannot connect through alias 'Loja' to ODBC "
                             "data source 'SQLite3': "))
      << message;
  // Checked apart from the message, since a connect could create the file and still fail
  // afterwards.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

INSTANTIATE_TEST_SUITE_P(Odbc, PostgresConnectTest, ::testing::Values(Backend::PostgresOdbc),
                         testsupport::backendTestName);
INSTANTIATE_TEST_SUITE_P(Odbc, OdbcConnectTest, ::testing::Values(Backend::SqliteOdbc),
                         testsupport::backendTestName);

}  // namespace
