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
#include "engine/FirebirdConnection.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "engine/support/FirebirdFile.h"
#include "engine/support/FirebirdServer.h"
#include "support/TempDir.h"

// The Firebird backend against real databases, each test on a fresh WIN1252
// database of its own, reached as the program reaches it: through the alias
// "Pelkor" of the alias file. Every test runs twice: on a file opened by the
// embedded engine, and through a server on the loopback address.
namespace {

namespace fs = std::filesystem;
using engine::Database;
using engine::FieldDef;
using engine::FieldKind;
using engine::Query;
using engine::Table;

// The embedded engine checks no password; the server checks its own.
constexpr const char* kPassword = "Segredo123";

enum class Mode { Embedded, Server };

std::string modeName(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::Embedded ? "Embedded" : "Server";
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    const auto bar = text.find('|', start);
    parts.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) return parts;
    start = bar + 1;
  }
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
    const char* old = std::getenv("AJUSTECUPONS_ALIASES");
    hadOld_ = old != nullptr;
    saved_ = old ? old : "";
    std::ofstream(dir_ / "aliases.ini") << "[Pelkor]\nDRIVER=FIREBIRD\nSERVER NAME=nowhere.fdb\n";
    setenv("AJUSTECUPONS_ALIASES", (dir_ / "aliases.ini").c_str(), 1);
    testsupport::createFirebirdDatabase(target_);
    usePelkor(db_);
  }
  void TearDown() override {
    if (hadOld_)
      setenv("AJUSTECUPONS_ALIASES", saved_.c_str(), 1);
    else
      unsetenv("AJUSTECUPONS_ALIASES");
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
  fs::path file_ = dir_ / "confeccao.fdb";
  testsupport::FirebirdTarget target_{file_};
  std::string password_ = kPassword;
  Database db_;
  std::string saved_;
  bool hadOld_ = false;
};

std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const engine::Error& e) {
    return e.what();
  }
  return "(no error)";
}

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

TEST_P(FirebirdTest, DescribesTheColumnsOfATableNamedInAnyCase) {
  sql("CREATE TABLE \"Tipos\" (A SMALLINT, B INTEGER, C BIGINT, D FLOAT, E DOUBLE PRECISION, "
      "F NUMERIC(15,2), G DECIMAL(9,3), H DATE, I TIME, J TIMESTAMP, K CHAR(3), L VARCHAR(40), "
      "M BLOB SUB_TYPE 1, N BLOB, \"Misto\" INTEGER)");
  const std::string expected =
      "A:SmallInt B:Integer C:LargeInt D:Float E:Float F:Float G:Float H:Date I:Time "
      "J:DateTime K:FixedChar L:String M:Memo N:Blob Misto:Integer";
  const auto describe = [&](Database& db, const std::string& name) {
    const auto& info = db.tableInfo(name);
    std::string text;
    for (const auto& column : info.columns)
      text += (text.empty() ? "" : " ") + column.name + ":" + column.engineKind;
    return info.name + " " + text;
  };
  for (const char* name : {"Tipos", "TIPOS", "tipos"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::string("Tipos ") + expected, describe(db_, name));
  }
  // ENABLE BCD is off unless the lines turn it on.
  usePelkor(db_, {"ENABLE BCD=TRUE"});
  EXPECT_NE(std::string::npos, describe(db_, "tipos").find("F:BCD G:BCD"));
  EXPECT_EQ("nada: table not found", errorOf([&] { db_.tableInfo("nada"); }));
}

// ---- connecting ------------------------------------------------------------

TEST_P(FirebirdTest, ConnectsThroughTheAliasWithTheStartUpLines) {
  sql("CREATE TABLE BR_CUPOM_MESTRE (N_CUPOM SMALLINT, SERIAL_IMPRESSORA CHAR(20));\n"
      "INSERT INTO BR_CUPOM_MESTRE VALUES (41, 'BE0123')");
  Table cupons(db_, "TBrCupomMestre", "BR_CUPOM_MESTRE",
               {{"N_CUPOM", FieldKind::Integer}, {"SERIAL_IMPRESSORA", FieldKind::String, 20}});
  cupons.open();
  ASSERT_FALSE(cupons.eof());
  EXPECT_EQ(41, cupons.fieldByName("N_CUPOM").asInteger());
  EXPECT_EQ("BE0123", cupons.fieldByName("SERIAL_IMPRESSORA").asString());
  EXPECT_EQ(1, cupons.recordCount());
  cupons.close();
  EXPECT_FALSE(db_.connected()) << "the connection drops when nothing uses it";
}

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

