/*
 * Checks table cursors against SQLite files: how an open matches declared fields to columns, how
 * rows are walked in pages, which columns are fetched, how filters select rows and how changed
 * rows are stored. Tests create tables and play the part of another program through sql(), which
 * is given the file's path and not the Database. Cursors reach the same file through db_, so a
 * test can compare what a cursor reports with what the file holds. Tables have to exist before a
 * cursor opens, because the open looks up the declared fields among the columns.
 */
#include "engine/Table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/Convert.h"
#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/Filter.h"
#include "support/RunSql.h"
#include "support/TempDir.h"

namespace {

using engine::Database;
using engine::FieldDef;
using engine::FieldKind;
using engine::Table;

using testsupport::runSql;

// GoogleTest builds a new fixture object for each test, so directory, parameters and connection
// start afresh and a table left behind by one test cannot disturb the next.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // PATH names the directory from which file() builds its path, so cursors and sql() meet in one
    // file.
    db_.params().add("PATH=" + dir_.str());
    db_.params().add("DEFAULT DRIVER=PARADOX");
    // With this off, a NUMERIC(15,2) column is accepted for a Currency field; switched on, the
    // same column counts as BCD and the open fails. OpenChecksEveryDeclaredField tries both.
    db_.params().add("ENABLE BCD=FALSE");
  }
  std::filesystem::path file() const { return dir_ / Database::kLocalFileName; }
  // The result comes back as text with the columns joined by '|', so a whole row can be compared
  // in one string such as "C|5.0|x".
  std::string sql(const std::string& text) { return runSql(file(), text); }

  // Declared before db_ and therefore destroyed after it: the Database goes while its directory
  // object still exists.
  testsupport::TempDir dir_;
  Database db_;
};

// ---- opening: every declared field must find a column of an accepted kind --

const std::vector<FieldDef> kHeaderFields = {
    {"N_CUPOM", FieldKind::Integer},
    {"SERIAL_IMPRESSORA", FieldKind::String, 60},
    {"TOTAL_BRUTO", FieldKind::Currency},
    {"DATA_MOVIMENTO", FieldKind::DateTime},
};

struct OpenCase {
  const char* columns;  // column definitions of BR_CUPOM_MESTRE
  // Decides the outcome where a declared field meets a NUMERIC column. The fourth case has it on
  // and still opens, because its NUMERIC column EXTRA2 is not a declared field.
  bool enableBcd;
  const char* error;  // "" when the open succeeds
};

// Runs one set of declared fields against many column lists. Names match in either letter case,
// undeclared columns are ignored, and several column types can serve one kind: DOUBLE, FLOAT, REAL
// and MONEY all open as Currency. A declared length need not match either, since CHAR(20) and
// VARCHAR(100) both serve the field of 60.
TEST_F(TableTest, OpenChecksEveryDeclaredField) {
  const OpenCase cases[] = {
      {"N_CUPOM INTEGER, SERIAL_IMPRESSORA VARCHAR(60), TOTAL_BRUTO DOUBLE, "
       "DATA_MOVIMENTO DATETIME", false, ""},
      {"n_cupom integer, serial_impressora varchar(60), total_bruto float, "
       "data_movimento timestamp", false, ""},
      {"N_CUPOM SMALLINT, SERIAL_IMPRESSORA CHAR(20), TOTAL_BRUTO MONEY, DATA_MOVIMENTO DATE",
       false, ""},
      {"N_CUPOM INTEGER PRIMARY KEY AUTOINCREMENT, SERIAL_IMPRESSORA VARCHAR(100), "
       "TOTAL_BRUTO REAL, DATA_MOVIMENTO TIME, EXTRA1 BLOB, EXTRA2 NUMERIC(15,2)", true, ""},
      {"N_CUPOM DOUBLE, SERIAL_IMPRESSORA VARCHAR(60), TOTAL_BRUTO DOUBLE, "
       "DATA_MOVIMENTO DATETIME", false,
       "TBrCupomMestre: Type mismatch for field 'N_CUPOM', expecting: Integer actual: Float"},
      {"N_CUPOM BIGINT, SERIAL_IMPRESSORA VARCHAR(60), TOTAL_BRUTO DOUBLE, "
       "DATA_MOVIMENTO DATETIME", false,
       "TBrCupomMestre: Type mismatch for field 'N_CUPOM', expecting: Integer actual: LargeInt"},
      {"N_CUPOM INTEGER, TOTAL_BRUTO DOUBLE, DATA_MOVIMENTO DATETIME", false,
       "TBrCupomMestre: Field 'SERIAL_IMPRESSORA' not found"},
      {"N_CUPOM INTEGER, SERIAL_IMPRESSORA MEMO, TOTAL_BRUTO DOUBLE, DATA_MOVIMENTO DATETIME",
       false, "TBrCupomMestre: Type mismatch for field 'SERIAL_IMPRESSORA', expecting: String "
              "actual: Memo"},
      {"N_CUPOM INTEGER, SERIAL_IMPRESSORA VARCHAR(60), TOTAL_BRUTO NUMERIC(15,2), "
       "DATA_MOVIMENTO DATETIME", false, ""},
      {"N_CUPOM INTEGER, SERIAL_IMPRESSORA VARCHAR(60), TOTAL_BRUTO NUMERIC(15,2), "
       "DATA_MOVIMENTO DATETIME", true,
       "TBrCupomMestre: Type mismatch for field 'TOTAL_BRUTO', expecting: Currency actual: BCD"},
      {"N_CUPOM INTEGER, SERIAL_IMPRESSORA VARCHAR(60), TOTAL_BRUTO DOUBLE, DATA_MOVIMENTO",
       false, "TBrCupomMestre: Type mismatch for field 'DATA_MOVIMENTO', expecting: DateTime "
              "actual: (none)"},
      // The first failing field in declaration order is the one reported.
      {"N_CUPOM TEXT, TOTAL_BRUTO DOUBLE", false,
       "TBrCupomMestre: Type mismatch for field 'N_CUPOM', expecting: Integer actual: String"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.columns) + (c.enableBcd ? " [BCD on]" : " [BCD off]"));
    // The cases all create the same table, so the file of the case before has to go first. On the
    // first case there may be no file yet, which remove() reports by its return value and not by
    // an exception.
    std::filesystem::remove(file());
    sql("CREATE TABLE BR_CUPOM_MESTRE (" + std::string(c.columns) + ");");
    // Set before the cursor opens, since the open is what judges the column types under this
    // setting.
    db_.params().set("ENABLE BCD", c.enableBcd ? "TRUE" : "FALSE");
    // The table name is given in lower case although it was created in upper case; SQLite matches
    // table names without regard to ASCII case. The second argument is the name that starts the
    // error messages.
    Table cursor(db_, "TBrCupomMestre", "br_cupom_mestre", kHeaderFields);
    if (*c.error == '\0') {
      EXPECT_NO_THROW(cursor.open());
      EXPECT_TRUE(cursor.active());
      // Closed by hand because the cursor is still in scope at the connection check below, where
      // its destructor has not yet run.
      cursor.close();
    } else {
      // Caught by hand instead of with EXPECT_THROW, so that the whole message can be compared.
      try {
        cursor.open();
        ADD_FAILURE() << "open succeeded";
      } catch (const engine::Error& e) {
        EXPECT_EQ(c.error, std::string(e.what()));
      }
      EXPECT_FALSE(cursor.active());
      // A field stays readable after a failed open and gives empty text instead of throwing.
      EXPECT_FALSE(cursor.field(0).asString().size());
    }
    // On the failing cases no close() was called, so the failed open must itself have given the
    // connection back.
    EXPECT_FALSE(db_.connected()) << "the connection must drop with the last cursor";
  }
}

