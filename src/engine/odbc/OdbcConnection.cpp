/*
 * Opens ODBC connections, drives their transactions and describes tables, taking each product's
 * SQL and habits from the session's Dialect. open() connects a session, learns the product from
 * the driver, reconnects when that product needs further attributes, then runs its setup
 * statements. Later calls work through that shared session, whose inTransaction_ flag is kept here
 * and read by the session's destructor. Control statements are cached by their text in
 * ownStatement() and read to their end by run(). describeTable() makes up to four queries in turn,
 * each finished before the next, since a connection may allow one active result.
 */
#include "engine/odbc/OdbcConnection.h"

#include "engine/odbc/OdbcApi.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/Dialect.h"
#include "engine/Error.h"
#include "engine/Text.h"
#include "engine/odbc/OdbcErrors.h"
#include "engine/odbc/OdbcSession.h"
#include "engine/odbc/OdbcStatement.h"
#include "engine/odbc/OdbcText.h"
#include "engine/odbc/OdbcTypes.h"
#include "engine/sqlite/SqliteTypes.h"
#include "engine/Translate.h"

namespace engine {

// ---- the connection ------------------------------------------------------------

namespace {

// A catalogue function's result (SQLTables, SQLColumns) read as text.
class CatalogueResult {
 public:
  explicit CatalogueResult(const std::shared_ptr<OdbcSession>& session) : session_(session) {
    // Without a statement handle there is nothing to ask for diagnostics but the connection.
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc_, &stmt_)))
      session->fail(SQL_HANDLE_DBC, session->dbc_);
  }
  // Freeing the handle also drops its result, so the end of a CatalogueResult's scope leaves the
  // connection free for the next query.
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
    // The indicator counts bytes: 20 of them are 10 characters where SQLWCHAR takes two. It gives
    // the full length even when the value was cut, so 2000 bytes yield 511, the most that fits
    // before the terminator; SQL_NO_TOTAL is taken as a full buffer.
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
  // Points into `text`, so the Argument must outlive the ODBC call. An absent value gives a null
  // pointer, which does not restrict the search, whereas an empty string would be an empty name.
  SQLWCHAR* data() { return present ? text.data() : nullptr; }
  SQLSMALLINT length() const { return present ? static_cast<SQLSMALLINT>(text.size()) : 0; }
  bool present;
  WideText text;
};

bool isSimpleName(const std::string& name) {
  // The cast matters: std::isalnum is undefined for a negative char, which bytes beyond ASCII can
  // be.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// Connects `session` by `connectionString` and picks its dialect by the
// product the driver reports.
void connectSession(OdbcSession& session, const std::string& connectionString) {
  // Must precede the connect to have effect. ODBC takes an integer attribute in the pointer
  // argument itself, here 15 seconds.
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
  // The dialect is still unknown, so the records are read without any product's own lock or
  // connection-lost codes.
  if (!succeeded(rc)) throw diagnostics(SQL_HANDLE_DBC, session.dbc_, nullptr);
  // Set before the checks below, so that when one of them throws the session's destructor still
  // disconnects.
  session.connected_ = true;

  SQLWCHAR name[256] = {};
  SQLSMALLINT nameLength = 0;
  session.checkConnection(SQLGetInfoW(session.dbc_, SQL_DBMS_NAME, name, sizeof name, &nameLength));
  // SQLGetInfoW counts in bytes, unlike the connect call above, which counts in characters.
  const std::string dbms = narrow(
      name, std::min<std::size_t>(static_cast<std::size_t>(nameLength) / sizeof(SQLWCHAR), 255));
  session.dialect_ = odbcDialectNamed(dbms);
  if (!session.dialect_)
    throw Error(format(_("the data source is a {1} database, which this program cannot work "
                         "with (it knows PostgreSQL, SQLite and Microsoft SQL Server)"),
                       {dbms}));
}

// True iff the connection string gives the attribute `name` itself.
bool givesAttribute(const std::string& connectionString, const std::string& name) {
  // The leading ';' makes the first attribute look like the others and stops a match inside a
  // longer name: "timeout" is not found in "DSN=a;LockTimeout=5", since ";timeout=" does not occur
  // there.
  const std::string text = ";" + lower(connectionString);
  return text.find(";" + lower(name) + "=") != std::string::npos;
}

}  // namespace

