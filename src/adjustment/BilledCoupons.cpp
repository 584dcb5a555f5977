#include "adjustment/BilledCoupons.h"

#include "engine/Convert.h"
#include "engine/FieldValue.h"
#include "engine/Query.h"

namespace adjustment {

BilledCoupons::BilledCoupons(engine::Database& database) : database_(database) {}

namespace {
constexpr std::size_t kPostedBits = std::size_t{1} << 23;  // 1 MB
}

void BilledCoupons::load() {
  // The counter first: a commit that lands during the read shows as a change.
  loadedAt_ = database_.changeCounter();
  keys_.clear();
  engine::Query query(database_, "Billing look-up");
  query.addSql("Select Pedido,SerialECF,Chave from faturamento where Chave is not null");
  query.open();
  engine::Field& pedido = query.fieldByName("Pedido");
  engine::Field& serial = query.fieldByName("SerialECF");
  for (; !query.eof(); query.next()) keys_.insert(keyOf(pedido.asString(), serial.asString()));
  query.close();
}

bool BilledCoupons::contains(const std::string& pedido, const std::string& serial) const {
  return keys_.count(keyOf(pedido, serial)) != 0;
}

std::unordered_set<std::string> BilledCoupons::billedAmong(engine::Table& faturamento,
                                                           const std::vector<std::string>& pedidos) {
  std::unordered_set<std::string> billed;
  if (pedidos.empty()) return billed;
  std::vector<engine::Value> numbers(pedidos.begin(), pedidos.end());
  for (const auto& row : faturamento.rowsWhereIn("Pedido", numbers, {"Pedido", "SerialECF", "Chave"})) {
    if (!engine::isNull(row[2]))
      billed.insert(keyOf(engine::readString(row[0], engine::FieldKind::String),
                          engine::readString(row[1], engine::FieldKind::String)));
  }
  return billed;
}

void BilledCoupons::posted(const std::string& pedido, const std::string& serial) {
  if (postedBits_.empty()) postedBits_.assign(kPostedBits / 64, 0);
  const auto [a, b] = bitsOf(keyOf(pedido, serial));
  postedBits_[a / 64] |= std::uint64_t{1} << (a % 64);
  postedBits_[b / 64] |= std::uint64_t{1} << (b % 64);
}

bool BilledCoupons::maybePosted(const std::string& key) const {
  if (postedBits_.empty()) return false;
  const auto [a, b] = bitsOf(key);
  return (postedBits_[a / 64] >> (a % 64) & 1) && (postedBits_[b / 64] >> (b % 64) & 1);
}

std::pair<std::size_t, std::size_t> BilledCoupons::bitsOf(const std::string& key) {
  const std::size_t h = std::hash<std::string>{}(key);
  const std::size_t g = (h >> 29 | h << 35) * 0x9E3779B97F4A7C15ull;
  return {h % kPostedBits, g % kPostedBits};
}

std::unordered_set<std::string> BilledCoupons::billedNow(engine::Table& faturamento,
                                                         const std::vector<Coupon>& coupons) {
  const bool othersWrote = !loadedAt_ || database_.changeCounter() != loadedAt_;
  std::vector<std::string> ask;
  for (const Coupon& c : coupons) {
    if (othersWrote || maybePosted(keyOf(c.pedido, c.serial))) ask.push_back(c.pedido);
  }
  return billedAmong(faturamento, ask);
}

std::string BilledCoupons::keyOf(const std::string& pedido, const std::string& serial) {
  std::string key = pedido;
  key += '\x1f';
  key += engine::utf8Left(serial, kSerialWidth);
  return key;
}

}  // namespace adjustment