// In SQLite an INTEGER PRIMARY KEY column is the rowid itself, so its value is chosen when the row
// is stored. The cursor therefore refuses to set the field and has to learn the number after
// post().
TEST_F(TableTest, AutoIncFieldBindsToTheRowIdColumn) {
  sql("CREATE TABLE Faturamento (Chave2 INTEGER PRIMARY KEY AUTOINCREMENT, Chave VARCHAR(6));"
      "INSERT INTO Faturamento (Chave) VALUES ('000001');");
  Table cursor(db_, "TFaturamento", "Faturamento",
               {{"Chave2", FieldKind::AutoInc}, {"Chave", FieldKind::String, 6}});
  cursor.open();
  EXPECT_EQ(1, cursor.fieldByName("CHAVE2").asInteger());
  cursor.append();
  try {
    // The refusal leaves the appended row as it was: setting Chave and posting below still work.
    cursor.fieldByName("Chave2").setInteger(5);
    ADD_FAILURE() << "an auto-increment field was set";
  } catch (const engine::Error& e) {
    EXPECT_EQ(std::string("TFaturamento: Field 'Chave2' cannot be modified"), e.what());
  }
  cursor.fieldByName("Chave").setString("000002");
  cursor.post();
  // The largest key so far was 1, so the new row gets 2, and the cursor shows it without being
  // reopened.
  EXPECT_EQ(2, cursor.fieldByName("Chave2").asInteger());
}

TEST_F(TableTest, MissingTableNamesTableAndFile) {
  // An unrelated table makes sure that the file exists, so the error is about the missing table
  // and not about a missing file.
  sql("CREATE TABLE Outra (x INTEGER);");
  Table cursor(db_, "TEstoque", "Estoque", {{"Chave", FieldKind::String, 6}});
  try {
    cursor.open();
    ADD_FAILURE() << "open succeeded";
  } catch (const engine::Error& e) {
    const std::string message = e.what();
    // Position 0 means that the message starts with this text. The path is looked for separately
    // because the temporary directory is not known beforehand.
    EXPECT_EQ(0u, message.find("TEstoque: Estoque: table not found in ")) << message;
    EXPECT_NE(std::string::npos, message.find(file().string())) << message;
  }
  EXPECT_FALSE(cursor.active());
}

// ---- walking ---------------------------------------------------------------

TEST_F(TableTest, WalksEveryRowInRowIdOrderAcrossPages) {
  // Rowids given out of insertion order: the walk follows rowid, not the
  // order the rows were written in.
  std::string script = "CREATE TABLE Itens (N INTEGER, Nome TEXT);";
  // One transaction around all the inserts; otherwise SQLite would commit 700 times, which is
  // slow.
  script += "BEGIN;";
  for (int i = 700; i >= 1; --i)
    script += "INSERT INTO Itens (rowid, N, Nome) VALUES (" + std::to_string(i) + ", " +
              std::to_string(i) + ", 'item');";
  sql(script + "COMMIT;");
  Table cursor(db_, "TItens", "ITENS", {{"N", FieldKind::Integer}, {"NOME", FieldKind::String, 10}});
  cursor.open();
  // With pages of 256 rows, the walk below needs three: rows 1 to 256, 257 to 512 and 513 to 700.
  EXPECT_EQ(700, cursor.recordCount());
  int expected = 1;
  for (cursor.first(); !cursor.eof(); cursor.next()) {
    // ASSERT and not EXPECT: after one skipped or repeated row the numbers that follow would fail
    // too.
    ASSERT_EQ(expected, cursor.fieldByName("N").asInteger());
    ++expected;
  }
  // One past 700: no row was missed and none was met twice at a page border.
  EXPECT_EQ(701, expected);
  EXPECT_TRUE(cursor.fieldByName("N").isNull()) << "past the end there is no current row";
  cursor.next();  // stays at the end
  EXPECT_TRUE(cursor.eof());
}

