/*
 * Checks, as plain text and without opening a database, what the engine's statement builder and
 * its array writer return. In the table-driven tests a case refers to one of the shared products,
 * builderFor makes a builder from that product's dialect, and the builder is called with column
 * indexes, so 0 is "Cupom" and 1 is "Valor". The order of the question marks in an expected text
 * is the order in which a caller must bind its values. The tests share nothing but constants, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ColumnArray.h"
#include "engine/Dialect.h"
#include "engine/StatementBuilder.h"

// The SQL text of every statement kind, exactly, in each product's dialect:
// one table per kind, one row per dialect. A table "Itens" with columns
// "Cupom" (0) and "Valor" (1); SQL Server names its rows by an identity
// column "ID", as describeTable finds it.
namespace {

using engine::Dialect;
using engine::FieldKind;
using engine::StatementBuilder;
using engine::StatementUse;

// Pairs a dialect with the label that SCOPED_TRACE prints, since one test runs through several
// products and a failure must say which. The dialect is held by reference, not copied.
struct Product {
  const char* label;
  const Dialect& dialect;
};

const Product kSqlite{"SQLite", engine::sqliteDialect()};
const Product kFirebird{"Firebird", engine::firebirdDialect()};
const Product kPostgreSql{"PostgreSQL", engine::postgreSqlDialect()};
const Product kSqlServer{"SQL Server", engine::sqlServerDialect()};
// The same SQL as kSqlite in most tables, but kept apart because the two differ after an insert:
// here the new row's id has to be asked for with a query of its own.
const Product kSqliteOdbc{"SQLite through ODBC", engine::sqliteOdbcDialect()};

// Makes a builder over the same small table for whichever dialect is given.
StatementBuilder builderFor(const Dialect& dialect) {
  // An empty rowId means that the dialect has no built-in name for a row, so the identity column
  // stands in. It is passed with its quotes on because the row id goes into the SQL as it is
  // (rowid, ctid), whereas the builder itself quotes the table and column names. rowId must not be
  // null, as its first character is read.
  return StatementBuilder(dialect, {"Itens", {"Cupom", "Valor"}, *dialect.rowId ? dialect.rowId : "\"ID\""});
}

TEST(StatementBuilder, Pages) {
  struct Case {
    const Product& product;
    // Fetching "Valor" where "Cupom" = ?, then every column of one bookmarked row.
    const char *first, *next, *bookmarkFirst, *bookmarkNext;
  };
  // Where a page has a limit, the next one continues after the last row id seen: "rowid > ?" is
  // bound after the condition's value, and the ORDER BY makes that position meaningful. Firebird
  // and PostgreSQL have neither limit nor order, so their first and next texts are equal.
  // PostgreSQL's parameter is cast because ctid is compared with a tid, not with text.
  const Case cases[] = {
      {kSqlite,
       R"(SELECT rowid, "Valor" FROM "Itens" WHERE "Cupom" = ? ORDER BY rowid LIMIT 256)",
       R"(SELECT rowid, "Valor" FROM "Itens" WHERE "Cupom" = ? AND rowid > ? ORDER BY rowid LIMIT 256)",
       R"(SELECT rowid, "Cupom", "Valor" FROM "Itens" WHERE rowid = ? ORDER BY rowid LIMIT 256)",
       R"(SELECT rowid, "Cupom", "Valor" FROM "Itens" WHERE rowid = ? AND rowid > ? ORDER BY rowid LIMIT 256)"},
      {kFirebird,
       R"(SELECT RDB$DB_KEY, "Valor" FROM "Itens" WHERE "Cupom" = ?)",
       R"(SELECT RDB$DB_KEY, "Valor" FROM "Itens" WHERE "Cupom" = ?)",
       R"(SELECT RDB$DB_KEY, "Cupom", "Valor" FROM "Itens" WHERE RDB$DB_KEY = ?)",
       R"(SELECT RDB$DB_KEY, "Cupom", "Valor" FROM "Itens" WHERE RDB$DB_KEY = ?)"},
      {kPostgreSql,
       R"(SELECT ctid, "Valor" FROM "Itens" WHERE "Cupom" = ?)",
       R"(SELECT ctid, "Valor" FROM "Itens" WHERE "Cupom" = ?)",
       R"(SELECT ctid, "Cupom", "Valor" FROM "Itens" WHERE ctid = CAST(? AS tid))",
       R"(SELECT ctid, "Cupom", "Valor" FROM "Itens" WHERE ctid = CAST(? AS tid))"},
      {kSqlServer,
       R"(SELECT "ID", "Valor" FROM "Itens" WHERE "Cupom" = ? ORDER BY "ID" OFFSET 0 ROWS FETCH NEXT 256 ROWS ONLY)",
       R"(SELECT "ID", "Valor" FROM "Itens" WHERE "Cupom" = ? AND "ID" > ? ORDER BY "ID" OFFSET 0 ROWS FETCH NEXT 256 ROWS ONLY)",
       R"(SELECT "ID", "Cupom", "Valor" FROM "Itens" WHERE "ID" = ? ORDER BY "ID" OFFSET 0 ROWS FETCH NEXT 256 ROWS ONLY)",
       R"(SELECT "ID", "Cupom", "Valor" FROM "Itens" WHERE "ID" = ? AND "ID" > ? ORDER BY "ID" OFFSET 0 ROWS FETCH NEXT 256 ROWS ONLY)"},
      {kSqliteOdbc,
       R"(SELECT rowid, "Valor" FROM "Itens" WHERE "Cupom" = ? ORDER BY rowid LIMIT 256)",
       R"(SELECT rowid, "Valor" FROM "Itens" WHERE "Cupom" = ? AND rowid > ? ORDER BY rowid LIMIT 256)",
       R"(SELECT rowid, "Cupom", "Valor" FROM "Itens" WHERE rowid = ? ORDER BY rowid LIMIT 256)",
       R"(SELECT rowid, "Cupom", "Valor" FROM "Itens" WHERE rowid = ? AND rowid > ? ORDER BY rowid LIMIT 256)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product.label);
    const StatementBuilder builder = builderFor(c.product.dialect);
    // The arguments are the columns to fetch, the columns compared with a parameter, whether one
    // bookmarked row is meant, and the page size. The row id is selected in front of the fetched
    // columns, so "Valor" is the second column of the result.
    const auto filtered = builder.pages({1}, {0}, false, 256);
    EXPECT_EQ(filtered.first, c.first);
    EXPECT_EQ(filtered.next, c.next);
    // For a bookmarked row the next page asks for "rowid = ? AND rowid > ?". With the same id
    // bound to both, say 5 and 5, it matches nothing, which ends the reading after that one row.
    const auto bookmarked = builder.pages({0, 1}, {}, true, 256);
    EXPECT_EQ(bookmarked.first, c.bookmarkFirst);
    EXPECT_EQ(bookmarked.next, c.bookmarkNext);
  }
}

// With no condition before it, the position test itself has to open the WHERE; a fixed "AND rowid
// > ?" would be invalid SQL. The page size of 7 shows that the limit follows the argument, and the
// empty column list leaves the row id alone in the SELECT.
TEST(StatementBuilder, PagesWithoutConditionsBeginTheirWhereAfterTheFirstRow) {
  EXPECT_EQ(builderFor(kSqlite.dialect).pages({}, {}, false, 7).next,
            "SELECT rowid FROM \"Itens\" WHERE rowid > ? ORDER BY rowid LIMIT 7");
}

TEST(StatementBuilder, Count) {
  struct Case {
    const Product& product;
    const char* count;  // where "Cupom" = ? on one bookmarked row
  };
  const Case cases[] = {
      {kSqlite, R"(SELECT COUNT(*) FROM "Itens" WHERE "Cupom" = ? AND rowid = ?)"},
      {kFirebird, R"(SELECT COUNT(*) FROM "Itens" WHERE "Cupom" = ? AND RDB$DB_KEY = ?)"},
      {kPostgreSql, R"(SELECT COUNT(*) FROM "Itens" WHERE "Cupom" = ? AND ctid = CAST(? AS tid))"},
      {kSqlServer, R"(SELECT COUNT(*) FROM "Itens" WHERE "Cupom" = ? AND "ID" = ?)"},
      {kSqliteOdbc, R"(SELECT COUNT(*) FROM "Itens" WHERE "Cupom" = ? AND rowid = ?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product.label);
    const StatementBuilder builder = builderFor(c.product.dialect);
    // The bookmark's parameter comes after those of the columns, so the value for "Cupom" is bound
    // first and the row id second.
    EXPECT_EQ(builder.count({0}, true), c.count);
    // Without conditions there is no WHERE and nothing that depends on the dialect, so one literal
    // serves for each product.
    EXPECT_EQ(builder.count({}, false), R"(SELECT COUNT(*) FROM "Itens")");
  }
}

TEST(StatementBuilder, RowById) {
  struct Case {
    const Product& product;
    const char* plain;
    const char* locked;  // null where the transaction holds the row already
  };
  // The lock cannot simply be appended: Firebird and PostgreSQL take it as a clause at the end,
  // but SQL Server takes it as a hint between the table name and the WHERE.
  const Case cases[] = {
      {kSqlite, R"(SELECT rowid, "Cupom", "Valor" FROM "Itens" WHERE rowid = ?)", nullptr},
      {kFirebird, R"(SELECT RDB$DB_KEY, "Cupom", "Valor" FROM "Itens" WHERE RDB$DB_KEY = ?)",
       R"(SELECT RDB$DB_KEY, "Cupom", "Valor" FROM "Itens" WHERE RDB$DB_KEY = ? WITH LOCK)"},
      {kPostgreSql, R"(SELECT ctid, "Cupom", "Valor" FROM "Itens" WHERE ctid = CAST(? AS tid))",
       R"(SELECT ctid, "Cupom", "Valor" FROM "Itens" WHERE ctid = CAST(? AS tid) FOR UPDATE)"},
      {kSqlServer, R"(SELECT "ID", "Cupom", "Valor" FROM "Itens" WHERE "ID" = ?)",
       R"(SELECT "ID", "Cupom", "Valor" FROM "Itens" WITH (UPDLOCK, ROWLOCK) WHERE "ID" = ?)"},
      {kSqliteOdbc, R"(SELECT rowid, "Cupom", "Valor" FROM "Itens" WHERE rowid = ?)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product.label);
    const StatementBuilder builder = builderFor(c.product.dialect);
    EXPECT_EQ(builder.rowById(false), c.plain);
    // rowLocks must agree with the table: true exactly for the products that have a locking text.
    EXPECT_EQ(builder.rowLocks(), c.locked != nullptr);
    // A null expectation has no text to compare, so what rowById(true) gives for the two SQLite
    // products is left open.
    if (c.locked) {
      EXPECT_EQ(builder.rowById(true), c.locked);
    }
  }
}

TEST(StatementBuilder, InsertAndUpdate) {
  struct Case {
    const Product& product;
    const char *insert, *insertDefaults, *update;
    // PostgreSQL differs because an UPDATE writes a new version of the row under a new ctid. The
    // statement therefore returns that ctid, and its use tells the caller to expect a result; the
    // other products' row ids stay valid here.
    StatementUse updateUse;
    // lastInsertId is filled for SQLite through ODBC, whose insert text returns no id. latestRowId
    // is filled for PostgreSQL: from a table name and an old ctid, currtid2 finds the row's latest
    // version.
    const char *lastInsertId, *latestRowId;  // a query, or ""
  };
  const Case cases[] = {
      {kSqlite, R"(INSERT INTO "Itens" ("Valor", "Cupom") VALUES (?, ?))",
       R"(INSERT INTO "Itens" DEFAULT VALUES)",
       R"(UPDATE "Itens" SET "Cupom" = ?, "Valor" = ? WHERE rowid = ?)", StatementUse::Plain, "",
       ""},
      {kFirebird, R"(INSERT INTO "Itens" ("Valor", "Cupom") VALUES (?, ?) RETURNING RDB$DB_KEY)",
       R"(INSERT INTO "Itens" DEFAULT VALUES RETURNING RDB$DB_KEY)",
       R"(UPDATE "Itens" SET "Cupom" = ?, "Valor" = ? WHERE RDB$DB_KEY = ?)", StatementUse::Plain,
       "", ""},
      {kPostgreSql, R"(INSERT INTO "Itens" ("Valor", "Cupom") VALUES (?, ?) RETURNING ctid)",
       R"(INSERT INTO "Itens" DEFAULT VALUES RETURNING ctid)",
       R"(UPDATE "Itens" SET "Cupom" = ?, "Valor" = ? WHERE ctid = CAST(? AS tid) RETURNING ctid)",
       StatementUse::UpdateReturningRowId, "", "SELECT currtid2(?, CAST(? AS tid))"},
      {kSqlServer,
       R"(INSERT INTO "Itens" ("Valor", "Cupom") VALUES (?, ?); SELECT CAST(SCOPE_IDENTITY() AS BIGINT))",
       R"(INSERT INTO "Itens" DEFAULT VALUES; SELECT CAST(SCOPE_IDENTITY() AS BIGINT))",
       R"(UPDATE "Itens" SET "Cupom" = ?, "Valor" = ? WHERE "ID" = ?)", StatementUse::Plain, "", ""},
      {kSqliteOdbc, R"(INSERT INTO "Itens" ("Valor", "Cupom") VALUES (?, ?))",
       R"(INSERT INTO "Itens" DEFAULT VALUES)",
       R"(UPDATE "Itens" SET "Cupom" = ?, "Valor" = ? WHERE rowid = ?)", StatementUse::Plain,
       "SELECT last_insert_rowid()", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product.label);
    const StatementBuilder builder = builderFor(c.product.dialect);
    // The columns are passed in reverse to show that the text follows the caller's order and not
    // the table's: "Valor" is bound first, then "Cupom".
    EXPECT_EQ(builder.insert({1, 0}).sql, c.insert);
    // The use is the same for each product, even where the SQL has no RETURNING, so it says what
    // the caller wants and not how the id arrives.
    EXPECT_EQ(builder.insert({1, 0}).use, StatementUse::InsertReturningRowId);
    // An empty column list becomes DEFAULT VALUES, as empty parentheses would not be accepted by
    // these products.
    EXPECT_EQ(builder.insert({}).sql, c.insertDefaults);
    // The new values are bound first and the row id last, here as the third parameter.
    EXPECT_EQ(builder.update({0, 1}).sql, c.update);
    EXPECT_EQ(builder.update({0, 1}).use, c.updateUse);
    EXPECT_EQ(builder.lastInsertId(), c.lastInsertId);
    EXPECT_EQ(builder.latestRowId(), c.latestRowId);
  }
}

TEST(StatementBuilder, BulkInsert) {
  const std::string valuesList = R"(INSERT INTO "Itens" ("Cupom", "Valor") VALUES (?, ?), (?, ?))";
  struct Case {
    const Product& product;
    std::string twoRows;
  };
  // Firebird has no VALUES list of several rows, so it gets a block with one guarded INSERT per
  // row. GIVEN says how many rows are filled, which lets a statement made for two rows store
  // fewer: with GIVEN = 1 the second IF is skipped and STORED comes back as 1. Two rows of two
  // columns thus take five parameters, GIVEN first and then P0 to P3, row by row.
  const Case cases[] = {
      {kSqlite, valuesList},
      {kFirebird,
       "EXECUTE BLOCK (GIVEN INTEGER = ?, P0 TYPE OF COLUMN \"Itens\".\"Cupom\" = ?, "
       "P1 TYPE OF COLUMN \"Itens\".\"Valor\" = ?, P2 TYPE OF COLUMN \"Itens\".\"Cupom\" = ?, "
       "P3 TYPE OF COLUMN \"Itens\".\"Valor\" = ?) RETURNS (STORED INTEGER) AS BEGIN\n"
       "STORED = 0;\n"
       "IF (GIVEN > 0) THEN BEGIN INSERT INTO \"Itens\" (\"Cupom\", \"Valor\") VALUES (:P0, :P1); "
       "STORED = STORED + ROW_COUNT; END\n"
       "IF (GIVEN > 1) THEN BEGIN INSERT INTO \"Itens\" (\"Cupom\", \"Valor\") VALUES (:P2, :P3); "
       "STORED = STORED + ROW_COUNT; END\n"
       "SUSPEND;\nEND"},
      {kPostgreSql, valuesList},
      {kSqlServer, valuesList},
      {kSqliteOdbc, valuesList},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product.label);
    const auto statement = builderFor(c.product.dialect).bulkInsert({0, 1}, 2);
    EXPECT_EQ(statement.sql, c.twoRows);
    EXPECT_EQ(statement.use, StatementUse::BulkInsert);
  }
}

TEST(StatementBuilder, RowsByKeys) {
  struct Case {
    const Product& product;
    const char *oneKey, *twoKeys;
  };
  // The ORDER BY appears for the products whose pages are also ordered by row id, and is absent
  // for Firebird and PostgreSQL.
  const Case cases[] = {
      {kSqlite, R"(SELECT "Valor" FROM "Itens" WHERE "Cupom" IN (?, ?, ?) ORDER BY rowid)",
       R"(SELECT "Valor" FROM "Itens" WHERE ("Cupom" = ? AND "Valor" = ?) OR ("Cupom" = ? AND "Valor" = ?) ORDER BY rowid)"},
      {kFirebird, R"(SELECT "Valor" FROM "Itens" WHERE "Cupom" IN (?, ?, ?))",
       R"(SELECT "Valor" FROM "Itens" WHERE ("Cupom" = ? AND "Valor" = ?) OR ("Cupom" = ? AND "Valor" = ?))"},
      {kPostgreSql, R"(SELECT "Valor" FROM "Itens" WHERE "Cupom" IN (?, ?, ?))",
       R"(SELECT "Valor" FROM "Itens" WHERE ("Cupom" = ? AND "Valor" = ?) OR ("Cupom" = ? AND "Valor" = ?))"},
      {kSqlServer, R"(SELECT "Valor" FROM "Itens" WHERE "Cupom" IN (?, ?, ?) ORDER BY "ID")",
       R"(SELECT "Valor" FROM "Itens" WHERE ("Cupom" = ? AND "Valor" = ?) OR ("Cupom" = ? AND "Valor" = ?) ORDER BY "ID")"},
      {kSqliteOdbc, R"(SELECT "Valor" FROM "Itens" WHERE "Cupom" IN (?, ?, ?) ORDER BY rowid)",
       R"(SELECT "Valor" FROM "Itens" WHERE ("Cupom" = ? AND "Valor" = ?) OR ("Cupom" = ? AND "Valor" = ?) ORDER BY rowid)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product.label);
    const StatementBuilder builder = builderFor(c.product.dialect);
    // The last argument counts keys, not columns: one key column and three keys give three marks
    // in an IN list.
    EXPECT_EQ(builder.rowsByKeys({1}, {0}, 3), c.oneKey);
    // Two key columns and two keys give four marks, bound key by key. IN over one column cannot
    // express pairs, hence the ORed groups. "Valor" is fetched and is a key at once, which is
    // allowed.
    EXPECT_EQ(builder.rowsByKeys({1}, {0, 1}, 2), c.twoKeys);
  }
}

// PostgreSQL takes whole columns as arrays: the texts name each array's
// element type; a column named "k0" stays the table's.
TEST(StatementBuilder, ArraysOfColumns) {
  const StatementBuilder builder(engine::postgreSqlDialect(), {"Itens", {"Cupom", "Valor", "k0"}, "ctid"});
  // The type names run parallel to the column indexes: int8 belongs to "Cupom" and numeric to
  // "Valor".
  const auto insert = builder.arraysInsert({0, 1}, {"int8", "numeric"});
  EXPECT_EQ(insert.sql,
            R"(INSERT INTO "Itens" ("Cupom", "Valor") SELECT * FROM unnest(CAST(? AS int8[]), CAST(? AS numeric[])))");
  EXPECT_EQ(insert.use, StatementUse::BulkInsert);
  // The keys arrive as k0 and k1, named by position, so the table's own "k0" is compared with
  // k.k1. Unqualified, "k0" means the inner table's column, and the key is reached through the
  // prefix k. OFFSET 0 keeps the planner from merging the subquery into the join. ORDER BY 3 is
  // the ctid, which follows the two fetched columns and so is also part of the result.
  EXPECT_EQ(builder.rowsByKeyArrays({1, 2}, {0, 2}, {"int8", "character varying"}),
            R"(SELECT r.* FROM unnest(CAST(? AS int8[]), CAST(? AS character varying[])) AS k (k0, k1) )"
            R"(CROSS JOIN LATERAL (SELECT "Valor", "k0", ctid FROM "Itens" AS t WHERE "Cupom" = k.k0 )"
            R"(AND "k0" = k.k1 OFFSET 0) AS r ORDER BY 3)");
}

TEST(ColumnArray, ElementTypeAndTextOfAColumn) {
  using engine::Value;
  // Integers alone give int8, and one fraction among them turns the whole array into float8. With
  // text present, or nothing but nulls, the type expected is the name passed in. Text is always
  // quoted, which keeps the string "NULL" and the empty string distinct from a null, and a quote
  // or backslash inside gets a backslash in front.
  const struct {
    const char* label;
    std::vector<Value> values;
    const char *type, *literal;
  } cases[] = {
      {"integers", {Value{std::int64_t{1}}, Value{}, Value{std::int64_t{-20}}}, "int8", "{1,NULL,-20}"},
      {"numbers", {Value{std::int64_t{1}}, Value{0.1}, Value{1e21}}, "float8", "{1,0.1,1e+21}"},
      {"text", {Value{std::string("a\"b")}, Value{std::string("c\\d")}, Value{std::string("")},
                Value{std::string("NULL")}, Value{std::string("{x, y}")}, Value{}},
       "bpchar", R"({"a\"b","c\\d","","NULL","{x, y}",NULL})"},
      {"text beside a number", {Value{std::string("7")}, Value{2.5}}, "bpchar", R"({"7",2.5})"},
      {"nulls alone", {Value{}, Value{}}, "bpchar", "{NULL,NULL}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::vector<Value>> rows;
    // This row lies before the range asked for. If it were read, the integers case would contain
    // text and no longer be int8.
    rows.push_back({Value{std::string("skipped")}});
    for (const Value& v : c.values) rows.push_back({v});
    // Reads column 0 from row 1 on, for as many rows as the case has values; the last argument is
    // the type to fall back on.
    const engine::ColumnArray array = engine::columnArray(rows, 0, 1, c.values.size(), "bpchar");
    EXPECT_EQ(array.elementType, c.type);
    EXPECT_EQ(array.literal, c.literal);
  }
}

TEST(StatementBuilder, RowsStoredOtherwise) {
  // SQLite lets a value be stored in another type than its column declares, so these rows have to
  // be searched for. A row with a null in either checked column is left out; of the rest, one
  // mismatch is enough: 'A1' beside 2.5 is found, 7 beside 2.5 is not.
  const std::string sqlite =
      R"(SELECT "Cupom", "Valor" FROM "Itens" WHERE "Cupom" IS NOT NULL AND "Valor" IS NOT NULL )"
      R"(AND (typeof("Cupom") <> 'integer' OR typeof("Valor") <> 'real') ORDER BY rowid)";
  struct Case {
    const Product& product;
    std::string sql;  // "" where every value has its column's type
  };
  const Case cases[] = {
      {kSqlite, sqlite}, {kFirebird, ""}, {kPostgreSql, ""}, {kSqlServer, ""}, {kSqliteOdbc, sqlite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product.label);
    // The first list names the columns to read, the second pairs each column to check with its
    // kind. Integer expects 'integer' and Currency expects 'real'. The two lists are independent,
    // as the last check below shows by reading one column and testing another.
    EXPECT_EQ(builderFor(c.product.dialect)
                  .rowsStoredOtherwise({0, 1}, {{0, FieldKind::Integer}, {1, FieldKind::Currency}}),
              c.sql);
  }
  // Text and date-times are stored as text.
  EXPECT_EQ(builderFor(kSqlite.dialect).rowsStoredOtherwise({0}, {{1, FieldKind::DateTime}}),
            R"(SELECT "Cupom" FROM "Itens" WHERE "Valor" IS NOT NULL AND (typeof("Valor") <> 'text') ORDER BY rowid)");
}

TEST(StatementBuilder, NamesAreQuotedAsStored) {
  // Names are given as the database stores them, without outer quotes. The builder adds those and
  // doubles any quote inside, so N"1 becomes "N""1"; otherwise the name would end early.
  const StatementBuilder builder(engine::postgreSqlDialect(), {"Cupons \"x\"", {"N\"1"}, "ctid"});
  EXPECT_EQ(builder.count({0}, false), R"(SELECT COUNT(*) FROM "Cupons ""x""" WHERE "N""1" = ?)");
}

// Addresses are compared, so a lookup must return the shared dialect object itself and not an
// equal copy. "SQLite" leads to the ODBC variant, not to the direct one. An unknown name gives
// null, which a caller has to check before use.
TEST(Dialect, OdbcDialectsAreFoundByTheNameTheDriverReports) {
  EXPECT_EQ(engine::odbcDialectNamed("PostgreSQL"), &engine::postgreSqlDialect());
  EXPECT_EQ(engine::odbcDialectNamed("SQLite"), &engine::sqliteOdbcDialect());
  EXPECT_EQ(engine::odbcDialectNamed("Microsoft SQL Server"), &engine::sqlServerDialect());
  EXPECT_EQ(engine::odbcDialectNamed("Firebird"), nullptr);  // reached by its own library
  EXPECT_EQ(engine::odbcDialectNamed("MySQL"), nullptr);
}

}  // namespace
