#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/Convert.h"
#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/Query.h"
#include "engine/firebird/FirebirdClient.h"
#include "engine/firebird/FirebirdConnection.h"
#include "engine/firebird/FirebirdTypes.h"
#include "engine/support/FirebirdFile.h"
#include "engine/support/FirebirdServer.h"
#include "support/ErrorOf.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

// What only Firebird has (its catalogue's type codes, its row keys, its own
// error texts), against real databases, each test on a fresh WIN1252
// database of its own, reached as the program reaches it: through the alias
// "Pelkor" of the alias file. Every test runs twice: on a file opened by the
// embedded engine, and through a server on the loopback address. What every
// backend shares is tested in BackendTest.cpp.
namespace {

namespace fs = std::filesystem;
using engine::Database;
using engine::Query;

// The embedded engine checks no password; the server checks its own.
constexpr const char* kPassword = "Segredo123";

enum class Mode { Embedded, Server };

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::Embedded ? "Embedded" : "Server";
}

class FirebirdTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (GetParam() == Mode::Server) {
      auto& server = testsupport::FirebirdServer::instance();
      testsupport::FirebirdServer::handOver(dir_.path());
      target_ = testsupport::FirebirdTarget(server.connectionString(file_), server.password());
      password_ = server.password();
    }
    std::ofstream(dir_ / "aliases.ini") << "[Pelkor]\nDRIVER=FIREBIRD\nSERVER NAME=nowhere.fdb\n";
    testsupport::createFirebirdDatabase(target_);
    usePelkor(db_);
  }

  // The lines the program gives at start-up for the "Interbase" kind.
  void usePelkor(Database& db, const std::vector<std::string>& extra = {}) {
    db.disconnect();
    db.setAliasName("Pelkor");
    db.params().clear();
    db.params().add("SERVER NAME=" + target_.database);
    db.params().add("USER NAME=SYSDBA");
    db.params().add("password=" + password_);
    for (const auto& line : extra) db.params().add(line);
  }

  std::string sql(const std::string& statements) {
    return testsupport::runFirebirdSql(target_, statements);
  }

  testsupport::TempDir dir_;
  testsupport::ScopedEnv aliasFile_{"AJUSTECUPONS_ALIASES", (dir_ / "aliases.ini").string()};
  fs::path file_ = dir_ / "confeccao.fdb";
  testsupport::FirebirdTarget target_{file_};
  std::string password_ = kPassword;
  Database db_;
};

using testsupport::errorOf;

// ---- kinds -----------------------------------------------------------------

TEST(FirebirdKindTest, CatalogueTypeCodesGiveTheEngineKinds) {
  const struct {
    int type, subType, scale;
    bool enableBcd;
    const char* kind;
  } cases[] = {
      {7, 0, 0, true, "SmallInt"},   {8, 0, 0, true, "Integer"},  {16, 0, 0, true, "LargeInt"},
      {10, 0, 0, true, "Float"},     {27, 0, 0, true, "Float"},   {16, 1, -2, true, "BCD"},
      {16, 1, -2, false, "Float"},   {8, 2, -4, true, "BCD"},     {7, 1, 0, true, "BCD"},
      {7, 1, 0, false, "Float"},     {27, 0, -2, true, "BCD"},    {27, 0, -2, false, "Float"},
      {12, 0, 0, true, "Date"},      {13, 0, 0, true, "Time"},    {35, 0, 0, true, "DateTime"},
      {14, 0, 0, true, "FixedChar"}, {37, 0, 0, true, "String"},  {261, 1, 0, true, "Memo"},
      {261, 0, 0, true, "Blob"},     {23, 0, 0, true, "Boolean"}, {9, 0, 0, true, "Unknown(9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.subType) + "/" +
                 std::to_string(c.scale) + (c.enableBcd ? " BCD" : " no BCD"));
    EXPECT_EQ(c.kind, engine::firebirdEngineKind(c.type, c.subType, c.scale, c.enableBcd));
  }
}