// A read transaction left open between pages would pin an old snapshot. Others could then not
// clear the log, and the walk itself would miss rows written meanwhile.
TEST_F(TableTest, WalkHoldsNoReadTransactionBetweenPages) {
  std::string script = "CREATE TABLE Itens (N INTEGER); BEGIN;";
  for (int i = 1; i <= 600; ++i) script += "INSERT INTO Itens (N) VALUES (" + std::to_string(i) + ");";
  sql(script + "COMMIT;");
  Table cursor(db_, "TItens", "Itens", {{"N", FieldKind::Integer}});
  cursor.open();
  int seen = 0;
  for (cursor.first(); !cursor.eof(); cursor.next()) {
    ++seen;
    // Row 300 lies in the second page, rows 257 to 512. The third page is thus fetched after the
    // insert below and brings row 601 along.
    if (seen == 300) {
      // Another program writes, then checkpoints the whole log away: that
      // only completes when no reader still holds an older snapshot.
      sql("INSERT INTO Itens (N) VALUES (601);");
      // The three numbers are the busy flag, the frames in the log and the frames checkpointed. A
      // completed TRUNCATE leaves the log empty, hence all zeros. A reader in the way would set
      // the first to 1, and a file not in WAL mode would give -1 for the other two.
      EXPECT_EQ("0|0|0", sql("PRAGMA wal_checkpoint(TRUNCATE);"));
    }
  }
  EXPECT_EQ(601, seen) << "a row written during the walk is met on a later page";
}

// ---- fetching only the columns read -----------------------------------------

// 600 rows, more than two pages, each value derived from the row number n so
// that every read can be checked; n = 7 holds nulls.
class ColumnsReadTest : public TableTest {
 protected:
  // Pages end at rows 256 and 512, and the third is a short one, 513 to 600. The row numbers
  // picked in the tests below lie around these borders.
  static constexpr int kRows = 600;

  void SetUp() override {
    // This override replaces the base version, so without the call db_ would have no PATH or
    // driver parameters.
    TableTest::SetUp();
    std::string script =
        "CREATE TABLE Linhas (N INTEGER, Nome VARCHAR(20), Valor DOUBLE, Dia DATETIME, "
        "Outra TEXT); BEGIN;";
    for (int n = 1; n <= kRows; ++n) {
      const std::string k = std::to_string(n);
      // Row 7 names column N alone and so leaves the others null. For the rest the value is built
      // as text: n = 5 gives "5" + ".5", that is 5.5.
      script += n == 7 ? "INSERT INTO Linhas (N) VALUES (7);"
                       : "INSERT INTO Linhas VALUES (" + k + ", 'nome " + k + "', " + k +
                             ".5, '2024-01-01 00:00:00', 'x');";
    }
    sql(script + "COMMIT;");
  }

  // A null string field reads as empty text, so row 7 expects "" here; whether it is null has to
  // be asked with isNull().
  static std::string expectedName(int n) { return n == 7 ? "" : "nome " + std::to_string(n); }
  // A null number reads as 0. Halves are exact in binary, so the tests can compare with plain
  // equality, for example 600.5 for the last row.
  static double expectedValue(int n) { return n == 7 ? 0 : n + 0.5; }

  // Column Outra is left undeclared. The order here is also the index order of field(f), which
  // other tests loop over.
  std::vector<FieldDef> fields_ = {{"N", FieldKind::Integer},
                                   {"Nome", FieldKind::String, 20},
                                   {"Valor", FieldKind::Float},
                                   {"Dia", FieldKind::DateTime}};
};

