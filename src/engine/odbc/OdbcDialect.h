#pragma once

#include <sql.h>

#include <vector>

// Internal to the ODBC backend: the facts of one database product. The
// products themselves are in OdbcConnection.cpp.
namespace engine {

// What differs between the database products behind ODBC drivers. In the
// texts, {n} stands for a number and {name} for a savepoint's name. Each
// product states its own facts below, by name; what it leaves out is "",
// false or empty.
struct Dialect {
  const char* dbmsName = "";  // as the driver reports SQL_DBMS_NAME
  // An expression every table has that names a row in the table's own order;
  // "" where there is none, and the table's identity column names its rows.
  const char* rowId = "";
  const char* rowIdParameter = "?";  // a row id compared with a bound value
  // Whether rows ordered by the row id come in the table's own order and can
  // be read page by page (see Connection::pagesByKeyset).
  bool pagesByKeyset = true;
  const char* limit = "";          // appended after ORDER BY: at most {n} rows
  const char* rowLock = "";        // appended to a single-row SELECT that locks it
  const char* tableLockHint = "";  // after the table's name in that SELECT
  // Where a column holds values of any type: the function naming a value's
  // storage type (see Connection::storageTypeOf).
  const char* storageTypeFunction = "";
  // Appended to INSERTs and UPDATEs of Table; the statement then returns the
  // id of the row it wrote. "" where lastInsertId says it instead, or (for
  // UPDATEs) where row ids do not change.
  const char* insertReturning = "";
  const char* updateReturning = "";
  const char* lastInsertId = "";  // a query; used when insertReturning is ""
  // Transactions: a statement that begins one, with its commit and rollback,
  // or "" for ODBC's automatic commit switched off and SQLEndTran.
  const char* begin = "";
  const char* commit = "";
  const char* rollback = "";
  const char* savepoint = "";
  const char* rollbackToSavepoint = "";
  const char* releaseSavepoint = "";  // "" where savepoints are not released
  const char* changeCounter = "";     // a query, "" where the product cannot tell
  // A query giving the newest id of a row from its table's name (quoted) and
  // an older id; "" where row ids do not change.
  const char* latestRowId = "";
  // Statements run once per connection; {n} is the lock timeout in ms.
  std::vector<const char*> sessionSetup;
  // Attributes the driver must be connected with (each added unless the
  // connection string gives it), same {n}.
  std::vector<const char*> connectAttributes;
  // SQLSTATEs and native error codes that mean another transaction holds a
  // lock we need (timeout, deadlock, serialization failure).
  std::vector<const char*> lockStates;
  std::vector<SQLINTEGER> lockCodes;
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
  // The most parameters one statement binds.
  int maxParameters = 999;
  // Run once in a transaction before its first rows are stored in bulk
  // ("" for none).
  const char* beforeBulkInsert = "";
};

}  // namespace engine
