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

  // Puts TFaturamento2 on the coupon's billing row: the row its billing
  // entry stored in this same transaction. The payments go to that row and
  // no other.
  void findBillingRow(const engine::Value& billingRow);
  // For the current records of TBrCupomMestre and TBrCupomPagamento.
  void post();

 private:
  tables::DeclaredTables& t_;
};

}  // namespace adjustment
