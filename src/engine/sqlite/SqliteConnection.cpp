#include "engine/sqlite/SqliteConnection.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/Error.h"
#include "engine/Paths.h"
#include "engine/Text.h"
#include "engine/sqlite/SqliteErrors.h"
#include "engine/sqlite/SqliteStatement.h"
#include "engine/sqlite/SqliteTypes.h"
#include "engine/Translate.h"

namespace engine {

namespace {

// SQLite counts every allocation under a global mutex for
// sqlite3_memory_used(), which this program never asks for; a run makes
// hundreds of thousands of them. The switch only takes effect before SQLite
// initializes, so it is tried once, before the first connection; when
// something else initialized SQLite first it is refused and nothing changes.
void configureSqliteOnce() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  static_cast<void>(configured);
}

}  // namespace

int SqliteConnection::waitForLock(void* lockWait, int tries) {
  // SQLite's own handler (sqlite3_busy_timeout) sleeps up to 100 ms between
  // tries: a lock that another program lets go for less than that, as
  // another run does between its batches, would never be seen free. This
  // one tries again every few milliseconds until the timeout has passed.
  auto& wait = *static_cast<SqliteLockWait*>(lockWait);
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) {
    wait.since = now;
    // A cancel asked for before this wait began was meant for no wait.
    wait.cancelRequested.store(false);
    wait.cancelled = false;
  }
  if (wait.cancelRequested.exchange(false)) {
    wait.cancelled = true;
    return 0;
  }
  if (now - wait.since >= std::chrono::milliseconds(wait.timeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(tries < 5 ? 1 : 5));
  return 1;
}

std::unique_ptr<SqliteConnection> SqliteConnection::open(const std::string& file,
                                                         int busyTimeoutMs) {
  configureSqliteOnce();
  // SQLite takes an empty file for a new database and would write a header
  // into it; an empty file where the shop's database belongs is a loss to
  // report, not a database to start.
  std::error_code sizeError;
  if (std::filesystem::file_size(pathFromUtf8(file), sizeError) == 0 && !sizeError)
    throw Error(_("file is not a database: it is empty (0 bytes) and was left as it is; put the "
                  "database file in its place"));
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: a missing file must stay missing. NOMUTEX: a
  // connection is only ever used by the thread that opened it.
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw Error(text, isLockCode(rc) ? Error::Kind::LockConflict : Error::Kind::General);
  }
  std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db, file));
  sqlite3_extended_result_codes(db, 1);
  connection->wait_->timeoutMs = busyTimeoutMs;
  sqlite3_busy_handler(db, &SqliteConnection::waitForLock, connection->wait_.get());
  // WAL lets the point of sale write while we read; the pragma also proves
  // that the file is a database at all.
  connection->exec("PRAGMA journal_mode=WAL");
  return connection;
}

SqliteConnection::SqliteConnection(sqlite3* db, std::string file)
    : db_(db), file_(std::move(file)), wait_(std::make_shared<SqliteLockWait>()) {}

SqliteConnection::~SqliteConnection() {
  control_.clear();
  // close_v2 copes with statements a caller still holds; they are normally
  // all finalized before the connection goes.
  sqlite3_close_v2(db_);
}

void SqliteConnection::FinalizeStatement::operator()(sqlite3_stmt* stmt) const {
  sqlite3_finalize(stmt);
}

bool SqliteConnection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void SqliteConnection::exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  sqlite3_free(message);
  if (rc != SQLITE_OK) throwSqlite(db_, rc, wait_.get());
}

void SqliteConnection::run(const std::string& sql) {
  auto it = control_.find(sql);
  if (it == control_.end()) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    StatementHandle handle(stmt);
    if (rc != SQLITE_OK) throwSqlite(db_, rc, wait_.get());
    it = control_.emplace(sql, std::move(handle)).first;
  }
  sqlite3_stmt* stmt = it->second.get();
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt);
    return;
  }
  // The message belongs to the failed step; read it before reset.
  const std::string text = sqlite3_errmsg(db_);
  sqlite3_reset(stmt);
  throwSqlite(rc, text, wait_.get());
}

