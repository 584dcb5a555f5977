#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "adjustment/CouponId.h"
#include "adjustment/CouponPlan.h"

namespace adjustment {

// Where a coupon header stands in a run. The reader leaves each header it
// walks Walked, Billed, Planned, Unplannable or Unbillable; the writer takes
// the batch's headers on to their outcome, from AlreadyBilled on, once the
// transaction they were written in has ended (the keys it gave are its own
// until then: a record never shows a key that no commit kept). A header
// still at a stage before AlreadyBilled when the run accounts for it is one
// the run did not get to: "not reached".
enum class CouponStage {
  Walked,       // read, not planned: the run did not get to plan it
  Billed,       // billed when the run started, its billing key found: to be passed by
  Planned,      // unbilled, its rows planned: to be posted
  Unplannable,  // unbilled, but it cannot be posted: `failure` says why
  Unbillable,   // no coupon can be billed from it: it stops the walk (`failure`)
  AlreadyBilled,  // passed by: billed by the time its batch was written
  Written,        // posted: its transaction committed
  WouldPost,      // a dry run's: would have been posted with its key
  Failed,         // its posting failed (`failure`); nothing of it was stored
  Unknown,        // its commit's answer was lost and asking again could not tell
  NotReached,     // its transaction ended without it: nothing of it was stored
};

// One header walked, and what becomes of it.
struct CouponRecord {
  // The position in the walk always; the values of an unbilled header.
  HeaderRow header;
  CouponId coupon;
  CouponStage stage = CouponStage::Walked;
  std::optional<CouponPlan> plan;  // from Planned on
  // Why the coupon cannot be posted, and where that was found, for the
  // technician (may be empty).
  std::string failure;
  std::string details;
  // The billing key (Faturamento.Chave) found or given; empty for none.
  std::string billingKey;

  // Is the coupon to be posted, unless it is billed by the time its batch
  // is written?
  bool toPost() const {
    return stage == CouponStage::Planned || stage == CouponStage::Unplannable;
  }
  // Does the walk end here, whatever the coupon's billing?
  bool stopsWalk() const { return stage == CouponStage::Unbillable; }
};

// The headers of one batch, in the walk's order: a plain value that the
// reader fills, the writer takes on to their outcomes and the run accounts
// for. clear() keeps the memory of the records for the next batch.
class CouponBatch {
 public:
  void clear() { records_.clear(); }
  void add(CouponRecord record) { records_.push_back(std::move(record)); }
  // A new, empty record at the end, filled in place (a record is large).
  CouponRecord& addEmpty() { return records_.emplace_back(); }

  bool empty() const { return records_.empty(); }
  std::size_t size() const { return records_.size(); }
  CouponRecord& operator[](std::size_t i) { return records_[i]; }
  const CouponRecord& operator[](std::size_t i) const { return records_[i]; }
  const CouponRecord& front() const { return records_.front(); }
  const CouponRecord& back() const { return records_.back(); }
  std::vector<CouponRecord>::iterator begin() { return records_.begin(); }
  std::vector<CouponRecord>::iterator end() { return records_.end(); }
  std::vector<CouponRecord>::const_iterator begin() const { return records_.begin(); }
  std::vector<CouponRecord>::const_iterator end() const { return records_.end(); }

 private:
  std::vector<CouponRecord> records_;
};

}  // namespace adjustment
