#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/Database.h"
#include "engine/Query.h"

namespace adjustment {

// Which coupons already have a billing entry: a row of "Faturamento" whose
// Pedido is the coupon number as text, whose SerialECF is the printer serial
// and whose Chave is not null.
//
// The set is read from the table in one query instead of one look-up per
// coupon header (years of coupons, and "Faturamento" often has no index on
// Pedido and SerialECF). Serials are compared by their first 30 characters,
// the most SerialECF stores, so that a coupon with a longer serial is found
// again once billed.
//
// It stays exact while the caller holds the write transaction: call
// reloadIfChanged() first, which reads the table again only when another
// program has committed since the last read. Where the backend cannot tell
// (a database server), billedNow() asks the table about the one coupon
// instead, so that nothing is read in bulk more than once.
class BilledCoupons {
 public:
  static constexpr std::size_t kSerialWidth = 30;

  explicit BilledCoupons(engine::Database& database);

  void load();
  void reloadIfChanged();

  // True iff the set is known to hold every coupon billed so far: the
  // backend tells when others commit.
  bool current() const { return loadedAt_.has_value(); }
  // Asks the table whether the coupon is billed now (REQUIRES: inside the
  // write transaction, for the answer to hold until it commits).
  bool billedNow(const std::string& pedido, const std::string& serial);

  bool contains(const std::string& pedido, const std::string& serial) const;
  void add(const std::string& pedido, const std::string& serial);

 private:
  static std::string keyOf(const std::string& pedido, const std::string& serial);

  engine::Database& database_;
  std::unordered_set<std::string> keys_;
  std::optional<std::int64_t> loadedAt_;  // the database's change counter
  std::unique_ptr<engine::Query> oneCoupon_;  // prepared once, for billedNow()
};

}  // namespace adjustment
