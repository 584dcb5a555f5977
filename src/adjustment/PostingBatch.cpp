#include "adjustment/PostingBatch.h"

#include <cstdint>
#include <optional>

#include "engine/Error.h"
#include "engine/Translate.h"

namespace adjustment {

PostingBatch::PostingBatch(engine::Database& database, LockWatch* watch)
    : database_(database), watch_(watch) {}

PostingBatch::~PostingBatch() { rollback(); }

namespace {

// The database's change counter, or nothing where it cannot tell.
std::optional<std::int64_t> changesSoFar(engine::Database& database) {
  try {
    return database.changeCounter();
  } catch (const engine::Error&) {
    return std::nullopt;
  }
}

}  // namespace

void PostingBatch::begin(const std::function<void()>& lockNumbering) {
  std::optional<std::int64_t> changes = changesSoFar(database_);
  int counted = 0;  // tries during which no other program committed
  LockWatch::Wait wait(watch_);
  for (int tries = 1;; ++tries) {
    try {
      // SQLite takes its one write lock as the transaction begins; a server
      // locks the row when it is read.
      wait.waitingFor(
          N_("waiting for the database's write lock, which another program holds: {1} s"));
      database_.startTransaction();
      open_ = true;
      wait.waitingFor(N_("waiting for the numbering row, which another program holds: {1} s"));
      lockNumbering();
      return;
    } catch (const engine::Error& e) {
      rollback();
      if (!e.lockConflict()) throw;
      // Where the wait could not be cancelled (or the cancel came too late
      // for it), the stop is carried out between two tries.
      if (watch_ && watch_->stopRequested())
        throw engine::Error("Numeracao",
                            _("the wait for the numbering row was given up on request"),
                            engine::Error::Kind::Cancelled);
      // A try during which another program committed does not count: the
      // lock changed hands (another run between its batches, the point of
      // sale), so its holder is getting on, however slowly the machine runs.
      // Where the database cannot tell, every try counts, but more of them
      // are allowed: the holder may be another run on a slow machine.
      const std::optional<std::int64_t> now = changesSoFar(database_);
      if (!(changes && now && *changes != *now)) ++counted;
      const int allowed = changes && now ? kLockAttempts : kBlindLockAttempts;
      changes = now;
      if (counted >= allowed || tries == kMaxLockTries)
        throw engine::Error(
            "Numeracao",
            engine::format(_("the numbering row is locked by another program (gave up after {1} "
                             "tries); let the other program finish and run again. {2}"),
                           {engine::countForPeople(tries), e.what()}));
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