// ---- the client library ----------------------------------------------------

// The client library is loaded when first needed: the files are tried in
// order, and when none will do, the message names each with the system's
// reason and says what to install.
TEST(FirebirdClientTest, LoadsTheFirstFileThatIsTheClientAndNamesEveryFileTriedWhenNone) {
  const std::string missing = "/nowhere/libfbclient.so.2";
  try {
    engine::loadFirebirdClient({missing, "libfirebird-no-such-library.so", "libc.so.6"});
    ADD_FAILURE() << "no error";
  } catch (const engine::Error& e) {
    EXPECT_EQ("the Firebird client library cannot be loaded: " + missing +
                  ": cannot open shared object file: No such file or directory; "
                  "libfirebird-no-such-library.so (looked for by the system): cannot open shared "
                  "object file: No such file or directory; libc.so.6 (looked for by the system): "
                  "it loads, but has no fb_get_master_interface: it is not Firebird's client "
                  "library; install Firebird's client library (Debian package libfbclient2)",
              std::string(e.what()));
  }

  const auto client = engine::loadFirebirdClient({missing, "libc.so.6", "libfbclient.so.2"});
  ASSERT_NE(nullptr, client.getMasterInterface);
  EXPECT_NE(nullptr, client.getMasterInterface()->getUtilInterface());
}

// ---- connecting ------------------------------------------------------------

TEST_P(FirebirdTest, FailedConnectsNameTheAliasAndServerButNeverThePassword) {
  const bool server = GetParam() == Mode::Server;
  // A file as SERVER NAME gives it: through the server when there is one.
  const auto where = [&](const fs::path& file) {
    return server ? testsupport::FirebirdServer::instance().connectionString(file) : file.string();
  };
  const std::string missing = (dir_ / "nada.fdb").string();
  const std::string noFolder = (dir_ / "sem" / "pasta.fdb").string();
  const std::string prefix = "Database Confeccao: cannot connect through alias 'Pelkor'";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string expected;  // the start of the message
    std::string part;      // a part of Firebird's own text
  };
  std::vector<Case> cases = {
      {"missing file",
       {"SERVER NAME=" + where(missing)},
       prefix + " to '" + where(missing) + "': ",
       "I/O error during \"open\" operation for file \"" + missing + "\""},
      {"missing folder",
       {"SERVER NAME=" + where(noFolder)},
       prefix + " to '" + where(noFolder) + "': ",
       "No such file or directory"},
      {"no server name",
       {"SERVER NAME="},
       prefix + ": no SERVER NAME parameter given for the FIREBIRD driver",
       ""},
      {"bad lock timeout",
       {"LOCK TIMEOUT=cinco"},
       prefix + ": LOCK TIMEOUT must be a whole number of seconds, not 'cinco'",
       ""},
      {"unknown character set",
       {"CHARSET=KLINGON"},
       prefix + " to '" + target_.database + "': ",
       "CHARACTER SET KLINGON is not defined"},
  };
  if (server) {
    cases.push_back({"wrong password",
                     {"password=" + password_ + "x"},
                     prefix + " to '" + target_.database + "': ",
                     "Your user name and password are not defined"});
    cases.push_back({"no server on that port",
                     {"SERVER NAME=127.0.0.1/1:" + file_.string()},
                     prefix + " to '127.0.0.1/1:" + file_.string() + "': ",
                     "Unable to complete network request to host \"127.0.0.1\""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usePelkor(db_);
    for (const auto& line : c.lines) {
      const auto eq = line.find('=');
      db_.params().set(line.substr(0, eq), line.substr(eq + 1));
    }
    const std::string message = errorOf([&] { db_.connect(); });
    EXPECT_EQ(c.expected, message.substr(0, c.expected.size())) << message;
    EXPECT_NE(std::string::npos, message.find(c.part)) << message;
    EXPECT_EQ(std::string::npos, message.find(password_)) << message;
    EXPECT_FALSE(db_.connected());
  }
  EXPECT_FALSE(fs::exists(missing)) << "a connect never creates a database";
}

// ---- the table's own order -------------------------------------------------

// The natural order of a table, as a plain SELECT of another attachment
// brings it.
class FirebirdOrderTest : public FirebirdTest {
 protected:
  void SetUp() override {
    FirebirdTest::SetUp();
    // Rows deleted in the middle leave room that later inserts may take, so
    // the natural order is not the order of the IDs.
    sql("CREATE TABLE ITENS (ID INTEGER, GRUPO INTEGER, NOME VARCHAR(40));\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 700) DO BEGIN "
        "INSERT INTO ITENS VALUES (:I, MOD(:I, 3), 'item ' || :I); I = I + 1; END END;\n"
        "DELETE FROM ITENS WHERE MOD(ID, 7) = 0 OR ID BETWEEN 100 AND 160;\n"
        "SELECT COUNT(*) FROM ITENS;\n"
        "EXECUTE BLOCK AS DECLARE I INTEGER = 701; BEGIN WHILE (I <= 1000) DO BEGIN "
        "INSERT INTO ITENS VALUES (:I, MOD(:I, 3), 'item ' || :I); I = I + 1; END END");
  }
};

TEST_P(FirebirdOrderTest, RowKeysDoNotSortInTheTablesOrder) {
  // Why the backend reads a table in one statement instead of by pages of
  // row keys: ordering by RDB$DB_KEY is not the natural order.
  EXPECT_NE(sql("SELECT ID FROM ITENS"), sql("SELECT ID FROM ITENS ORDER BY RDB$DB_KEY"));
}

}  // namespace

