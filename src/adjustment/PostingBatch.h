#pragma once

#include <chrono>
#include <functional>

#include "engine/Database.h"

namespace adjustment {

// The database transaction the coupons are posted in.
//
// Every coupon is posted under a savepoint of its own inside the batch's
// transaction, so it is stored whole or not at all; a batch holds several
// consecutive coupons so that they share the cost of one commit. A batch ends
// after kMaxCoupons coupons or kMaxDuration, so the write lock is never held
// long against the point of sale and the other back-office programs.
//
// Beginning the transaction takes the numbering row's lock (SQLite's BEGIN
// IMMEDIATE takes the database's write lock; a server locks the row itself).
// A lock held by another program is waited for by the database's own
// timeout and tried kLockAttempts times in all.
//
// REQUIRES: one batch per database at a time; the destructor rolls back a
// batch that was neither finished nor abandoned.
class PostingBatch {
 public:
  static constexpr int kMaxCoupons = 500;
  static constexpr std::chrono::milliseconds kMaxDuration{250};
  static constexpr int kLockAttempts = 3;

  explicit PostingBatch(engine::Database& database);
  ~PostingBatch();
  PostingBatch(const PostingBatch&) = delete;
  PostingBatch& operator=(const PostingBatch&) = delete;

  // Opens the transaction unless it is open, and runs `lockNumbering` in it
  // to take the numbering row's lock before anything is checked. Returns
  // true iff it began a new transaction: what was read before may have
  // changed since, so check it again.
  bool begin(const std::function<void()>& lockNumbering);
  bool open() const { return open_; }

  void beginCoupon();
  // The coupon is complete: it stays when the batch commits.
  void keepCoupon();
  // Undoes everything of the current coupon.
  void dropCoupon();

  // Commits when the batch is full or old enough.
  void commitIfDue();
  // Commits the coupons kept so far.
  void commit();
  void rollback();

 private:
  engine::Database& database_;
  bool open_ = false;
  int coupons_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace adjustment
