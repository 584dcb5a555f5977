/*
 * Holds one ODBC connection from handle to disconnect, turns failed calls into Errors, and lets
 * another thread cancel the statement that is executing. A runner brackets its execution with
 * startRunning() and stopRunning(), which publish the handle under runningMutex_ for cancel(). The
 * destructor rolls back what inTransaction_ says is open, then disconnects. Connections and the
 * data source listing share one process-wide environment.
 */
#include "engine/odbc/OdbcSession.h"

#include "engine/odbc/OdbcApi.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/Dialect.h"
#include "engine/Error.h"
#include "engine/odbc/OdbcConnection.h"
#include "engine/odbc/OdbcErrors.h"
#include "engine/odbc/OdbcText.h"
#include "engine/Translate.h"

namespace engine {

namespace {

// The process's ODBC environment, ODBC 3 behaviour; it lives as long as the
// process.
SQLHENV environment() {
  // Initialised once, even with several threads calling; if it throws, the next call tries again.
  static const SQLHENV handle = [] {
    SQLHENV env = SQL_NULL_HENV;
    if (!succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
      throw Error("ODBC", _("cannot set up the ODBC driver manager"));
    // The version must be set before a connection handle is allocated from the environment.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return env;
  }();
  return handle;
}

}  // namespace

std::vector<std::string> odbcDataSources() {
  std::vector<std::string> names;
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
    // Sizes in characters; a longer name or description comes cut.
    SQLWCHAR name[256] = {};
    SQLWCHAR description[256] = {};
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    const SQLRETURN rc = SQLDataSourcesW(environment(), direction, name, 256, &nameLength,
                                         description, 256, &descriptionLength);
    if (rc == SQL_NO_DATA) break;
    if (!succeeded(rc)) throw diagnostics(SQL_HANDLE_ENV, environment(), nullptr);
    // A cut name reports its full length: 300 becomes 255, what the buffer holds before its
    // terminator.
    const auto length = static_cast<std::size_t>(std::max<SQLSMALLINT>(nameLength, 0));
    names.push_back(narrow(name, std::min<std::size_t>(length, 255)));
  }
  return names;
}

OdbcSession::OdbcSession() {
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &dbc_)))
    throw Error("ODBC", _("cannot allocate a connection handle"));
}

OdbcSession::~OdbcSession() {
  if (connected_) {
    // The transaction must end first, as SQLDisconnect refuses while one is open. Results are
    // ignored here, since a destructor must not throw.
    if (inTransaction_) {
      if (*dialect_->begin) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
          const WideText sql = widen(dialect_->rollback);
          SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(sql.c_str()), SQL_NTS);
          SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
      } else {
        SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
      }
    }
    SQLDisconnect(dbc_);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
}

Error OdbcSession::error(SQLSMALLINT type, SQLHANDLE handle, bool cancelAsked) const {
  // Read first: the attribute call below would clear the records when `handle` is the connection
  // itself.
  Error error = diagnostics(type, handle, dialect_, cancelAsked);
  if (error.connectionLost() || dbc_ == SQL_NULL_HDBC) return error;
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (succeeded(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
      dead == SQL_CD_TRUE)
    return Error(error.what(), Error::Kind::ConnectionLost);
  return error;
}

void OdbcSession::fail(SQLSMALLINT type, SQLHANDLE handle) const { throw error(type, handle); }

void OdbcSession::check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) const {
  if (!succeeded(rc)) fail(type, handle);
}

void OdbcSession::checkConnection(SQLRETURN rc) const { check(rc, SQL_HANDLE_DBC, dbc_); }

void OdbcSession::runCancellable(const char* sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) fail(SQL_HANDLE_DBC, dbc_);
  const WideText text = widen(sql);
  startRunning(stmt);
  const SQLRETURN rc = SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(text.c_str()), SQL_NTS);
  const bool cancelAsked = stopRunning();
  if (!succeeded(rc) && rc != SQL_NO_DATA) {
    // The diagnostics belong to the statement handle, so they are taken before it is freed.
    Error failure = error(SQL_HANDLE_STMT, stmt, cancelAsked);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    throw failure;
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

void OdbcSession::startRunning(SQLHSTMT stmt) {
  std::lock_guard<std::mutex> lock(runningMutex_);
  running_ = stmt;
  // Reset together with the handle, so a cancel asked of an earlier statement does not count
  // against this one.
  cancelAsked_ = false;
}

bool OdbcSession::stopRunning() {
  // Waits for a cancel() in progress, so the caller can free the handle afterwards without
  // SQLCancel still using it.
  std::lock_guard<std::mutex> lock(runningMutex_);
  running_ = SQL_NULL_HSTMT;
  return cancelAsked_;
}

void OdbcSession::cancel() {
  std::lock_guard<std::mutex> lock(runningMutex_);
  if (running_ == SQL_NULL_HSTMT || !dialect_->cancelsWaits) return;
  cancelAsked_ = true;
  // Called with the mutex held, which keeps the handle valid. The running statement does not hold
  // it while executing, so this cannot block on it.
  SQLCancel(running_);
}

}  // namespace engine
