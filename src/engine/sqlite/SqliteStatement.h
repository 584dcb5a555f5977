#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Backend.h"

struct sqlite3;
struct sqlite3_stmt;

// Internal to the SQLite backend: the statements SqliteConnection prepares.
namespace engine {

struct SqliteLockWait;

// One prepared statement of an open database. Not copyable; finalizes the
// statement when it goes.
class SqliteStatement final : public Statement {
 public:
  // Takes `stmt`, prepared on `db`; `wait` is the connection's, to tell a
  // cancelled lock wait from a timeout; `use` says whether it hands back
  // the row id of the row it inserts.
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<SqliteLockWait> wait,
                  StatementUse use);
  ~SqliteStatement() override;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  void bind(int index, const Value& value) override;
  void execute() override;
  bool fetch() override;
  int columnCount() override;
  std::string columnName(int index) override;
  std::string columnKind(int index) override;
  Value column(int index, FieldKind kind) override;
  void close() override;
  std::int64_t rowsAffected() override { return rowsAffected_; }
  Value writtenRowId() override { return writtenRowId_; }

 private:
  [[noreturn]] void fail(int rc);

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

}  // namespace engine
