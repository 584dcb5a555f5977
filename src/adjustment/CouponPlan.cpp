/*
 * Turns the values already read for one coupon header, its items and its payments into the rows to
 * be stored for it: a billing entry, one stock line per item and one receivable per payment that
 * isn't cash. The planning works on its arguments alone and touches no table, so a coupon that
 * fails leaves nothing behind. The first value that can't be used ends the plan with an exception,
 * and no partial plan is returned. Conversions go through small helpers that attach the table,
 * column, row and value to the failure. The next billing key and the length check on coupon
 * numbers are separate functions that planning doesn't call.
 */
#include "adjustment/CouponPlan.h"

#include <clocale>
#include <cmath>
#include <limits>

#include "adjustment/StrZero.h"
#include "engine/Convert.h"
#include "engine/Error.h"
#include "engine/FieldValue.h"
#include "engine/Translate.h"

namespace adjustment {

std::string valueText(const engine::Value& v, engine::FieldKind kind) {
  return engine::readString(v, kind);
}

// Null and non-finite numbers are shown as bare words and everything else in quotes, so a stored
// text 'null' can be told apart from a missing value.
std::string shownValue(const engine::Value& v, engine::FieldKind kind) {
  if (engine::isNull(v)) return "null";
  if (auto d = std::get_if<double>(&v); d && !std::isfinite(*d))
    return std::isnan(*d) ? "NaN" : *d > 0 ? "Infinity" : "-Infinity";
  return "'" + valueText(v, kind) + "'";
}

namespace {

using engine::FieldKind;
using engine::Value;

// A row the plan reads. Its name, as a technician finds it, is made only
// for a failure: planning builds no text for rows that read well.
struct Place {
  const char* cursor;  // in the conversions' own messages
  const char* table;
  // Held by reference, as the texts are by pointer: a Place must not outlive the header and the
  // product code it was made from.
  const HeaderRow& header;
  // How an item or a payment is named: a pattern marked with N_(), {1} its
  // number, {2} the coupon's number, {3} the printer's serial. Null: the
  // header itself.
  const char* kind = nullptr;
  int number = 0;  // of the item or payment, from 1
  const std::string* product = nullptr;  // a product's code, read for an item

