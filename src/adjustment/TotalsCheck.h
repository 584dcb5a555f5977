#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/Database.h"

namespace adjustment {

// Compares what billed coupons hold with what was posted for them, coupon
// by coupon and in total: the items with the stock lines (Estoque.Chave1 =
// the billing key), the payments with the billing entry's cash and card
// totals, and the payments that are not cash with the receivables
// (CAReceber.Chave). It only reads. A coupon's items and payments are
// those whose number and serial are the billing entry's Pedido and
// SerialECF (serials by their first 30 characters, as SerialECF holds them).
// Tables and columns are named as the database stores them, whatever their
// letter case (engine::SqlNames).
class TotalsCheck {
 public:
  struct Totals {
    int coupons = 0;
    long long items = 0, stockLines = 0, cardPayments = 0, receivables = 0;
    double payments = 0, cash = 0, card = 0, receivableValue = 0, cardValue = 0;
  };
  struct Result {
    Totals totals;
    std::vector<std::string> differences;  // one line each; none expected
  };

  explicit TotalsCheck(engine::Database& database);
  // `keys`: the billing keys to check (those a run posted); every billed
  // coupon when absent. A key that no billing row holds is a difference of
  // its own, naming the coupon when stock lines under the key name one.
  Result run(const std::optional<std::unordered_set<std::string>>& keys);
  // "totals check of N coupon(s): ...", ending in "no differences" or the
  // count of coupons that differ; its figures as the user's locale writes
  // them, its words from the catalog.
  static std::string summaryLine(const Result& result);

 private:
  engine::Database& database_;
};

}  // namespace adjustment
