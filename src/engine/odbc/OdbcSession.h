#pragma once

#include "engine/Error.h"
#include "engine/odbc/OdbcApi.h"

#include <mutex>

#include "engine/Value.h"

// Internal to the ODBC backend.
namespace engine {

struct Dialect;

// The connection handle, shared by the statements made on it so that a
// statement that outlives its connection object still holds a valid one.
class OdbcSession {
 public:
  OdbcSession();
  ~OdbcSession();
  OdbcSession(const OdbcSession&) = delete;
  OdbcSession& operator=(const OdbcSession&) = delete;
  // The failure the driver reports on `handle` (see diagnostics), of the
  // connection-lost kind also when only the driver's state of the
  // connection says so: some drivers report a server gone mid-call with a
  // general SQLSTATE (HY000), and mark the connection dead.
  Error error(SQLSMALLINT type, SQLHANDLE handle, bool cancelAsked = false) const;
  [[noreturn]] void fail(SQLSMALLINT type, SQLHANDLE handle) const;
  void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) const;
  void checkConnection(SQLRETURN rc) const;
  // Runs `sql` (a statement that returns nothing) as the statement running
  // now, which cancel() reaches. It succeeded iff the driver says so: a
  // cancel that reached it too late to stop it changes nothing.
  void runCancellable(const char* sql);

  // `stmt` runs from now until stopRunning(), which tells whether cancel()
  // was asked of it meanwhile.
  void startRunning(SQLHSTMT stmt);
  bool stopRunning();
  // Cancels the statement running now, if any; on any thread. Only a
  // running statement: SQLCancel on one that is not closes its result.
  void cancel();

  SQLHDBC dbc_ = SQL_NULL_HDBC;
  const Dialect* dialect_ = nullptr;
  bool connected_ = false;
  bool inTransaction_ = false;

 private:
  std::mutex runningMutex_;
  SQLHSTMT running_ = SQL_NULL_HSTMT;  // GUARDED_BY(runningMutex_)
  bool cancelAsked_ = false;           // GUARDED_BY(runningMutex_)
};

}  // namespace engine