// ---- opening a cursor: every declared field must find a column it accepts --

TEST_P(FirebirdTest, OpenChecksEveryDeclaredFieldAgainstTheCatalogue) {
  const std::vector<FieldDef> fields = {
      {"N_CUPOM", FieldKind::Integer},
      {"SERIAL_IMPRESSORA", FieldKind::String, 20},
      {"TOTAL_BRUTO", FieldKind::Currency},
      {"DATA_MOVIMENTO", FieldKind::DateTime},
  };
  const struct {
    const char* columns;
    bool enableBcd;
    const char* error;  // "" when the open succeeds
  } cases[] = {
      {"N_CUPOM SMALLINT, SERIAL_IMPRESSORA CHAR(20), TOTAL_BRUTO DOUBLE PRECISION, "
       "DATA_MOVIMENTO TIMESTAMP",
       false, ""},
      {"N_CUPOM INTEGER, SERIAL_IMPRESSORA VARCHAR(20), TOTAL_BRUTO FLOAT, DATA_MOVIMENTO DATE",
       false, ""},
      {"\"n_cupom\" INTEGER, \"Serial_Impressora\" VARCHAR(20), \"total_bruto\" DOUBLE PRECISION, "
       "\"data_movimento\" TIMESTAMP",
       false, ""},
      {"N_CUPOM DOUBLE PRECISION, SERIAL_IMPRESSORA VARCHAR(20), TOTAL_BRUTO FLOAT, "
       "DATA_MOVIMENTO TIMESTAMP",
       false, "Type mismatch for field 'N_CUPOM', expecting: Integer actual: Float"},
      {"N_CUPOM BIGINT, SERIAL_IMPRESSORA VARCHAR(20), TOTAL_BRUTO FLOAT, "
       "DATA_MOVIMENTO TIMESTAMP",
       false, "Type mismatch for field 'N_CUPOM', expecting: Integer actual: LargeInt"},
      {"N_CUPOM INTEGER, SERIAL_IMPRESSORA VARCHAR(20), TOTAL_BRUTO NUMERIC(15,2), "
       "DATA_MOVIMENTO TIMESTAMP",
       false, ""},
      {"N_CUPOM INTEGER, SERIAL_IMPRESSORA VARCHAR(20), TOTAL_BRUTO NUMERIC(15,2), "
       "DATA_MOVIMENTO TIMESTAMP",
       true, "Type mismatch for field 'TOTAL_BRUTO', expecting: Currency actual: BCD"},
      {"N_CUPOM INTEGER, SERIAL_IMPRESSORA BLOB SUB_TYPE 1, TOTAL_BRUTO FLOAT, "
       "DATA_MOVIMENTO TIMESTAMP",
       false, "Type mismatch for field 'SERIAL_IMPRESSORA', expecting: String actual: Memo"},
      {"N_CUPOM INTEGER, SERIAL_IMPRESSORA VARCHAR(20), TOTAL_BRUTO FLOAT, "
       "DATA_MOVIMENTO VARCHAR(19)",
       false, "Type mismatch for field 'DATA_MOVIMENTO', expecting: DateTime actual: String"},
      {"N_CUPOM INTEGER, SERIAL_IMPRESSORA VARCHAR(20), TOTAL_BRUTO FLOAT", false,
       "Field 'DATA_MOVIMENTO' not found"},
  };
  int number = 0;
  for (const auto& c : cases) {
    const std::string table = "CUPOM_" + std::to_string(++number);
    SCOPED_TRACE(table + ": " + c.columns + (c.enableBcd ? " (ENABLE BCD=TRUE)" : ""));
    sql("CREATE TABLE " + table + " (" + c.columns + ")");
    usePelkor(db_, {c.enableBcd ? "ENABLE BCD=TRUE" : "ENABLE BCD=FALSE"});
    // Named in another case than the catalogue's.
    Table cursor(db_, "TCupom", "cupom_" + std::to_string(number), fields);
    const std::string message = errorOf([&] { cursor.open(); });
    if (*c.error)
      EXPECT_EQ(std::string("TCupom: ") + c.error, message);
    else
      EXPECT_EQ("(no error)", message);
  }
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

  std::vector<std::string> walk(Table& table) {
    std::vector<std::string> ids;
    for (table.first(); !table.eof(); table.next())
      ids.push_back(table.fieldByName("ID").asString());
    return ids;
  }

  const std::vector<FieldDef> fields_ = {
      {"ID", FieldKind::Integer}, {"GRUPO", FieldKind::Integer}, {"NOME", FieldKind::String, 40}};
};