namespace {

// ---- the other column kinds through statements ------------------------------

TEST_P(FirebirdTest, ErrorsOfStatementsCarryFirebirdsText) {
  sql("CREATE TABLE T (N INTEGER NOT NULL)");
  auto connection = testsupport::attachFirebird(target_);
  const struct {
    const char* name;
    std::function<void()> action;
    const char* part;
  } cases[] = {
      {"unknown table", [&] { connection->prepare("SELECT * FROM NADA"); }, "Table unknown; NADA"},
      {"bad text for a number",
       [&] {
         auto s = connection->prepare("INSERT INTO T VALUES (?)");
         s->bind(0, std::string("doze"));
         s->execute();
       },
       "conversion error from string \"doze\""},
      {"null into NOT NULL",
       [&] {
         auto s = connection->prepare("INSERT INTO T VALUES (?)");
         s->bind(0, engine::Value{});
         s->execute();
       },
       "validation error for column \"T\".\"N\""},
      {"text longer than a VARCHAR can be",
       [&] {
         auto s = connection->prepare("SELECT COUNT(*) FROM T WHERE CAST(N AS VARCHAR(10)) = ?");
         s->bind(0, std::string(40000, 'x'));
         s->execute();
       },
       "parameter 1: text of 40000 bytes is longer than Firebird takes (32765)"},
      {"parameter out of range",
       [&] { connection->prepare("INSERT INTO T VALUES (?)")->bind(1, std::int64_t{1}); },
       "parameter 2 out of range (the statement has 1)"},
      {"commit without a transaction", [&] { connection->commit(); }, "no transaction is active"},
      {"savepoint without a transaction", [&] { connection->savepoint("s"); },
       "no transaction is active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = errorOf(c.action);
    EXPECT_NE(std::string::npos, message.find(c.part)) << message;
  }
  EXPECT_EQ("0", sql("SELECT COUNT(*) FROM T")) << "a failed write outside a transaction is undone";
}

}  // namespace

namespace {

INSTANTIATE_TEST_SUITE_P(Firebird, FirebirdTest, ::testing::Values(Mode::Embedded, Mode::Server),
                         modeName);
INSTANTIATE_TEST_SUITE_P(Firebird, FirebirdOrderTest,
                         ::testing::Values(Mode::Embedded, Mode::Server), modeName);

}  // namespace
