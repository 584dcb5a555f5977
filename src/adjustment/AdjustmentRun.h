#pragma once

#include "adjustment/ProgressView.h"
#include "engine/Database.h"
#include "tables/DeclaredTables.h"

namespace adjustment {

// The button's run: posts every coupon that has no billing entry yet.
class AdjustmentRun {
 public:
  AdjustmentRun(engine::Database& database, tables::DeclaredTables& tables,
                ProgressView& view);
  AdjustmentRun(const AdjustmentRun&) = delete;
  AdjustmentRun& operator=(const AdjustmentRun&) = delete;

  // The whole run. Ends by showing the success message through the view,
  // or throws std::runtime_error carrying the one composed message after
  // the view has been put back to idle.
  void btbtnClientesClick();

 private:
  engine::Database& database_;
  tables::DeclaredTables& tables_;
  ProgressView& view_;
};

}  // namespace adjustment