// A column that has not been read yet is missing from the page, so its first read has to bring it
// for the current row, and later pages must include it. The values must come out right wherever in
// a page that first read falls.
TEST_F(ColumnsReadTest, AFieldFirstReadOnAnyRowReadsRightFromThereOn) {
  // The rows sit at the places where this could slip: the start of the table, the null row 7,
  // mid-page (200), the last row of page one (256), the first two of page two (257, 258), the
  // first of page three (513) and the last row of all.
  const struct {
    int firstRead;  // the row on which Nome and Valor are read for the first time
    bool readN;     // whether N was read on every row before
  } cases[] = {
      {1, true},   {1, false}, {2, true},     {7, true},     {200, true}, {256, true},
      {257, true}, {258, false}, {513, true}, {kRows, true}, {kRows, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("first read on row " + std::to_string(c.firstRead) +
                 (c.readN ? ", N read throughout" : ", nothing read before"));
    // A new cursor for each case, because a cursor keeps in mind which columns were read and would
    // bring them from the start.
    Table cursor(db_, "TLinhas", "Linhas", fields_);
    cursor.open();
    int n = 0;
    // No first() is needed: open() already leaves the cursor on the first row.
    for (; !cursor.eof(); cursor.next()) {
      ++n;
      if (c.readN || n >= c.firstRead) {
        ASSERT_EQ(n, cursor.fieldByName("N").asInteger());
      }
      if (n < c.firstRead) continue;
      ASSERT_EQ(expectedName(n), cursor.fieldByName("Nome").asString());
      ASSERT_EQ(expectedValue(n), cursor.fieldByName("Valor").asFloat());
      // asFloat() gives 0 for a null as well, so a null lost on the way would show up only here.
      ASSERT_EQ(n == 7, cursor.fieldByName("Valor").isNull());
    }
    EXPECT_EQ(kRows, n);
    // The count stays that of the whole table even when the cursor stands past the end.
    EXPECT_EQ(kRows, cursor.recordCount());
  }
}

TEST_F(ColumnsReadTest, ColumnsReadOnAFilteredCursorComeWithTheNextFilter) {
  Table cursor(db_, "TLinhas", "Linhas", fields_);
  // Filtered but with no expression yet, the cursor opens on all rows; the filters are then
  // switched without closing it.
  cursor.setFiltered(true);
  cursor.open();
  // Row 7 tests nulls. Row 300 comes twice: Valor is read there for the first time, and on the
  // second visit all four fields are compared.
  const int rows[] = {5, 7, 300, 599, 300};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const int n = rows[i];
    SCOPED_TRACE(n);
    // The value is written in quotes even for an integer field. Setting it on an open, filtered
    // cursor moves straight to the first matching row.
    cursor.setFilter("N = '" + std::to_string(n) + "'");
    ASSERT_FALSE(cursor.eof());
    EXPECT_EQ(n, cursor.fieldByName("N").asInteger());
    // A field more on each filter, read first on a page fetched without it.
    if (i >= 1) {
      EXPECT_EQ(expectedName(n), cursor.fieldByName("Nome").asString());
    }
    if (i >= 2) {
      EXPECT_EQ(expectedValue(n), cursor.fieldByName("Valor").asFloat());
    }
    if (i >= 3) {
      EXPECT_EQ(n == 7, cursor.fieldByName("Dia").isNull());
    }
    cursor.next();
    EXPECT_TRUE(cursor.eof());
  }
}

// Compares two ways of getting a row: whole pages that carry all declared columns, and a page with
// N alone whose rows are fetched one by one when another column is read.
TEST_F(ColumnsReadTest, ARowFetchedWholeForOneColumnAgreesWithThePage) {
  Table paged(db_, "TLinhas", "Linhas", fields_);
  Table whole(db_, "TLinhas2", "Linhas", fields_);
  paged.open();
  whole.open();
  // `whole` reads every field on its first row, so its pages bring every column.
  for (std::size_t f = 0; f < fields_.size(); ++f) whole.field(f).asString();
  // The first page was fetched before any field had been read. Starting again fetches it with the
  // columns that are now known to be wanted.
  whole.first();
  // `paged` reads only N up to row 299: its second page (rows 257 to 512)
  // comes with N alone, and from row 300 each of its rows is fetched whole
  // when Dia is read.
  int n = 0;
  for (; !paged.eof(); paged.next(), whole.next()) {
    ++n;
    ASSERT_FALSE(whole.eof());
    // N is kept as text before Dia is read. Comparing it again afterwards shows that fetching the
    // row whole did not disturb the value from the page.
    const std::string fromPage = paged.fieldByName("N").asString();
    ASSERT_EQ(std::to_string(n), fromPage);
    if (n < 300) continue;
    ASSERT_EQ(whole.fieldByName("Dia").asString(), paged.fieldByName("Dia").asString()) << n;
    ASSERT_EQ(fromPage, paged.fieldByName("N").asString()) << n;
    for (std::size_t f = 0; f < fields_.size(); ++f)
      ASSERT_EQ(whole.field(f).asString(), paged.field(f).asString())
          << "row " << n << ", " << paged.field(f).fieldName();
  }
  EXPECT_EQ(kRows, n);
  EXPECT_TRUE(whole.eof());
}

TEST_F(ColumnsReadTest, ColumnsShownKeepThePagesValuesWhenTheRowIsFetchedForAnother) {
  // Another cursor keeps the connection, and so this cursor's binding, while
  // it is closed.
  Table holder(db_, "TLinhas2", "Linhas", {{"N", FieldKind::Integer}});
  holder.open();
  Table cursor(db_, "TLinhas", "Linhas", fields_);
  cursor.open();
  EXPECT_EQ(1, cursor.fieldByName("N").asInteger());
  cursor.close();
  cursor.open();  // its pages now bring N, and N alone
  EXPECT_EQ(1, cursor.fieldByName("N").asInteger());
  // The cursor already holds N = 1 from its page. Nome is fetched afterwards and still finds the
  // row although N is now 1000, so the row is not looked up by the value of N.
  sql("UPDATE Linhas SET N = 1000, Nome = 'mudou' WHERE N = 1");  // another program
  EXPECT_EQ("mudou", cursor.fieldByName("Nome").asString()) << "fetched now";
  EXPECT_EQ(1, cursor.fieldByName("N").asInteger()) << "the row does not change under its reader";
  cursor.next();
  EXPECT_EQ(2, cursor.fieldByName("N").asInteger());
  EXPECT_EQ("nome 2", cursor.fieldByName("Nome").asString());

  // A row deleted by another program before a column of it was fetched: the
  // columns the page brought stay, the others read null.
  sql("DELETE FROM Linhas WHERE N = 3");
  cursor.next();
  EXPECT_EQ(3, cursor.fieldByName("N").asInteger());
  EXPECT_TRUE(cursor.fieldByName("Valor").isNull());
  cursor.next();
  // A vanished row does not spoil the walk: row 4 is still there and its Valor is fetched as
  // usual.
  EXPECT_EQ(4.5, cursor.fieldByName("Valor").asFloat());
}

