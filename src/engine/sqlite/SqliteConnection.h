#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Backend.h"

struct sqlite3;
struct sqlite3_stmt;

// The SQLite backend: how the engine talks to SQLite, in this folder
// (opening a file, declared types to kind names, which result codes mean
// "locked"); the SQL facts are its Dialect's (sqliteDialect()).
namespace engine {

// One open database file. Not copyable; closes the file when it goes.
// Errors thrown by this class and its statements carry the driver's text
// only: the engine layers above add what was attempted and on what.
struct SqliteLockWait;

class SqliteConnection final : public Connection {
 public:
  static constexpr int kDefaultBusyTimeoutMs = 5000;

  // Opens an existing database file for reading and writing, never creating
  // it, in WAL mode, waiting up to `busyTimeoutMs` for another program's
  // locks. An empty file is refused as not a database and left unchanged. REQUIRES: the file exists (checked by the caller, who can name
  // the folder in its message).
  static std::unique_ptr<SqliteConnection> open(const std::string& file,
                                                int busyTimeoutMs);
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  const std::string& file() const { return file_; }
  // True iff SQLite has a transaction open on this connection (it may have
  // ended one by itself after some errors).
  bool inTransaction() const;

  TableInfo describeTable(const std::string& table, bool enableBcd) override;

  void begin() override;
  void commit() override;
  void rollback() override;
  void savepoint(const std::string& name) override;
  void rollbackToSavepoint(const std::string& name) override;
  void releaseSavepoint(const std::string& name) override;
  // Ends a busy wait within a few milliseconds: the busy handler gives up
  // at its next try. (sqlite3_interrupt would also stop the cursors that
  // stand in the middle of their results.)
  void cancel() override;

  const Dialect& dialect() const override { return sqliteDialect(); }
  // PRAGMA data_version: changes when another connection commits.
  std::optional<std::int64_t> changeCounter() override;

 protected:
  std::unique_ptr<Statement> prepareStatement(const std::string& sql, StatementUse use) override;

 private:
  struct FinalizeStatement {
    void operator()(sqlite3_stmt* stmt) const;
  };
  using StatementHandle = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

  SqliteConnection(sqlite3* db, std::string file);
  void exec(const std::string& sql);
  // Runs a statement without a result that this connection keeps prepared:
  // the transaction statements come once per coupon, and parsing them each
  // time would cost more than running them.
  void run(const std::string& sql);

  // The busy handler: waits for another connection's lock up to the busy
  // timeout, trying again every few milliseconds, unless cancelled.
  static int waitForLock(void* wait, int tries);

  sqlite3* db_;
  std::string file_;
  // Shared with the statements, which tell a cancelled wait from a timeout.
  std::shared_ptr<SqliteLockWait> wait_;
  std::map<std::string, StatementHandle> control_;  // by SQL text; finalized before db_ closes
};

}  // namespace engine