std::unique_ptr<OdbcConnection> OdbcConnection::open(const std::string& connectionString,
                                                     int lockTimeoutSeconds) {
  auto session = std::make_shared<OdbcSession>();
  connectSession(*session, connectionString);
  // Which product it is shows only once connected: connect again when that
  // product's driver needs attributes of its own.
  std::string attributes;
  for (const char* attribute : session->dialect_->connectAttributes) {
    // A lock timeout of 5 seconds goes into the text as 5000. The part before '=' is the
    // attribute's name; a value the caller gave for it wins.
    const std::string text = Dialect::withNumber(attribute, lockTimeoutSeconds * 1000);
    if (!givesAttribute(connectionString, text.substr(0, text.find('='))))
      attributes += ";" + text;
  }
  if (!attributes.empty()) {
    // The assignment releases the first session, which disconnects it before the second connects.
    // The new session gets its dialect from connectSession again.
    session = std::make_shared<OdbcSession>();
    connectSession(*session, connectionString + attributes);
  }

  std::unique_ptr<OdbcConnection> connection(new OdbcConnection(std::move(session)));
  for (const char* setup : connection->session_->dialect_->sessionSetup) {
    // These run a single time, so their text is kept and sent on execute() instead of being
    // prepared. If one fails, `connection` goes out of scope and the session closes.
    OdbcStatement statement(connection->session_, Dialect::withNumber(setup, lockTimeoutSeconds * 1000),
                            StatementUse::Plain, OdbcStatement::Runs::Once);
    statement.execute();
  }
  return connection;
}

OdbcConnection::OdbcConnection(std::shared_ptr<OdbcSession> session) : session_(std::move(session)) {}

// Rolling back and disconnecting are left to the session's destructor, which runs when the last
// holder lets go; a statement that outlives this object therefore keeps the session open.
OdbcConnection::~OdbcConnection() = default;

Statement& OdbcConnection::ownStatement(const std::string& sql) {
  // If preparing throws, the map keeps an empty entry, and the next call with the same text tries
  // again.
  auto& statement = ownStatements_[sql];
  if (!statement)
    statement = std::make_unique<OdbcStatement>(session_, sql, StatementUse::Plain);
  return *statement;
}

void OdbcConnection::run(const std::string& sql) {
  Statement& statement = ownStatement(sql);
  // fetch() closes the statement when it meets the end or a result without columns, so the loop
  // leaves nothing open.
  statement.execute();
  while (statement.fetch()) {
  }
}

std::unique_ptr<Statement> OdbcConnection::prepareStatement(const std::string& sql,
                                                            StatementUse use) {
  return std::make_unique<OdbcStatement>(session_, sql, use);
}

const Dialect& OdbcConnection::dialect() const { return *session_->dialect_; }

