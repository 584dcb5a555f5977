#pragma once

#include <string>

#include "adjustment/BillingEntry.h"
#include "adjustment/PaymentPosting.h"
#include "adjustment/ProgressView.h"
#include "adjustment/StockLine.h"
#include "engine/Database.h"
#include "tables/DeclaredTables.h"

namespace adjustment {

class BilledCoupons;
class PostingBatch;

// The button's run: walks every coupon header in the table's own order and
// posts each coupon that has no billing entry yet (its billing entry, one
// stock line per item, its payments).
//
// Each coupon is posted in one database transaction: the write lock the
// numbering row needs is taken, the coupon is checked again for a billing
// entry, and then all of it is stored, or nothing of it. A failure stops the
// run with one composed message; coupons posted before it stay.
class AdjustmentRun {
 public:
  static constexpr const char* kSuccessMessage = "Processo realizado com sucesso";
  static constexpr const char* kFailurePrefix =
      "Ocorreu um problema na importação dos dados! Informe a mensagem de erro à Zelqora Sistemas: ";
  static constexpr const char* kIdleCaption = " Ajustar Cupons ";

  AdjustmentRun(engine::Database& database, tables::DeclaredTables& tables,
                ProgressView& view);
  AdjustmentRun(const AdjustmentRun&) = delete;
  AdjustmentRun& operator=(const AdjustmentRun&) = delete;

  // The whole run. Ends by showing the success message through the view,
  // or throws std::runtime_error carrying the composed message after the
  // view has been put back to idle.
  void btbtnClientesClick();

 private:
  void walk();
  void postCoupon(BilledCoupons& billed, PostingBatch& batch);
  // `number` and `serial` are the current header's, read as text.
  void postCouponRows(const std::string& number, const std::string& serial);
  void discardPendingRows();
  void cleanUp();

  engine::Database& database_;
  tables::DeclaredTables& t_;
  ProgressView& view_;
  BillingEntry billing_;
  StockLine stockLine_;
  PaymentPosting payment_;
};

}  // namespace adjustment