TEST_P(FirebirdOrderTest, RowKeysDoNotSortInTheTablesOrder) {
  // Why the backend reads a table in one statement instead of by pages of
  // row keys: ordering by RDB$DB_KEY is not the natural order.
  EXPECT_NE(sql("SELECT ID FROM ITENS"), sql("SELECT ID FROM ITENS ORDER BY RDB$DB_KEY"));
}

TEST_P(FirebirdOrderTest, ACursorWalksEveryRowInTheNaturalOrderWithAndWithoutAFilter) {
  const struct {
    const char* filter;  // "" for none
    const char* where;
  } cases[] = {
      {"", ""},
      {"GRUPO = '2'", " WHERE GRUPO = 2"},
      {"grupo = '0' and NOME = 'item 999'", " WHERE GRUPO = 0 AND NOME = 'item 999'"},
      {"GRUPO = '7'", " WHERE GRUPO = 7"},
  };
  Table itens(db_, "TItens", "itens", fields_);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("filter: ") + c.filter);
    itens.close();
    itens.setFilter(c.filter);
    itens.setFiltered(*c.filter != 0);
    itens.open();
    const auto expected = split(sql(std::string("SELECT ID FROM ITENS") + c.where));
    if (!*c.filter) {
      EXPECT_GT(expected.size(), 600u);
    }
    EXPECT_EQ(expected, walk(itens));
    EXPECT_EQ(static_cast<int>(expected.size()), itens.recordCount());
  }
}

TEST_P(FirebirdOrderTest, AfterAnAppendTheCursorGoesOnWithTheRowsThatFollowTheNewOne) {
  Table itens(db_, "TItens", "ITENS", fields_);
  itens.open();
  itens.append();
  itens.fieldByName("ID").setInteger(5000);
  itens.fieldByName("GRUPO").setInteger(1);
  itens.post();
  EXPECT_EQ(5000, itens.fieldByName("ID").asInteger());
  const auto all = split(sql("SELECT ID FROM ITENS"));
  std::vector<std::string> expected;
  bool after = false;
  for (const auto& id : all) {
    if (after) expected.push_back(id);
    if (id == "5000") after = true;
  }
  ASSERT_TRUE(after);
  std::vector<std::string> rest;
  for (itens.next(); !itens.eof(); itens.next()) rest.push_back(itens.fieldByName("ID").asString());
  EXPECT_EQ(expected, rest);
}

// ---- changes -----------------------------------------------------------------

class FirebirdChangeTest : public FirebirdTest {
 protected:
  void SetUp() override {
    FirebirdTest::SetUp();
    sql("CREATE TABLE \"Estoque\" (\"Chave\" INTEGER, \"Tipo\" VARCHAR(10), "
        "\"Historico\" CHAR(10), \"Data\" TIMESTAMP, \"Dia\" DATE, \"Quantidade\" DOUBLE "
        "PRECISION, \"Valor\" NUMERIC(15,2))");
  }
  const std::vector<FieldDef> fields_ = {
      {"Chave", FieldKind::Integer},        {"Tipo", FieldKind::String, 10},
      {"Historico", FieldKind::String, 10}, {"Data", FieldKind::DateTime},
      {"Dia", FieldKind::DateTime},         {"Quantidade", FieldKind::Float},
      {"Valor", FieldKind::Currency},
  };
};

