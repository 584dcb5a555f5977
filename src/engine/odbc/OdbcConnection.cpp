#include "engine/odbc/OdbcConnection.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/Convert.h"
#include "engine/Error.h"
#include "engine/StoredText.h"
#include "engine/Text.h"
#include "engine/Unicode.h"
#include "engine/sqlite/SqliteTypes.h"

namespace engine {

namespace {

// ---- the dialects ------------------------------------------------------------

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

// PostgreSQL: ctid names a row's place in the table and changes when the row
// is updated, so UPDATEs return the new one. Rows come in the table's own
// order from one plain SELECT (the driver reads the whole result);
// synchronized scans are off so that a scan always starts at the table's
// first page.
Dialect postgreSql() {
  Dialect d;
  d.dbmsName = "PostgreSQL";
  d.rowId = "ctid";
  d.rowIdParameter = "CAST(? AS tid)";
  d.pagesByKeyset = false;
  d.limit = " LIMIT {n}";
  d.rowLock = " FOR UPDATE";
  d.insertReturning = " RETURNING ctid";
  d.updateReturning = " RETURNING ctid";
  d.savepoint = "SAVEPOINT {name}";
  d.rollbackToSavepoint = "ROLLBACK TO SAVEPOINT {name}";
  d.releaseSavepoint = "RELEASE SAVEPOINT {name}";
  // The server's own way of following a row's versions (kept for ODBC
  // drivers' cursors).
  d.latestRowId = "SELECT currtid2(?, CAST(? AS tid))";
  // Plans made afresh for each execution: a statement prepared while a
  // table was nearly empty (the billing table at a first run) would
  // otherwise keep scanning it whole as the run fills it.
  d.sessionSetup = {"SET lock_timeout = {n}", "SET synchronize_seqscans = off",
                    "SET plan_cache_mode = force_custom_plan"};
  // The driver's own savepoint around every statement would release ours:
  // the program rolls back to its savepoints itself.
  d.connectAttributes = {"Protocol=7.4-0"};
  d.lockStates = {"55P03", "40001", "40P01"};
  d.lostStates = {"57P01", "57P02", "57P03"};  // shut down, crashed, starting
  // query_canceled; statement_timeout gives it too, hence only after a cancel.
  d.cancelStates = {"57014"};
  d.maxParameters = 32767;
  // Planning a statement of hundreds of rows afresh at every execution costs
  // more than storing them, and an INSERT has no plan to choose: a write
  // transaction stores its rows with the plan made once.
  d.beforeBulkInsert = "SET LOCAL plan_cache_mode = force_generic_plan";
  return d;
}

// SQLite: the write lock is taken when the transaction begins, so no row lock
// is needed; rowid is the table's own order.
Dialect sqlite() {
  Dialect d;
  d.dbmsName = "SQLite";
  d.rowId = "rowid";
  d.storageTypeFunction = "typeof";
  d.limit = " LIMIT {n}";
  d.lastInsertId = "SELECT last_insert_rowid()";
  d.begin = "BEGIN IMMEDIATE";
  d.commit = "COMMIT";
  d.rollback = "ROLLBACK";
  d.savepoint = "SAVEPOINT {name}";
  d.rollbackToSavepoint = "ROLLBACK TO SAVEPOINT {name}";
  d.releaseSavepoint = "RELEASE SAVEPOINT {name}";
  d.changeCounter = "PRAGMA data_version";
  d.connectAttributes = {"Timeout={n}"};
  d.lockCodes = {5, 6};
  // Its SQLCancel does not end the busy wait, and closes the statement
  // under the feet of the thread running it: a wait runs to its timeout.
  d.cancelsWaits = false;
  d.kindsFromTypeName = true;
  d.utf8SqlText = true;
  return d;
}

// Microsoft SQL Server: no row ids, so a table's identity column names its
// rows (and its clustered order is the table's own); the new identity comes
// from the INSERT's own batch. The driver turns QUOTED_IDENTIFIER on, so
// identifiers take double quotes.
Dialect sqlServer() {
  Dialect d;
  d.dbmsName = "Microsoft SQL Server";
  d.limit = " OFFSET 0 ROWS FETCH NEXT {n} ROWS ONLY";
  d.tableLockHint = " WITH (UPDLOCK, ROWLOCK)";
  d.insertReturning = "; SELECT CAST(SCOPE_IDENTITY() AS BIGINT)";
  d.savepoint = "SAVE TRANSACTION {name}";
  d.rollbackToSavepoint = "ROLLBACK TRANSACTION {name}";
  d.sessionSetup = {"SET LOCK_TIMEOUT {n}"};
  d.lockStates = {"40001"};
  d.lockCodes = {1205, 1222};
  d.maxParameters = 2100;
  return d;
}

const Dialect kDialects[] = {postgreSql(), sqlite(), sqlServer()};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool endsWith(const std::string& text, const std::string& tail) {
  return !tail.empty() && text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- text --------------------------------------------------------------------

using WideText = std::basic_string<SQLWCHAR>;

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD (see decodeUtf8).
WideText widen(const std::string& text) { return utf8ToUtf16<SQLWCHAR>(text); }

std::string narrow(const SQLWCHAR* text, std::size_t length) { return utf16ToUtf8(text, length); }

std::string narrow(const WideText& text) { return narrow(text.data(), text.size()); }

// ---- errors --------------------------------------------------------------------

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The diagnostic records of a failed call, as one text; the lock-conflict
// kind when one of them says another transaction is in the way, the
// connection-lost kind when one says the connection broke (ODBC's SQLSTATE
// class 08, on every driver) or the server ended it, the cancelled kind when
// `cancelAsked` and one of them says it was cancelled.
Error diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, const Dialect* dialect,
                  bool cancelAsked = false) {
  std::string text;
  bool lock = false, lost = false, cancelled = false;
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message,
                                        static_cast<SQLSMALLINT>(sizeof message / sizeof *message),
                                        &length);
    if (!succeeded(rc)) break;
    const std::string sqlState = narrow(state, 5);
    std::string line = narrow(message, std::min<std::size_t>(
                                           static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)),
                                           sizeof message / sizeof *message - 1));
    // Drivers break their text into lines; a message here is one line.
    for (auto& c : line)
      if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!text.empty()) text += "; ";
    text += line + " (SQLSTATE " + sqlState + ")";
    if (sqlState.rfind("08", 0) == 0) lost = true;
    if (cancelAsked && sqlState == "HY008") cancelled = true;
    if (dialect) {
      for (const char* s : dialect->lockStates)
        if (sqlState == s) lock = true;
      for (SQLINTEGER code : dialect->lockCodes)
        if (native == code) lock = true;
      for (const char* s : dialect->lostStates)
        if (sqlState == s) lost = true;
      for (const char* s : dialect->cancelStates)
        if (cancelAsked && sqlState == s) cancelled = true;
    }
  }
  if (text.empty()) text = "the ODBC call failed without a message";
  // Nothing more can be done on a lost connection, whatever else was said.
  if (lost) return Error(text, Error::Kind::ConnectionLost);
  if (cancelled) return Error(text, Error::Kind::Cancelled);
  return Error(text, lock ? Error::Kind::LockConflict : Error::Kind::General);
}

