#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adjustment/BilledCoupons.h"
#include "adjustment/CouponReader.h"
#include "adjustment/PostingBatch.h"
#include "adjustment/RunOptions.h"
#include "engine/Database.h"
#include "tables/DeclaredTables.h"

namespace adjustment {

// Writes a batch of planned coupons under one short write lock: takes the
// numbering row's lock, asks which of the batch's coupons are billed by now
// (one query), gives the others their keys in the walk's order, stores all
// their rows in a few multi-row statements, moves the numbering row on once
// and commits.
//
// A coupon that cannot be posted (no plan, no key left) ends the batch
// there: the coupons before it are committed, nothing of it is stored and
// no key is used up. When the database refuses the rows written together,
// the batch is rolled back and written again one coupon per transaction, so
// that every coupon before the one refused is committed and the refusal
// names that coupon, with the database's own reason.
//
// A failure that is no coupon's own ends the run instead, keeping going or
// not, and is never tried again coupon by coupon: the connection lost, the
// numbering row's lock given up or its update refused, a look-up that
// fails, an operation cancelled. A commit whose answer was lost with the
// connection is asked about again on a new connection (see
// settleLostCommit).
class BatchWriter {
 public:
  // `options`: a dry run plans keys from the numbering row as it stands and
  // writes nothing, taking no lock; keeping going, a coupon that fails is
  // marked so and the batch goes on with the next. `watch` (may be null)
  // shows and stops the waits for the numbering row's lock.
  BatchWriter(engine::Database& database, tables::DeclaredTables& tables, BilledCoupons& billed,
              const RunOptions& options = {}, LockWatch* watch = nullptr);

  struct Outcome {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Index in the batch of the header that failed; with endsRun, of the
    // first header the run did not get to (kNone: past the batch's end).
    std::size_t failedAt = kNone;
    std::string failure;
    std::string details;  // where, for the technician; may be empty
    // The failure is no coupon's own: the run cannot go on. Every header
    // from failedAt on keeps the outcome it has (not reached, unless known
    // to be billed already).
    bool endsRun = false;
  };
  // Called right after a transaction of the batch commits, with the end of
  // the headers whose outcome is settled from then on (those before it).
  using Committed = std::function<void(std::size_t end)>;
  // Writes the batch and sets each header's outcome and key. Returns the
  // failure that stops the run (when keeping going, only one that ends it).
  // A stop that ended the wait for the lock leaves as engine::Error of kind
  // Cancelled, with nothing of the range being written stored.
  Outcome write(std::vector<WalkedHeader>& batch, const Committed& committed = {});

 private:
  struct Given {
    std::size_t index;  // in the batch
    std::string key;
  };
  // Writes the headers [first, last) of the batch in one transaction.
  // Throws WriteFailure when the database refuses the rows.
  Outcome writeRange(std::vector<WalkedHeader>& batch, std::size_t first, std::size_t last,
                     const Committed& committed);
  // writeRange, and on a refusal again one coupon per transaction.
  Outcome writeOrFindRefused(std::vector<WalkedHeader>& batch, std::size_t first,
                             const Committed& committed);
  // The commit of the coupons `given` got no answer, the connection lost
  // with it: asks a new connection whether their billing rows are there (by
  // Pedido, SerialECF and the keys given) and makes each one posted, not
  // reached (nothing of it was stored) or unknown (no answer could be had).
  // Returns what the run's failure says about it.
  std::string settleLostCommit(std::vector<WalkedHeader>& batch, const std::vector<Given>& given);
  static void lockNumbering(engine::Table& numeracao);
  // Undoes the transaction and what it left on the cursors. Returns
  // `failure` with, as a second sentence, what went wrong doing so: the
  // first failure's text is never lost to the clean-up's.
  std::string undo(PostingBatch& transaction, std::string failure);

  engine::Database& database_;
  tables::DeclaredTables& t_;
  BilledCoupons& billed_;
  RunOptions options_;
  LockWatch* watch_;
  // A dry run's last key planned; read from the numbering row at first.
  std::optional<std::optional<std::string>> plannedKey_;
};

}  // namespace adjustment
