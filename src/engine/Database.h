#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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
// The file is never created: a missing folder or file fails the connect.
// BUSY TIMEOUT=<ms> sets how long a statement waits for another program's
// lock before failing with Error::Kind::LockConflict (default 5000).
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
  // The lines to change; throws Error while connected (read through the
  // const overload, e.g. std::as_const(db).params()).
  Params& params();
  const Params& params() const { return params_; }
  void setIsolation(Isolation isolation);
  Isolation isolation() const { return isolation_; }
  // A sentence put after the message of every failure to connect, for what
  // the settings' origin explains (the program's start-up sets it: a
  // settings file not found, a kind it does not know). Empty for none.
  void setConnectionNote(std::string note) { connectionNote_ = std::move(note); }
  const std::string& connectionNote() const { return connectionNote_; }
  bool loginPrompt() const { return false; }
  bool keepConnection() const { return false; }

  void connect();
  // RECONNECT TIMEOUT=<seconds> in the parameter lines or the alias's: how
  // long a run goes on trying to connect again once the connection to a
  // server was lost (a failover, a restart), 60 by default; 0 tries once.
  // Throws Error for a value that is no whole number of seconds.
  static constexpr int kDefaultReconnectTimeoutSeconds = 60;
  int reconnectTimeoutSeconds() const;
  // Closes every cursor and query on this database first.
  void disconnect();
  bool connected() const { return connection_ != nullptr; }

  // The live connection, connecting first when needed.
  Connection& connection();

  // Makes the statement running on the connection give up its wait for a
  // lock another program holds (Connection::cancel); nothing when not
  // connected. Unlike every other member it may be called from another
  // thread than the one using this object, while this object lives: a stop
  // asked for while the run waits is carried out from there.
  void cancel();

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

  // A statement prepared once per connection for `use` and kept until the
  // connection drops.
  // REQUIRES: the caller holds the connection (acquire) while using it.
  Statement& cachedStatement(const std::string& sql, StatementUse use = StatementUse::Plain);

  void registerDataSet(DataSet* dataSet);
  void unregisterDataSet(DataSet* dataSet);

  // A number that changes whenever another program commits to the
  // database, for caches of table contents: two equal values taken on this
  // object mean nothing was committed by others in between. Nothing when it
  // cannot tell (not connected, or the backend does not know).
  std::optional<std::int64_t> changeCounter();

  // Counts the connections made so far: what was prepared or looked up on
  // one connection is valid while this number stays the same.
  std::int64_t connectionNumber() const { return connections_; }

  // Optional description used in error context ("Database Confeccao").
  std::string describe() const;

 private:
  void dropIfUnused();
  void dropConnection();
  // REQUIRES: `what` is an English phrase marked with N_ ("cannot change
  // the driver"); it is translated here.
  void requireDisconnected(const char* what) const;
  std::unique_ptr<Connection> openConnection(Params& effective) const;

  std::string databaseName_;
  std::string driverName_ = kStandardDriver;
  std::string aliasName_;
  Params params_;
  Params effectiveParams_;  // params_, or the alias's lines, while connected
  Isolation isolation_ = Isolation::ReadCommitted;
  std::string connectionNote_;

  // cancel() reads connection_ on another thread: the connection is set and
  // dropped (and so closed) only while holding this.
  std::mutex connectionMutex_;
  std::unique_ptr<Connection> connection_;  // GUARDED_BY(connectionMutex_) for changes
  int users_ = 0;
  std::int64_t connections_ = 0;  // connections made so far
  bool inTransaction_ = false;
  std::map<std::string, TableInfo> tableInfos_;  // key: lower-case name
  std::map<std::pair<std::string, StatementUse>, std::unique_ptr<Statement>> statements_;
  std::set<DataSet*> dataSets_;
};

// The Paradox tables in `folder` (regular files named *.DB, in any letter
// case), sorted. Sets `error` to the first problem met listing them (the
// folder cannot be read, or what an entry is cannot be told) and returns
// those found all the same; clears it when there was none.
std::vector<std::filesystem::path> paradoxTablesIn(const std::filesystem::path& folder,
                                                   std::error_code& error);

}  // namespace engine
