#pragma once

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "adjustment/BilledCoupons.h"
#include "adjustment/CouponPlan.h"
#include "tables/DeclaredTables.h"

namespace adjustment {

// What became of a coupon header in a run. Unknown: its batch's commit got
// no answer (the connection was lost) and asking again afterwards could not
// tell whether it was stored.
enum class CouponOutcome { NotReached, Posted, AlreadyBilled, Failed, WouldPost, Unknown };

// A header the walk passed, and what becomes of it.
struct WalkedHeader {
  HeaderRow row;
  std::string number;  // N_CUPOM as text
  std::string serial;  // SERIAL_IMPRESSORA as text
  // False: billed when the run started, so passed by. True: to be posted,
  // unless it is billed by the time its batch is written.
  bool candidate = false;
  std::optional<CouponPlan> plan;  // a candidate that could be planned
  // Why the coupon cannot be posted (a candidate without a plan, or a
  // header that stops the walk whatever its billing), and where it was
  // found, for the technician (may be empty).
  std::string failure;
  std::string details;
  // Set by the writer: the outcome, and the billing key given or found.
  CouponOutcome outcome = CouponOutcome::NotReached;
  std::string key;
};

// Reads the coupons of the walk a batch at a time, in a few queries per
// batch: headers page by page through TBrCupomMestre; the items and
// payments of the batch's unbilled coupons by coupon number; the products
// and customers they name (kept for the run). Then plans each unbilled
// coupon. Nothing here writes or takes a write lock.
//
// A coupon's items and payments are the rows whose N_CUPOM and
// SERIAL_IMPRESSORA read as text as the header's do, whatever type the
// database stored them with: rows found by SQL equality with the header's
// values, and, where a column may hold any type (SQLite), the rows stored
// otherwise, read once per run. A number is never rounded on the way: an
// item whose N_CUPOM is 1.5 reads as "1.5" and belongs to no header. A
// header whose number or serial is null or empty, or whose number is not an
// integer, cannot be told apart from another's rows and fails.
class CouponReader {
 public:
  CouponReader(tables::DeclaredTables& tables, const BilledCoupons& billed);

  // REQUIRES: TBrCupomMestre open; the first call reads from its first row.
  // The next headers: up to PostingBatch::kMaxCoupons unbilled ones or
  // kMaxHeaders in all, ending early with a header that cannot be billed at
  // all. Empty at the end of the table. With `plan` false, the headers
  // only (number and serial), for those a run did not reach.
  // `batch` is emptied first; reusing one vector keeps its memory.
  void nextBatch(std::vector<WalkedHeader>& batch, bool plan = true);

 private:
  void readRows(std::vector<WalkedHeader>& batch);
  // The rows of `table` stored otherwise (see above), by coupon, read at
  // the first call.
  using RowsByCoupon = std::unordered_map<std::string, std::vector<std::vector<engine::Value>>>;
  static RowsByCoupon rowsStoredOtherwise(engine::Table& table,
                                          const std::vector<std::string_view>& fields);
  void readProducts(const std::vector<std::vector<engine::Value>>& items);
  void readCustomers(const std::vector<std::vector<engine::Value>>& payments);
  // Opens `table` for the check of its columns; the failure's message, or "".
  static std::string openFailure(engine::Table& table);

  tables::DeclaredTables& t_;
  const BilledCoupons& billed_;
  bool started_ = false;
  std::int32_t position_ = 0;  // of the last header walked
  Products products_;    // every code looked up so far; absent ones too
  Customers customers_;  // likewise
  std::unordered_set<std::string> productsRead_;
  std::unordered_set<std::string> customersRead_;
  CursorFailures cursors_;
  bool otherItemsRead_ = false, otherPaymentsRead_ = false;
  RowsByCoupon otherItems_, otherPayments_;
};

}  // namespace adjustment
