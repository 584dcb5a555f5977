#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "adjustment/CouponId.h"
#include "adjustment/NumberTable.h"
#include "engine/Database.h"
#include "engine/Table.h"

namespace adjustment {

// Which coupons already have a billing entry: a row of "Faturamento" whose
// Pedido is the coupon number as text, whose SerialECF is the printer serial
// and whose Chave (the billing key) is not null. Serials are compared by
// their first 30 characters, the most SerialECF stores, so that a coupon
// with a longer serial is found again once billed: a coupon is looked up by
// lookupKey(), not by its whole identity.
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
  // Faturamento.Chave, given to a coupon when it is posted.
  using BillingKey = std::string;
  // What a coupon is looked up by (lookupKey()).
  using LookupKey = std::string;

  explicit BilledCoupons(engine::Database& database);

  // Reads every billed coupon.
  void load();
  // The billing key of the coupon's billing entry when load() ran; none
  // when it was not billed then.
  std::optional<BillingKey> find(const CouponId& coupon) const;

  // Remembers that this run posted the coupon.
  void posted(const CouponId& coupon);

  // The coupons among `coupons` that are billed now, by lookupKey(), read
  // through `faturamento` (open), each with its billing key. REQUIRES: the
  // write lock is held.
  std::unordered_map<LookupKey, BillingKey> billedNow(engine::Table& faturamento,
                                                      const std::vector<CouponId>& coupons);

  // The coupon's number and its serial cut to kSerialWidth characters.
  static LookupKey lookupKey(const CouponId& coupon);

  // The keys among `keys` (given in increasing order) that a row of
  // Faturamento holds now as its Chave. REQUIRES: the write lock is held.
  // Where no other program has committed since load(), from the keys read
  // then (this run gives keys after those it gave); else one query for the
  // range of `keys`.
  std::unordered_set<BillingKey> billingKeysInUse(const std::vector<BillingKey>& keys);
  // The rows of Faturamento on `database` whose Chave is one of `keys`, as
  // billing key -> the coupon they bill (lookupKey()). One query for the
  // range of `keys`.
  static std::unordered_map<BillingKey, LookupKey> couponsByBillingKey(
      engine::Database& database, const std::vector<BillingKey>& keys);
  // The highest Chave in Faturamento now; "" when there is none.
  BillingKey highestBillingKey();

 private:
  // The billed coupons among those numbered `pedidos`.
  static std::unordered_map<LookupKey, BillingKey> billedAmong(
      engine::Table& faturamento, const std::vector<std::string>& pedidos);
  // May this run have posted the coupon? Never false for one it posted;
  // seldom true for another. A set of bits keeps memory flat however many
  // coupons a run posts.
  bool maybePosted(const LookupKey& key) const;
  static std::pair<std::size_t, std::size_t> bitsOf(const LookupKey& key);

  // What load() read of one billing row.
  void add(const std::string& pedido, const std::string& serial, std::string chave);
  // The number of `serial` cut to kSerialWidth in serials_; none when no
  // billed coupon has it.
  std::optional<std::uint32_t> serialNumber(const std::string& serial) const;

  engine::Database& database_;
  // The coupons billed at load(), with their billing keys. Nearly all have
  // a number of a few digits, one of a few serials and a key of six digits:
  // those are kept as numbers (a map of strings took 100 MB more and 40% of
  // the run's time at 900,000 billed coupons), as (serial's number << 32 |
  // coupon number) -> the key's number, or kSixDigitKeys + its index in
  // otherChaves_ for a key of another form. A coupon whose number is
  // written otherwise (leading zeros, a sign, text) is kept as text in
  // keys_, so that it is found by the same text as before.
  NumberTable billed_;
  std::unordered_map<std::string, std::uint32_t> serials_;
  std::vector<BillingKey> otherChaves_;
  std::unordered_map<LookupKey, BillingKey> keys_;
  // Every Chave read by load(): the six-digit ones as bits, the rest as text.
  std::vector<bool> sixDigitKeys_;
  std::unordered_set<std::string> otherKeys_;
  std::optional<std::int64_t> loadedAt_;  // the database's change counter
  std::vector<std::uint64_t> postedBits_;
};

}  // namespace adjustment