// The process's ODBC environment, ODBC 3 behaviour; it lives as long as the
// process.
SQLHENV environment() {
  static const SQLHENV handle = [] {
    SQLHENV env = SQL_NULL_HENV;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
      throw Error("ODBC", "cannot set up the ODBC driver manager");
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return env;
  }();
  return handle;
}

// ---- day counts ----------------------------------------------------------------

double dayCount(const SQL_TIMESTAMP_STRUCT& t) {
  // The fraction is in nanoseconds; stored values carry milliseconds.
  return dayCountOf(t.year, t.month, t.day, t.hour, t.minute, t.second,
                    (t.fraction + 500000) / 1000000);
}

}  // namespace

// ---- kinds and attributes ------------------------------------------------------

std::string odbcEngineKind(int dataType, bool autoIncrement, bool enableBcd) {
  if (autoIncrement && (dataType == SQL_INTEGER || dataType == SQL_BIGINT || dataType == SQL_SMALLINT))
    return "AutoInc";
  switch (dataType) {
    case SQL_SMALLINT:
    case SQL_TINYINT:
      return "SmallInt";
    case SQL_INTEGER:
      return "Integer";
    case SQL_BIGINT:
      return "LargeInt";
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return "Float";
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return enableBcd ? "BCD" : "Float";
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return "Date";
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return "Time";
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return "DateTime";
    case SQL_CHAR:
    case SQL_WCHAR:
      return "FixedChar";
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
      return "String";
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      return "Memo";
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return "Blob";
    case SQL_BIT:
      return "Boolean";
    case SQL_GUID:
      return "Guid";
  }
  return "Unknown(" + std::to_string(dataType) + ")";
}