  // For a product read for item 2 of coupon 1050 this gives, untranslated, "product '77' (item 2
  // of coupon 1050, printer serial X)"; without a product code only the part in parentheses is
  // returned.
  std::string row() const {
    const std::string coupon = valueText(header.nCupom, FieldKind::Integer);
    const std::string serial = valueText(header.serial);
    if (!kind)
      return engine::format(_("header {1} (coupon {2}, printer serial {3})"),
                            {std::to_string(header.position), coupon, serial});
    const std::string own = engine::format(_(kind), {std::to_string(number), coupon, serial});
    return product ? engine::format(_("product '{1}' ({2})"), {*product, own}) : own;
  }
};

// For a number stored as text: which decimal separator the reading takes,
// and the other one when the text holds it.
std::string separatorHint(const Value& v) {
  // A value not stored as text can't suffer from a wrong separator, so it gets no hint.
  const auto* stored = std::get_if<std::string>(&v);
  if (!stored) return "";
  const char separator = engine::decimalSeparator();
  const char other = separator == ',' ? '.' : ',';
  // With a null second argument setlocale only reports the current locale and changes nothing.
  const char* locale = std::setlocale(LC_NUMERIC, nullptr);
  const std::string_view reads(&separator, 1), uses(&other, 1), numeric = locale ? locale : "C";
  // With ',' as the separator in force, "12.50" contains the other one and gets the longer hint
  // below, while "abc" gets only the general one.
  if (stored->find(other) == std::string::npos)
    return engine::format(
        _("numbers stored as text are read with the decimal separator '{1}' (LC_NUMERIC {2})"),
        {reads, numeric});
  return engine::format(_("numbers stored as text are read with the decimal separator '{1}' "
                          "(LC_NUMERIC {2}); this value uses '{3}'"),
                        {reads, numeric, uses});
}

std::string details(const Place& where, std::string_view column, const Value& v,
                    const std::string& hint) {
  std::string d =
      engine::format(_("Table {1}, column {2}\nRow: {3}\nValue read: {4}"),
                     {where.table, column, where.row(), shownValue(v, FieldKind::Float)});
  if (!hint.empty()) d += '\n' + engine::format(_("Hint: {1}"), {hint});
  return d;
}

// Passes a usable number through unchanged. NaN and the infinities convert without an error, so
// they have to be caught here, before they spread into totals.
double finite(double d, const Place& where, const char* column, const Value& v) {
  if (std::isfinite(d)) return d;
  throw CouponFailure(engine::format(_("{1} of {2} in {3} is not a finite number ({4})"),
                                     {column, where.row(), where.table,
                                      shownValue(v, FieldKind::Float)}),
                      details(where, column, v, _("store the real amount in its place")));
}

// Rethrows whatever the conversion throws as a CouponFailure with the same message, adding where
// the value stands.
double number(const Value& v, const Place& where, const char* field,
              FieldKind kind = FieldKind::Float) {
  double d = 0;
  try {
    d = engine::readFloat(v, kind, where.cursor, field);
  } catch (const std::exception& e) {
    throw CouponFailure(e.what(), details(where, field, v, separatorHint(v)));
  }
  // Outside the try block, so that the failure raised by finite() keeps its own details and hint
  // instead of being wrapped again.
  return finite(d, where, field, v);
}

double dateTime(const Value& v, const Place& where, const char* field) {
  double d = 0;
  try {
    d = engine::readDateTime(v, FieldKind::DateTime, where.cursor, field);
  } catch (const std::exception& e) {
    throw CouponFailure(e.what(), details(where, field, v, ""));
  }
  return finite(d, where, field, v);
}

// Raises a failure recorded earlier for a cursor; an empty text means there was none. It is called
// where a coupon first needs that cursor, so other coupons are not stopped by it.
void failIf(const std::string& failure) {
  if (!failure.empty()) throw engine::Error(failure);
}

}  // namespace

void checkCouponNumber(const std::string& number) {
  if (engine::utf8Length(number) > kPedidoWidth)
    throw engine::Error(engine::format(_("coupon number {1} has more than {2} characters and "
                                         "cannot be stored in Faturamento.Pedido; this coupon "
                                         "cannot be billed"),
                                       {number, std::to_string(kPedidoWidth)}));
}

// The new key keeps the width of the last one: "000041" is read as 41 with width 6, and 42 is
// written in that width. With no last key, numbering starts at 1.
std::string nextKey(const std::optional<std::string>& last) {
  if (!last) return "000001";
  const auto width = static_cast<std::int32_t>(engine::utf8Length(*last));
  const std::int32_t current = engine::textToInteger(*last);
  // A key longer than the field would be cut and repeat an earlier one.
  const std::string next = current == std::numeric_limits<std::int32_t>::max()
                               ? std::string(kKeyWidth + 1, '9')
                               : StrZero(current + 1, width);
  // Also catches the largest 32-bit number: adding 1 would overflow, so a text one character too
  // long was put in its place above.
  if (engine::utf8Length(next) > kKeyWidth)
    throw engine::Error("TNumeracao",
                        engine::format(_("the billing keys are used up: after '{1}' the next key "
                                         "would not fit in the {2} characters of Chave; no key "
                                         "was given out"),
                                       {*last, std::to_string(kKeyWidth)}));
  return next;
}

// The three letter codes mean a rate of 0 and must match exactly; any other text has to read as a
// number, or the conversion's error reaches the caller.
double icmsRate(const std::string& aliquota) {
  if (aliquota == "II" || aliquota == "FF" || aliquota == "NN") return 0;
  return engine::textToFloat(aliquota);
}

CouponPlan planCoupon(const HeaderRow& header, const std::vector<ItemRow>& items,
                      const std::vector<PaymentRow>& payments, const Products& products,
                      const Customers& customers, const CursorFailures& cursors) {
  const Place headerPlace{"TBrCupomMestre", "BR_CUPOM_MESTRE", header};
  CouponPlan plan;

  // The billing entry, its totals at 0 until the payments come.
  BillingRow& billing = plan.billing;
  // Rounded the same way as the date of the stock lines below, so that all rows of the coupon
  // carry the same moment.
  billing.data = engine::roundToMillisecond(dateTime(header.dataMovimento, headerPlace, "DATA_MOVIMENTO"));
  billing.responsavel = valueText(header.serial);
  billing.pedido = valueText(header.nCupom, FieldKind::Integer);
  billing.serialEcf = billing.responsavel;
  billing.modeloEcf = valueText(header.modelo);
  billing.ccf = valueText(header.ccf, FieldKind::Integer);

  // One stock-out line per item, with its product's data.
  static const char* const kItem = N_("item {1} of coupon {2}, printer serial {3}");
  // Stands in for a product that isn't found: the item is still planned, with the values of an
  // empty row going through the same conversions.
  static const ProductRow kNoProduct;
  int itemNumber = 0;
  for (const ItemRow& item : items) {
    const Place itemPlace{"TBrCupomDetalhe", "BR_CUPOM_DETALHE", header, kItem, ++itemNumber};
    StockRow line;
    // Only "S" becomes "T"; any other text gives "F".
    line.cancelado = valueText(item.cancelado) == "S" ? "T" : "F";
    // Checked inside the loop, so a coupon without items isn't refused because the products could
    // not be read.
    failIf(cursors.products);
    const std::string code = valueText(item.codProduto);
    const Place productPlace{"TProdutos", "Cad_Produtos", header, kItem, itemNumber, &code};
    const auto found = products.find(code);
    const ProductRow& product = found == products.end() ? kNoProduct : found->second;
    line.st = valueText(product.st);
    line.custo = number(product.custo, productPlace, "Custo", FieldKind::Currency);
    try {
      line.icms = icmsRate(valueText(item.aliquota));
    } catch (const engine::Error& e) {
      // A text the tax rate's own rule refuses.
      throw CouponFailure(e.what(), details(itemPlace, "ALIQUOTA", item.aliquota,
                                            separatorHint(Value{valueText(item.aliquota)})));
    }
    // A text can be accepted as a number and still not be finite, which the catch above would not
    // see.
    finite(line.icms, itemPlace, "ALIQUOTA", item.aliquota);
    line.comissVendedor = number(product.comissao, productPlace, "Comissao");
    line.grupo = valueText(product.grupo);
    // A null IPI is taken as 0 before any conversion, unlike the cost and commission, whose nulls
    // are left to number().
    line.ipi = engine::isNull(product.ipi) ? 0 : number(product.ipi, productPlace, "IPI");
    line.produto = code;
    line.pCadastro = number(item.valorUnitario, itemPlace, "VALOR_UNITARIO", FieldKind::Currency);
    // Stock going out is stored as a negative quantity: 3 sold gives -3.
    line.quantidade = number(item.qtde, itemPlace, "QTDE") * -1;
    line.documento = valueText(item.nCupom, FieldKind::Integer);
    line.data = engine::roundToMillisecond(dateTime(header.dataMovimento, headerPlace, "DATA_MOVIMENTO"));
    line.preco = line.pCadastro;
    line.serialEcf = valueText(item.serial);
    line.descricao = valueText(item.descProduto);
    plan.stock.push_back(std::move(line));
  }

  // Each payment onto the billing entry: cash raises Dinheiro, anything else
  // Cartao and becomes a receivable in the customer's name.
  failIf(cursors.payments);
  // The billing row is needed again only to receive payment totals, so its failure doesn't matter
  // to a coupon without payments.
  if (!payments.empty()) failIf(cursors.billingRow);
  static const CustomerRow kNoCustomer;
  int paymentNumber = 0;
  for (const PaymentRow& payment : payments) {
    const Place paymentPlace{"TBrCupomPagamento", "BR_CUPOM_PAGAMENTO", header,
                             N_("payment {1} of coupon {2}, printer serial {3}"), ++paymentNumber};
    const double valor = number(payment.valor, paymentPlace, "VALOR", FieldKind::Currency);
    // Counts cash too, so it can exceed the number of receivables: cash 10, cash 5 and card 20
    // give a count of 3, Dinheiro 15, Cartao 20 and one receivable.
    ++plan.paymentCount;
    if (valueText(payment.descricao) == "Dinheiro") {
      billing.dinheiro += valor;
      continue;
    }
    // Reached only after the cash case has moved on, so a coupon paid wholly in cash doesn't
    // depend on customers or receivables.
    failIf(cursors.customers);
    failIf(cursors.receivables);
    const std::string cliente = valueText(payment.idCliente);
    // Cut to the column's size, it would name another customer.
    if (engine::utf8Length(cliente) > kClienteWidth)
      throw CouponFailure(
          engine::format(_("customer code '{1}' of {2} has more than {3} characters and cannot "
                           "be stored in CAReceber.Cliente; this coupon cannot be billed"),
                         {cliente, paymentPlace.row(), std::to_string(kClienteWidth)}),
          details(paymentPlace, "ID_CLIENTE", payment.idCliente,
                  engine::format(_("CAReceber.Cliente holds {1} characters: give the payment the "
                                   "customer's code as Cad_Clientes has it"),
                                 {std::to_string(kClienteWidth)})));
    // An unknown customer doesn't stop the coupon: the receivable keeps the code from the payment
    // and takes its name text from an empty row.
    const auto found = customers.find(cliente);
    const CustomerRow& customer = found == customers.end() ? kNoCustomer : found->second;
    ReceivableRow receivable;
    receivable.cliente = cliente;
    receivable.emissao = billing.data;
    receivable.documento = valueText(payment.nCupom, FieldKind::Integer);
    receivable.valor = valor;
    receivable.historico = valueText(customer.nome);
    receivable.tipo = valueText(payment.codRetaguarda);
    receivable.cancelado = valueText(payment.cancelado) == "S" ? "T" : "F";
    // The same amount goes into the total and the receivable, which keeps Cartao equal to the sum
    // of the coupon's receivables.
    billing.cartao += valor;
    plan.receivables.push_back(std::move(receivable));
  }
  return plan;
}

}  // namespace adjustment
