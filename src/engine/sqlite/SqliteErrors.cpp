#include "engine/sqlite/SqliteErrors.h"

#include <sqlite3.h>

#include <utility>

#include "engine/Error.h"
#include "engine/Translate.h"

namespace engine {

bool isLockCode(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The driver's text for a failed call; "locked" codes say who is in the way,
// since SQLite's own "database is locked" does not.
[[noreturn]] void throwSqlite(int rc, const std::string& text, SqliteLockWait* wait) {
  const bool cancelled = wait && std::exchange(wait->cancelled, false);
  if (cancelled && isLockCode(rc))
    throw Error(format(_("the wait for another program's lock was cancelled ({1})"), {text}),
                Error::Kind::Cancelled);
  if ((rc & 0xff) == SQLITE_INTERRUPT)
    throw Error(format(_("the statement was cancelled ({1})"), {text}), Error::Kind::Cancelled);
  if (isLockCode(rc))
    throw Error(format(_("the database is locked by another program ({1})"), {text}),
                Error::Kind::LockConflict);
  throw Error(text);
}

[[noreturn]] void throwSqlite(sqlite3* db, int rc, SqliteLockWait* wait) {
  throwSqlite(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), wait);
}

}  // namespace engine