std::string odbcAttribute(const std::string& name, const std::string& value) {
  // Checked before bracing: bytes such as the overlong form C0 BB must not
  // become a ';' or '}' on their way to UTF-16 after the value was checked.
  if (!isValidUtf8(value))
    throw Error("ODBC attribute " + name,
                "the value is not valid UTF-8; write it in UTF-8 (the file's encoding) and try again");
  const bool plain = value.find_first_of(";{}=") == std::string::npos &&
                     (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return name + "=" + value;
  return name + "={" + replaceAll(value, "}", "}}") + "}";
}

// ---- the session ---------------------------------------------------------------

// The connection handle, shared by the statements made on it so that a
// statement that outlives its connection object still holds a valid one.
class OdbcSession {
 public:
  OdbcSession() {
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &dbc_)))
      throw Error("ODBC", "cannot allocate a connection handle");
  }
  ~OdbcSession() {
    if (connected_) {
      if (inTransaction_) {
        if (*dialect_->begin) {
          SQLHSTMT stmt = SQL_NULL_HSTMT;
          if (succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
            const WideText sql = widen(dialect_->rollback);
            SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(sql.c_str()), SQL_NTS);
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
          }
        } else {
          SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
        }
      }
      SQLDisconnect(dbc_);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
  OdbcSession(const OdbcSession&) = delete;
  OdbcSession& operator=(const OdbcSession&) = delete;

  [[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE handle) const {
    throw diagnostics(type, handle, dialect_);
  }
  void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) const {
    if (!succeeded(rc)) fail(type, handle);
  }
  void checkConnection(SQLRETURN rc) const { check(rc, SQL_HANDLE_DBC, dbc_); }

  // `stmt` runs from now until stopRunning(), which tells whether cancel()
  // was asked of it meanwhile.
  void startRunning(SQLHSTMT stmt) {
    std::lock_guard<std::mutex> lock(runningMutex_);
    running_ = stmt;
    cancelAsked_ = false;
  }
  bool stopRunning() {
    std::lock_guard<std::mutex> lock(runningMutex_);
    running_ = SQL_NULL_HSTMT;
    return cancelAsked_;
  }
  // Cancels the statement running now, if any; on any thread. Only a
  // running statement: SQLCancel on one that is not closes its result.
  void cancel() {
    std::lock_guard<std::mutex> lock(runningMutex_);
    if (running_ == SQL_NULL_HSTMT || !dialect_->cancelsWaits) return;
    cancelAsked_ = true;
    SQLCancel(running_);
  }

  SQLHDBC dbc_ = SQL_NULL_HDBC;
  const Dialect* dialect_ = nullptr;
  bool connected_ = false;
  bool inTransaction_ = false;
  Value lastRowId_;  // the id the last INSERT/UPDATE ... RETURNING gave

 private:
  std::mutex runningMutex_;
  SQLHSTMT running_ = SQL_NULL_HSTMT;  // GUARDED_BY(runningMutex_)
  bool cancelAsked_ = false;           // GUARDED_BY(runningMutex_)
};

// ---- statements ----------------------------------------------------------------

namespace {

class OdbcStatement final : public Statement {
 public:
  enum class Returns { Nothing, RowIdOfInsert, RowIdOfUpdate };

