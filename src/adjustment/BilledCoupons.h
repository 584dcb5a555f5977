#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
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
// asked about once more, under the write lock, just before it is posted:
// that answer holds until the batch commits. Where the database tells that
// no other program has committed since the start, only the coupons that this
// run may have posted already (a header that is in the table twice) need
// asking, which spares a table without that index a scan per batch.
class BilledCoupons {
 public:
  static constexpr std::size_t kSerialWidth = 30;

  explicit BilledCoupons(engine::Database& database);

  // Reads every billed coupon.
  void load();
  // The key of the coupon's billing entry when load() ran; null when it
  // was not billed then.
  const std::string* find(const std::string& pedido, const std::string& serial) const;

  // Remembers that this run posted the coupon.
  void posted(const std::string& pedido, const std::string& serial);

  struct Coupon {
    std::string pedido, serial;
  };
  // The coupons among `coupons` that are billed now, as keys made by keyOf(),
  // read through `faturamento` (open). REQUIRES: the write lock is held.
  // Each with its key (Chave).
  std::unordered_map<std::string, std::string> billedNow(engine::Table& faturamento,
                                                         const std::vector<Coupon>& coupons);

  static std::string keyOf(const std::string& pedido, const std::string& serial);

  // The keys among `keys` (given in increasing order) that a row of
  // Faturamento holds now as its Chave. REQUIRES: the write lock is held.
  // Where no other program has committed since load(), from the keys read
  // then (this run gives keys after those it gave); else one query for the
  // range of `keys`.
  std::unordered_set<std::string> keysInUse(const std::vector<std::string>& keys);
  // The rows of Faturamento on `database` whose Chave is one of `keys`, as
  // Chave -> the coupon they bill (keyOf). One query for the range of
  // `keys`.
  static std::unordered_map<std::string, std::string> couponsByKey(
      engine::Database& database, const std::vector<std::string>& keys);
  // The highest Chave in Faturamento now; "" when there is none.
  std::string highestKeyInUse();

 private:
  // The billed coupons among those numbered `pedidos`.
  static std::unordered_map<std::string, std::string> billedAmong(
      engine::Table& faturamento, const std::vector<std::string>& pedidos);
  // May this run have posted the coupon? Never false for one it posted;
  // seldom true for another. A set of bits keeps memory flat however many
  // coupons a run posts.
  bool maybePosted(const std::string& key) const;
  static std::pair<std::size_t, std::size_t> bitsOf(const std::string& key);

  engine::Database& database_;
  std::unordered_map<std::string, std::string> keys_;  // coupon -> its Chave
  // Every Chave read by load(): the six-digit ones as bits, the rest as text.
  std::vector<bool> sixDigitKeys_;
  std::unordered_set<std::string> otherKeys_;
  std::optional<std::int64_t> loadedAt_;  // the database's change counter
  std::vector<std::uint64_t> postedBits_;
};

}  // namespace adjustment
