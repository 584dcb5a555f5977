#include "adjustment/BilledCoupons.h"

#include "engine/Convert.h"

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

std::unordered_set<std::string> BilledCoupons::billedAmong(
    const std::vector<std::string>& pedidos) {
  std::unordered_set<std::string> billed;
  if (pedidos.empty()) return billed;
  if (!among_) {
    among_ = std::make_unique<engine::Query>(database_, "Billing look-up");
    among_->addSql("Select Pedido,SerialECF from faturamento where Chave is not null");
    std::string list;
    for (int i = 0; i < kNumbersPerQuery; ++i) list += (i ? ", :p" : ":p") + std::to_string(i);
    among_->addSql("and Pedido in (" + list + ")");
    among_->prepare();
  }
  // A short list is padded with its last number, which matches nothing twice.
  for (std::size_t start = 0; start < pedidos.size(); start += kNumbersPerQuery) {
    for (std::size_t i = 0; i < kNumbersPerQuery; ++i)
      among_->setParam("p" + std::to_string(i),
                       pedidos[std::min(start + i, pedidos.size() - 1)]);
    among_->open();
    engine::Field& pedido = among_->fieldByName("Pedido");
    engine::Field& serial = among_->fieldByName("SerialECF");
    for (; !among_->eof(); among_->next()) billed.insert(keyOf(pedido.asString(), serial.asString()));
    among_->close();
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
