#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "adjustment/BilledCoupons.h"
#include "adjustment/CouponBatch.h"
#include "adjustment/LockWatch.h"
#include "adjustment/PostingBatch.h"
#include "adjustment/Reconnection.h"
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
//
// With a Reconnection, a lost connection ends nothing: once connected again
// the batch is written on from its first header not settled (what a lost
// commit was found to hold stays posted).
class BatchWriter {
 public:
  // `options`: a dry run plans keys from the numbering row as it stands and
  // writes nothing, taking no lock; keeping going, a coupon that fails is
  // marked so and the batch goes on with the next. `watch` (may be null)
  // shows and stops the waits for the numbering row's lock and for a
  // commit. `reconnection` (may be null) rides through a lost connection.
  BatchWriter(engine::Database& database, tables::DeclaredTables& tables, BilledCoupons& billed,
              const RunOptions& options = {}, LockWatch* watch = nullptr,
              Reconnection* reconnection = nullptr);

  // How writing a batch ended.
  struct Outcome {
    enum class Kind {
      Done,          // every header written has its outcome
      CouponFailed,  // the header at failedAt failed (and the run does not keep going)
      RunEnds,       // a failure that is no coupon's own: the run cannot go on
      // A stop asked for ended the wait for the numbering row's lock, or
      // cancelled a statement: nothing of the range being written is stored.
      Stopped,
    };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    Kind kind = Kind::Done;
    // CouponFailed: the header that failed. RunEnds: the first header the
    // run did not get to (kNone: past the batch's end); every header from
    // there on keeps the stage it has (not reached, unless known to be
    // billed already).
    std::size_t failedAt = kNone;
    std::string failure;
    std::string details;  // where, for the technician; may be empty
    bool connectionLost = false;  // RunEnds: the connection was lost
  };
  // Called right after a transaction of the batch commits, with the end of
  // the headers whose outcome is settled from then on (those before it).
  using Committed = std::function<void(std::size_t end)>;
  // Writes the batch and takes each header on to its outcome. Returns the
  // failure that stops the run (when keeping going, only one that ends it).
  Outcome write(CouponBatch& batch, const Committed& committed = {});

 private:
  // An error that an operation on the database threw, as a value.
  struct Fault {
    std::string message;
    bool connectionLost = false;
    bool cancelled = false;
    // No coupon can be written on this connection after it, or should be.
    bool endsTheRun() const { return connectionLost || cancelled; }
  };
  // Runs `step` and hands back what it threw, if anything: the one place
  // where the writer turns the engine's exceptions into values.
  static std::optional<Fault> attempt(const std::function<void()>& step);

  struct Given {
    std::size_t index;  // in the batch
    BilledCoupons::BillingKey billingKey;
  };
  // The headers [first, last) of the batch written in one transaction, and
  // what that transaction does to them: a value of its own until the
  // transaction ends, when settle() hands it to the records.
  struct Range {
    std::vector<std::size_t> candidates;  // to be posted, in the walk's order
    std::unordered_map<BilledCoupons::LookupKey, BilledCoupons::BillingKey> billedNow;
    // The numbering row's Chave when the lock was taken (a dry run's last
    // key planned); nothing for null.
    std::optional<std::string> numberingKey;
    std::vector<Given> passed;  // billed by now: passed by
    std::vector<Given> keyed;   // given their keys, in the walk's order
    Outcome ending;             // a coupon's own failure that ends the range
  };
  // How a range ended: an outcome, or the database's refusal of the rows
  // written together (the transaction undone, nothing of the range settled).
  struct RangeEnd {
    Outcome outcome;
    std::optional<std::string> refusal;
  };

  // writeRange, and on a refusal again one coupon per transaction.
  Outcome writeOrFindRefused(CouponBatch& batch, std::size_t first, const Committed& committed);
  // Writes the headers [first, last) of the batch in one transaction, step
  // by step as below.
  RangeEnd writeRange(CouponBatch& batch, std::size_t first, std::size_t last,
                      const Committed& committed);

  // Passes by the headers billed when the run started, up to the first that
  // stops the walk (which ends the range before it); the others are the
  // candidates.
  static Range chooseCandidates(CouponBatch& batch, std::size_t first, std::size_t last);
  // Takes the numbering row's lock, asks which candidates are billed by now
  // and reads the key the numbering row holds. A dry run takes no lock and
  // asks nothing: its keys follow the numbering row as it stood, then the
  // keys it planned.
  std::optional<Fault> checkBilled(PostingBatch& transaction, const CouponBatch& batch,
                                   Range& range);
  // Gives the candidates not billed their keys, in the walk's order, up to
  // the first that cannot be posted (no plan, no key left).
  static void reserveKeys(const CouponBatch& batch, Range& range);
  // A key that a billing entry holds already is never given again (the
  // numbering row set back by hand, or emptied): the coupon that would get
  // it fails, with what to do about it, and no key after it is given.
  std::optional<Fault> checkKeysInUse(Range& range);
  // Moves the numbering row on to the last key given (an empty numbering
  // table gets its first row).
  std::optional<Fault> moveNumbering(const Range& range);
  // The outcomes of a transaction that ended: the headers passed by become
  // AlreadyBilled, the keyed ones `keyed` (nothing: they stay as they were).
  void settle(CouponBatch& batch, const Range& range, std::optional<CouponStage> keyed);

  // The range's ends other than its own coupon's failure.
  RangeEnd endRun(CouponBatch& batch, PostingBatch& transaction, const Range& range,
                  const Fault& fault, std::size_t at);
  RangeEnd refused(PostingBatch& transaction, const Fault& fault);
  RangeEnd lostCommit(CouponBatch& batch, PostingBatch& transaction, const Range& range,
                      const Fault& fault);
  // The run goes on after the connection was lost (`outcome`): connected
  // again, the commit in flight asked about, the header to write on from.
  // Nothing when it cannot: `outcome` then says why (time ran out, a stop).
  std::optional<std::size_t> rideThrough(CouponBatch& batch, Outcome& outcome);
  // Where a run that ends with the commit of `keyed` lost stops: the first
  // of them not known to be stored, or the header after them all.
  static std::size_t stoppedAt(const CouponBatch& batch, const std::vector<Given>& keyed);

  // The commit of the coupons `keyed` got no answer, the connection lost
  // with it: asks a new connection whether their billing rows are there (by
  // Pedido, SerialECF and the keys given) and makes each one written, not
  // reached (nothing of it was stored) or unknown (no answer could be had).
  // Returns what the run's failure says about it.
  std::string settleLostCommit(CouponBatch& batch, const std::vector<Given>& keyed);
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
  Reconnection* reconnection_;
  // The coupons whose commit's answer was lost, until they are asked about
  // on a new connection (riding through).
  std::vector<Given> inFlight_;
  // A dry run's last key planned; read from the numbering row at first.
  std::optional<std::optional<std::string>> plannedKey_;
};

}  // namespace adjustment