  OdbcStatement(std::shared_ptr<OdbcSession> session, const std::string& sql, Returns returns)
      : session_(std::move(session)), returns_(returns) {
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, session_->dbc_, &stmt_)))
      session_->fail(SQL_HANDLE_DBC, session_->dbc_);
    SQLRETURN rc;
    if (session_->dialect_->utf8SqlText) {
      std::string text = sql;
      rc = SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
    } else {
      WideText text = widen(sql);
      rc = SQLPrepareW(stmt_, text.data(), static_cast<SQLINTEGER>(text.size()));
    }
    if (!succeeded(rc)) {
      Error error = diagnostics(SQL_HANDLE_STMT, stmt_, session_->dialect_);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
      throw error;
    }
  }
  ~OdbcStatement() override { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;

  void bind(int index, const Value& value) override {
    if (index < 0) throw Error("parameter index " + std::to_string(index) + " out of range");
    if (static_cast<std::size_t>(index) >= params_.size()) params_.resize(static_cast<std::size_t>(index) + 1);
    params_[static_cast<std::size_t>(index)] = value;
  }

  void execute() override {
    close();
    // The buffers live in wide_ / params_ until the next execute.
    wide_.assign(params_.size(), WideText());
    indicators_.assign(params_.size(), 0);
    for (std::size_t i = 0; i < params_.size(); ++i) bindParameter(i);
    // A lock wait happens here, and only here can cancel() end it.
    session_->startRunning(stmt_);
    const SQLRETURN rc = SQLExecute(stmt_);
    const bool cancelAsked = session_->stopRunning();
    // NO_DATA: an UPDATE or DELETE that met no row.
    if (rc != SQL_NO_DATA && !succeeded(rc))
      throw diagnostics(SQL_HANDLE_STMT, stmt_, session_->dialect_, cancelAsked);
    if (cancelAsked) {
      // The cancel came as the statement ended: a driver takes SQLCancel on
      // a statement that is done for closing its result, so what it brought
      // cannot be read, and a stop was asked for anyway.
      SQLFreeStmt(stmt_, SQL_CLOSE);
      throw Error("the statement was cancelled on request", Error::Kind::Cancelled);
    }
    SQLLEN count = 0;
    if (rc == SQL_NO_DATA)
      rowsAffected_ = 0;
    else
      rowsAffected_ = succeeded(SQLRowCount(stmt_, &count)) ? count : -1;  // -1: not known
    open_ = true;
    // No data: the statement wrote no row (a trigger dropped it), so it
    // returns none either, and asking for its result is a sequence error.
    if (rc == SQL_NO_DATA && returns_ != Returns::Nothing)
      session_->lastRowId_ = Value{};
    else if (returns_ != Returns::Nothing)
      takeReturnedRowId();
  }

  bool fetch() override {
    if (!open_) return false;
    SQLSMALLINT count = 0;
    check(SQLNumResultCols(stmt_, &count));
    if (count == 0) {
      close();
      return false;
    }
    describeColumns(count);
    const SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) {
      close();
      return false;
    }
    check(rc);
    // The whole row is read now, each column once and in order, as drivers
    // that stream long columns require.
    row_.clear();
    for (std::size_t i = 0; i < columns_.size(); ++i) row_.push_back(readColumn(i));
    return true;
  }

  int columnCount() override {
    SQLSMALLINT count = 0;
    check(SQLNumResultCols(stmt_, &count));
    describeColumns(count);
    return count;
  }
  std::string columnName(int index) override { return columnAt(index).name; }
  std::string columnKind(int index) override {
    const Column& c = columnAt(index);
    if (session_->dialect_->kindsFromTypeName) {
      // The type the column was declared with, read by the product's rules.
      SQLWCHAR name[128] = {};
      SQLSMALLINT length = 0;
      check(SQLColAttributeW(stmt_, static_cast<SQLUSMALLINT>(index + 1), SQL_DESC_TYPE_NAME, name,
                             sizeof name, &length, nullptr));
      return sqliteEngineKind(
          narrow(name, std::min<std::size_t>(static_cast<std::size_t>(length) / sizeof(SQLWCHAR), 127)),
          true);
    }
    return odbcEngineKind(c.type, false, true);
  }

  Value column(int index, FieldKind kind) override {
    if (index < 0 || static_cast<std::size_t>(index) >= row_.size())
      throw Error("column " + std::to_string(index) + " is not in the row");
    const Value& value = row_[static_cast<std::size_t>(index)];
    if (auto text = std::get_if<std::string>(&value)) {
      if (kind != FieldKind::String) return decodeStoredText(*text, kind);
    } else if (auto d = std::get_if<double>(&value)) {
      if ((kind == FieldKind::Integer || kind == FieldKind::AutoInc) && isWholeInt64(*d))
        return static_cast<std::int64_t>(*d);
    } else if (auto i = std::get_if<std::int64_t>(&value)) {
      if (kind == FieldKind::Float || kind == FieldKind::Currency || kind == FieldKind::DateTime)
        return static_cast<double>(*i);
    }
    return value;
  }

  void close() override {
    if (open_) SQLFreeStmt(stmt_, SQL_CLOSE);
    open_ = false;
    row_.clear();
  }

  std::int64_t rowsAffected() override { return rowsAffected_; }

  // True iff the driver says the result's column is numbered by the
  // database itself (identity, serial, autoincrement).
  bool autoUniqueValue(int index) {
    SQLLEN flag = SQL_FALSE;
    if (!succeeded(SQLColAttributeW(stmt_, static_cast<SQLUSMALLINT>(index + 1),
                                    SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &flag)))
      return false;
    return flag == SQL_TRUE;
  }

 private:
  struct Column {
    std::string name;
    SQLSMALLINT type = 0;
  };

  void check(SQLRETURN rc) const { session_->check(rc, SQL_HANDLE_STMT, stmt_); }

  void bindParameter(std::size_t i) {
    const Value& value = params_[i];
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLLEN& indicator = indicators_[i];
    SQLRETURN rc;
    if (auto integer = std::get_if<std::int64_t>(&value)) {
      rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                            const_cast<std::int64_t*>(integer), 0, nullptr);
    } else if (auto real = std::get_if<double>(&value)) {
      rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                            const_cast<double*>(real), 0, nullptr);
    } else if (auto text = std::get_if<std::string>(&value)) {
      wide_[i] = widen(*text);
      indicator = static_cast<SQLLEN>(wide_[i].size() * sizeof(SQLWCHAR));
      // Longer text than a VARCHAR parameter takes goes as long text.
      const SQLSMALLINT type = wide_[i].size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
      rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, type,
                            std::max<SQLULEN>(wide_[i].size(), 1), 0,
                            const_cast<SQLWCHAR*>(wide_[i].data()), indicator, &indicator);
    } else {
      // A null of no particular type: the server takes it as the column's.
      indicator = SQL_NULL_DATA;
      rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr,
                            0, &indicator);
    }
    check(rc);
  }

  // The id of the row the INSERT or UPDATE wrote, from the result it returns
  // (a batch's later result where the product answers in a second one).
  void takeReturnedRowId() {
    Value id;
    for (;;) {
      SQLSMALLINT count = 0;
      check(SQLNumResultCols(stmt_, &count));
      if (count > 0) {
        if (fetch()) id = row_.front();
        break;
      }
      const SQLRETURN rc = SQLMoreResults(stmt_);
      if (rc == SQL_NO_DATA) break;
      check(rc);
    }
    close();
    session_->lastRowId_ = id;
    if (returns_ == Returns::RowIdOfUpdate) rowsAffected_ = isNull(id) ? 0 : 1;
  }

  void describeColumns(SQLSMALLINT count) {
    if (columns_.size() == static_cast<std::size_t>(count)) return;
    columns_.clear();
    for (SQLSMALLINT i = 1; i <= count; ++i) {
      SQLWCHAR name[256] = {};
      SQLSMALLINT nameLength = 0, type = 0, scale = 0, nullable = 0;
      SQLULEN size = 0;
      check(SQLDescribeColW(stmt_, static_cast<SQLUSMALLINT>(i), name,
                            static_cast<SQLSMALLINT>(sizeof name / sizeof *name), &nameLength, &type,
                            &size, &scale, &nullable));
      Column column;
      column.name = narrow(name, std::min<std::size_t>(static_cast<std::size_t>(nameLength), 255));
      column.type = type;
      columns_.push_back(std::move(column));
    }
  }

  const Column& columnAt(int index) {
    columnCount();
    if (index < 0 || static_cast<std::size_t>(index) >= columns_.size())
      throw Error("column " + std::to_string(index) + " is not in the result");
    return columns_[static_cast<std::size_t>(index)];
  }

  Value readColumn(std::size_t i) {
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLLEN indicator = 0;
    switch (columns_[i].type) {
      case SQL_BIT:
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT: {
        std::int64_t value = 0;
        check(SQLGetData(stmt_, number, SQL_C_SBIGINT, &value, sizeof value, &indicator));
        if (indicator == SQL_NULL_DATA) return Value{};
        return value;
      }
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_NUMERIC:
      case SQL_DECIMAL: {
        double value = 0;
        check(SQLGetData(stmt_, number, SQL_C_DOUBLE, &value, sizeof value, &indicator));
        if (indicator == SQL_NULL_DATA) return Value{};
        return value;
      }
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT value{};
        check(SQLGetData(stmt_, number, SQL_C_TYPE_TIMESTAMP, &value, sizeof value, &indicator));
        if (indicator == SQL_NULL_DATA) return Value{};
        return dayCount(value);
      }
      case SQL_TYPE_TIME: {
        // A time alone, as text: ODBC's time structure has no fraction of a
        // second. It becomes the fraction of day 0.
        Value text = readLong(number, SQL_C_WCHAR);
        double time = 0;
        if (auto s = std::get_if<std::string>(&text);
            s && (textToDateTime(*s, time) || textToDateTime("1899-12-30 " + *s, time)))
          return time;
        return text;
      }
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY:
        return readLong(number, SQL_C_BINARY);
      default: {
        Value text = readLong(number, SQL_C_WCHAR);
        // Fixed-width text comes padded with blanks to its width.
        if (auto s = std::get_if<std::string>(&text);
            s && (columns_[i].type == SQL_CHAR || columns_[i].type == SQL_WCHAR))
          s->erase(s->find_last_not_of(' ') + 1);
        return text;
      }
    }
  }

  // Text or bytes of any length, in pieces.
  Value readLong(SQLUSMALLINT number, SQLSMALLINT cType) {
    const bool wide = cType == SQL_C_WCHAR;
    const std::size_t unit = wide ? sizeof(SQLWCHAR) : 1;
    std::vector<char> buffer(4096);
    std::string bytes;
    for (;;) {
      SQLLEN indicator = 0;
      const SQLRETURN rc =
          SQLGetData(stmt_, number, cType, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator);
      if (rc == SQL_NO_DATA) break;
      check(rc);
      if (indicator == SQL_NULL_DATA) return Value{};
      // Each piece but the last fills the buffer, less the terminator for text.
      const std::size_t room = buffer.size() - (wide ? unit : 0);
      const std::size_t got = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room
                                  ? room
                                  : static_cast<std::size_t>(indicator);
      bytes.append(buffer.data(), got - got % unit);
      if (rc == SQL_SUCCESS) break;
    }
    if (!wide) return bytes;
    WideText text(bytes.size() / unit, 0);
    std::memcpy(text.data(), bytes.data(), text.size() * unit);
    return narrow(text);
  }

  std::shared_ptr<OdbcSession> session_;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  Returns returns_;
  std::vector<Value> params_;
  std::vector<WideText> wide_;
  std::vector<SQLLEN> indicators_;
  std::vector<Column> columns_;
  std::vector<Value> row_;
  bool open_ = false;
  std::int64_t rowsAffected_ = 0;
};