TableInfo SqliteConnection::describeTable(const std::string& table, bool enableBcd) {
  // The exact spelling wins over another one that differs only in case.
  auto found = prepare(
      "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE "
      "ORDER BY name = ?1 DESC LIMIT 1");
  found->bind(0, Value{table});
  found->execute();
  if (!found->fetch()) throw Error(table, format(_("table not found in {1}"), {file_}));
  TableInfo info;
  info.name = std::get<std::string>(found->column(0, FieldKind::String));
  info.rowId = "rowid";
  const Value sqlValue = found->column(1, FieldKind::String);
  const std::string createSql =
      upper(std::holds_alternative<std::string>(sqlValue) ? std::get<std::string>(sqlValue) : "");
  found->close();

  struct Column {
    std::string name, type;
    std::int64_t pk;
  };
  std::vector<Column> columns;
  auto pragma = prepare("SELECT name, type, pk FROM pragma_table_info(?1)");
  pragma->bind(0, Value{info.name});
  pragma->execute();
  int pkColumns = 0;
  while (pragma->fetch()) {
    Column c;
    c.name = std::get<std::string>(pragma->column(0, FieldKind::String));
    const Value type = pragma->column(1, FieldKind::String);
    c.type = std::holds_alternative<std::string>(type) ? std::get<std::string>(type) : "";
    const Value pk = pragma->column(2, FieldKind::Integer);
    c.pk = std::holds_alternative<std::int64_t>(pk) ? std::get<std::int64_t>(pk) : 0;
    if (c.pk > 0) ++pkColumns;
    columns.push_back(std::move(c));
  }
  pragma->close();

  // AUTOINCREMENT is only allowed on an INTEGER PRIMARY KEY, which is then the
  // rowid itself: the database assigns it.
  const bool autoIncrement = createSql.find("AUTOINCREMENT") != std::string::npos;
  for (const auto& c : columns) {
    ColumnInfo column;
    column.name = c.name;
    if (autoIncrement && pkColumns == 1 && c.pk == 1 && normalizeType(c.type) == "INTEGER")
      column.engineKind = "AutoInc";
    else
      column.engineKind = sqliteEngineKind(c.type, enableBcd);
    info.columns.push_back(std::move(column));
  }
  return info;
}

std::unique_ptr<Statement> SqliteConnection::prepareStatement(const std::string& sql,
                                                              StatementUse use) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throwSqlite(db_, rc, wait_.get());
  }
  if (!stmt) throw Error(_("the statement is empty"));
  return std::make_unique<SqliteStatement>(db_, stmt, wait_, use);
}

void SqliteConnection::begin() { run("BEGIN IMMEDIATE"); }

void SqliteConnection::commit() {
  if (!inTransaction())
    throw Error(
        _("the database ended the transaction after an earlier error; nothing was committed"));
  run("COMMIT");
}

void SqliteConnection::rollback() {
  // Some errors (a full disk, a trigger's RAISE(ROLLBACK)) end the
  // transaction inside SQLite already; there is then nothing to undo.
  if (inTransaction()) run("ROLLBACK");
}

void SqliteConnection::savepoint(const std::string& name) {
  run("SAVEPOINT " + dialect().quoteIdentifier(name));
}

void SqliteConnection::rollbackToSavepoint(const std::string& name) {
  run("ROLLBACK TO " + dialect().quoteIdentifier(name));
}

void SqliteConnection::releaseSavepoint(const std::string& name) {
  run("RELEASE " + dialect().quoteIdentifier(name));
}

void SqliteConnection::cancel() { wait_->cancelRequested.store(true); }

std::optional<std::int64_t> SqliteConnection::changeCounter() {
  auto statement = prepare("PRAGMA data_version");
  statement->execute();
  if (!statement->fetch()) return std::nullopt;
  const Value value = statement->column(0, FieldKind::Integer);
  if (auto n = std::get_if<std::int64_t>(&value)) return *n;
  return std::nullopt;
}

}  // namespace engine
