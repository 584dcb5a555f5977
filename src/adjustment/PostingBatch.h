#pragma once

#include <functional>

#include "adjustment/LockWatch.h"
#include "engine/Database.h"

namespace adjustment {

// The database transaction a batch of coupons is written in.
//
// Its coupons are read and planned before it begins (see
// RunOptions::maxCoupons), so that the write lock is held only while their
// rows are written.
//
// Beginning the transaction takes the numbering row's lock (SQLite's BEGIN
// IMMEDIATE takes the database's write lock; a server locks the row itself).
// A lock held by another program is waited for by the database's own
// timeout and tried kLockAttempts times, not counting the tries during which
// another program committed (where the database can tell): a holder that
// keeps committing is getting on and is waited for, up to kMaxLockTries.
// With the defaults that is 3 tries of 5 s on SQLite (15 s) and 12 tries of
// 5 s on a server (about a minute).
//
// A LockWatch shows the wait as it goes on, and a stop asked for during it
// ends it: the wait is cancelled, or at the latest not tried again, and
// begin() throws engine::Error of kind Cancelled.
//
// REQUIRES: one batch per database at a time; the destructor rolls back a
// batch that was not committed.
class PostingBatch {
 public:
  static constexpr int kLockAttempts = 3;
  // Where the database cannot tell whether others committed (Firebird,
  // PostgreSQL), every try counts, up to this many.
  static constexpr int kBlindLockAttempts = 12;
  // Tries in all, counted or not, so that no run waits for ever.
  static constexpr int kMaxLockTries = 60;

  // `watch` may be null: nothing shows or stops a wait.
  explicit PostingBatch(engine::Database& database, LockWatch* watch = nullptr);
  ~PostingBatch();
  PostingBatch(const PostingBatch&) = delete;
  PostingBatch& operator=(const PostingBatch&) = delete;

  // Opens the transaction and runs `lockNumbering` in it to take the
  // numbering row's lock before anything is checked. Throws engine::Error:
  // a lock given up (see above), a stop (Cancelled), or what else failed.
  void begin(const std::function<void()>& lockNumbering);

  void commit();
  // Rolls back; also when the database has already ended the transaction
  // itself (a trigger's RAISE(ROLLBACK), a full disk), which is no error.
  void rollback();

 private:
  engine::Database& database_;
  LockWatch* watch_;
  bool open_ = false;
};

}  // namespace adjustment