// A catalogue function's result (SQLTables, SQLColumns) read as text.
class CatalogueResult {
 public:
  explicit CatalogueResult(const std::shared_ptr<OdbcSession>& session) : session_(session) {
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc_, &stmt_)))
      session->fail(SQL_HANDLE_DBC, session->dbc_);
  }
  ~CatalogueResult() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
  CatalogueResult(const CatalogueResult&) = delete;
  CatalogueResult& operator=(const CatalogueResult&) = delete;

  SQLHSTMT handle() const { return stmt_; }
  void check(SQLRETURN rc) const { session_->check(rc, SQL_HANDLE_STMT, stmt_); }
  bool next() {
    const SQLRETURN rc = SQLFetch(stmt_);
    if (rc == SQL_NO_DATA) return false;
    check(rc);
    return true;
  }
  // Column `number` (1-based) as text; nothing when null.
  std::optional<std::string> text(SQLUSMALLINT number) {
    SQLWCHAR buffer[512] = {};
    SQLLEN indicator = 0;
    check(SQLGetData(stmt_, number, SQL_C_WCHAR, buffer, sizeof buffer, &indicator));
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    const std::size_t length =
        indicator == SQL_NO_TOTAL ? 511 : std::min<std::size_t>(static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR), 511);
    return narrow(buffer, length);
  }
  int integer(SQLUSMALLINT number) {
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    check(SQLGetData(stmt_, number, SQL_C_SLONG, &value, sizeof value, &indicator));
    return indicator == SQL_NULL_DATA ? 0 : value;
  }

 private:
  std::shared_ptr<OdbcSession> session_;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// A catalogue argument: the name itself, or NULL for "any".
