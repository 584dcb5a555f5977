#include "adjustment/BilledCoupons.h"

#include "engine/Convert.h"
#include "engine/Query.h"

namespace adjustment {

BilledCoupons::BilledCoupons(engine::Database& database) : database_(database) {}

void BilledCoupons::load() {
  // Read the counter first: a commit that lands during the read makes the
  // next reloadIfChanged() read again.
  loadedAt_ = database_.changeCounter();
  keys_.clear();
  engine::Query query(database_, "Billing look-up");
  query.addSql("Select Pedido,SerialECF,Chave from faturamento where Chave is not null");
  query.open();
  engine::Field& pedido = query.fieldByName("Pedido");
  engine::Field& serial = query.fieldByName("SerialECF");
  for (; !query.eof(); query.next()) add(pedido.asString(), serial.asString());
  query.close();
}

void BilledCoupons::reloadIfChanged() {
  if (!loadedAt_ || database_.changeCounter() != loadedAt_) load();
}

bool BilledCoupons::contains(const std::string& pedido, const std::string& serial) const {
  return keys_.count(keyOf(pedido, serial)) != 0;
}

void BilledCoupons::add(const std::string& pedido, const std::string& serial) {
  keys_.insert(keyOf(pedido, serial));
}

std::string BilledCoupons::keyOf(const std::string& pedido, const std::string& serial) {
  std::string key = pedido;
  key += '\x1f';
  key += engine::utf8Left(serial, kSerialWidth);
  return key;
}

}  // namespace adjustment
