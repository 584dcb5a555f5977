/*
 * Runs the engine's cursors, queries, bulk rows, transactions and raw statements against real
 * servers, and checks each result through a second connection that bypasses the engine object
 * under test. The fixture creates a database, writes its alias file and points a Database at it;
 * the first table or query then connects. Derived fixtures add a table of their own before the
 * test body starts. Tests that need a rival program open a second Database on the same alias, so
 * both see the same rows and locks. Expected texts join the values of a row, and the rows
 * themselves, with a bar.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Convert.h"
#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/Query.h"
#include "engine/SqlNames.h"
#include "engine/StatementBuilder.h"
#include "engine/Table.h"
#include "engine/TableRows.h"
#include "engine/support/Backends.h"
#include "support/ErrorOf.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

// The engine on every database server it works with, each test on a fresh
// database of its own reached as the program reaches it: through an alias
// of the alias file. Every test runs on Firebird (embedded on a file, and
// through a server on the loopback address), on PostgreSQL through ODBC and
// on SQLite through ODBC.
namespace {

namespace fs = std::filesystem;
using engine::Database;
using engine::FieldDef;
using engine::FieldKind;
using engine::Query;
using engine::Table;
using testsupport::Backend;

// Cuts the text that sql() returns back into its values: "1|3" gives "1" and "3", and "1|" gives
// "1" and an empty text.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  // An empty text means no rows. Without this return it would give one empty value, and a look-up
  // that matches nothing would never equal an empty walk.
  if (text.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    const auto bar = text.find('|', start);
    // On the last part `bar` is npos, so the length asked for is huge and substr cuts it to what
    // is left.
    parts.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) return parts;
    start = bar + 1;
  }
}

using testsupport::errorOf;

// Holds one database per test, built for the backend that is the test's parameter. The Database is
// not connected by SetUp, only told its alias and lines, so a test can still change the lines with
// useAlias before its first open.
class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // The server side must exist before the alias file is written, because the section's text and
    // the alias name both come from it.
    base_ = std::make_unique<testsupport::BackendDatabase>(GetParam(), dir_.path());
    std::ofstream(dir_ / "aliases.ini") << base_->aliasSection();
    useAlias(db_);
  }

  // The alias and the lines the program gives at start-up, and `extra`.
  void useAlias(Database& db, const std::vector<std::string>& extra = {}) {
    // The connection is dropped first so that the next use opens one under the lines set here.
    // Clearing the lines below keeps those of an earlier call from staying: a second call without
    // `extra` is back at the plain start-up lines.
    db.disconnect();
    db.setAliasName(base_->aliasName());
    db.params().clear();
    for (const auto& line : base_->startUpLines()) db.params().add(line);
    for (const auto& line : extra) db.params().add(line);
  }

  // Runs on a connection apart from db_, so it sees only what db_ has committed. Statements are
  // separated by ";\n", and the last one's values are returned.
  std::string sql(const std::string& statements) { return base_->sql(statements); }
  // Turns a generic name such as "MEMO" or "BLOB" into the type this server has for it, for use in
  // CREATE TABLE.
  std::string type(const char* generic) { return base_->type(generic); }
  // `a` modulo `b` in the product's SQL.
  std::string mod(const std::string& a, int b) {
    // Firebird has no % operator for this, and the others take it, so the test's SQL must differ
    // here.
    return base_->firebird() ? "MOD(" + a + ", " + std::to_string(b) + ")"
                             : "(" + a + " % " + std::to_string(b) + ")";
  }

  // The order of these members matters. The alias file's path is made from dir_, so dir_ is built
  // first; and as members die in reverse, db_ lets go of its connection before the server's
  // database, the environment variable and the folder go.
  testsupport::TempDir dir_;
  testsupport::ScopedEnv aliasFile_{"AJUSTECUPONS_ALIASES", (dir_ / "aliases.ini").string()};
  std::unique_ptr<testsupport::BackendDatabase> base_;
  Database db_;
};

// ---- kinds -----------------------------------------------------------------

TEST_P(BackendTest, DescribesTheColumnsOfATableNamedInAnyCase) {
  // The table and "Misto" are quoted and keep their case; the other columns are not, so each
  // server folds them its own way, as in "a" on PostgreSQL and "A" on Firebird.
  sql("CREATE TABLE \"Tipos\" (A SMALLINT, B INTEGER, C BIGINT, D FLOAT, E DOUBLE PRECISION, "
      "F NUMERIC(15,2), G DECIMAL(9,3), H DATE, I TIME, J TIMESTAMP, K CHAR(3), L VARCHAR(40), "
      "M " + type("MEMO") + ", N " + type("BLOB") + ", \"Misto\" INTEGER)");
  std::string expected;
  for (const char* column : {"A:SmallInt", "B:Integer", "C:LargeInt", "D:Float", "E:Float",
                             "F:Float", "G:Float", "H:Date", "I:Time", "J:DateTime",
                             "K:FixedChar", "L:String", "M:Memo", "N:Blob"})
  {
    // Only the part before the colon goes through storedName: "A:SmallInt" becomes "a:SmallInt "
    // where names fold to lower case. The trailing blank parts it from the next column, so
    // "Misto:Integer" can be added last without one.
    const std::string text = column;
    const auto colon = text.find(':');
    expected += base_->storedName(text.substr(0, colon)) + text.substr(colon) + " ";
  }
  expected += "Misto:Integer";
  // Starts with the name the catalogue holds, not the one asked for, so the loop below can expect
  // "Tipos" for all three spellings.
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
  useAlias(db_, {"ENABLE BCD=TRUE"});
  // F is NUMERIC(15,2) and G is DECIMAL(9,3), both Float in the first description. They are
  // neighbours in the table, so one search for the joined text checks the two at once.
  EXPECT_NE(std::string::npos, describe(db_, "tipos").find(base_->storedName("F") + ":BCD " +
                                                           base_->storedName("G") + ":BCD"));
  // A find that gives 0 means the message starts with this text; what the engine may add after it
  // is left open.
  EXPECT_EQ(0u, errorOf([&] { db_.tableInfo("nada"); }).find("nada: table not found"));
}


// Statements the program writes itself reach a table whatever case its
// names were created in: quoted mixed case, which no unquoted name reaches
// on PostgreSQL or Firebird, beside a column each product folds its way.
TEST_P(BackendTest, SqlNamesSpellATableAndItsColumnsAsStored) {
  // Both ways of naming are in one table: "Pedido" and "SerialECF" keep their case, while Chave is
  // folded by the server. The second row has a null Chave, so a statement whose IS NOT NULL
  // reached the wrong column would not give exactly one row.
  sql("CREATE TABLE \"Faturamento\" (\"Pedido\" VARCHAR(10), \"SerialECF\" VARCHAR(30), "
      "Chave VARCHAR(6));\n"
      "INSERT INTO \"Faturamento\" VALUES ('57', 'AB1', '000041');\n"
      "INSERT INTO \"Faturamento\" VALUES ('58', 'AB1', NULL)");
  for (const char* table : {"Faturamento", "FATURAMENTO", "faturamento"}) {
    SCOPED_TRACE(table);
    Query query(db_, "Look-up");
    // Empty braces stand for the table and a name in braces for a column, in whatever case.
    // {serialecf} must come out as the quoted "SerialECF", or PostgreSQL and Firebird would not
    // find it.
    query.addSql(engine::SqlNames(db_, table).sql(
        "SELECT {pedido}, {CHAVE} FROM {} WHERE {serialecf} = :serial AND {Chave} IS NOT NULL"));
    query.setParam("serial", std::string("AB1"));
    query.open();
    ASSERT_FALSE(query.eof());
    EXPECT_EQ("57", query.fieldByName("Pedido").asString());
    EXPECT_EQ("000041", query.fieldByName("Chave").asString());
    query.next();
    EXPECT_TRUE(query.eof());
    query.close();
  }
  // Asked for in lower case, yet the errors below begin with "Faturamento", the stored name.
  const engine::SqlNames names(db_, "faturamento");
  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"SELECT {Data} FROM {}", "Faturamento: Field 'Data' not found"},
      {"SELECT {Chave FROM {}", "Faturamento: unclosed '{' in: SELECT {Chave FROM {}"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error, errorOf([&] { names.sql(c.text); }));
  }
  EXPECT_EQ(0u, errorOf([&] { engine::SqlNames(db_, "Nada"); }).find("Nada: table not found"));
}

TEST_P(BackendTest, ConnectsThroughTheAliasWithTheStartUpLines) {
  // The column types are narrower than the declared fields: a SMALLINT serves an Integer field,
  // and a CHAR(20) serves a String field and is read without the 14 blanks that pad "BE0123".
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


// ---- opening a cursor: every declared field must find a column it accepts --

TEST_P(BackendTest, OpenChecksEveryDeclaredFieldAgainstTheCatalogue) {
  // One field of each kind whose accepted columns are checked. Each case below changes one
  // column's type, its name's case or its presence, and leaves the others acceptable.
  const std::vector<FieldDef> fields = {
      {"N_CUPOM", FieldKind::Integer},
      {"SERIAL_IMPRESSORA", FieldKind::String, 20},
      {"TOTAL_BRUTO", FieldKind::Currency},
      {"DATA_MOVIMENTO", FieldKind::DateTime},
  };
  // NUMERIC(15,2) appears twice with the same columns: it serves a Currency field while ENABLE BCD
  // is FALSE, and is refused as BCD when it is TRUE.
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
      {"N_CUPOM INTEGER, SERIAL_IMPRESSORA MEMO, TOTAL_BRUTO FLOAT, "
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
    // A new table for each case, so that no case has to drop or alter what the one before it left.
    const std::string table = "CUPOM_" + std::to_string(++number);
    SCOPED_TRACE(table + ": " + c.columns + (c.enableBcd ? " (ENABLE BCD=TRUE)" : ""));
    std::string columns = c.columns;
    // MEMO is a stand-alone word in one case only and no server's own type name, so its four
    // letters are replaced by the type this server uses.
    const auto memo = columns.find("MEMO");
    if (memo != std::string::npos) columns.replace(memo, 4, type("MEMO"));
    sql("CREATE TABLE " + table + " (" + columns + ")");
    // Set before the cursor is made and opened, because the line decides which kind a NUMERIC
    // column is given. The previous case's cursor is already gone when this disconnects.
    useAlias(db_, {c.enableBcd ? "ENABLE BCD=TRUE" : "ENABLE BCD=FALSE"});
    // Named in another case than the catalogue's.
    Table cursor(db_, "TCupom", "cupom_" + std::to_string(number), fields);
    // errorOf gives "(no error)" when nothing is thrown, which is what a case with an empty
    // `error` must bring.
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
class BackendOrderTest : public BackendTest {
 protected:
  // Leaves 847 rows. The first insert stores IDs 1 to 700; the delete takes the 100 multiples of 7
  // and the 61 IDs from 100 to 160, 8 of which are both, so 547 stay; the second insert adds 701
  // to 1000.
  void SetUp() override {
    BackendTest::SetUp();
    // Rows deleted in the middle leave room that later inserts may take, so
    // the natural order is not the order of the IDs.
    sql("CREATE TABLE ITENS (ID INTEGER, GRUPO INTEGER, NOME VARCHAR(40))");
    // GRUPO is the ID modulo 3, so it is 0, 1 or 2 and a filter on 7 finds nothing. ID 999 falls
    // in group 0, which the filter with two conditions relies on.
    const auto item = [](int i) {
      return std::vector<engine::Value>{std::int64_t{i}, std::int64_t{i % 3},
                                        "item " + std::to_string(i)};
    };
    base_->insertRows("ITENS", 700, item);
    sql("DELETE FROM ITENS WHERE " + mod("ID", 7) + " = 0 OR ID BETWEEN 100 AND 160");
    // insertRows counts from 1, so adding 700 makes these IDs follow the first batch without a
    // duplicate.
    base_->insertRows("ITENS", 300, [&](int i) { return item(700 + i); });
  }

  // Starts from first() wherever the cursor stood, and leaves it at the end. The IDs are taken as
  // text so that they compare directly with what split returns.
  std::vector<std::string> walk(Table& table) {
    std::vector<std::string> ids;
    for (table.first(); !table.eof(); table.next())
      ids.push_back(table.fieldByName("ID").asString());
    return ids;
  }

  const std::vector<FieldDef> fields_ = {
      {"ID", FieldKind::Integer}, {"GRUPO", FieldKind::Integer}, {"NOME", FieldKind::String, 40}};
};

TEST_P(BackendOrderTest, ACursorWalksEveryRowInTheNaturalOrderWithAndWithoutAFilter) {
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
    // The cursor of the last case is closed before its filter changes, so each case opens with its
    // own. For an empty filter filtering is switched off as well, not left on with nothing to
    // test.
    itens.close();
    itens.setFilter(c.filter);
    itens.setFiltered(*c.filter != 0);
    itens.open();
    // The SELECT has no ORDER BY on purpose: the server's own order is the thing compared, and
    // sorting either side would hide a cursor that walks in another one.
    const auto expected = split(sql(std::string("SELECT ID FROM ITENS") + c.where));
    if (!*c.filter) {
      // Guards the comparison itself: with 847 rows expected, a set-up that had stored next to
      // nothing would fail here and not pass as two short equal lists.
      EXPECT_GT(expected.size(), 600u);
    }
    EXPECT_EQ(expected, walk(itens));
    // Counted after the walk has reached the end, so the count must cover the filtered rows and
    // not depend on where the cursor stands.
    EXPECT_EQ(static_cast<int>(expected.size()), itens.recordCount());
  }
}

TEST_P(BackendOrderTest, AfterAnAppendTheCursorGoesOnWithTheRowsThatFollowTheNewOne) {
  Table itens(db_, "TItens", "ITENS", fields_);
  itens.open();
  itens.append();
  // 5000 is above every ID the set-up stored, so it marks the new row without doubt in the list
  // read below.
  itens.fieldByName("ID").setInteger(5000);
  itens.fieldByName("GRUPO").setInteger(1);
  itens.post();
  EXPECT_EQ(5000, itens.fieldByName("ID").asInteger());
  // Read after post(), which outside a transaction commits at once; otherwise this other
  // connection would not see row 5000. The server may have put it in room left by the deletes, so
  // its place has to be looked up.
  const auto all = split(sql("SELECT ID FROM ITENS"));
  std::vector<std::string> expected;
  bool after = false;
  for (const auto& id : all) {
    // The flag is tested before it is set, so 5000 itself is left out: from 4, 5000, 9 only 9 is
    // expected.
    if (after) expected.push_back(id);
    if (id == "5000") after = true;
  }
  // If the new row were not found, `expected` would be empty and the comparison would say nothing
  // about the order.
  ASSERT_TRUE(after);
  std::vector<std::string> rest;
  for (itens.next(); !itens.eof(); itens.next()) rest.push_back(itens.fieldByName("ID").asString());
  EXPECT_EQ(expected, rest);
}


// ---- changes -----------------------------------------------------------------

class BackendChangeTest : public BackendTest {
 protected:
  // Only "Chave" refuses null, which the tests of refused rows use. "Historico" is a CHAR so that
  // padding shows, and "Data" and "Dia" put a TIMESTAMP and a DATE behind the same DateTime kind.
  void SetUp() override {
    BackendTest::SetUp();
    sql("CREATE TABLE \"Estoque\" (\"Chave\" INTEGER NOT NULL, \"Tipo\" VARCHAR(10), "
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

TEST_P(BackendChangeTest, AppendEditPostAndCancelRoundTripTextDatesAndNumbers) {
  // Date-times travel as a double. The milliseconds are there to show that storing and reading
  // back loses no part of a second, since the text below must come out the same.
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
  // A DATE column holds no time, so the day reads back as midnight.
  EXPECT_EQ("2024-03-16 00:00:00", engine::dateTimeToText(estoque.fieldByName("Dia").asDateTime()));
  EXPECT_DOUBLE_EQ(2.5, estoque.fieldByName("Quantidade").asFloat());
  EXPECT_DOUBLE_EQ(12.34, estoque.fieldByName("Valor").asFloat());

  // Stored as the database's own text: WIN1252 on Firebird, one byte per
  // letter; UTF-8 elsewhere.
  if (base_->firebird())
    EXPECT_EQ("5|5|Saída|2024-03-15 14:25:36.7890",
              sql("SELECT OCTET_LENGTH(\"Tipo\"), CHAR_LENGTH(\"Tipo\"), \"Tipo\", "
                  "CAST(\"Data\" AS VARCHAR(30)) FROM \"Estoque\""));
  else
    EXPECT_EQ("6|Saída", sql(std::string("SELECT ") +
                             (GetParam() == Backend::SqliteOdbc ? "LENGTH(CAST(\"Tipo\" AS BLOB))"
                                                                : "OCTET_LENGTH(\"Tipo\")") +
                             ", \"Tipo\" FROM \"Estoque\""));

  // Cancel keeps the stored row; post stores only what changed.
  estoque.edit();
  estoque.fieldByName("Quantidade").setFloat(9);
  estoque.cancel();
  // The 9 was only in the edited record; after cancel() the field must show the stored 2.5 again.
  EXPECT_DOUBLE_EQ(2.5, estoque.fieldByName("Quantidade").asFloat());
  estoque.edit();
  estoque.fieldByName("Quantidade").setFloat(3);
  estoque.fieldByName("Tipo").setString("Entrada");
  estoque.post();
  // "PDV" was not set in this edit and must still be there, which shows that the update left the
  // untouched column as it was.
  EXPECT_EQ("3|Entrada|PDV",
            sql("SELECT \"Quantidade\", \"Tipo\", \"Historico\" FROM \"Estoque\""));

  // A filter on a date-time and on accented text finds the row again.
  estoque.close();
  // The milliseconds must match too, and "Historico" is compared with unpadded text though the
  // column is a CHAR(10).
  estoque.setFilter("Data = '2024-03-15 14:25:36.789' and Historico = 'PDV'");
  estoque.setFiltered(true);
  estoque.open();
  ASSERT_FALSE(estoque.eof());
  EXPECT_EQ(41, estoque.fieldByName("Chave").asInteger());
  estoque.close();
  // The edit above changed this row's Tipo to "Entrada", so its former text now matches nothing.
  // Filtering is still on from the step before; only the condition is new.
  estoque.setFilter("Tipo = 'Saída'");
  estoque.open();
  EXPECT_TRUE(estoque.eof());
}

TEST_P(BackendChangeTest, ABookmarkOpensAnotherCursorOnThatRow) {
  sql("INSERT INTO \"Estoque\" (\"Chave\") VALUES (1);\n"
      "INSERT INTO \"Estoque\" (\"Chave\") VALUES (2);\n"
      "INSERT INTO \"Estoque\" (\"Chave\") VALUES (3)");
  Table one(db_, "TEstoque", "Estoque", fields_);
  Table two(db_, "TEstoque2", "Estoque", fields_);
  one.open();
  one.next();
  // One step past the first row, so the mark belongs to the row with Chave 2.
  const engine::Value mark = one.bookmark();
  two.openAtBookmark(mark);
  EXPECT_EQ(2, two.fieldByName("Chave").asInteger());
  // A cursor opened at a bookmark holds that one row, not the table placed at it: three rows are
  // stored and the count is 1.
  EXPECT_EQ(1, two.recordCount());
}

TEST_P(BackendChangeTest, ARefusedRowNamesTheTableAndStaysInInsert) {
  Table estoque(db_, "TEstoque", "Estoque", fields_);
  estoque.open();
  estoque.append();
  estoque.fieldByName("Valor").setFloat(1);  // and no "Chave", which must not be null
  const std::string message = errorOf([&] { estoque.post(); });
  EXPECT_EQ(0u, message.find("TEstoque: cannot store row in Estoque: ")) << message;
  EXPECT_NE(std::string::npos, message.find("Chave")) << message;
  // The refused post leaves the new record pending, so it has to be dropped explicitly before the
  // table is checked.
  estoque.cancel();
  EXPECT_EQ("0", sql("SELECT COUNT(*) FROM \"Estoque\""));
}

TEST_P(BackendChangeTest, RowsAreStoredAndReadInBulkAsTheFieldsStoreAndReadThem) {
  double when = 0;
  ASSERT_TRUE(engine::textToDateTime("2024-03-15 14:25:36.789", when));
  Table estoque(db_, "TEstoque", "Estoque", fields_);
  // Built on the table's object, and used below for both storing and finding rows, so its errors
  // carry the same "TEstoque" name as the cursor's.
  engine::TableRows bulk(estoque);
  estoque.open();
  // 300 rows go in groups of several sizes; row i has Chave i % 7, and
  // every tenth is an entry rather than an exit.
  std::vector<std::vector<engine::Value>> rows;
  // The values stand in the order of the column names given to appendRows. Row 10, for example,
  // has Chave 3, "Entrada", "PDV 10", the date ten days after `when`, no Dia, -5 and 12.34.
  for (int i = 0; i < 300; ++i)
    rows.push_back({engine::Value{std::int64_t{i % 7}}, engine::Value{i % 10 ? "Saída" : "Entrada"},
                    engine::Value{"PDV " + std::to_string(i)}, engine::Value{when + i},
                    engine::Value{}, engine::Value{-0.5 * i}, engine::Value{12.34}});
  db_.startTransaction();
  bulk.appendRows({"Chave", "Tipo", "Historico", "Data", "Dia", "Quantidade", "Valor"}, rows);
  db_.commit();
  // The totals follow from the 300 rows: -0.5 times the sum of 0 to 299, which is 44850, gives
  // -22425, and 300 times 12.34 gives 3702. ROUND removes the small error that adding in floating
  // point can leave.
  EXPECT_EQ("300|-22425|3702", sql("SELECT COUNT(*), SUM(\"Quantidade\") * 1, "
                                   "ROUND(SUM(\"Valor\"), 2) FROM \"Estoque\""));
  EXPECT_EQ("Saída", sql("SELECT \"Tipo\" FROM \"Estoque\" WHERE \"Historico\" = 'PDV 1'"));
  estoque.close();
  // Adding 1 to a date-time moves it by one day, so only row 1 has this moment.
  estoque.setFilter("Data = '2024-03-16 14:25:36.789'");
  estoque.setFiltered(true);
  estoque.open();
  EXPECT_EQ("PDV 1", estoque.fieldByName("Historico").asString()) << "date-times stored as such";
  estoque.close();
  estoque.setFiltered(false);
  estoque.open();

  // Rows by pairs of values: a pair given twice, or matching nothing, brings
  // nothing twice; a key's rows come in the table's own order.
  const auto found = bulk.rowsWhere(
      {"Chave", "Tipo"},
      {{std::int64_t{3}, "Entrada"}, {std::int64_t{3}, "Entrada"}, {std::int64_t{8}, "Saída"},
       {std::int64_t{0}, "Entrada"}},
      {"Historico", "Quantidade", "Chave"});
  // The order between different keys is not tested, so the rows are turned into text and sorted.
  // Each row holds its columns in the order asked for: Historico at 0, Quantidade at 1 and Chave
  // at 2.
  std::vector<std::string> seen;
  for (const auto& row : found)
    seen.push_back(std::get<std::string>(row[0]) + "/" + std::to_string(std::get<std::int64_t>(row[2])));
  std::sort(seen.begin(), seen.end());
  // Every tenth row is an "Entrada"; of those, 10, 80, 150, 220 and 290 leave 3 when divided by 7,
  // and 0, 70, 140, 210 and 280 leave 0. The repeated pair adds no second copy, and Chave 8 cannot
  // occur as the remainders stop at 6. The sort is by text, so "PDV 70" comes after "PDV 290".
  EXPECT_EQ((std::vector<std::string>{"PDV 0/0", "PDV 10/3", "PDV 140/0", "PDV 150/3", "PDV 210/0",
                                      "PDV 220/3", "PDV 280/0", "PDV 290/3", "PDV 70/0", "PDV 80/3"}),
            seen);
  // Starts above every stored quantity, as none is greater than 0. Chave 5 belongs to rows 5, 12,
  // 19 and so on, whose quantities -2.5, -6 and -9.5 fall steadily, so a row out of order would
  // not be below the one before it.
  double last = 1;
  for (const auto& row : bulk.rowsWhereIn("Chave", {std::int64_t{5}}, {"Quantidade"})) {
    EXPECT_LT(std::get<double>(row[0]), last) << "in the order the rows were stored";
    last = std::get<double>(row[0]);
  }

  // A row the table refuses (no Chave) fails the call with the database's
  // reason; rolled back, nothing of the call is left.
  rows[150][0] = engine::Value{};
  // The bad row is in the middle, so good rows may already have been sent when the database
  // refuses it. The transaction is what lets the rollback take those back and leave the earlier
  // 300 alone.
  db_.startTransaction();
  const std::string message = errorOf([&] { bulk.appendRows({"Chave", "Tipo", "Historico", "Data", "Dia", "Quantidade", "Valor"}, rows); });
  db_.rollback();
  EXPECT_EQ(0u, message.find("TEstoque: cannot store row in Estoque: ")) << message;
  EXPECT_NE(std::string::npos, message.find("Chave")) << message;
  // Firebird adds an "At block" position to errors raised inside a block of statements; the
  // message must give the reason without it.
  EXPECT_EQ(std::string::npos, message.find("At block")) << message;
  EXPECT_EQ("300", sql("SELECT COUNT(*) FROM \"Estoque\""));
}

// Text the products spell specially (quotes, backslashes, braces, commas,
// the word NULL, nothing at all, accents, blanks) stored and found again in
// bulk, over more rows than one statement stores or one look-up reads.
TEST_P(BackendChangeTest, BulkRowsKeepEveryCharacterOverManyStatements) {
  // Each text fits in 10 characters, the size of both text columns, so none is refused or cut for
  // its length.
  const std::vector<std::string> texts = {"a\"b", "c\\d", "{x,y}", "NULL", "", " lead", "Ação",
                                          "it's", "\\\"", "(1, 2)"};
  Table estoque(db_, "TEstoque", "Estoque", fields_);
  engine::TableRows bulk(estoque);
  estoque.open();
  std::vector<std::vector<engine::Value>> rows;
  std::vector<std::vector<engine::Value>> keys;
  // Row i takes text i modulo 10, so each text is stored 210 times and comes round throughout the
  // rows. Chave is i itself, which makes each key pair match one row.
  for (int i = 0; i < 2100; ++i) {
    const std::string& text = texts[static_cast<std::size_t>(i) % texts.size()];
    rows.push_back({engine::Value{std::int64_t{i}}, engine::Value{text}, engine::Value{text},
                    engine::Value{}, engine::Value{}, engine::Value{i * 0.25}, engine::Value{0.125}});
    keys.push_back({engine::Value{std::int64_t{i}}, engine::Value{text}});
  }
  db_.startTransaction();
  bulk.appendRows({"Chave", "Tipo", "Historico", "Data", "Dia", "Quantidade", "Valor"}, rows);
  db_.commit();
  EXPECT_EQ("2100", sql("SELECT COUNT(*) FROM \"Estoque\""));

  const auto found = bulk.rowsWhere({"Chave", "Tipo"}, keys, {"Chave", "Tipo", "Historico", "Dia"});
  // An ASSERT, because the loop below would pass over missing rows in silence.
  ASSERT_EQ(2100u, found.size());
  for (const auto& row : found) {
    // The text to expect is worked out from the row's own Chave, so the check does not depend on
    // the order in which the rows come back.
    const auto i = static_cast<std::size_t>(std::get<std::int64_t>(row[0]));
    // std::get throws when the value is a null, so this also shows that an empty text in the
    // VARCHAR column is still a text.
    ASSERT_EQ(texts[i % texts.size()], std::get<std::string>(row[1])) << i;
    // CHAR(10) comes back without its padding; a blank-only text is then
    // nothing (as the field reads it).
    std::string padded = texts[i % texts.size()];
    // Cuts trailing blanks only: " lead" keeps its first one. When nothing but blanks is found the
    // search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
    padded.erase(padded.find_last_not_of(' ') + 1);
    ASSERT_EQ(padded, std::get<std::string>(row[2])) << i;
    ASSERT_TRUE(engine::isNull(row[3])) << i;
  }
}

TEST_P(BackendChangeTest, AQueryBindsItsParametersAndReadsItsResult) {
  sql("INSERT INTO \"Estoque\" (\"Chave\", \"Tipo\", \"Valor\") VALUES (7, 'Saída', 3.5);\n"
      "INSERT INTO \"Estoque\" (\"Chave\", \"Tipo\", \"Valor\") VALUES (8, 'Entrada', 1)");
  Query query(db_, "QEstoque");
  query.addSql("SELECT \"Chave\", \"Valor\" FROM \"Estoque\"");
  query.addSql("WHERE \"Tipo\" = :tipo");
  // The value is bound as it stands, accent included, and not written into the SQL; only the first
  // of the two rows has it.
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

TEST_P(BackendChangeTest, WritesOutsideATransactionAreCommittedAtOnce) {
  Table estoque(db_, "TEstoque", "Estoque", fields_);
  estoque.open();
  estoque.append();
  estoque.fieldByName("Chave").setInteger(1);
  estoque.post();
  // Seen by the other connection while the cursor is still open and with no commit call in
  // between.
  EXPECT_EQ("1", sql("SELECT \"Chave\" FROM \"Estoque\""));
}

TEST_P(BackendChangeTest, ATransactionCommitsOrRollsBackAsAWholeAndSavepointsUndoTheirPart) {
  Table estoque(db_, "TEstoque", "Estoque", fields_);
  // Stores a row through the one open cursor, so the steps below differ only in where they stand
  // in the transaction.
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
  // Takes back row 2 but not row 1, which came before the savepoint. The savepoint itself stays,
  // so row 3 can be added under it and it can still be released.
  db_.rollbackToSavepoint("linha");
  add(3);
  db_.releaseSavepoint("linha");
  EXPECT_EQ("0", sql("SELECT COUNT(*) FROM \"Estoque\"")) << "not visible before the commit";
  db_.commit();
  EXPECT_EQ("1|3", sql("SELECT \"Chave\" FROM \"Estoque\" ORDER BY 1"));

  db_.startTransaction();
  add(4);
  // Going to the first row again makes the cursor take in what was added: rows 1, 3 and 4. The
  // same call is needed after the rollback, where the count has to drop to 2.
  estoque.first();
  EXPECT_EQ(3, estoque.recordCount()) << "the transaction sees its own rows";
  db_.rollback();
  EXPECT_EQ("1|3", sql("SELECT \"Chave\" FROM \"Estoque\" ORDER BY 1"));
  estoque.first();
  EXPECT_EQ(2, estoque.recordCount());
}

TEST_P(BackendChangeTest, AnEditFindsTheRowAnotherProgramUpdatedSinceItWasRead) {
  // PostgreSQL gives an updated row a new place (ctid): the cursor that read
  // it before must still edit that row, with the other program's values.
  sql("INSERT INTO \"Estoque\" (\"Chave\", \"Tipo\") VALUES (1, 'A')");
  for (const bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "in a transaction" : "outside one");
    Table mine(db_, "TEstoque", "Estoque", fields_);
    // Opened before the other program writes, so this cursor holds the row as it was; that is the
    // situation under test.
    mine.open();
    ASSERT_FALSE(mine.eof());
    Database other;
    useAlias(other);
    Table theirs(other, "TEstoque", "Estoque", fields_);
    theirs.open();
    theirs.edit();
    theirs.fieldByName("Tipo").setString("B");
    // Stored outside a transaction and so committed at once: the row is not locked when `mine`
    // starts to edit it.
    theirs.post();
    theirs.close();

    // Begun after the other program's commit, so that its update is already part of what this
    // transaction can see.
    if (inTransaction) db_.startTransaction();
    mine.edit();
    // edit() reads the row again before it can be changed. Without that the field would still show
    // the old text, "A" in the first pass and "C" in the second.
    EXPECT_EQ("B", mine.fieldByName("Tipo").asString());
    mine.fieldByName("Tipo").setString("C");
    mine.post();
    if (inTransaction) db_.commit();
    EXPECT_EQ("1|C", sql("SELECT \"Chave\", \"Tipo\" FROM \"Estoque\""));
    mine.close();
  }
}

TEST_P(BackendChangeTest, ARowHeldByAnotherTransactionIsALockConflict) {
  sql("INSERT INTO \"Estoque\" (\"Chave\") VALUES (41)");
  // Two ways of holding the row: an edit that has changed nothing yet, and an update that is
  // posted but not committed. The second must be undone by the rollback, as it would leave 42.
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
    useAlias(other, {"LOCK TIMEOUT=1"});
    // This disconnects db_, so it is done before the case's tables are opened on it. Both sides
    // wait at most the one second given.
    useAlias(db_, {"LOCK TIMEOUT=1"});
    Table mine(db_, "TEstoque", "Estoque", fields_);
    Table theirs(other, "TEstoque", "Estoque", fields_);
    mine.open();
    theirs.open();
    db_.startTransaction();
    c.hold(db_, mine);

    const auto started = std::chrono::steady_clock::now();
    bool conflict = false;
    std::string message;
    try {
      // SQLite takes its one write lock as the transaction begins.
      other.startTransaction();
      theirs.edit();
      theirs.fieldByName("Chave").setInteger(99);
      theirs.post();
    } catch (const engine::Error& e) {
      // The kind of error is what matters here, since a caller can try again after a conflict; the
      // text is kept only to explain a failure.
      conflict = e.lockConflict();
      message = e.what();
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(conflict) << message;
    // The wait should end at about one second; four leaves room for a slow machine and still shows
    // that it was not endless.
    EXPECT_LT(waited, std::chrono::seconds(4)) << "LOCK TIMEOUT bounds the wait";
    theirs.cancel();
    // The transaction may not have begun, because SQLite refuses already at startTransaction.
    // Rolling back without this test would then act on no transaction.
    if (other.inTransaction()) other.rollback();

    // Once the holder ends, the row is free again.
    mine.cancel();
    // Ends the hold before the other side tries again, and takes back the 42 of the second case,
    // so each case starts from 41.
    db_.rollback();
    other.startTransaction();
    // Reads the row again, as this cursor last read it before the conflict.
    theirs.first();
    theirs.edit();
    theirs.fieldByName("Chave").setInteger(41);
    theirs.post();
    other.commit();
  }
  // 41 at the end shows that neither the holder's 42 nor the refused 99 was ever kept.
  EXPECT_EQ("41", sql("SELECT \"Chave\" FROM \"Estoque\""));
}

// A stop asked for while the run waits for another program's lock is
// carried out from another thread: the wait ends with a Cancelled error long
// before the lock timeout, and the connection goes on working. A cancel that
// comes while nothing waits ends nothing.
TEST_P(BackendChangeTest, ALockWaitCancelledFromAnotherThreadEndsAtOnce) {
  if (GetParam() == Backend::SqliteOdbc)
    GTEST_SKIP() << "SQLite's ODBC driver cannot end a wait from another thread";
  sql("INSERT INTO \"Estoque\" (\"Chave\") VALUES (41)");
  Database other;
  // Twenty seconds is far above the limits checked below, so a wait that ends in time was ended by
  // the cancel and not by its own timeout.
  useAlias(other, {"LOCK TIMEOUT=20"});
  Table mine(db_, "TEstoque", "Estoque", fields_);
  Table theirs(other, "TEstoque", "Estoque", fields_);
  mine.open();
  theirs.open();
  // Idle cancels first: the reads and the transaction after them go ahead.
  for (int i = 0; i < 5; ++i) other.cancel();
  other.startTransaction();
  theirs.first();
  theirs.edit();
  theirs.cancel();
  other.rollback();

  db_.startTransaction();
  mine.edit();  // holds the row (SQLite: the whole database)
  // From the start of the wait on, as a stop's watcher does it; and once
  // the wait has gone on for a while.
  for (const int delayMs : {0, 400}) {
    // The first pass may cancel before the wait has begun, the second when it is well under way.
    // The time allowed is the delay plus 1500 ms, so 1500 and 1900 ms.
    SCOPED_TRACE("cancelled after " + std::to_string(delayMs) + " ms");
    std::atomic<bool> ended{false};
    // It cancels again every 20 ms until told to stop, because a cancel that arrives before the
    // wait does nothing and a single one could be lost. `ended` is atomic as both threads use it.
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      for (; !ended; std::this_thread::sleep_for(std::chrono::milliseconds(20))) other.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    // Starts as another kind, so a wait that ends without an error fails the check below.
    engine::Error::Kind kind = engine::Error::Kind::General;
    std::string message = "no error";
    try {
      other.startTransaction();
      theirs.edit();
    } catch (const engine::Error& e) {
      kind = e.kind();
      message = e.what();
    }
    // Must be set before the join: the thread loops until it sees this, and join would otherwise
    // not return.
    ended = true;
    canceller.join();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(kind, engine::Error::Kind::Cancelled) << message;
    EXPECT_LT(waited, std::chrono::milliseconds(delayMs + 1500)) << message;
    // The edit and the transaction are both ended before the next pass, which starts its own on
    // the same connection.
    theirs.cancel();
    other.rollback();
  }
  mine.cancel();
  db_.rollback();

  // The cancelled connection works on.
  other.startTransaction();
  theirs.first();
  theirs.edit();
  theirs.fieldByName("Chave").setInteger(42);
  theirs.post();
  other.commit();
  // The 42 was stored by the connection that had been cancelled twice, which shows that its
  // transaction really took effect.
  EXPECT_EQ("42", sql("SELECT \"Chave\" FROM \"Estoque\""));
}


TEST_P(BackendTest, StatementsBindAndReadEveryKindOfColumn) {
  sql("CREATE TABLE NOTAS (ID INTEGER, TEXTO " + type("MEMO") + ", BYTES " + type("BLOB") +
      ", HORA TIME, DIA DATE, FIXO CHAR(6), GRANDE BIGINT, PEQUENO SMALLINT, REAL_ FLOAT, "
      "DINHEIRO DECIMAL(9,3))");
  // Used directly, without a Database or Table around it, so the kinds and values below are those
  // of the connection's own statements.
  auto connection = base_->connect();
  double hour = 0, day = 0;
  // A time without a date is counted on 1899-12-30, the day numbered 0, so the value is only the
  // fraction of a day. The TIME column must read back as this same number.
  ASSERT_TRUE(engine::textToDateTime("1899-12-30 13:45:10.250", hour));
  ASSERT_TRUE(engine::textToDateTime("1999-12-31", day));
  // 40011 characters but 40013 bytes in UTF-8, since two letters take two bytes each; a length
  // counted in bytes would therefore show at the end of the test.
  const std::string longText = "Observação " + std::string(40000, 'x');
  auto insert = connection->prepare("INSERT INTO NOTAS VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // In the order of the table's columns. Dates and times are given as text, 2 to the 40th does not
  // fit in 32 bits, and the two control bytes must pass through unchanged as a Blob.
  const engine::Value values[] = {std::int64_t{1},
                                  longText,
                                  std::string("\x01\x02", 2),
                                  engine::dateTimeToText(hour),
                                  engine::dateTimeToText(day),
                                  std::string("Saída"),
                                  std::int64_t{1} << 40,
                                  std::int64_t{-7},
                                  0.5,
                                  12.345};
  for (int i = 0; i < 10; ++i) insert->bind(i, values[i]);
  insert->execute();
  EXPECT_EQ(1, insert->rowsAffected());
  // Nulls of every kind, and text in a number column converted by the server.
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
  // Checked before the loop, which reads ten columns by position.
  ASSERT_EQ(10, select->columnCount());
  for (int i = 0; i < 10; ++i) {
    const auto& c = columns[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base_->storedName(c.name), select->columnName(i));
    // DINHEIRO is BCD here, while tableInfo describes a DECIMAL column as Float until ENABLE BCD
    // is turned on.
    EXPECT_EQ(c.kind, select->columnKind(i));
    // Values compare by type as well as content, so an integer read as a double would fail even
    // with the same number.
    EXPECT_EQ(c.expected, select->column(i, c.as));
  }
  ASSERT_TRUE(select->fetch());
  EXPECT_EQ(engine::Value{std::int64_t{2}}, select->column(0, FieldKind::Integer));
  for (int i = 1; i < 10; ++i) EXPECT_TRUE(engine::isNull(select->column(i, columns[i].as))) << i;
  EXPECT_FALSE(select->fetch());
  select->close();
  // Long text too is stored in the database's character set: WIN1252 on
  // Firebird, one byte per letter.
  EXPECT_EQ(std::to_string(engine::utf8Length(longText)),
            sql(std::string("SELECT ") + (base_->firebird() ? "OCTET_LENGTH" : "LENGTH") +
                "(TEXTO) FROM NOTAS WHERE ID = 1"));
}


// Only a statement prepared to hand back the id of the row it writes does
// so, and that id names the row. The same text prepared plainly, as a
// query the program's user writes, brings its result to fetch() as any
// statement does, whatever its text ends with.
TEST_P(BackendTest, OnlyAStatementPreparedForItHandsBackTheRowItWrote) {
  sql("CREATE TABLE T (N INTEGER)");
  auto connection = base_->connect();
  const engine::Dialect& dialect = connection->dialect();
  // Given the stored names, not the ones in the CREATE TABLE, because the builder's statements
  // must match the catalogue's case.
  const engine::StatementBuilder builder(
      dialect, {base_->storedName("T"), {base_->storedName("N")}, dialect.rowId});
  const engine::StatementText insert = builder.insert({0});

  // insert.use tells prepare that the row's id is wanted; the same SQL is prepared without it
  // below, so the only difference is this argument.
  auto returning = connection->prepare(insert.sql, insert.use);
  returning->bind(0, std::int64_t{7});
  returning->execute();
  const engine::Value id = returning->writtenRowId();
  returning->close();
  ASSERT_FALSE(engine::isNull(id));
  // Looking the row up by the id proves that it names the row just written: it must bring the 7.
  auto byId = connection->prepare(builder.rowById(false));
  byId->bind(0, id);
  byId->execute();
  ASSERT_TRUE(byId->fetch());
  EXPECT_EQ(engine::Value{std::int64_t{7}}, byId->column(1, FieldKind::Integer));
  byId->close();

  auto plain = connection->prepare(insert.sql);
  plain->bind(0, std::int64_t{8});
  plain->execute();
  EXPECT_TRUE(engine::isNull(plain->writtenRowId()));
  // Where the dialect has a returning clause, the plain statement's text ends with it and so
  // brings one row to fetch(). Where that clause is an empty text, there is no result.
  EXPECT_EQ(*dialect.insertReturning != '\0', plain->fetch()) << insert.sql;
  plain->close();
  EXPECT_EQ("2", sql("SELECT COUNT(*) FROM T"));
}

TEST_P(BackendTest, ACommitEndsTheCursorsStillOpenInTheTransaction) {
  sql("CREATE TABLE T (N INTEGER)");
  // The rows are counted from 1, so subtracting 1 stores 0 to 299 and the first value read is 0.
  base_->insertRows("T", 300, [](int i) { return std::vector<engine::Value>{std::int64_t{i - 1}}; });
  Query query(db_, "QLonga");
  query.addSql("SELECT N FROM T");
  db_.startTransaction();
  query.open();  // a long result keeps its statement
  EXPECT_EQ(0, query.fieldByName("N").asInteger());
  db_.commit();
  // The cursor's result ended with the commit, and closing it afterwards must still work without
  // an error.
  query.close();
  // The connection and its statements go on working.
  db_.startTransaction();
  query.open();
  int rows = 0;
  // All 300 rows are counted, so the second opening must start anew and not go on from where the
  // ended cursor stood.
  for (; !query.eof(); query.next()) ++rows;
  EXPECT_EQ(300, rows);
  query.close();
  db_.commit();
}

}  // namespace

namespace {

// A derived fixture is a suite of its own to GoogleTest, so each of the three is given the
// backends separately; without its own entry its tests would not run on any server.
INSTANTIATE_TEST_SUITE_P(Servers, BackendTest,
                         ::testing::ValuesIn(testsupport::allServerBackends()),
                         testsupport::backendTestName);
INSTANTIATE_TEST_SUITE_P(Servers, BackendOrderTest,
                         ::testing::ValuesIn(testsupport::allServerBackends()),
                         testsupport::backendTestName);
INSTANTIATE_TEST_SUITE_P(Servers, BackendChangeTest,
                         ::testing::ValuesIn(testsupport::allServerBackends()),
                         testsupport::backendTestName);

}  // namespace
