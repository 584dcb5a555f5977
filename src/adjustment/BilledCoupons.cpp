/*
 * Answers which coupons hold a billing key in Faturamento, and which keys are taken. load() reads
 * the billing rows once into compact tables in memory, and find() answers from those alone. While
 * the database's change counter still stands where load() read it, billedNow() and
 * billingKeysInUse() rely on memory too, and otherwise they ask the table. Coupons reported
 * through posted() are not added to the loaded tables: they only set bits that make billedNow()
 * ask about them.
 */
#include "adjustment/BilledCoupons.h"

#include <algorithm>

#include "adjustment/NamedRows.h"
#include "engine/Convert.h"
#include "engine/FieldValue.h"
#include "engine/Query.h"
#include "engine/SqlNames.h"
#include "engine/Translate.h"

namespace adjustment {

BilledCoupons::BilledCoupons(engine::Database& database) : database_(database) {}

namespace {
constexpr std::size_t kPostedBits = std::size_t{1} << 23;  // 1 MB
// Also the dividing line in the values of billed_: below it a value is the key's own number, from
// it upwards a position in otherChaves_.
constexpr std::size_t kSixDigitKeys = 1000000;
constexpr const char* kBillingTable = "Faturamento";

// The number a key of exactly six digits writes, as the keys given are.
std::optional<std::size_t> sixDigitNumber(const std::string& key) {
  // "000123" gives 123, but "123" gives nothing: find() pads to six digits, so a shorter key would
  // come back changed.
  if (key.size() != 6) return std::nullopt;
  std::size_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// The number a coupon number writes when it is written as numbers are, in
// digits without leading zeros and short enough for 32 bits; none for any
// other text, which is then kept as text.
std::optional<std::uint32_t> plainNumber(const std::string& text) {
  // Nine digits reach 999999999 at most, which 32 bits hold. "007" stays text, or it would fall
  // together with "7"; "0" alone is a number.
  if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1))
    return std::nullopt;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

// The serial's number fills the upper 32 bits and the coupon's the lower, so no two pairs share a
// key: serial 2 and coupon 5 give 2 * 4294967296 + 5 = 8589934597.
std::uint64_t numberKey(std::uint32_t serial, std::uint32_t number) {
  return std::uint64_t{serial} << 32 | number;
}

}  // namespace

void BilledCoupons::load() {
  // The counter first: a commit that lands during the read shows as a change.
  loadedAt_ = database_.changeCounter();
  billed_.clear();
  serials_.clear();
  otherChaves_.clear();
  keys_.clear();
  // Sized here for every six-digit number, since add() and billingKeysInUse() index it without a
  // check.
  sixDigitKeys_.assign(kSixDigitKeys, false);
  otherKeys_.clear();
  engine::Query query(database_, _("Billing look-up"));
  query.addSql(engine::SqlNames(database_, kBillingTable)
                   .sql("Select {Pedido}, {SerialECF}, {Chave} from {} where {Chave} is not null"));
  query.open();
  engine::Field& pedido = query.fieldByName("Pedido");
  engine::Field& serial = query.fieldByName("SerialECF");
  engine::Field& chave = query.fieldByName("Chave");
  for (; !query.eof(); query.next()) add(pedido.asString(), serial.asString(), chave.asString());
  query.close();
}

void BilledCoupons::add(const std::string& pedido, const std::string& serial, std::string chave) {
  const auto sixDigits = sixDigitNumber(chave);
  // The key counts as taken even when its coupon has an earlier row. This comes before the
  // branches below, which may move chave away.
  if (sixDigits)
    sixDigitKeys_[*sixDigits] = true;
  else
    otherKeys_.insert(chave);
  const auto number = plainNumber(pedido);
  if (!number) {
    keys_.emplace(lookupKey({pedido, serial}), std::move(chave));
    return;
  }
  std::optional<std::uint32_t> serialNo = serialNumber(serial);
  if (!serialNo) {
    // Serials are numbered from 0 in the order met, and stored cut to the width that
    // serialNumber() looks them up by.
    serialNo = static_cast<std::uint32_t>(serials_.size());
    serials_.emplace(engine::utf8Left(serial, kSerialWidth), *serialNo);
  }
  // The coupon's first billing row counts.
  const std::uint64_t key = numberKey(*serialNo, *number);
  // "000123" is stored as 123; the first key of another form is stored as 1000000, position 0 of
  // otherChaves_. The position is taken before the push that fills it.
  if (sixDigits) {
    billed_.insert(key, static_cast<std::uint32_t>(*sixDigits));
  } else if (billed_.insert(key, static_cast<std::uint32_t>(kSixDigitKeys + otherChaves_.size()))) {
    otherChaves_.push_back(std::move(chave));
  }
}

std::unordered_set<BilledCoupons::BillingKey> BilledCoupons::billingKeysInUse(
    const std::vector<BillingKey>& keys) {
  std::unordered_set<BillingKey> inUse;
  if (keys.empty()) return inUse;
  if (loadedAt_ && database_.changeCounter() == loadedAt_) {
    for (const std::string& key : keys) {
      const auto n = sixDigitNumber(key);
      if (n ? sixDigitKeys_[*n] : otherKeys_.count(key) != 0) inUse.insert(key);
    }
    return inUse;
  }
  for (const auto& [key, coupon] : couponsByBillingKey(database_, keys)) inUse.insert(key);
  return inUse;
}

std::unordered_map<BilledCoupons::BillingKey, BilledCoupons::LookupKey>
BilledCoupons::couponsByBillingKey(engine::Database& database,
                                   const std::vector<BillingKey>& keys) {
  std::unordered_map<BillingKey, LookupKey> coupons;
  // Without this, the lowest and highest keys below would be read from an empty list.
  if (keys.empty()) return coupons;
  // Keys of one width sort as text in their numbers' order; across widths
  // the range takes in more keys than were given, never fewer.
  const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
  const std::unordered_set<std::string> given(keys.begin(), keys.end());
  // Asked at every batch: one statement for the connection's life. A query
  // made anew each time prepared, described and dropped it again, three
  // round trips more per batch on a server.
  struct Held {
    engine::Database& database;
    // Released by the destructor, so also when a step below throws, and after the statement's
    // guard, whose scope is the inner one.
    explicit Held(engine::Database& d) : database(d) { database.acquire(); }
    ~Held() { database.release(); }
  } held(database);
  try {
    engine::Statement& statement = database.cachedStatement(
        engine::SqlNames(database, kBillingTable)
            .sql("Select {Pedido}, {SerialECF}, {Chave} from {} where {Chave} >= ? and {Chave} <= ?"));
    engine::ResetGuard guard(statement);
    statement.bind(0, engine::Value{*low});
    statement.bind(1, engine::Value{*high});
    statement.execute();
    auto text = [&statement](int column) {
      return engine::readString(statement.column(column, engine::FieldKind::String),
                                engine::FieldKind::String);
    };
    while (statement.fetch()) {
      std::string key = text(2);
      // The range may hold keys nobody asked for: given "000009" and "000012", a stored "000010"
      // is fetched too and dropped here.
      if (given.count(key)) coupons.emplace(std::move(key), lookupKey({text(0), text(1)}));
    }
  } catch (const engine::Error& e) {
    throw engine::withContext(std::string(_("Key look-up")) + ": " + _("cannot open"), e);
  }
  return coupons;
}

// Asks the table, not the loaded keys. BatchWriter calls it once a clash is found, to name the key
// in its message.
BilledCoupons::BillingKey BilledCoupons::highestBillingKey() {
  engine::Query query(database_, _("Key look-up"));
  query.addSql(
      engine::SqlNames(database_, kBillingTable).sql("Select Max({Chave}) as Highest from {}"));
  query.open();
  std::string highest = query.eof() ? "" : query.fieldByName("Highest").asString();
  query.close();
  return highest;
}

std::optional<std::uint32_t> BilledCoupons::serialNumber(const std::string& serial) const {
  // Cut only when it may be longer: most serials are shorter.
  const auto found = serial.size() <= kSerialWidth
                         ? serials_.find(serial)
                         : serials_.find(engine::utf8Left(serial, kSerialWidth));
  if (found == serials_.end()) return std::nullopt;
  return found->second;
}

std::optional<BilledCoupons::BillingKey> BilledCoupons::find(const CouponId& coupon) const {
  if (const auto number = plainNumber(coupon.number)) {
    const auto serial = serialNumber(coupon.serial);
    // A serial without a number had no row with a plain coupon number at load, so this coupon had
    // none either.
    if (!serial) return std::nullopt;
    const auto value = billed_.find(numberKey(*serial, *number));
    if (!value) return std::nullopt;
    if (*value >= kSixDigitKeys) return otherChaves_[*value - kSixDigitKeys];
    std::string key = std::to_string(*value);
    // Puts back the leading zeros: 123 becomes "000123". Values here are below 1000000, so the
    // padding is never negative.
    return std::string(6 - key.size(), '0') + key;
  }
  const auto found = keys_.find(lookupKey(coupon));
  if (found == keys_.end()) return std::nullopt;
  return found->second;
}

namespace {
// A billing entry as the look-up by Pedido reads it.
struct BillingEntry {
  engine::Value serialEcf, chave;
};
const ColumnsOf<BillingEntry> kBillingEntryColumns = {
    {"SerialECF", &BillingEntry::serialEcf},
    {"Chave", &BillingEntry::chave},
};
}  // namespace

// Asks by Pedido alone, so the same number under another serial comes back too. That does no harm:
// the result is keyed by number and serial together. Rows with a null Chave are not billed, as in
// load().
std::unordered_map<BilledCoupons::LookupKey, BilledCoupons::BillingKey> BilledCoupons::billedAmong(
    engine::Table& faturamento, const std::vector<std::string>& pedidos) {
  std::unordered_map<LookupKey, BillingKey> billed;
  if (pedidos.empty()) return billed;
  std::vector<engine::Value> numbers(pedidos.begin(), pedidos.end());
  for (const auto& [pedido, entry] :
       rowsWhereIn(faturamento, "Pedido", numbers, kBillingEntryColumns)) {
    if (!engine::isNull(entry.chave))
      billed.emplace(lookupKey({engine::readString(pedido[0], engine::FieldKind::String),
                                engine::readString(entry.serialEcf, engine::FieldKind::String)}),
                     engine::readString(entry.chave, engine::FieldKind::String));
  }
  return billed;
}

void BilledCoupons::posted(const CouponId& coupon) {
  if (postedBits_.empty()) postedBits_.assign(kPostedBits / 64, 0);
  const auto [a, b] = bitsOf(lookupKey(coupon));
  // Bit 130 is bit 2 of word 2. The one shifted must be 64 bits wide, as the shift goes up to 63.
  postedBits_[a / 64] |= std::uint64_t{1} << (a % 64);
  postedBits_[b / 64] |= std::uint64_t{1} << (b % 64);
}

// False is certain; true may come from other coupons that set the same two bits, which costs
// billedNow() one needless question and no wrong answer.
bool BilledCoupons::maybePosted(const LookupKey& key) const {
  if (postedBits_.empty()) return false;
  const auto [a, b] = bitsOf(key);
  return (postedBits_[a / 64] >> (a % 64) & 1) && (postedBits_[b / 64] >> (b % 64) & 1);
}

std::pair<std::size_t, std::size_t> BilledCoupons::bitsOf(const LookupKey& key) {
  const std::size_t h = std::hash<std::string>{}(key);
  // With a 64-bit hash, the first index takes its lowest 23 bits; the rotation by 29 makes the
  // second depend on bits 29 to 51, so keys that share one index seldom share both.
  const std::size_t g = (h >> 29 | h << 35) * 0x9E3779B97F4A7C15ull;
  return {h % kPostedBits, g % kPostedBits};
}

// When nobody else wrote, a coupon billed already at load is left out of the result unless its
// bits are set: find() is what tells of it. BatchWriter calls this under the numbering row's lock.
std::unordered_map<BilledCoupons::LookupKey, BilledCoupons::BillingKey> BilledCoupons::billedNow(
    engine::Table& faturamento, const std::vector<CouponId>& coupons) {
  // Without a counter value from load(), every coupon is asked about.
  const bool othersWrote = !loadedAt_ || database_.changeCounter() != loadedAt_;
  std::vector<std::string> ask;
  for (const CouponId& c : coupons) {
    if (othersWrote || maybePosted(lookupKey(c))) ask.push_back(c.number);
  }
  return billedAmong(faturamento, ask);
}

BilledCoupons::LookupKey BilledCoupons::lookupKey(const CouponId& coupon) {
  LookupKey key = coupon.number;
  // The separator keeps number "1" with serial "23" apart from "12" with "3". Whatever compares
  // coupons must build its keys here, so that serials are cut alike.
  key += '\x1f';
  key += engine::utf8Left(coupon.serial, kSerialWidth);
  return key;
}

}  // namespace adjustment
