#include "engine/sqlite/SqliteConnection.h"

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/Convert.h"
#include "engine/Error.h"
#include "engine/StoredText.h"
#include "engine/Text.h"

namespace engine {

// How a connection waits for another program's lock; its statements share
// it, to tell a wait that was cancelled from one that timed out.
struct SqliteLockWait {
  int timeoutMs = SqliteConnection::kDefaultBusyTimeoutMs;
  std::chrono::steady_clock::time_point since;  // of the wait in progress
  // Set by cancel(), on any thread; the busy handler takes it.
  std::atomic<bool> cancelRequested{false};
  // The last wait ended on a cancel, so its "busy" is not a timeout. Taken
  // by the error it causes.
  bool cancelled = false;
};

namespace {

// "varchar (60)" -> "VARCHAR", "double   precision" -> "DOUBLE PRECISION".
std::string normalizeType(std::string_view declared) {
  std::string out;
  bool pendingBlank = false;
  for (char c : declared) {
    if (c == '(') break;
    if (std::isspace(static_cast<unsigned char>(c))) {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += c;
  }
  return upper(out);
}

bool isLockCode(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The driver's text for a failed call; "locked" codes say who is in the way,
// since SQLite's own "database is locked" does not.
[[noreturn]] void throwSqlite(int rc, const std::string& text, SqliteLockWait* wait) {
  const bool cancelled = wait && std::exchange(wait->cancelled, false);
  if (cancelled && isLockCode(rc))
    throw Error("the wait for another program's lock was cancelled (" + text + ")",
                Error::Kind::Cancelled);
  if ((rc & 0xff) == SQLITE_INTERRUPT)
    throw Error("the statement was cancelled (" + text + ")", Error::Kind::Cancelled);
  if (isLockCode(rc))
    throw Error("the database is locked by another program (" + text + ")",
                Error::Kind::LockConflict);
  throw Error(text);
}

[[noreturn]] void throwSqlite(sqlite3* db, int rc, SqliteLockWait* wait) {
  throwSqlite(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), wait);
}

class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<SqliteLockWait> wait,
                  StatementUse use)
      : db_(db),
        stmt_(stmt),
        wait_(std::move(wait)),
        use_(use),
        texts_(static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt))) {}
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  void bind(int index, const Value& value) override {
    const int at = index + 1;
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
      rc = sqlite3_bind_null(stmt_, at);
    } else if (auto i = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt_, at, *i);
    } else if (auto d = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt_, at, *d);
    } else if (static_cast<std::size_t>(index) < texts_.size()) {
      // Copied into this statement's own buffer for the parameter, which
      // keeps its capacity from one run to the next; SQLite's own copy
      // (SQLITE_TRANSIENT) would allocate and free on every bind.
      std::string& text = texts_[static_cast<std::size_t>(index)];
      text = std::get<std::string>(value);
      rc = sqlite3_bind_text64(stmt_, at, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    } else {
      // Out of range: SQLite reports it in its own words.
      const auto& s = std::get<std::string>(value);
      rc = sqlite3_bind_text64(stmt_, at, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) throwSqlite(db_, rc, wait_.get());
  }

  void execute() override {
    sqlite3_reset(stmt_);
    pendingRow_ = false;
    done_ = false;
    rowsAffected_ = 0;
    writtenRowId_ = Value{};
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      pendingRow_ = true;
    } else if (rc == SQLITE_DONE) {
      done_ = true;
      if (!sqlite3_stmt_readonly(stmt_)) rowsAffected_ = sqlite3_changes64(db_);
      // Read now: the connection's last row id is any later INSERT's.
      if (use_ == StatementUse::InsertReturningRowId)
        writtenRowId_ = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
    } else {
      fail(rc);
    }
  }

  bool fetch() override {
    if (pendingRow_) {
      pendingRow_ = false;
      onRow_ = true;
      return true;
    }
    if (done_) {
      onRow_ = false;
      return false;
    }
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      onRow_ = true;
      return true;
    }
    onRow_ = false;
    if (rc == SQLITE_DONE) {
      done_ = true;
      return false;
    }
    fail(rc);
  }

  int columnCount() override { return sqlite3_column_count(stmt_); }

  std::string columnName(int index) override {
    const char* name = sqlite3_column_name(stmt_, index);
    return name ? name : "";
  }

  std::string columnKind(int index) override {
    const char* declared = sqlite3_column_decltype(stmt_, index);
    if (declared && *declared) return sqliteEngineKind(declared, true);
    // An expression has no declared type: go by the value of the row at
    // hand, when there is one.
    if (!pendingRow_ && !onRow_) return "";
    switch (sqlite3_column_type(stmt_, index)) {
      case SQLITE_INTEGER: return "Integer";
      case SQLITE_FLOAT: return "Float";
      case SQLITE_TEXT: return "String";
      default: return "";
    }
  }

  Value column(int index, FieldKind kind) override {
    const int type = sqlite3_column_type(stmt_, index);
    if (type == SQLITE_NULL) return Value{};
    if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
      const char* p = type == SQLITE_TEXT
                          ? reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index))
                          : static_cast<const char*>(sqlite3_column_blob(stmt_, index));
      std::string text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
      return decodeStoredText(std::move(text), kind);
    }
    switch (kind) {
      case FieldKind::String: {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
      }
      case FieldKind::Integer:
      case FieldKind::AutoInc:
        if (type == SQLITE_INTEGER) return sqlite3_column_int64(stmt_, index);
        {
          // A real with a fraction stays one, for the reading to show.
          const double d = sqlite3_column_double(stmt_, index);
          if (isWholeInt64(d)) return static_cast<std::int64_t>(d);
          return d;
        }
      case FieldKind::Float:
      case FieldKind::Currency:
      case FieldKind::DateTime:
        // A number in a date-time column is a day count.
        return sqlite3_column_double(stmt_, index);
    }
    return Value{};
  }

  void close() override {
    sqlite3_reset(stmt_);
    pendingRow_ = false;
    onRow_ = false;
    done_ = false;
  }

  std::int64_t rowsAffected() override { return rowsAffected_; }
  Value writtenRowId() override { return writtenRowId_; }

 private:

  [[noreturn]] void fail(int rc) {
    // The message belongs to the failed step; read it before reset.
    std::string text = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    pendingRow_ = false;
    onRow_ = false;
    done_ = false;
    throwSqlite(rc, text, wait_.get());
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::shared_ptr<SqliteLockWait> wait_;
  StatementUse use_;
  // Text bound to each parameter, SQLITE_STATIC: SQLite reads it in place
  // until the parameter is bound again or the statement is finalized (in
  // the destructor, before this goes).
  std::vector<std::string> texts_;
  bool pendingRow_ = false;  // execute() stepped onto a row fetch() hands out
  bool onRow_ = false;
  bool done_ = false;
  std::int64_t rowsAffected_ = 0;
  Value writtenRowId_;
};

}  // namespace

