#include "adjustment/BilledCoupons.h"

#include "engine/Convert.h"
#include "engine/FieldValue.h"
#include "engine/Query.h"

namespace adjustment {

BilledCoupons::BilledCoupons(engine::Database& database) : database_(database) {}

void BilledCoupons::load() {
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
  std::vector<engine::Value> numbers(pedidos.begin(), pedidos.end());
  std::unordered_set<std::string> billed;
  for (const auto& row : faturamento.rowsWhereIn("Pedido", numbers, {"Pedido", "SerialECF", "Chave"})) {
    if (!engine::isNull(row[2]))
      billed.insert(keyOf(engine::readString(row[0], engine::FieldKind::String),
                          engine::readString(row[1], engine::FieldKind::String)));
  }
  return billed;
}

std::string BilledCoupons::keyOf(const std::string& pedido, const std::string& serial) {
  std::string key = pedido;
  key += '\x1f';
  key += engine::utf8Left(serial, kSerialWidth);
  return key;
}

}  // namespace adjustment