struct Argument {
  explicit Argument(const std::optional<std::string>& value)
      : present(value.has_value()), text(value ? widen(*value) : WideText()) {}
  SQLWCHAR* data() { return present ? text.data() : nullptr; }
  SQLSMALLINT length() const { return present ? static_cast<SQLSMALLINT>(text.size()) : 0; }
  bool present;
  WideText text;
};

bool isSimpleName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

}  // namespace

// ---- the connection ------------------------------------------------------------

namespace {

// Connects `session` by `connectionString` and picks its dialect by the
// product the driver reports.
void connectSession(OdbcSession& session, const std::string& connectionString) {
  SQLSetConnectAttrW(session.dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
  WideText text = widen(connectionString);
  SQLWCHAR completed[1024];
  SQLSMALLINT completedLength = 0;
  const SQLRETURN rc =
      SQLDriverConnectW(session.dbc_, nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()),
                        completed, static_cast<SQLSMALLINT>(sizeof completed / sizeof *completed),
                        &completedLength, SQL_DRIVER_NOPROMPT);
  // The connection string holds the password: it goes no further.
  std::fill(text.begin(), text.end(), 0);
  std::fill(std::begin(completed), std::end(completed), 0);
  if (!succeeded(rc)) throw diagnostics(SQL_HANDLE_DBC, session.dbc_, nullptr);
  session.connected_ = true;

  SQLWCHAR name[256] = {};
  SQLSMALLINT nameLength = 0;
  session.checkConnection(SQLGetInfoW(session.dbc_, SQL_DBMS_NAME, name, sizeof name, &nameLength));
  const std::string dbms = narrow(
      name, std::min<std::size_t>(static_cast<std::size_t>(nameLength) / sizeof(SQLWCHAR), 255));
  for (const Dialect& dialect : kDialects)
    if (dbms == dialect.dbmsName) session.dialect_ = &dialect;
  if (!session.dialect_)
    throw Error("the data source is a " + dbms +
                " database, which this program cannot work with (it knows PostgreSQL, SQLite "
                "and Microsoft SQL Server)");
}

// True iff the connection string gives the attribute `name` itself.
bool givesAttribute(const std::string& connectionString, const std::string& name) {
  const std::string text = ";" + lower(connectionString);
  return text.find(";" + lower(name) + "=") != std::string::npos;
}

}  // namespace

std::unique_ptr<OdbcConnection> OdbcConnection::open(const std::string& connectionString,
                                                     int lockTimeoutSeconds) {
  const std::string milliseconds = std::to_string(lockTimeoutSeconds * 1000);
  auto session = std::make_shared<OdbcSession>();
  connectSession(*session, connectionString);
  // Which product it is shows only once connected: connect again when that
  // product's driver needs attributes of its own.
  std::string attributes;
  for (const char* attribute : session->dialect_->connectAttributes) {
    const std::string text = replaceAll(attribute, "{n}", milliseconds);
    if (!givesAttribute(connectionString, text.substr(0, text.find('='))))
      attributes += ";" + text;
  }
  if (!attributes.empty()) {
    session = std::make_shared<OdbcSession>();
    connectSession(*session, connectionString + attributes);
  }

  std::unique_ptr<OdbcConnection> connection(new OdbcConnection(std::move(session)));
  for (const char* setup : connection->session_->dialect_->sessionSetup)
    connection->run(replaceAll(setup, "{n}", milliseconds));
  return connection;
}

