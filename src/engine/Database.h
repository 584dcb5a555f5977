#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/Backend.h"
#include "engine/Params.h"

namespace engine {

class DataSet;

enum class Isolation { DirtyRead, ReadCommitted, RepeatableRead };

// The connection component ("Database1"): a database name by which cursors
// and queries reach it, a driver or an alias, parameter lines and the
// transaction isolation. There is no login prompt: a password comes only from
// the parameter lines. The connection is not kept: it drops as soon as the
// last open cursor, prepared query or transaction lets go of it, and the next
// one that needs it connects again with the same settings.
//
// Drivers: "STANDARD" (local tables: PATH=<folder> holding Confeccao.sqlite;
// ENABLE BCD=FALSE hands decimals over as Float). An alias is resolved through
// the alias configuration (AliasConfig.h); SQLITE takes DATABASE=<file>.
class Database {
 public:
  static constexpr const char* kStandardDriver = "STANDARD";
  static constexpr const char* kLocalFileName = "Confeccao.sqlite";

  explicit Database(std::string databaseName = "Confeccao");
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& databaseName() const { return databaseName_; }

  // Settings; they may change only while disconnected (else Error).
  void setDriverName(const std::string& driver);  // clears the alias
  void setAliasName(const std::string& alias);    // clears the driver
  const std::string& driverName() const { return driverName_; }
  const std::string& aliasName() const { return aliasName_; }
  Params& params();
  const Params& params() const { return params_; }
  void setIsolation(Isolation isolation);
  Isolation isolation() const { return isolation_; }
  bool loginPrompt() const { return false; }
  bool keepConnection() const { return false; }

  void connect();
  // Closes every cursor and query on this database first.
  void disconnect();
  bool connected() const { return connection_ != nullptr; }

  // The live connection, connecting first when needed.
  Connection& connection();

  // Cursors and queries hold the connection while open or prepared.
  void acquire();
  void release();

  // One transaction at a time. Rolling back or committing lets the
  // connection drop when nothing else holds it.
  void startTransaction();
  void commit();
  void rollback();
  bool inTransaction() const { return inTransaction_; }
  void savepoint(const std::string& name);
  void rollbackToSavepoint(const std::string& name);
  void releaseSavepoint(const std::string& name);

  // A table's columns, looked up once per connection.
  const TableInfo& tableInfo(const std::string& table);
  // False iff the parameters say ENABLE BCD=FALSE.
  bool enableBcd() const;

  // A statement prepared once per connection and kept until it drops.
  // REQUIRES: the caller holds the connection (acquire) while using it.
  Statement& cachedStatement(const std::string& sql);

  void registerDataSet(DataSet* dataSet);
  void unregisterDataSet(DataSet* dataSet);

  // Optional description used in error context ("Database Confeccao").
  std::string describe() const;

 private:
  void dropIfUnused();

  std::string databaseName_;
  std::string driverName_ = kStandardDriver;
  std::string aliasName_;
  Params params_;
  Isolation isolation_ = Isolation::ReadCommitted;

  std::unique_ptr<Connection> connection_;
  int users_ = 0;
  bool inTransaction_ = false;
  std::map<std::string, TableInfo> tableInfos_;  // key: lower-case name
  std::map<std::string, std::unique_ptr<Statement>> statements_;
  std::set<DataSet*> dataSets_;
};

}  // namespace engine