TableInfo OdbcConnection::describeTable(const std::string& table, bool enableBcd) {
  const Dialect& d = *session_->dialect_;
  // The table: its exact spelling first, else one that differs only in case.
  std::optional<std::string> catalog, schema;
  std::string stored;
  {
    CatalogueResult tables(session_);
    Argument any(std::string("%"));
    Argument types(std::string("TABLE,VIEW"));
    // Lists tables of every catalog and schema and compares names below, so the match does not
    // depend on how the driver treats case.
    tables.check(SQLTablesW(tables.handle(), nullptr, 0, nullptr, 0, any.data(), any.length(),
                            types.data(), types.length()));
    bool exact = false;
    while (tables.next()) {
      auto cat = tables.text(1);
      auto schem = tables.text(2);
      const std::string name = tables.text(3).value_or("");
      if (exact || lower(name) != lower(table)) continue;
      // The first match in any case is kept until an exact one replaces it: for "Orders", the rows
      // "ORDERS", "orders", "Orders" store "ORDERS" and then "Orders". After an exact match later
      // rows are skipped, so the first schema with that spelling wins.
      if (stored.empty() || name == table) {
        stored = name;
        catalog = cat;
        schema = schem;
        exact = name == table;
      }
    }
  }
  if (stored.empty()) throw Error(table, _("table not found in the ODBC data source"));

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
    // The list follows the order of `columns`, so result column i of the probe is columns[i]; the
    // loop below relies on it.
    for (const auto& c : columns) list += (list.empty() ? "" : ", ") + d.quoteIdentifier(c.name);
    OdbcStatement probe(session_, "SELECT " + list + " FROM " + d.quoteIdentifier(stored) + " WHERE 1 = 0",
                        StatementUse::Plain, OdbcStatement::Runs::Once);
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

  // Each column's type as SQL names it, where arrays of them are bound.
  std::map<std::string, std::string> sqlTypes;
  if (*d.columnTypes) {
    const std::string table =
        (schema && !schema->empty() ? d.quoteIdentifier(*schema) + "." : "") + d.quoteIdentifier(stored);
    OdbcStatement types(session_, d.columnTypes, StatementUse::Plain, OdbcStatement::Runs::Once);
    // The query gets the quoted name as a value, with the schema in front when there is one, so
    // that a table of the same name in another schema is not meant.
    types.bind(0, Value{table});
    types.execute();
    while (types.fetch()) {
      const Value name = types.column(0, FieldKind::String), type = types.column(1, FieldKind::String);
      // Rows where either value is null are skipped; such a column keeps its default sqlType.
      if (auto n = std::get_if<std::string>(&name), t = std::get_if<std::string>(&type); n && t)
        sqlTypes[*n] = *t;
    }
    types.close();
  }

  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    ColumnInfo column;
    column.name = c.name;
    if (const auto found = sqlTypes.find(c.name); found != sqlTypes.end())
      column.sqlType = found->second;
    // With declared types, a self-numbering column is AutoInc just when declared as exactly
    // "integer" in any case; any other type goes by its name alone.
    if (d.kindsFromTypeName)
      column.engineKind = autoIncrement[i] && lower(c.typeName) == "integer"
                              ? "AutoInc"
                              : sqliteEngineKind(c.typeName, enableBcd);
    else
      column.engineKind = odbcEngineKind(c.dataType, autoIncrement[i], enableBcd);
    // Without a row id of the product's own, the first self-numbering column names the rows; later
    // ones find rowId already filled.
    if (info.rowId.empty() && autoIncrement[i]) info.rowId = d.quoteIdentifier(c.name);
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
  // Set after the start succeeded, so a failed begin leaves no transaction for the destructor to
  // roll back.
  session_->inTransaction_ = true;
}

void OdbcConnection::commit() {
  const Dialect& d = *session_->dialect_;
  if (*d.begin) {
    run(d.commit);
  } else {
    // A commit sent as a statement can be reached by cancel(), which needs a statement handle;
    // SQLEndTran has none.
    if (*d.commitStatement)
      session_->runCancellable(d.commitStatement);
    else
      session_->checkConnection(SQLEndTran(SQL_HANDLE_DBC, session_->dbc_, SQL_COMMIT));
    session_->checkConnection(SQLSetConnectAttrW(session_->dbc_, SQL_ATTR_AUTOCOMMIT,
                                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
  }
  // Reached after success alone: when a commit throws, the flag stays set and the transaction can
  // still be rolled back, by rollback() or by the session's destructor.
  session_->inTransaction_ = false;
}

void OdbcConnection::rollback() {
  const Dialect& d = *session_->dialect_;
  // Cleared first, unlike in commit(): if the rollback fails, the destructor does not try it a
  // second time.
  session_->inTransaction_ = false;
  if (*d.begin) {
    run(d.rollback);
  } else {
    // Must come before automatic commit is switched on, because ODBC commits an open transaction
    // at that switch.
    session_->checkConnection(SQLEndTran(SQL_HANDLE_DBC, session_->dbc_, SQL_ROLLBACK));
    session_->checkConnection(SQLSetConnectAttrW(session_->dbc_, SQL_ATTR_AUTOCOMMIT,
                                                 reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
  }
}

namespace {
std::string savepointSql(const char* pattern, const std::string& name) {
  // A savepoint's name cannot be a bound parameter and goes into the SQL text unquoted, so "sp_1"
  // passes while "a b" and the empty name are refused.
  if (!isSimpleName(name))
    throw Error(format(_("savepoint '{1}'"), {name}), _("not a plain name"));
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
  // One row was read, not the end of the result, so it is closed here before another statement
  // runs. The prepared statement stays cached for the next call.
  query.close();
  return counter;
}

}  // namespace engine
