#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/Backend.h"

// The Firebird backend (Firebird 3 through its object API): every fact about
// Firebird the engine relies on lives in this folder (attaching, the
// catalogue's type codes to kind names, quoting, the table's own order,
// transactions, which error codes mean "locked").
namespace engine {

class FirebirdSession;

// One attachment to a Firebird database. Not copyable; rolls back an open
// transaction and detaches when it goes.
//
// Transactions. begin() starts a read-write transaction, READ COMMITTED
// RECORD_VERSION, that WAITs at most the lock timeout for a row another
// transaction holds. Outside such a transaction every statement runs in an
// implicit one that ends with it:
//   - a SELECT runs in one read-only READ COMMITTED transaction that the
//     connection keeps for its life (Firebird treats those as committed from
//     the start: they hold back no garbage collection and see every commit);
//   - any other statement runs in a transaction of its own, started with the
//     same parameters as begin()'s and committed as soon as it has run, or
//     rolled back when it fails.
// Cursors still open on the explicit transaction are closed before it
// commits or rolls back.
//
// Rows. A row is named by RDB$DB_KEY, 8 bytes carried as a text Value. Its
// bytes do not sort in the table's order (the record number inside it is
// little-endian), so the table's own order is the order of a plain SELECT
// without ORDER BY (the dialect does not page by keyset). An INSERT prepared
// to return its row's id ends in " RETURNING RDB$DB_KEY" and answers
// Statement::writtenRowId() from that.
//
// Text travels in the connection's character set, UTF8 unless CHARSET says
// otherwise; Firebird converts it to and from each column's own set.
class FirebirdConnection final : public Connection {
 public:
  struct Options {
    std::string database;  // Firebird's connection string: a path, or host:path
    std::string user;
    std::string password;
    std::string role;
    std::string charset = "UTF8";
    int lockTimeoutSeconds = 5;
  };

  // Attaches to an existing database; never creates one. Errors carry
  // Firebird's own text (which never repeats the password).
  static std::unique_ptr<FirebirdConnection> open(const Options& options);
  ~FirebirdConnection() override;
  FirebirdConnection(const FirebirdConnection&) = delete;
  FirebirdConnection& operator=(const FirebirdConnection&) = delete;

  TableInfo describeTable(const std::string& table, bool enableBcd) override;

  void begin() override;
  void commit() override;
  void rollback() override;
  void savepoint(const std::string& name) override;
  void rollbackToSavepoint(const std::string& name) override;
  void releaseSavepoint(const std::string& name) override;
  // IAttachment::cancelOperation(fb_cancel_raise): the engine ends the
  // attachment's wait for a lock at once.
  void cancel() override;

  const Dialect& dialect() const override { return firebirdDialect(); }

  bool inTransaction() const;

 protected:
  std::unique_ptr<Statement> prepareStatement(const std::string& sql, StatementUse use) override;

 private:
  explicit FirebirdConnection(std::shared_ptr<FirebirdSession> session);
  void runControl(const std::string& sql);

  std::shared_ptr<FirebirdSession> session_;
};

}  // namespace engine
