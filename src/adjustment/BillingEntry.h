#pragma once

#include <string>

#include "engine/Field.h"
#include "engine/Value.h"
#include "tables/DeclaredTables.h"

namespace adjustment {

// The billing entry of an unbilled coupon: the next document key taken from
// the numbering row of "Numeracao", and the coupon's row of "Faturamento"
// appended under it with its cash, card and cheque totals at 0.
class BillingEntry {
 public:
  // The most characters a key may have: the size of Faturamento.Chave.
  static constexpr std::size_t kKeyWidth = 6;

  explicit BillingEntry(tables::DeclaredTables& tables);

  // Takes the numbering row's lock for the rest of the transaction, so that
  // no other program bills or numbers anything until it ends.
  void lockNumbering();

  // For the current record of TBrCupomMestre. Returns the new key; the
  // billing row is then the current row of TFaturamento (see bookmark()).
  // REQUIRES: inside the coupon's transaction.
  std::string post();
  // The identity of the billing row the last post() stored.
  const engine::Value& billingRow() const { return billingRow_; }

 private:
  std::string takeNextKey();

  tables::DeclaredTables& t_;
  engine::Value billingRow_;
};

}  // namespace adjustment