TEST_F(ColumnsReadTest, AReopenedCursorReadsAColumnItNeverReadBefore) {
  // Another cursor keeps the connection, so that the cursor stays bound the
  // same way between its close and its next open.
  Table holder(db_, "TLinhas2", "Linhas", {{"N", FieldKind::Integer}});
  holder.open();
  Table cursor(db_, "TLinhas", "Linhas", fields_);
  // The openings build on each other, since the same cursor is used throughout. Nome becomes known
  // first, then Valor and then Dia, so the last two cases start with all the fields already read.
  // Row 7 checks a null and row 257 the start of the second page.
  const struct {
    int row;
    const char* field;
  } cases[] = {{1, "Nome"}, {300, "Valor"}, {7, "Dia"}, {600, "Nome"}, {257, "Dia"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " " + c.field);
    cursor.open();
    for (int n = 1; n < c.row; ++n) {
      ASSERT_EQ(n, cursor.fieldByName("N").asInteger());
      cursor.next();
    }
    ASSERT_EQ(c.row, cursor.fieldByName("N").asInteger());
    const std::string field = c.field;
    if (field == "Nome") {
      EXPECT_EQ(expectedName(c.row), cursor.fieldByName("Nome").asString());
    }
    if (field == "Valor") {
      EXPECT_EQ(expectedValue(c.row), cursor.fieldByName("Valor").asFloat());
    }
    if (field == "Dia") {
      EXPECT_EQ(c.row == 7 ? "" : "2024-01-01 00:00:00", cursor.fieldByName("Dia").asString());
    }
    cursor.next();
    // After row 600 there is no next row, and N would read null instead of 601.
    if (c.row < kRows) {
      EXPECT_EQ(c.row + 1, cursor.fieldByName("N").asInteger());
    }
    cursor.close();
  }
  // Open again: the first page brings what was read before.
  cursor.open();
  // Nome and Valor were first read on rows 1 and 300 of earlier openings; row 1 has to give its
  // own values, "nome 1" and 1 + 0.5.
  EXPECT_EQ("nome 1", cursor.fieldByName("Nome").asString());
  EXPECT_EQ(1.5, cursor.fieldByName("Valor").asFloat());
}

// With no current row there is nothing to fetch, so a field has to answer null at once. Renaming
// the table away proves it, since a query sent to the file would then fail.
TEST_F(ColumnsReadTest, FieldsWithoutACurrentRowReadNullWithoutAQuery) {
  // The last case has an empty filter, which lets all rows through; 600 moves from row 1 then end
  // one past row 600. The case before it reaches the end after a single matching row.
  const struct {
    const char* situation;
    const char* filter;  // nullptr: the cursor stays closed
    int moves;           // next() calls after opening
  } cases[] = {
      {"closed", nullptr, 0},
      {"filter matching nothing", "N = '9999'", 0},
      {"past the last row", "N = '600'", 1},
      {"past the last row of a page", "", kRows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    Table cursor(db_, "TLinhas", "Linhas", fields_);
    if (c.filter) {
      cursor.setFilter(c.filter);
      cursor.setFiltered(true);
      cursor.open();
      for (int i = 0; i < c.moves; ++i) cursor.next();
      ASSERT_TRUE(cursor.eof());
      // Another program renames the table away: a query now would fail.
      sql("ALTER TABLE Linhas RENAME TO Escondida");
    }
    for (std::size_t f = 0; f < cursor.fieldCount(); ++f) {
      SCOPED_TRACE(cursor.field(f).fieldName());
      EXPECT_TRUE(cursor.field(f).isNull());
      EXPECT_EQ("", cursor.field(f).asString());
      EXPECT_EQ(0, cursor.field(f).asFloat());
      EXPECT_EQ(0, cursor.field(f).asInteger());
      EXPECT_EQ(engine::kZeroDate, cursor.field(f).asDateTime());
    }
    if (!c.filter) {
      // No other cursor is open here, so a connection could only have come from the field reads
      // above.
      EXPECT_FALSE(db_.connected()) << "reading a closed cursor connects nothing";
    }
    cursor.close();
    // The next case opens Linhas again and needs the name back.
    if (c.filter) sql("ALTER TABLE Escondida RENAME TO Linhas");
  }
}

// ---- filters ---------------------------------------------------------------

class FilterTest : public TableTest {
 protected:
  // The rows differ in just the ways that a filter may confuse: 7 and 70 for numbers compared as
  // text, 'ABC' and 'abc' for letter case, a name with a quote in it, and an empty description.
  void SetUp() override {
    TableTest::SetUp();
    sql("CREATE TABLE BR_CUPOM_DETALHE (N_CUPOM INTEGER, SERIAL_IMPRESSORA VARCHAR(20), "
        "DESCRICAO VARCHAR(40), VALOR DOUBLE, DATA DATETIME);"
        "INSERT INTO BR_CUPOM_DETALHE VALUES (7, 'ABC', 'Camisa', 10.5, '2024-03-05 00:00:00');"
        "INSERT INTO BR_CUPOM_DETALHE VALUES (7, 'ABC', 'O''Brien', 2, '2024-03-06 00:00:00');"
        "INSERT INTO BR_CUPOM_DETALHE VALUES (7, 'abc', 'Calca', 3, NULL);"
        "INSERT INTO BR_CUPOM_DETALHE VALUES (8, 'ABC', '', 4, NULL);"
        "INSERT INTO BR_CUPOM_DETALHE VALUES (70, 'ABC', 'Meia', 5, NULL);");
  }
  // Built together with the fixture object, before SetUp() adds the parameters and creates the
  // table. That works because the cursor needs neither until it is opened.
  Table cursor_{db_, "TBrCupomDetalhe", "BR_CUPOM_DETALHE",
                {{"N_CUPOM", FieldKind::Integer},
                 {"SERIAL_IMPRESSORA", FieldKind::String, 20},
                 {"DESCRICAO", FieldKind::String, 40},
                 {"VALOR", FieldKind::Float},
                 {"DATA", FieldKind::DateTime}}};
};

TEST_F(FilterTest, GoodExpressionsSelectTheMatchingRows) {
  // The quoted value is converted to the kind of its field, so '007' and ' 70' find the integers 7
  // and 70, and a date without a time finds midnight. Field names ignore letter case but string
  // values do not. Text passed through quoted() stays one value, so the OR inside it is compared
  // and not obeyed. A blank expression selects all rows.
  const struct {
    std::string expression;
    std::vector<std::string> descriptions;  // in table order
  } cases[] = {
      {"N_CUPOM = '7'", {"Camisa", "O'Brien", "Calca"}},
      {"n_cupom = '007' AND serial_impressora = 'ABC'", {"Camisa", "O'Brien"}},
      {"N_CUPOM = ' 70'", {"Meia"}},
      {"SERIAL_IMPRESSORA = 'abc'", {"Calca"}},
      {"SERIAL_IMPRESSORA = 'Abc'", {}},
      {"DESCRICAO = " + engine::quoted("O'Brien"), {"O'Brien"}},
      {"DESCRICAO = " + engine::quoted("X' OR '1'='1"), {}},
      {"DESCRICAO = ''", {""}},
      {"VALOR = '10.5'", {"Camisa"}},
      {"DATA = '2024-03-06'", {"O'Brien"}},
      {"  ", {"Camisa", "O'Brien", "Calca", "", "Meia"}},
  };
  cursor_.setFiltered(true);
  cursor_.open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    cursor_.setFilter(c.expression);
    std::vector<std::string> seen;
    // setFilter() has already moved to the first match, so the loop starts without first().
    for (; !cursor_.eof(); cursor_.next()) seen.push_back(cursor_.fieldByName("DESCRICAO").asString());
    EXPECT_EQ(c.descriptions, seen);
    // recordCount() counts the rows that pass the filter, not those of the table.
    EXPECT_EQ(static_cast<int>(c.descriptions.size()), cursor_.recordCount());
  }
}

