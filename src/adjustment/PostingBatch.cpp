#include "adjustment/PostingBatch.h"

#include "engine/Error.h"

namespace adjustment {

namespace {
const char* const kCouponSavepoint = "coupon";
}

PostingBatch::PostingBatch(engine::Database& database) : database_(database) {}

PostingBatch::~PostingBatch() {
  if (!open_) return;
  try {
    database_.rollback();
  } catch (...) {
    // Destructors must not throw; the database drops the transaction with
    // the connection in any case.
  }
}

bool PostingBatch::begin(const std::function<void()>& lockNumbering) {
  if (open_) return false;
  for (int attempt = 1;; ++attempt) {
    try {
      database_.startTransaction();
      open_ = true;
      lockNumbering();
      break;
    } catch (const engine::Error& e) {
      rollback();
      if (!e.lockConflict()) throw;
      if (attempt == kLockAttempts)
        throw engine::Error(
            "Numeracao",
            "the numbering row is locked by another program (gave up after " +
                std::to_string(kLockAttempts) +
                " tries); let the other program finish and run again. " + e.what());
    } catch (...) {
      rollback();
      throw;
    }
  }
  coupons_ = 0;
  started_ = std::chrono::steady_clock::now();
  return true;
}

void PostingBatch::beginCoupon() { database_.savepoint(kCouponSavepoint); }

void PostingBatch::keepCoupon() {
  database_.releaseSavepoint(kCouponSavepoint);
  ++coupons_;
}

void PostingBatch::dropCoupon() {
  database_.rollbackToSavepoint(kCouponSavepoint);
  database_.releaseSavepoint(kCouponSavepoint);
}

void PostingBatch::commitIfDue() {
  if (open_ && (coupons_ >= kMaxCoupons ||
                std::chrono::steady_clock::now() - started_ >= kMaxDuration))
    commit();
}

void PostingBatch::commit() {
  if (!open_) return;
  open_ = false;
  database_.commit();
}

void PostingBatch::rollback() {
  if (!open_) return;
  open_ = false;
  database_.rollback();
}

}  // namespace adjustment
