#pragma once

#include "engine/Value.h"
#include "tables/DeclaredTables.h"

namespace adjustment {

// Books one payment of a coupon onto the coupon's billing row: cash
// ("Dinheiro", exactly) raises Dinheiro; any other payment raises Cartao and
// becomes a receivable of "CAReceber" in the name of the customer it names.
class PaymentPosting {
 public:
  explicit PaymentPosting(tables::DeclaredTables& tables);

  // For the current records of TBrCupomMestre and TBrCupomPagamento.
  // `billingRow` is the row the coupon's billing entry stored in this same
  // transaction: the payments go to that row and no other.
  void post(const engine::Value& billingRow);

 private:
  tables::DeclaredTables& t_;
};

}  // namespace adjustment