TEST_P(FirebirdChangeTest, AppendEditPostAndCancelRoundTripTextDatesAndNumbers) {
  double when = 0;
  ASSERT_TRUE(engine::textToDateTime("2024-03-15 14:25:36.789", when));
  double day = 0;
  ASSERT_TRUE(engine::textToDateTime("2024-03-16", day));
  Table estoque(db_, "TEstoque", "ESTOQUE", fields_);
  estoque.open();
  EXPECT_TRUE(estoque.eof());
  estoque.append();
  estoque.fieldByName("Chave").setInteger(41);
  estoque.fieldByName("Tipo").setString("Saída");
  estoque.fieldByName("Historico").setString("PDV");
  estoque.fieldByName("Data").setDateTime(when);
  estoque.fieldByName("Dia").setDateTime(day);
  estoque.fieldByName("Quantidade").setFloat(2.5);
  estoque.fieldByName("Valor").setFloat(12.34);
  estoque.post();
  // Read back from the table.
  EXPECT_EQ(41, estoque.fieldByName("Chave").asInteger());
  EXPECT_EQ("Saída", estoque.fieldByName("Tipo").asString());
  EXPECT_EQ("PDV", estoque.fieldByName("Historico").asString()) << "CHAR padding trimmed";
  EXPECT_EQ("2024-03-15 14:25:36.789",
            engine::dateTimeToText(estoque.fieldByName("Data").asDateTime()));
  EXPECT_EQ("2024-03-16 00:00:00", engine::dateTimeToText(estoque.fieldByName("Dia").asDateTime()));
  EXPECT_DOUBLE_EQ(2.5, estoque.fieldByName("Quantidade").asFloat());
  EXPECT_DOUBLE_EQ(12.34, estoque.fieldByName("Valor").asFloat());

  // Stored as WIN1252 text: one byte per letter.
  EXPECT_EQ("5|5|Saída|2024-03-15 14:25:36.7890",
            sql("SELECT OCTET_LENGTH(\"Tipo\"), CHAR_LENGTH(\"Tipo\"), \"Tipo\", "
                "CAST(\"Data\" AS VARCHAR(30)) FROM \"Estoque\""));

  // Cancel keeps the stored row; post stores only what changed.
  estoque.edit();
  estoque.fieldByName("Quantidade").setFloat(9);
  estoque.cancel();
  EXPECT_DOUBLE_EQ(2.5, estoque.fieldByName("Quantidade").asFloat());
  estoque.edit();
  estoque.fieldByName("Quantidade").setFloat(3);
  estoque.fieldByName("Tipo").setString("Entrada");
  estoque.post();
  EXPECT_EQ("3|Entrada|PDV",
            sql("SELECT \"Quantidade\", \"Tipo\", \"Historico\" FROM \"Estoque\""));

  // A filter on a date-time and on accented text finds the row again.
  estoque.close();
  estoque.setFilter("Data = '2024-03-15 14:25:36.789' and Historico = 'PDV'");
  estoque.setFiltered(true);
  estoque.open();
  ASSERT_FALSE(estoque.eof());
  EXPECT_EQ(41, estoque.fieldByName("Chave").asInteger());
  estoque.close();
  estoque.setFilter("Tipo = 'Saída'");
  estoque.open();
  EXPECT_TRUE(estoque.eof());
}

TEST_P(FirebirdChangeTest, ABookmarkOpensAnotherCursorOnThatRow) {
  sql("INSERT INTO \"Estoque\" (\"Chave\") VALUES (1);\n"
      "INSERT INTO \"Estoque\" (\"Chave\") VALUES (2);\n"
      "INSERT INTO \"Estoque\" (\"Chave\") VALUES (3)");
  Table one(db_, "TEstoque", "Estoque", fields_);
  Table two(db_, "TEstoque2", "Estoque", fields_);
  one.open();
  one.next();
  const engine::Value mark = one.bookmark();
  two.openAtBookmark(mark);
  EXPECT_EQ(2, two.fieldByName("Chave").asInteger());
  EXPECT_EQ(1, two.recordCount());
}

TEST_P(FirebirdChangeTest, ARefusedRowNamesTheTableAndStaysInInsert) {
  Table estoque(db_, "TEstoque", "Estoque", fields_);
  estoque.open();
  estoque.append();
  estoque.fieldByName("Valor").setFloat(1e20);  // beyond NUMERIC(15,2)
  const std::string message = errorOf([&] { estoque.post(); });
  EXPECT_EQ(0u, message.find("TEstoque: cannot store row in Estoque: ")) << message;
  EXPECT_NE(std::string::npos, message.find("overflow")) << message;
  estoque.cancel();
  EXPECT_EQ("0", sql("SELECT COUNT(*) FROM \"Estoque\""));
}

TEST_P(FirebirdChangeTest, AQueryBindsItsParametersAndReadsItsResult) {
  sql("INSERT INTO \"Estoque\" (\"Chave\", \"Tipo\", \"Valor\") VALUES (7, 'Saída', 3.5);\n"
      "INSERT INTO \"Estoque\" (\"Chave\", \"Tipo\", \"Valor\") VALUES (8, 'Entrada', 1)");
  Query query(db_, "QEstoque");
  query.addSql("SELECT \"Chave\", \"Valor\" FROM \"Estoque\"");
  query.addSql("WHERE \"Tipo\" = :tipo");
  query.setParam("tipo", std::string("Saída"));
  query.open();
  ASSERT_FALSE(query.eof());
  EXPECT_EQ(7, query.fieldByName("chave").asInteger());
  EXPECT_DOUBLE_EQ(3.5, query.fieldByName("VALOR").asFloat());
  query.next();
  EXPECT_TRUE(query.eof());
  query.close();
}