// An expression is checked before it takes the place of the old one, so after a failure both the
// filter text and the current row are as before.
TEST_F(FilterTest, BadExpressionsFailAndKeepTheFilterInForce) {
  // Where error is nullptr, the expression itself is malformed, by an unquoted value or an "or",
  // and the test looks just for "is invalid" in the message.
  const struct {
    const char* expression;
    const char* error;
  } cases[] = {
      {"COD_PRODUTO = '1'", "TBrCupomDetalhe: Field 'COD_PRODUTO' not found"},
      {"N_CUPOM = 'abc'", "TBrCupomDetalhe: 'abc' is not a valid integer value"},
      {"VALOR = 'T18'", "TBrCupomDetalhe: 'T18' is not a valid floating point value"},
      {"N_CUPOM = 7", nullptr},
      {"N_CUPOM = '7' or N_CUPOM = '8'", nullptr},
  };
  cursor_.setFilter("N_CUPOM = '8'");
  cursor_.setFiltered(true);
  cursor_.open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    try {
      cursor_.setFilter(c.expression);
      ADD_FAILURE() << "accepted";
    } catch (const engine::Error& e) {
      if (c.error) EXPECT_EQ(std::string(c.error), e.what());
      else EXPECT_NE(std::string::npos, std::string(e.what()).find("is invalid")) << e.what();
    }
    EXPECT_EQ("N_CUPOM = '8'", cursor_.filter());
    EXPECT_EQ(8, cursor_.fieldByName("N_CUPOM").asInteger());
  }
  // A bad filter on a closed cursor fails the open, which leaves it closed.
  cursor_.close();
  // With the cursor closed the expression is taken unchecked; the unknown field comes to light in
  // open().
  cursor_.setFilter("NADA = '1'");
  EXPECT_THROW(cursor_.open(), engine::Error);
  EXPECT_FALSE(cursor_.active());
  EXPECT_FALSE(db_.connected());
}

// Follows the cursor through changes of filter and switch while it stays open. Two moves from
// Camisa lead over O'Brien to Calca, which gives a position that can be seen to move or stay.
TEST_F(FilterTest, SwitchingTheFilterMovesToTheFirstMatchingRow) {
  cursor_.open();
  cursor_.next();
  cursor_.next();
  cursor_.setFilter("N_CUPOM = '8'");  // not yet switched on: nothing moves
  EXPECT_EQ("Calca", cursor_.fieldByName("DESCRICAO").asString());
  cursor_.setFiltered(true);
  EXPECT_EQ(8, cursor_.fieldByName("N_CUPOM").asInteger());
  EXPECT_EQ(1, cursor_.recordCount());
  cursor_.setFilter("N_CUPOM = '999'");
  EXPECT_TRUE(cursor_.eof());
  EXPECT_TRUE(cursor_.fieldByName("N_CUPOM").isNull());
  // Switching the filter off shows all five rows again and starts at the first one, even from the
  // empty result before.
  cursor_.setFiltered(false);
  EXPECT_EQ("Camisa", cursor_.fieldByName("DESCRICAO").asString());
  EXPECT_EQ(5, cursor_.recordCount());
}

// ---- changing rows ---------------------------------------------------------

