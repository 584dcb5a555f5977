#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "adjustment/BilledCoupons.h"
#include "adjustment/CouponBatch.h"
#include "adjustment/CouponPlan.h"
#include "adjustment/NamedRows.h"
#include "adjustment/RunOptions.h"
#include "tables/DeclaredTables.h"

namespace adjustment {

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
  // `options`: the batch limits (maxCoupons, maxHeaders).
  CouponReader(tables::DeclaredTables& tables, const BilledCoupons& billed,
               const RunOptions& options = {});

  // REQUIRES: TBrCupomMestre open; the first call reads from its first row.
  // After the connection was made again (it was lost), the next call reads
  // on from the header after the last one handed out: a call that failed
  // hands out nothing.
  // The next headers: up to maxCoupons unbilled ones or maxHeaders in all,
  // ending early with a header that cannot be billed at all. Empty at the
  // end of the table. Each header is Billed, Planned, Unplannable or
  // Unbillable; with `plan` false, Walked, its coupon only, for those a run
  // did not reach. `batch` is emptied first; reusing one keeps its memory.
  void nextBatch(CouponBatch& batch, bool plan = true);

  // Each coupon's items or payments, in the order the tables hold them.
  template <typename Row>
  using RowsByCoupon = std::unordered_map<CouponId, std::vector<Row>, CouponIdHash>;

 private:
  // nextBatch's walk, from where the cursor stands.
  void readBatch(CouponBatch& batch, bool plan);
  void readRows(CouponBatch& batch);
  // Each reads what the rows of `coupons` name and was not read yet.
  void readProducts(const RowsByCoupon<ItemRow>& items,
                    const std::vector<const CouponRecord*>& coupons);
  void readCustomers(const RowsByCoupon<PaymentRow>& payments,
                     const std::vector<const CouponRecord*>& coupons);
  // Opens `table` for the check of its columns; the failure's message, or "".
  static std::string openFailure(engine::Table& table);

  tables::DeclaredTables& t_;
  const BilledCoupons& billed_;
  bool started_ = false;
  std::int32_t position_ = 0;  // of the last header walked
  engine::Value lastHeader_;   // its bookmark (null before the first)
  std::int64_t connection_ = 0;  // the database's connection the cursor walks on
  Products products_;    // every code looked up so far; absent ones too
  Customers customers_;  // likewise
  std::unordered_set<std::string> productsRead_;
  std::unordered_set<std::string> customersRead_;
  CursorFailures cursors_;
  int maxCoupons_, maxHeaders_;
  // The rows of the tables stored otherwise (see above), read at the first
  // batch that needs them.
  bool otherItemsRead_ = false, otherPaymentsRead_ = false;
  RowsByCoupon<ItemRow> otherItems_;
  RowsByCoupon<PaymentRow> otherPayments_;
};

}  // namespace adjustment
