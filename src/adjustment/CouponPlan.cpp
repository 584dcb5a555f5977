#include "adjustment/CouponPlan.h"

#include <limits>

#include "adjustment/StrZero.h"
#include "engine/Convert.h"
#include "engine/Error.h"
#include "engine/FieldValue.h"

namespace adjustment {

namespace {

using engine::FieldKind;
using engine::Value;

std::string text(const Value& v, FieldKind kind = FieldKind::String) {
  return engine::readString(v, kind);
}

double number(const Value& v, const char* cursor, const char* field,
              FieldKind kind = FieldKind::Float) {
  return engine::readFloat(v, kind, cursor, field);
}

double dateTime(const Value& v, const char* cursor, const char* field) {
  return engine::readDateTime(v, FieldKind::DateTime, cursor, field);
}

void failIf(const std::string& failure) {
  if (!failure.empty()) throw engine::Error(failure);
}

}  // namespace

void checkCouponNumber(const std::string& number) {
  if (engine::utf8Length(number) > kPedidoWidth)
    throw engine::Error("coupon number " + number + " has more than " +
                        std::to_string(kPedidoWidth) +
                        " characters and cannot be stored in Faturamento.Pedido; "
                        "this coupon cannot be billed");
}

std::string nextKey(const std::optional<std::string>& last) {
  if (!last) return "000001";
  const auto width = static_cast<std::int32_t>(engine::utf8Length(*last));
  const std::int32_t current = engine::textToInteger(*last);
  // A key longer than the field would be cut and repeat an earlier one.
  const std::string next = current == std::numeric_limits<std::int32_t>::max()
                               ? std::string(kKeyWidth + 1, '9')
                               : StrZero(current + 1, width);
  if (engine::utf8Length(next) > kKeyWidth)
    throw engine::Error("TNumeracao", "the billing keys are used up: after '" + *last +
                                          "' the next key would not fit in the " +
                                          std::to_string(kKeyWidth) +
                                          " characters of Chave; no key was given out");
  return next;
}

double icmsRate(const std::string& aliquota) {
  if (aliquota == "II" || aliquota == "FF" || aliquota == "NN") return 0;
  return engine::textToFloat(aliquota);
}

CouponPlan planCoupon(const HeaderRow& header, const std::vector<ItemRow>& items,
                      const std::vector<PaymentRow>& payments, const Products& products,
                      const Customers& customers, const CursorFailures& cursors) {
  constexpr const char* kHeader = "TBrCupomMestre";
  constexpr const char* kItem = "TBrCupomDetalhe";
  constexpr const char* kPayment = "TBrCupomPagamento";
  constexpr const char* kProduct = "TProdutos";
  CouponPlan plan;

  // The billing entry, its totals at 0 until the payments come.
  BillingRow& billing = plan.billing;
  billing.data = engine::roundToMillisecond(dateTime(header.dataMovimento, kHeader, "DATA_MOVIMENTO"));
  billing.responsavel = text(header.serial);
  billing.pedido = text(header.nCupom, FieldKind::Integer);
  billing.serialEcf = billing.responsavel;
  billing.modeloEcf = text(header.modelo);
  billing.ccf = text(header.ccf, FieldKind::Integer);

  // One stock-out line per item, with its product's data.
  static const ProductRow kNoProduct;
  for (const ItemRow& item : items) {
    StockRow line;
    line.cancelado = text(item.cancelado) == "S" ? "T" : "F";
    failIf(cursors.products);
    const std::string code = text(item.codProduto);
    const auto found = products.find(code);
    const ProductRow& product = found == products.end() ? kNoProduct : found->second;
    line.st = text(product.st);
    line.custo = number(product.custo, kProduct, "Custo", FieldKind::Currency);
    line.icms = icmsRate(text(item.aliquota));
    line.comissVendedor = number(product.comissao, kProduct, "Comissao");
    line.grupo = text(product.grupo);
    line.ipi = engine::isNull(product.ipi) ? 0 : number(product.ipi, kProduct, "IPI");
    line.produto = code;
    line.pCadastro = number(item.valorUnitario, kItem, "VALOR_UNITARIO", FieldKind::Currency);
    line.quantidade = number(item.qtde, kItem, "QTDE") * -1;
    line.documento = text(item.nCupom, FieldKind::Integer);
    line.data = engine::roundToMillisecond(dateTime(header.dataMovimento, kHeader, "DATA_MOVIMENTO"));
    line.preco = line.pCadastro;
    line.serialEcf = text(item.serial);
    line.descricao = text(item.descProduto);
    plan.stock.push_back(std::move(line));
  }

  // Each payment onto the billing entry: cash raises Dinheiro, anything else
  // Cartao and becomes a receivable in the customer's name.
  failIf(cursors.payments);
  if (!payments.empty()) failIf(cursors.billingRow);
  static const CustomerRow kNoCustomer;
  for (const PaymentRow& payment : payments) {
    const double valor = number(payment.valor, kPayment, "VALOR", FieldKind::Currency);
    if (text(payment.descricao) == "Dinheiro") {
      billing.dinheiro += valor;
      continue;
    }
    failIf(cursors.customers);
    failIf(cursors.receivables);
    const std::string cliente = text(payment.idCliente);
    const auto found = customers.find(cliente);
    const CustomerRow& customer = found == customers.end() ? kNoCustomer : found->second;
    ReceivableRow receivable;
    receivable.cliente = cliente;
    receivable.emissao = billing.data;
    receivable.documento = text(payment.nCupom, FieldKind::Integer);
    receivable.valor = valor;
    receivable.historico = text(customer.nome);
    receivable.tipo = text(payment.codRetaguarda);
    receivable.cancelado = text(payment.cancelado) == "S" ? "T" : "F";
    billing.cartao += valor;
    plan.receivables.push_back(std::move(receivable));
  }
  return plan;
}

}  // namespace adjustment
