#pragma once

#include <string>
#include <string_view>
#include <vector>

// What differs between the database products the program reaches, as plain
// facts: one Dialect per product, made once, read by the statement builder
// (StatementBuilder.h), by the bulk reader and writer (TableRows.h) and by
// the backend that talks to that product. No database is needed to read a
// fact; what needs one (the id of the row just stored, a change counter) is
// asked of the connection or of a statement.
//
// In the texts, {n} stands for a number and {name} for a savepoint's name.
// What a product leaves out is "", false or empty.
namespace engine {

struct Dialect {
  // How many rows go in one statement that stores many.
  enum class BulkInsert {
    // One INSERT with a VALUES list of that many rows; a call stores its
    // rows in groups of a power of two, each group's text prepared once.
    ValuesList,
    // One EXECUTE BLOCK of a fixed number of INSERTs (Firebird 3 has no
    // multi-row VALUES), each value declared with its column's own type so
    // that it is converted as a plain INSERT converts it. Its first
    // parameter says how many of its rows are given; the others are bound
    // as null and skipped, so one block also stores a call's last rows.
    // It hands back how many rows it stored as its one column, in the
    // answer to its execution.
    ExecuteBlock,
    // One INSERT ... SELECT FROM unnest(...) whose parameters are one array
    // per column (see ColumnArray.h), of up to maxRowsPerInsert rows: a
    // short text whatever the number of rows, a parameter per column, and
    // the server reads each array at once rather than a parameter a value.
    ColumnArrays,
  };

  // The product, as the program names it in messages and picks dialects by:
  // "SQLite", "Firebird", "PostgreSQL", "Microsoft SQL Server".
  const char* name = "";

  // ---- naming rows ----
  // An expression every table has that names a row in the table's own
  // order; "" where there is none, and the table's identity column names
  // its rows.
  const char* rowId = "";
  const char* rowIdParameter = "?";  // a row id compared with a bound value
  // True iff rows ordered by the row id come in the table's own order, so
  // that a table can be read page by page ("... AND rowid > ? ORDER BY
  // rowid" + limit). When false, a cursor reads its whole (filtered) result
  // in one statement without ORDER BY, whose order the product guarantees
  // to be the table's own.
  bool pagesByKeyset = true;
  const char* limit = "";  // appended after ORDER BY: at most {n} rows
  // Appended to every INSERT and UPDATE a cursor makes; the statement then
  // returns the id of the row it wrote. "" where the backend knows the new
  // id without help, or (UPDATE) where row ids stay as they are.
  const char* insertReturning = "";
  const char* updateReturning = "";
  // True iff a row's id changes when the row is updated (PostgreSQL's
  // ctid): an UPDATE then returns the new one (updateReturning), and a row
  // another transaction updated is followed to its newest version.
  bool rowIdMovesOnUpdate = false;
  // A query giving the id of the row the connection's last INSERT stored,
  // for a product whose INSERTs cannot return it; "" elsewhere.
  const char* lastInsertId = "";
  // A query giving the newest id of a row from its table's name (quoted) and
  // an older id; "" where row ids do not move.
  const char* latestRowId = "";

  // ---- locks ----
  const char* rowLock = "";        // appended to a single-row SELECT that locks it
  const char* tableLockHint = "";  // after the table's name in that SELECT

  // ---- values ----
  // Where a column holds values of any type (SQLite): the function naming a
  // value's storage type ('integer', 'real', 'text', 'blob', 'null').
  const char* storageTypeFunction = "";

  // ---- storing many rows ----
  BulkInsert bulkInsert = BulkInsert::ValuesList;
  int maxParameters = 999;       // the most parameters one statement binds
  int maxRowsPerInsert = 256;    // larger statements cost more to prepare than they save
  // True where rows are looked up by many keys at once through a join on
  // one array per key column (see ColumnArray.h) rather than a list of
  // parameters, which a server plans as one index scan a key.
  bool keyArrays = false;
  // Where arrays are bound (ColumnArrays, keyArrays): a query of each column
  // of a table and its type as SQL names it, without length or precision,
  // bound with the table's name quoted (and qualified by its schema where
  // the driver names one).
  const char* columnTypes = "";

  // ---- what an ODBC driver needs (the other backends know their product) ----
  // Transactions: a statement that begins one, with its commit and rollback,
  // or "" for ODBC's automatic commit switched off and SQLEndTran.
  const char* begin = "";
  const char* commit = "";
  const char* rollback = "";
  // Where the driver keeps the transaction (begin ""): a statement that
  // commits it, which cancel() reaches (a commit that waits for the
  // server's standbys can be given up); "" for SQLEndTran.
  const char* commitStatement = "";
  const char* savepoint = "";
  const char* rollbackToSavepoint = "";
  const char* releaseSavepoint = "";  // "" where savepoints are not released
  const char* changeCounter = "";     // a query, "" where the product cannot tell
  // Statements run once per connection; {n} is the lock timeout in ms.
  std::vector<const char*> sessionSetup;
  // Attributes the driver must be connected with (each added unless the
  // connection string gives it), same {n}.
  std::vector<const char*> connectAttributes;
  // SQLSTATEs and native error codes that mean another transaction holds a
  // lock we need (timeout, deadlock, serialization failure).
  std::vector<const char*> lockStates;
  std::vector<int> lockCodes;
  // SQLSTATEs besides ODBC's class 08 that mean the server ended the
  // connection (it is going away).
  std::vector<const char*> lostStates;
  // Whether the driver's SQLCancel ends a statement's wait for a lock from
  // another thread, and SQLSTATEs besides ODBC's own HY008 that the
  // statement then fails with.
  bool cancelsWaits = true;
  std::vector<const char*> cancelStates;
  // True where SQLColumns' TYPE_NAME is the type the table was declared
  // with, read by that product's own rules (SQLite); else DATA_TYPE counts.
  bool kindsFromTypeName = false;
  // True where the driver takes SQL text as UTF-8 through the narrow calls
  // only: its wide calls come through the driver manager, which narrows the
  // text by its own rules (SQLite's driver).
  bool utf8SqlText = false;

  // `name` as a quoted identifier: standard SQL quoting, double quotes with
  // each one inside doubled (SQL Server's driver turns QUOTED_IDENTIFIER on).
  std::string quoteIdentifier(std::string_view identifier) const;
  // `text` with every {n} replaced by `n`.
  static std::string withNumber(std::string_view text, long long n);
};

// The products, each made once for the program's life.
const Dialect& sqliteDialect();
const Dialect& firebirdDialect();
const Dialect& postgreSqlDialect();
const Dialect& sqlServerDialect();
// SQLite reached through its ODBC driver: the file's facts, the driver's ways.
const Dialect& sqliteOdbcDialect();

// The dialect of a product behind an ODBC driver, by the name the driver
// reports (SQL_DBMS_NAME); null for a product the program cannot work with.
const Dialect* odbcDialectNamed(std::string_view dbmsName);

}  // namespace engine