// ---- transactions --------------------------------------------------------------

TEST_P(FirebirdChangeTest, WritesOutsideATransactionAreCommittedAtOnce) {
  Table estoque(db_, "TEstoque", "Estoque", fields_);
  estoque.open();
  estoque.append();
  estoque.fieldByName("Chave").setInteger(1);
  estoque.post();
  EXPECT_EQ("1", sql("SELECT \"Chave\" FROM \"Estoque\""));
}

TEST_P(FirebirdChangeTest, ATransactionCommitsOrRollsBackAsAWholeAndSavepointsUndoTheirPart) {
  Table estoque(db_, "TEstoque", "Estoque", fields_);
  auto add = [&](int key) {
    estoque.append();
    estoque.fieldByName("Chave").setInteger(key);
    estoque.post();
  };
  estoque.open();
  db_.startTransaction();
  add(1);
  db_.savepoint("linha");
  add(2);
  db_.rollbackToSavepoint("linha");
  add(3);
  db_.releaseSavepoint("linha");
  EXPECT_EQ("0", sql("SELECT COUNT(*) FROM \"Estoque\"")) << "not visible before the commit";
  db_.commit();
  EXPECT_EQ("1|3", sql("SELECT \"Chave\" FROM \"Estoque\" ORDER BY 1"));

  db_.startTransaction();
  add(4);
  estoque.first();
  EXPECT_EQ(3, estoque.recordCount()) << "the transaction sees its own rows";
  db_.rollback();
  EXPECT_EQ("1|3", sql("SELECT \"Chave\" FROM \"Estoque\" ORDER BY 1"));
  estoque.first();
  EXPECT_EQ(2, estoque.recordCount());
}

