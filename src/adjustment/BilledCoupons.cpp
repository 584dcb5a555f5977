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
  if (loadedAt_ && database_.changeCounter() != loadedAt_) load();
}

bool BilledCoupons::billedNow(const std::string& pedido, const std::string& serial) {
  if (!oneCoupon_) {
    oneCoupon_ = std::make_unique<engine::Query>(database_, "Billing look-up");
    oneCoupon_->addSql("Select Chave from faturamento where Pedido = :pedido");
    oneCoupon_->addSql("and SerialECF = :serial and Chave is not null");
    oneCoupon_->prepare();
  }
  oneCoupon_->setParam("pedido", pedido);
  oneCoupon_->setParam("serial", engine::utf8Left(serial, kSerialWidth));
  oneCoupon_->open();
  const bool billed = !oneCoupon_->eof();
  oneCoupon_->close();
  if (billed) add(pedido, serial);
  return billed;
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