OdbcConnection::OdbcConnection(std::shared_ptr<OdbcSession> session) : session_(std::move(session)) {}

OdbcConnection::~OdbcConnection() = default;

Statement& OdbcConnection::ownStatement(const std::string& sql) {
  auto& statement = ownStatements_[sql];
  if (!statement)
    statement = std::make_unique<OdbcStatement>(session_, sql, OdbcStatement::Returns::Nothing);
  return *statement;
}

void OdbcConnection::run(const std::string& sql) {
  Statement& statement = ownStatement(sql);
  statement.execute();
  while (statement.fetch()) {
  }
}

std::unique_ptr<Statement> OdbcConnection::prepare(const std::string& sql) {
  const Dialect& d = *session_->dialect_;
  auto returns = OdbcStatement::Returns::Nothing;
  if (endsWith(sql, d.insertReturning) && lower(sql.substr(0, 7)) == "insert ")
    returns = OdbcStatement::Returns::RowIdOfInsert;
  else if (endsWith(sql, d.updateReturning) && lower(sql.substr(0, 7)) == "update ")
    returns = OdbcStatement::Returns::RowIdOfUpdate;
  return std::make_unique<OdbcStatement>(session_, sql, returns);
}

TableInfo OdbcConnection::describeTable(const std::string& table, bool enableBcd) {
  const Dialect& d = *session_->dialect_;
  // The table: its exact spelling first, else one that differs only in case.
  std::optional<std::string> catalog, schema;
  std::string stored;
  {
    CatalogueResult tables(session_);
    Argument any(std::string("%"));
    Argument types(std::string("TABLE,VIEW"));
    tables.check(SQLTablesW(tables.handle(), nullptr, 0, nullptr, 0, any.data(), any.length(),
                            types.data(), types.length()));
    bool exact = false;
    while (tables.next()) {
      auto cat = tables.text(1);
      auto schem = tables.text(2);
      const std::string name = tables.text(3).value_or("");
      if (exact || lower(name) != lower(table)) continue;
      if (stored.empty() || name == table) {
        stored = name;
        catalog = cat;
        schema = schem;
        exact = name == table;
      }
    }
  }
  if (stored.empty()) throw Error(table, "table not found in the ODBC data source");

  TableInfo info;
  info.name = stored;
  info.rowId = d.rowId;
  struct Column {
    std::string name, typeName;
    int dataType = 0;
  };
  std::vector<Column> columns;
  {
    CatalogueResult result(session_);
    Argument cat(catalog), schem(schema), name(stored), any(std::string("%"));
    result.check(SQLColumnsW(result.handle(), cat.data(), cat.length(), schem.data(), schem.length(),
                             name.data(), name.length(), any.data(), any.length()));
    while (result.next()) {
      Column c;
      c.name = result.text(4).value_or("");
      c.dataType = result.integer(5);
      c.typeName = result.text(6).value_or("");
      columns.push_back(std::move(c));
    }
  }

  // Which columns the database numbers by itself: asked of a result that
  // has the table's columns and no rows.
  std::vector<bool> autoIncrement(columns.size(), false);
  {
    std::string list;
    for (const auto& c : columns) list += (list.empty() ? "" : ", ") + quoteIdentifier(c.name);
    OdbcStatement probe(session_, "SELECT " + list + " FROM " + quoteIdentifier(stored) + " WHERE 1 = 0",
                        OdbcStatement::Returns::Nothing);
    probe.execute();
    probe.columnCount();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // SQL Server names such a type "int identity", PostgreSQL's older
      // kind "serial"; the driver's own flag covers the rest.
      const std::string typeName = lower(columns[i].typeName);
      autoIncrement[i] = typeName.find("identity") != std::string::npos ||
                         typeName.find("serial") != std::string::npos ||
                         probe.autoUniqueValue(static_cast<int>(i));
    }
    probe.close();
  }

  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    ColumnInfo column;
    column.name = c.name;
    if (d.kindsFromTypeName)
      column.engineKind = autoIncrement[i] && lower(c.typeName) == "integer"
                              ? "AutoInc"
                              : sqliteEngineKind(c.typeName, enableBcd);
    else
      column.engineKind = odbcEngineKind(c.dataType, autoIncrement[i], enableBcd);
    if (info.rowId.empty() && autoIncrement[i]) info.rowId = quoteIdentifier(c.name);
    info.columns.push_back(std::move(column));
  }
  return info;
}

