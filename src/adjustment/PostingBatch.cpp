#include "adjustment/PostingBatch.h"

#include "engine/Error.h"

namespace adjustment {

PostingBatch::PostingBatch(engine::Database& database) : database_(database) {}

PostingBatch::~PostingBatch() { rollback(); }

void PostingBatch::begin(const std::function<void()>& lockNumbering) {
  for (int attempt = 1;; ++attempt) {
    try {
      database_.startTransaction();
      open_ = true;
      lockNumbering();
      return;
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
}

void PostingBatch::commit() {
  if (!open_) return;
  open_ = false;
  database_.commit();
}

void PostingBatch::rollback() {
  if (!open_) return;
  open_ = false;
  try {
    database_.rollback();
  } catch (...) {
    // Nothing of the transaction is left to undo: the database ended it
    // already, or dropped the connection with it.
  }
}

}  // namespace adjustment
