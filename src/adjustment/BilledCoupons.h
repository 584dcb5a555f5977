#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "engine/Database.h"
#include "engine/Table.h"

namespace adjustment {

// Which coupons already have a billing entry: a row of "Faturamento" whose
// Pedido is the coupon number as text, whose SerialECF is the printer serial
// and whose Chave is not null. Serials are compared by their first 30
// characters, the most SerialECF stores, so that a coupon with a longer
// serial is found again once billed.
//
// The coupons billed when the run starts are read in one query (years of
// coupons, and "Faturamento" often has no index on Pedido and SerialECF), so
// that the walk passes them by without asking. Each batch of the others is
// asked about once more, in one query, under the write lock, just before it
// is posted: that answer holds until the batch commits.
class BilledCoupons {
 public:
  static constexpr std::size_t kSerialWidth = 30;

  explicit BilledCoupons(engine::Database& database);

  // Reads every billed coupon.
  void load();
  // True iff the coupon was billed when load() ran.
  bool contains(const std::string& pedido, const std::string& serial) const;

  // The billed coupons among those numbered `pedidos`, as keys made by
  // keyOf(), read through `faturamento` (open).
  static std::unordered_set<std::string> billedAmong(engine::Table& faturamento,
                                                     const std::vector<std::string>& pedidos);

  static std::string keyOf(const std::string& pedido, const std::string& serial);

 private:
  engine::Database& database_;
  std::unordered_set<std::string> keys_;
};

}  // namespace adjustment