void OdbcConnection::begin() {
  const Dialect& d = *session_->dialect_;
  if (*d.begin)
    run(d.begin);
  else
    session_->checkConnection(SQLSetConnectAttrW(session_->dbc_, SQL_ATTR_AUTOCOMMIT,
                                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
  session_->inTransaction_ = true;
  bulkInsertPrepared_ = false;
}

void OdbcConnection::commit() {
  const Dialect& d = *session_->dialect_;
  if (*d.begin) {
    run(d.commit);
  } else {
    session_->checkConnection(SQLEndTran(SQL_HANDLE_DBC, session_->dbc_, SQL_COMMIT));
    session_->checkConnection(SQLSetConnectAttrW(session_->dbc_, SQL_ATTR_AUTOCOMMIT,
                                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
  }
  session_->inTransaction_ = false;
}

void OdbcConnection::rollback() {
  const Dialect& d = *session_->dialect_;
  session_->inTransaction_ = false;
  if (*d.begin) {
    run(d.rollback);
  } else {
    session_->checkConnection(SQLEndTran(SQL_HANDLE_DBC, session_->dbc_, SQL_ROLLBACK));
    session_->checkConnection(SQLSetConnectAttrW(session_->dbc_, SQL_ATTR_AUTOCOMMIT,
                                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
  }
}

namespace {
std::string savepointSql(const char* pattern, const std::string& name) {
  if (!isSimpleName(name)) throw Error("savepoint '" + name + "'", "not a plain name");
  return replaceAll(pattern, "{name}", name);
}
}  // namespace

void OdbcConnection::savepoint(const std::string& name) {
  run(savepointSql(session_->dialect_->savepoint, name));
}

void OdbcConnection::rollbackToSavepoint(const std::string& name) {
  run(savepointSql(session_->dialect_->rollbackToSavepoint, name));
}

void OdbcConnection::releaseSavepoint(const std::string& name) {
  if (*session_->dialect_->releaseSavepoint)
    run(savepointSql(session_->dialect_->releaseSavepoint, name));
}

void OdbcConnection::cancel() { session_->cancel(); }

std::string OdbcConnection::dbmsName() { return session_->dialect_->dbmsName; }
std::string OdbcConnection::rowIdParameter() { return session_->dialect_->rowIdParameter; }
std::string OdbcConnection::limitClause(int count) {
  return replaceAll(session_->dialect_->limit, "{n}", std::to_string(count));
}
std::string OdbcConnection::rowLockClause() { return session_->dialect_->rowLock; }
std::string OdbcConnection::tableLockHint() { return session_->dialect_->tableLockHint; }
std::string OdbcConnection::storageTypeOf(const std::string& quotedColumn) {
  const std::string function = session_->dialect_->storageTypeFunction;
  return function.empty() ? "" : function + "(" + quotedColumn + ")";
}
bool OdbcConnection::pagesByKeyset() { return session_->dialect_->pagesByKeyset; }
std::string OdbcConnection::insertReturningClause() { return session_->dialect_->insertReturning; }
std::string OdbcConnection::updateReturningClause() { return session_->dialect_->updateReturning; }

Value OdbcConnection::lastInsertRowId() {
  const Dialect& d = *session_->dialect_;
  if (*d.insertReturning) return session_->lastRowId_;
  Statement& query = ownStatement(d.lastInsertId);
  query.execute();
  Value id = query.fetch() ? query.column(0, FieldKind::Integer) : Value{};
  query.close();
  return id;
}

Value OdbcConnection::rowIdAfterUpdate(const Value& before) {
  return *session_->dialect_->updateReturning ? session_->lastRowId_ : before;
}

Value OdbcConnection::latestRowId(const std::string& table, const Value& rowId) {
  const Dialect& d = *session_->dialect_;
  if (!*d.latestRowId) return rowId;
  Statement& query = ownStatement(d.latestRowId);
  query.bind(0, quoteIdentifier(table));
  query.bind(1, rowId);
  query.execute();
  Value latest = query.fetch() ? query.column(0, FieldKind::String) : Value{};
  query.close();
  return latest;
}

std::optional<std::int64_t> OdbcConnection::changeCounter() {
  const Dialect& d = *session_->dialect_;
  if (!*d.changeCounter) return std::nullopt;
  Statement& query = ownStatement(d.changeCounter);
  query.execute();
  std::optional<std::int64_t> counter;
  if (query.fetch()) {
    const Value value = query.column(0, FieldKind::Integer);
    if (auto number = std::get_if<std::int64_t>(&value)) counter = *number;
  }
  query.close();
  return counter;
}

int OdbcConnection::maxParameters() { return session_->dialect_->maxParameters; }

std::int64_t OdbcConnection::insertRows(const std::string& table,
                                        const std::vector<std::string>& columns,
                                        const std::vector<std::vector<Value>>& rows) {
  const char* before = session_->dialect_->beforeBulkInsert;
  if (*before && session_->inTransaction_ && !bulkInsertPrepared_) {
    run(before);
    bulkInsertPrepared_ = true;
  }
  return Connection::insertRows(table, columns, rows);
}

}  // namespace engine