TEST_P(FirebirdChangeTest, ARowHeldByAnotherTransactionIsALockConflict) {
  sql("INSERT INTO \"Estoque\" (\"Chave\") VALUES (41)");
  const struct {
    const char* name;
    std::function<void(Database&, Table&)> hold;  // inside a transaction on the row
  } cases[] = {
      {"edited (locked by the re-read)", [](Database&, Table& t) { t.edit(); }},
      {"updated, not yet committed",
       [](Database&, Table& t) {
         t.edit();
         t.fieldByName("Chave").setInteger(42);
         t.post();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Database other;
    usePelkor(other, {"LOCK TIMEOUT=1"});
    usePelkor(db_, {"LOCK TIMEOUT=1"});
    Table mine(db_, "TEstoque", "Estoque", fields_);
    Table theirs(other, "TEstoque", "Estoque", fields_);
    mine.open();
    theirs.open();
    db_.startTransaction();
    c.hold(db_, mine);

    other.startTransaction();
    const auto started = std::chrono::steady_clock::now();
    bool conflict = false;
    std::string message;
    try {
      theirs.edit();
      theirs.fieldByName("Chave").setInteger(99);
      theirs.post();
    } catch (const engine::Error& e) {
      conflict = e.lockConflict();
      message = e.what();
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(conflict) << message;
    EXPECT_LT(waited, std::chrono::seconds(4)) << "LOCK TIMEOUT bounds the wait";
    theirs.cancel();
    other.rollback();

    // Once the holder ends, the row is free again.
    mine.cancel();
    db_.rollback();
    other.startTransaction();
    theirs.first();
    theirs.edit();
    theirs.fieldByName("Chave").setInteger(41);
    theirs.post();
    other.commit();
  }
  EXPECT_EQ("41", sql("SELECT \"Chave\" FROM \"Estoque\""));
}

}  // namespace

namespace {

// ---- the other column kinds through statements ------------------------------

TEST_P(FirebirdTest, StatementsBindAndReadEveryKindOfColumn) {
  sql("CREATE TABLE NOTAS (ID INTEGER, TEXTO BLOB SUB_TYPE 1, BYTES BLOB, HORA TIME, DIA DATE, "
      "FIXO CHAR(6), GRANDE BIGINT, PEQUENO SMALLINT, REAL_ FLOAT, DINHEIRO DECIMAL(9,3))");
  auto connection = testsupport::attachFirebird(target_);
  double hour = 0, day = 0;
  ASSERT_TRUE(engine::textToDateTime("1899-12-30 13:45:10.250", hour));
  ASSERT_TRUE(engine::textToDateTime("1999-12-31", day));
  const std::string longText = "Observação " + std::string(40000, 'x');
  auto insert = connection->prepare("INSERT INTO NOTAS VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  const engine::Value values[] = {std::int64_t{1},
                                  longText,
                                  std::string("\x01\x02", 2),
                                  hour,
                                  day,
                                  std::string("Saída"),
                                  std::int64_t{1} << 40,
                                  std::int64_t{-7},
                                  0.5,
                                  12.345};
  for (int i = 0; i < 10; ++i) insert->bind(i, values[i]);
  insert->execute();
  EXPECT_EQ(1, insert->rowsAffected());
  // Nulls of every kind, and text in number columns converted by Firebird.
  for (int i = 1; i < 10; ++i) insert->bind(i, engine::Value{});
  insert->bind(0, std::string("2"));
  insert->execute();

  auto select = connection->prepare("SELECT * FROM NOTAS ORDER BY ID");
  select->execute();
  ASSERT_TRUE(select->fetch());
  const struct {
    const char* name;
    const char* kind;
    FieldKind as;
    engine::Value expected;
  } columns[] = {
      {"ID", "Integer", FieldKind::Integer, std::int64_t{1}},
      {"TEXTO", "Memo", FieldKind::String, longText},
      {"BYTES", "Blob", FieldKind::String, std::string("\x01\x02", 2)},
      {"HORA", "Time", FieldKind::DateTime, hour},
      {"DIA", "Date", FieldKind::DateTime, day},
      {"FIXO", "FixedChar", FieldKind::String, std::string("Saída")},
      {"GRANDE", "LargeInt", FieldKind::Integer, std::int64_t{1} << 40},
      {"PEQUENO", "SmallInt", FieldKind::Integer, std::int64_t{-7}},
      {"REAL_", "Float", FieldKind::Float, 0.5},
      {"DINHEIRO", "BCD", FieldKind::Float, 12.345},
  };
  ASSERT_EQ(10, select->columnCount());
  for (int i = 0; i < 10; ++i) {
    const auto& c = columns[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.name, select->columnName(i));
    EXPECT_EQ(c.kind, select->columnKind(i));
    EXPECT_EQ(c.expected, select->column(i, c.as));
  }
  ASSERT_TRUE(select->fetch());
  EXPECT_EQ(engine::Value{std::int64_t{2}}, select->column(0, FieldKind::Integer));
  for (int i = 1; i < 10; ++i) EXPECT_TRUE(engine::isNull(select->column(i, columns[i].as))) << i;
  EXPECT_FALSE(select->fetch());
  select->close();
  // Text BLOBs too are stored in the database's character set.
  EXPECT_EQ(std::to_string(engine::utf8Length(longText)),
            sql("SELECT OCTET_LENGTH(TEXTO) FROM NOTAS WHERE ID = 1"));
}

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

TEST_P(FirebirdTest, ACommitEndsTheCursorsStillOpenInTheTransaction) {
  sql("CREATE TABLE T (N INTEGER);\n"
      "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 300) DO BEGIN "
      "INSERT INTO T VALUES (:I); I = I + 1; END END");
  Query query(db_, "QLonga");
  query.addSql("SELECT N FROM T");
  db_.startTransaction();
  query.open();  // a long result keeps its statement
  EXPECT_EQ(0, query.fieldByName("N").asInteger());
  db_.commit();
  query.close();
  // The connection and its statements go on working.
  db_.startTransaction();
  query.open();
  int rows = 0;
  for (; !query.eof(); query.next()) ++rows;
  EXPECT_EQ(300, rows);
  query.close();
  db_.commit();
}

}  // namespace

namespace {

INSTANTIATE_TEST_SUITE_P(Firebird, FirebirdTest, ::testing::Values(Mode::Embedded, Mode::Server),
                         modeName);
INSTANTIATE_TEST_SUITE_P(Firebird, FirebirdOrderTest,
                         ::testing::Values(Mode::Embedded, Mode::Server), modeName);
INSTANTIATE_TEST_SUITE_P(Firebird, FirebirdChangeTest,
                         ::testing::Values(Mode::Embedded, Mode::Server), modeName);

}  // namespace