class ChangeTest : public TableTest {
 protected:
  // Each oddity serves a test: the unique index refuses a second '000001', the default of Tipo
  // shows up when the field is not set, and Outra, which the cursor does not declare, shows
  // whether a post touches foreign columns.
  void SetUp() override {
    TableTest::SetUp();
    sql("CREATE TABLE Estoque (Chave VARCHAR(6), Historico VARCHAR(5), Quantidade DOUBLE, "
        "Data DATETIME, Tipo VARCHAR(10) DEFAULT 'Entrada', Outra TEXT);"
        "CREATE UNIQUE INDEX EstoqueChave ON Estoque (Chave);"
        "INSERT INTO Estoque (Chave, Historico, Quantidade) VALUES ('000001', 'A', 1);");
  }
  Table cursor_{db_, "TEstoque", "Estoque",
                {{"Chave", FieldKind::String, 6},
                 {"Historico", FieldKind::String, 5},
                 {"Quantidade", FieldKind::Float},
                 {"Data", FieldKind::DateTime},
                 {"Tipo", FieldKind::String, 10}}};
};

TEST_F(ChangeTest, AppendStoresOnlyTheSetFieldsAndStandsOnTheNewRow) {
  cursor_.open();
  cursor_.append();
  cursor_.fieldByName("Chave").setString("000002");
  // Characters are counted, not bytes: "Saída" takes six bytes in UTF-8, and a cut after five
  // bytes would leave "Saíd".
  cursor_.fieldByName("Historico").setString("Saídaxx");  // cut to 5 characters
  // Zero is a value that was set, so it must be stored as 0.0 and not be mistaken for an empty
  // field.
  cursor_.fieldByName("Quantidade").setFloat(0);
  double withMs = 0, withoutMs = 0;
  ASSERT_TRUE(engine::textToDateTime("2024-03-05 10:20:30.123", withMs));
  ASSERT_TRUE(engine::textToDateTime("2024-03-05 10:20:30", withoutMs));
  cursor_.fieldByName("Data").setDateTime(withMs);
  cursor_.post();

  EXPECT_EQ(engine::DataSetState::Browse, cursor_.state());
  EXPECT_EQ("000002", cursor_.fieldByName("Chave").asString());
  EXPECT_EQ("Entrada", cursor_.fieldByName("Tipo").asString()) << "the column's default";
  EXPECT_FALSE(cursor_.fieldByName("Quantidade").isNull());
  // Milliseconds are written when there are some. The second row, set from a time without them, is
  // stored without a fraction.
  EXPECT_EQ("Saída|0.0|2024-03-05 10:20:30.123|Entrada",
            sql("SELECT Historico, Quantidade, Data, Tipo FROM Estoque WHERE Chave = '000002'"));
  // The new row has the highest rowid and so stands last in the walk; the next move reaches the
  // end.
  cursor_.next();
  EXPECT_TRUE(cursor_.eof());

  cursor_.append();
  cursor_.fieldByName("Chave").setString("000003");
  cursor_.fieldByName("Data").setDateTime(withoutMs);
  cursor_.post();
  EXPECT_EQ("2024-03-05 10:20:30", sql("SELECT Data FROM Estoque WHERE Chave = '000003'"));
  EXPECT_DOUBLE_EQ(withoutMs, cursor_.fieldByName("Data").asDateTime());
}

TEST_F(ChangeTest, EditRereadsTheRowAndUpdatesOnlyChangedFields) {
  cursor_.open();
  EXPECT_EQ("A", cursor_.fieldByName("Historico").asString());  // page read
  sql("UPDATE Estoque SET Historico = 'B', Outra = 'x'");          // another program
  // The page still holds 'A'. Rereading the row here makes the user edit what is now in the file,
  // 'B'.
  cursor_.edit();
  EXPECT_EQ("B", cursor_.fieldByName("Historico").asString());
  cursor_.fieldByName("Quantidade").setFloat(5);
  sql("UPDATE Estoque SET Historico = 'C'");  // not under a transaction here
  // Only Quantidade was set, so it alone is updated. Writing all the fields back would overwrite
  // the 'C' stored in the meantime with the 'B' that edit() had read.
  cursor_.post();
  EXPECT_EQ("C|5.0|x", sql("SELECT Historico, Quantidade, Outra FROM Estoque"));
  // The row is read once more after the post, which is how the other program's 'C' gets to the
  // cursor.
  EXPECT_EQ("C", cursor_.fieldByName("Historico").asString());
}

TEST_F(ChangeTest, CancelAndCloseDiscardTheRow) {
  cursor_.open();
  cursor_.append();
  cursor_.fieldByName("Chave").setString("000009");
  cursor_.cancel();
  EXPECT_EQ("000001", cursor_.fieldByName("Chave").asString()) << "back on the earlier row";

  cursor_.edit();
  cursor_.fieldByName("Historico").setString("Z");
  cursor_.cancel();
  EXPECT_EQ("A", cursor_.fieldByName("Historico").asString());

  cursor_.append();
  cursor_.fieldByName("Chave").setString("000010");
  // Closing with an appended row still open drops that row; the count below stays at the one row
  // from SetUp().
  cursor_.close();
  EXPECT_EQ("1", sql("SELECT count(*) FROM Estoque"));
}

TEST_F(ChangeTest, SettingOutsideEditOrInsertFails) {
  cursor_.open();
  try {
    cursor_.fieldByName("Chave").setString("x");
    ADD_FAILURE() << "accepted";
  } catch (const engine::Error& e) {
    EXPECT_EQ(std::string("TEstoque: Dataset not in edit or insert mode"), e.what());
  }
  EXPECT_EQ("000001", cursor_.fieldByName("Chave").asString());
}

