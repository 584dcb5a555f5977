#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "adjustment/BilledCoupons.h"
#include "adjustment/CouponBatch.h"
#include "adjustment/CouponReader.h"
#include "adjustment/CouponReport.h"
#include "adjustment/ProgressView.h"
#include "adjustment/RunOptions.h"
#include "engine/Database.h"
#include "tables/DeclaredTables.h"

namespace adjustment {

class Reconnection;

// The button's run: walks every coupon header in the table's own order and
// posts each coupon that has no billing entry yet (its billing entry, one
// stock line per item, its payments).
//
// It reads and plans the coupons a batch at a time without a write lock
// (CouponReader), then writes each batch under a short one (BatchWriter).
// Every coupon is stored whole or not at all; a failure stops the run with
// one composed message that names the coupon, and the coupons before it
// stay posted.
class AdjustmentRun {
 public:
  static constexpr const char* kSuccessMessage = "Processo realizado com sucesso";
  static constexpr const char* kFailurePrefix =
      "Ocorreu um problema na importação dos dados! Informe a mensagem de erro à Zelqora Sistemas: ";
  static constexpr const char* kIdleCaption = " Ajustar Cupons ";

  AdjustmentRun(engine::Database& database, tables::DeclaredTables& tables,
                ProgressView& view, RunOptions options = {});
  AdjustmentRun(const AdjustmentRun&) = delete;
  AdjustmentRun& operator=(const AdjustmentRun&) = delete;

  // The whole run. Ends by showing the success message through the view,
  // or throws RunError carrying the composed message (and where the failure
  // happened, when known) after the view has been put back to idle.
  void postUnbilledCoupons();

  // How the last run went.
  const RunSummary& summary() const { return summary_; }

 private:
  void walk();
  // Runs `step`, and again once connected again when the connection was
  // lost meanwhile (reconnection_). False when a stop ended the wait.
  bool ridingThrough(const std::function<void()>& step);
  // A batch's headers up to `end` are committed: the last one posted is
  // remembered (lastPosted_).
  void committed(const CouponBatch& batch, std::size_t end);
  // Connected again: throws when the database no longer holds the coupon
  // posted last (a server that took over without the last commits).
  void checkLastPostedKept();
  // Shows the headers of a batch as done, up to the one at `stop` (shown,
  // not done), or all of them.
  void showProgress(const CouponBatch& batch, std::size_t stop);
  // Returns the first failure it met, or "".
  std::string cleanUp();
  // The next batch, riding through a lost connection; when reading it
  // fails, the headers from there on are accounted as not reached before
  // the failure goes on. False when a stop ended the wait to connect again.
  bool read(CouponReader& reader, CouponBatch& batch);
  // Writes the report's lines of the batch's headers up to `end`, those not
  // written yet.
  void report(const CouponBatch& batch, std::size_t end);
  // Counts the batch's outcomes and adds the rest of it to the report.
  void account(const CouponBatch& batch);
  // After a failure or a stop: the headers not reached, counted and, with a
  // report, listed in it (which walks them, as far as they can be read).
  void accountRest(CouponReader& reader);
  // The headers not accounted so far, counted as not reached (once, and
  // only when the headers were counted at the start).
  void countRest();
  // A header as a failure's details name it: "header P (coupon N, printer
  // serial S)".
  static std::string where(const CouponRecord& record);
  bool stopRequested() const;
  // Ends the walk on request: `unwritten` (read, but not written, or only
  // in part) and the headers not read are accounted for.
  void stop(CouponReader& reader, const CouponBatch& unwritten);

  engine::Database& database_;
  tables::DeclaredTables& t_;
  ProgressView& view_;
  RunOptions options_;
  RunSummary summary_;
  std::unique_ptr<CouponReport> report_;
  std::int32_t lastWalked_ = 0;  // position of the last header accounted
  std::string lastAccounted_;    // and where() of it
  std::size_t reported_ = 0;     // the batch's headers in the report so far
  bool headersCounted_ = false;  // TotalRegistros holds this run's count
  bool restCounted_ = false;
  // The coupon number the composed error names: the header being
  // processed, empty before the walk begins.
  std::string current_;
  // Where the failure that stopped the run happened, when known.
  std::string details_;
  // While walking: connects again after a lost connection.
  Reconnection* reconnection_ = nullptr;
  // The coupon this run posted last: its billing key and the coupon.
  struct PostedCoupon {
    std::string billingKey;
    BilledCoupons::LookupKey coupon;
  };
  std::optional<PostedCoupon> lastPosted_;
};

}  // namespace adjustment
