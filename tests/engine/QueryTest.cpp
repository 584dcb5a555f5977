/*
 * Runs Query against a small SQLite file that is built anew for each test. The fixture fills the
 * file by its path, while the query reaches it through db_ and connects when it is opened,
 * prepared or executed. The tests follow a query through setting parameters, opening, reading and
 * closing, and check its values, its error texts and when it holds the connection.
 */
#include "engine/Query.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "engine/Convert.h"
#include "engine/Database.h"
#include "engine/Error.h"
#include "support/RunSql.h"
#include "support/TempDir.h"

namespace {

using engine::Database;
using engine::FieldKind;
using engine::Query;

using testsupport::runSql;

class QueryTest : public ::testing::Test {
 protected:
  // PATH gives the folder, and file() must name the same database inside it. The rows include a
  // null Chave, null dates and the text X':1, whose quote and colon must not disturb a bound
  // value.
  void SetUp() override {
    db_.params().add("PATH=" + dir_.str());
    runSql(file(),
           "CREATE TABLE Faturamento (Chave VARCHAR(6), Pedido VARCHAR(10), SerialECF VARCHAR(30), "
           "Total DOUBLE, Data DATETIME, Qtd SMALLINT);"
           "INSERT INTO Faturamento VALUES ('000001', '7', 'ABC', 10.5, '2024-03-05 00:00:00', 1);"
           "INSERT INTO Faturamento VALUES (NULL, '8', 'ABC', 2, NULL, 2);"
           "INSERT INTO Faturamento VALUES ('000003', '9', 'X'':1', 3, NULL, 3);");
  }
  std::filesystem::path file() const { return dir_ / Database::kLocalFileName; }

  // query_ refers to db_, and db_ works in dir_, so they are declared in this order and destroyed
  // in reverse.
  testsupport::TempDir dir_;
  Database db_;
  Query query_{db_, "Query1"};
};

TEST_F(QueryTest, NamedParametersAreBoundAsValues) {
  query_.addSql("Select Chave from Faturamento");
  // Parameter names ignore case, so :Serial and :SERIAL both take the value set as "serial". The
  // quoted ':nada' is plain text; if it counted as a parameter, open would fail for want of a
  // value. The two added pieces must also be kept apart, or the table name would run into "where".
  query_.addSql("where SerialECF = :Serial and Pedido = :pedido and ':nada' <> :SERIAL");
  const struct {
    const char* pedido;
    const char* serial;
    const char* chave;  // nullptr: no row
  } cases[] = {
      {"7", "ABC", "000001"},
      {"8", "ABC", nullptr},  // a row whose Chave is null
      {"9", "X':1", "000003"},
      {"7", "abc", nullptr},
      {"7", "ABC' OR '1'='1", nullptr},
      {"10", "ABC", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pedido) + "/" + c.serial);
    // The SQL stays while the query is closed and given new values. On the first pass this closes
    // a query that was never opened.
    query_.close();
    query_.setParam("pedido", std::string(c.pedido));
    query_.setParam("serial", std::string(c.serial));
    query_.open();
    // The field can be asked for even when no row matched, and then reads as null and as empty
    // text, just like the null Chave of order 8.
    engine::Field& chave = query_.fieldByName("CHAVE");
    EXPECT_EQ(c.chave == nullptr, chave.isNull());
    EXPECT_EQ(c.chave ? c.chave : "", chave.asString());
  }
}

