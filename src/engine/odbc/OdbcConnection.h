#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Backend.h"
#include "engine/OdbcAttribute.h"

// The ODBC backend (unixODBC; odbc32 on Windows): any database a machine
// names as an ODBC data source. What differs between the database products
// behind the drivers is kept in their Dialect values (Dialect.h: PostgreSQL,
// SQLite, Microsoft SQL Server), chosen by the name the driver reports
// (SQL_DBMS_NAME); a product without one is refused on connect.
namespace engine {

class OdbcSession;

// The names of the data sources the driver manager knows, the user's and
// the machine's (SQLDataSources). Throws Error when the driver manager
// cannot be set up.
std::vector<std::string> odbcDataSources();

// One ODBC connection. Not copyable; rolls back an open transaction and
// disconnects when it goes.
//
// Text travels as UTF-16 through the wide-character calls, so the driver
// converts it to and from the database's own character set.
//
// Results. A statement's result is read to its end (or closed) before
// another statement runs, as servers that allow one active result per
// connection need; Table reads each page whole.
//
// Transactions. begin() starts one (SQLite: BEGIN IMMEDIATE, which takes the
// write lock up front; the others: automatic commit off); outside one every
// statement commits by itself. A statement waits at most the lock timeout
// for a row or table another transaction holds, then fails with
// Error::Kind::LockConflict, as deadlocks and serialization failures do.
class OdbcConnection final : public Connection {
 public:
  // Connects by `connectionString` (DSN=...;UID=...;PWD=...); errors carry
  // the driver manager's and driver's text, never the connection string.
  static std::unique_ptr<OdbcConnection> open(const std::string& connectionString,
                                              int lockTimeoutSeconds);
  ~OdbcConnection() override;
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  TableInfo describeTable(const std::string& table, bool enableBcd) override;

  void begin() override;
  void commit() override;
  void rollback() override;
  void savepoint(const std::string& name) override;
  void rollbackToSavepoint(const std::string& name) override;
  void releaseSavepoint(const std::string& name) override;
  // SQLCancel on the statement being executed, if one is (PostgreSQL's
  // driver sends the server a cancel request, which ends the wait at once);
  // a statement that is not executing is left alone, and so is every
  // statement of a driver that cannot end a wait this way (SQLite's: its
  // waits last their timeout).
  void cancel() override;

  // The product's dialect, chosen on connect by the name the driver reports.
  const Dialect& dialect() const override;
  std::optional<std::int64_t> changeCounter() override;

 protected:
  std::unique_ptr<Statement> prepareStatement(const std::string& sql, StatementUse use) override;

 private:
  explicit OdbcConnection(std::shared_ptr<OdbcSession> session);
  // A statement of the backend's own (transaction and savepoint control,
  // session settings, row id and change counter queries), prepared once per
  // connection.
  Statement& ownStatement(const std::string& sql);
  // Runs such a statement that takes no parameters, to its end.
  void run(const std::string& sql);

  std::shared_ptr<OdbcSession> session_;
  std::map<std::string, std::unique_ptr<Statement>> ownStatements_;
};

}  // namespace engine