std::string sqliteEngineKind(std::string_view declaredType, bool enableBcd) {
  // One table for the whole backend: declared type -> engine kind name.
  static const std::pair<const char*, const char*> kKinds[] = {
      {"VARCHAR", "String"},       {"NVARCHAR", "String"},
      {"TEXT", "String"},          {"CHARACTER VARYING", "String"},
      {"CHAR", "FixedChar"},       {"CHARACTER", "FixedChar"},
      {"NCHAR", "FixedChar"},      {"GUID", "Guid"},
      {"UUID", "Guid"},            {"SMALLINT", "SmallInt"},
      {"INTEGER", "Integer"},      {"INT", "Integer"},
      {"WORD", "Word"},            {"BIGINT", "LargeInt"},
      {"FLOAT", "Float"},          {"DOUBLE", "Float"},
      {"DOUBLE PRECISION", "Float"}, {"REAL", "Float"},
      {"MONEY", "Currency"},       {"CURRENCY", "Currency"},
      {"NUMERIC", "BCD"},          {"DECIMAL", "BCD"},
      {"DATE", "Date"},            {"TIME", "Time"},
      {"DATETIME", "DateTime"},    {"TIMESTAMP", "DateTime"},
      {"BOOLEAN", "Boolean"},      {"BLOB", "Blob"},
      {"MEMO", "Memo"},            {"CLOB", "Memo"},
  };
  const std::string type = normalizeType(declaredType);
  if (type.empty()) return "(none)";
  for (const auto& [declared, kind] : kKinds) {
    if (type == declared) {
      if (!enableBcd && std::string_view(kind) == "BCD") return "Float";
      return kind;
    }
  }
  return type;
}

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
  if (std::filesystem::file_size(file, sizeError) == 0 && !sizeError)
    throw Error("file is not a database: it is empty (0 bytes) and was left as it is; put the "
                "database file in its place");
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
  if (!found->fetch()) throw Error(table, "table not found in " + file_);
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
  if (!stmt) throw Error("the statement is empty");
  return std::make_unique<SqliteStatement>(db_, stmt, wait_, use);
}

void SqliteConnection::begin() { run("BEGIN IMMEDIATE"); }

void SqliteConnection::commit() {
  if (!inTransaction())
    throw Error("the database ended the transaction after an earlier error; nothing was committed");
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
