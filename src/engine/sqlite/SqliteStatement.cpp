#include "engine/sqlite/SqliteStatement.h"

#include <sqlite3.h>

#include <utility>

#include "engine/Convert.h"
#include "engine/Error.h"
#include "engine/StoredText.h"
#include "engine/sqlite/SqliteErrors.h"
#include "engine/sqlite/SqliteTypes.h"

namespace engine {

SqliteStatement::SqliteStatement(sqlite3* db, sqlite3_stmt* stmt,
                                 std::shared_ptr<SqliteLockWait> wait, StatementUse use)
    : db_(db),
      stmt_(stmt),
      wait_(std::move(wait)),
      use_(use),
      texts_(static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt))) {}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

void SqliteStatement::bind(int index, const Value& value) {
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

void SqliteStatement::execute() {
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

bool SqliteStatement::fetch() {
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

int SqliteStatement::columnCount() { return sqlite3_column_count(stmt_); }

std::string SqliteStatement::columnName(int index) {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

std::string SqliteStatement::columnKind(int index) {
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

Value SqliteStatement::column(int index, FieldKind kind) {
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

void SqliteStatement::close() {
  sqlite3_reset(stmt_);
  pendingRow_ = false;
  onRow_ = false;
  done_ = false;
}

void SqliteStatement::fail(int rc) {
  // The message belongs to the failed step; read it before reset.
  std::string text = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_);
  pendingRow_ = false;
  onRow_ = false;
  done_ = false;
  throwSqlite(rc, text, wait_.get());
}

}  // namespace engine