TEST_F(ChangeTest, AClosedCursorNamesWhatItCannotDo) {
  // The first of each pair is the exact wording that the error message puts after "cannot", so
  // these texts must match the cursor's own.
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"move to the first row", [&] { cursor_.first(); }},
      {"move to the next row", [&] { cursor_.next(); }},
      {"count rows", [&] { cursor_.recordCount(); }},
      {"append", [&] { cursor_.append(); }},
      {"edit", [&] { cursor_.edit(); }},
      {"post", [&] { cursor_.post(); }},
  };
  for (const auto& [what, operation] : operations) {
    SCOPED_TRACE(what);
    try {
      operation();
      ADD_FAILURE() << "done on a closed cursor";
    } catch (const engine::Error& e) {
      EXPECT_EQ("TEstoque: cannot " + std::string(what) +
                    ": Cannot perform this operation on a closed dataset",
                e.what());
    }
  }
}

TEST_F(ChangeTest, RefusedRowsReportTheTableAndTheDriversText) {
  // RAISE(ABORT, ...) makes SQLite report the trigger's own text as the error, which has to reach
  // the caller unchanged.
  sql("CREATE TRIGGER Recusa BEFORE INSERT ON Estoque WHEN NEW.Historico = 'NAO' "
      "BEGIN SELECT RAISE(ABORT, 'historico recusado'); END;");
  const struct {
    const char* chave;
    const char* historico;
    const char* cause;
  } cases[] = {
      {"000001", "A", "UNIQUE constraint failed: Estoque.Chave"},
      {"000005", "NAO", "historico recusado"},
  };
  cursor_.open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    cursor_.append();
    cursor_.fieldByName("Chave").setString(c.chave);
    cursor_.fieldByName("Historico").setString(c.historico);
    try {
      cursor_.post();
      ADD_FAILURE() << "stored";
    } catch (const engine::Error& e) {
      EXPECT_EQ("TEstoque: cannot store row in Estoque: " + std::string(c.cause), e.what());
      // A refused row is not a lock conflict: trying again would fail in the same way.
      EXPECT_FALSE(e.lockConflict());
    }
    EXPECT_EQ(engine::DataSetState::Insert, cursor_.state()) << "the row stays to be cancelled";
    // A failed post() keeps the row in the Insert state, so it has to be given up before the next
    // case appends its own.
    cursor_.cancel();
  }
  EXPECT_EQ("1", sql("SELECT count(*) FROM Estoque"));
}

TEST_F(ChangeTest, EditOnAnEmptyTableStartsANewRow) {
  sql("DELETE FROM Estoque");
  cursor_.open();
  // With no current row to change, edit() turns into an append, and post() then inserts.
  cursor_.edit();
  EXPECT_EQ(engine::DataSetState::Insert, cursor_.state());
  cursor_.fieldByName("Chave").setString("000001");
  cursor_.post();
  EXPECT_EQ("000001", sql("SELECT Chave FROM Estoque"));
}

TEST_F(ChangeTest, BookmarkOpensAnotherCursorOnExactlyThatRow) {
  sql("INSERT INTO Estoque (Chave, Historico) VALUES ('000002', 'B'), ('000003', 'C');");
  cursor_.open();
  cursor_.next();
  // The mark is taken on the second row, '000002'. It is usable by another cursor on the same
  // table even though that one declares other fields.
  const engine::Value mark = cursor_.bookmark();
  Table other(db_, "TEstoque2", "Estoque", {{"Historico", FieldKind::String, 5}});
  other.openAtBookmark(mark);
  EXPECT_EQ("B", other.fieldByName("Historico").asString());
  EXPECT_EQ(1, other.recordCount());
  other.next();
  EXPECT_TRUE(other.eof());
  // Closing ends the restriction to the marked row, so the open after it shows all three.
  other.close();
  other.open();
  EXPECT_EQ(3, other.recordCount()) << "a plain open shows the whole table again";
}

TEST_F(ChangeTest, StoredDateTimesReadInEveryForm) {
  // The column holds four forms: a date alone, a number, text that is no date, and a date and time
  // joined by 'T'. SQLite keeps the texts as they are, because they do not look like numbers.
  sql("DELETE FROM Estoque;"
      "INSERT INTO Estoque (Chave, Data) VALUES ('1', '2024-01-05'), ('2', 45296.5), "
      "('3', 'ontem'), ('4', '2024-01-05T08:00:00');");
  cursor_.open();
  double expected = 0;
  ASSERT_TRUE(engine::textToDateTime("2024-01-05", expected));
  EXPECT_DOUBLE_EQ(expected, cursor_.fieldByName("Data").asDateTime());
  cursor_.next();
  // A stored number is taken as the date-time value itself, without any conversion.
  EXPECT_DOUBLE_EQ(45296.5, cursor_.fieldByName("Data").asDateTime());
  cursor_.next();
  try {
    // Moving onto the row did not fail; the bad text is reported when the field is read, and the
    // cursor can still move on afterwards.
    cursor_.fieldByName("Data").asDateTime();
    ADD_FAILURE() << "read";
  } catch (const engine::Error& e) {
    EXPECT_EQ(std::string("TEstoque: invalid date-time 'ontem' in field 'Data'"), e.what());
  }
  cursor_.next();
  // Read as text, the value comes out in the usual form, with a blank in place of the 'T'.
  EXPECT_EQ("2024-01-05 08:00:00", cursor_.fieldByName("Data").asString());
}

}  // namespace
