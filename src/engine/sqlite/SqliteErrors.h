#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "engine/sqlite/SqliteConnection.h"

struct sqlite3;

// Internal to the SQLite backend: how a failed call becomes an Error.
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

// True iff `rc` (a primary or extended result code) says that another
// connection holds a lock this one needs.
bool isLockCode(int rc);

// Throws the Error for result code `rc` with the driver's `text`: Cancelled
// when `wait` ended on a cancel (or the statement was interrupted),
// LockConflict for the "locked" codes, else General.
[[noreturn]] void throwSqlite(int rc, const std::string& text, SqliteLockWait* wait);
// The same with the text SQLite keeps for `db`'s last failed call (or for
// `rc` itself when there is no `db`).
[[noreturn]] void throwSqlite(sqlite3* db, int rc, SqliteLockWait* wait);

}  // namespace engine