TEST_F(QueryTest, MissingParameterAndUnknownFieldAreErrors) {
  query_.addSql("SELECT Chave FROM Faturamento WHERE Pedido = :pedido");
  try {
    query_.open();
    ADD_FAILURE() << "opened";
  } catch (const engine::Error& e) {
    EXPECT_EQ(std::string("Query1: cannot open: No value for parameter 'pedido'"), e.what());
  }
  // A failed open leaves nothing behind: the query is inactive and the connection released, and
  // the same query opens once the value is set.
  EXPECT_FALSE(query_.active());
  EXPECT_FALSE(db_.connected());
  query_.setParam("PEDIDO", std::string("7"));
  query_.open();
  try {
    query_.fieldByName("Cliente");
    ADD_FAILURE() << "found";
  } catch (const engine::Error& e) {
    EXPECT_EQ(std::string("Query1: Field 'Cliente' not found"), e.what());
  }
  query_.close();
  query_.clearSql();
  query_.addSql("SELEC nada");
  try {
    query_.open();
    ADD_FAILURE() << "opened";
  } catch (const engine::Error& e) {
    // Only the beginning is compared, because the rest of the message comes from elsewhere.
    EXPECT_EQ(0u, std::string(e.what()).find("Query1: cannot prepare: ")) << e.what();
  }
}

TEST_F(QueryTest, FieldsTakeTheirKindFromTheColumnOrTheValue) {
  // Chave, Total, Data and Qtd have a declared type. N, Dobro and Texto are expressions without
  // one, so their kind has to come from the value. Ordering by rowid puts the row with a date
  // first.
  query_.addSql("SELECT Chave, Total, Data, Qtd, COUNT(*) OVER () AS N, Total * 2 AS Dobro, "
                "'x' || Pedido AS Texto FROM Faturamento ORDER BY rowid");
  query_.open();
  const struct {
    const char* name;
    FieldKind kind;
  } cases[] = {
      {"Chave", FieldKind::String}, {"Total", FieldKind::Float}, {"Data", FieldKind::DateTime},
      {"Qtd", FieldKind::Integer},  {"N", FieldKind::Integer},   {"Dobro", FieldKind::Float},
      {"Texto", FieldKind::String},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.kind, query_.fieldByName(c.name).kind());
  }
  double date = 0;
  ASSERT_TRUE(engine::textToDateTime("2024-03-05", date));
  EXPECT_EQ(date, query_.fieldByName("Data").asDateTime());
  EXPECT_EQ(3, query_.fieldByName("N").asInteger());
  EXPECT_EQ(21.0, query_.fieldByName("Dobro").asFloat());
  int rows = 0;
  // open already stands on the first row, so the count is taken before next moves on.
  for (; !query_.eof(); query_.next()) ++rows;
  EXPECT_EQ(3, rows);
  EXPECT_TRUE(query_.fieldByName("Chave").isNull()) << "past the end there is no row";
}

TEST_F(QueryTest, ExecSqlCountsRowsAndLetsTheConnectionGo) {
  query_.addSql("UPDATE Faturamento SET Total = :total WHERE SerialECF = :serial");
  query_.setParam("total", 1.25);
  query_.setParam("serial", std::string("ABC"));
  query_.execSql();
  EXPECT_EQ(2, query_.rowsAffected());
  EXPECT_FALSE(db_.connected()) << "a query that prepared itself lets go when it has run";
  // The untouched 3 reads as 3.0 because a DOUBLE column stores whole numbers as floating point.
  EXPECT_EQ("1.25|1.25|3.0", runSql(file(), "SELECT group_concat(Total, '|') FROM Faturamento"));

  query_.prepare();
  EXPECT_TRUE(db_.connected()) << "an explicitly prepared query holds the connection";
  query_.execSql();
  EXPECT_TRUE(db_.connected());
  query_.unprepare();
  EXPECT_FALSE(db_.connected());
}

TEST_F(QueryTest, AShortResultHoldsNoReadTransaction) {
  query_.addSql("SELECT Chave FROM Faturamento WHERE Chave IS NOT NULL");
  query_.open();  // stands on the first of two rows
  EXPECT_EQ("000001", query_.fieldByName("Chave").asString());
  runSql(file(), "INSERT INTO Faturamento (Chave) VALUES ('000004');");
  // The three numbers are busy, frames in the log and frames checkpointed. A reader still inside a
  // transaction could keep the log from being truncated and make the first number 1, so the open
  // query must have finished reading already.
  EXPECT_EQ("0|0|0", runSql(file(), "PRAGMA wal_checkpoint(TRUNCATE);"));
  query_.close();
  EXPECT_FALSE(db_.connected());
}

}  // namespace
