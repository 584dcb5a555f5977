#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/Error.h"
#include "engine/FieldKind.h"
#include "engine/Value.h"

// What posting one coupon writes, computed in memory from the rows read for
// it: plain C++, no database. Values come in as the cursors decode them
// (engine::Value) and are read here by the fields' own rules, in the order
// the postings have always read them, so that the first value that fails to
// convert is the one that has always been reported.
namespace adjustment {

// A value as a field of `kind` reads it ("" for null).
std::string valueText(const engine::Value& v, engine::FieldKind kind = engine::FieldKind::String);

// A value as a failure's details quote it: null, NaN, Infinity or
// -Infinity, else what a field of `kind` reads, in quotes.
std::string shownValue(const engine::Value& v, engine::FieldKind kind);

// A coupon header, as read from BR_CUPOM_MESTRE.
struct HeaderRow {
  std::int32_t position = 0;  // 1-based place in the walk
  engine::Value nCupom, serial, dataMovimento, modelo, ccf;
};

// A coupon item, as read from BR_CUPOM_DETALHE.
struct ItemRow {
  engine::Value nCupom, codProduto, qtde, valorUnitario, cancelado, serial, aliquota, descProduto;
};

// A coupon payment, as read from BR_CUPOM_PAGAMENTO.
struct PaymentRow {
  engine::Value nCupom, valor, descricao, cancelado, codRetaguarda, idCliente;
};

// The first row of Cad_Produtos with the item's code.
struct ProductRow {
  engine::Value st, custo, comissao, grupo, ipi;
};

// The first row of Cad_Clientes with the payment's customer code.
struct CustomerRow {
  engine::Value nome;
};

// The rows that posting a coupon writes. Text is whole here; it is cut to
// its column's declared size when it is stored, as a field cuts it.
struct BillingRow {
  double data = 0;
  double dinheiro = 0;
  double cartao = 0;
  std::string responsavel, pedido, serialEcf, modeloEcf, ccf;
};

struct StockRow {
  std::string cancelado, st, grupo, produto, documento, serialEcf, descricao;
  double custo = 0, icms = 0, comissVendedor = 0, ipi = 0, pCadastro = 0, quantidade = 0,
         preco = 0, data = 0;
};

struct ReceivableRow {
  std::string cliente, documento, historico, tipo, cancelado;
  double emissao = 0, valor = 0;
};

struct CouponPlan {
  int paymentCount = 0;  // every payment read, cash or not
  BillingRow billing;
  std::vector<StockRow> stock;
  std::vector<ReceivableRow> receivables;
};

// Why a cursor that a coupon's posting needs could not be opened (its
// table lacks a declared column, say): the coupon fails with it at the
// point where the posting first needs that cursor. Empty: it opened.
struct CursorFailures {
  std::string products;    // TProdutos, for the first item
  std::string payments;    // TBrCupomPagamento, after the items
  std::string billingRow;  // TFaturamento2, for the first payment
  std::string customers;   // TClientes, for the first payment that is not cash
  std::string receivables; // TCAR, right after it
};

using Products = std::unordered_map<std::string, ProductRow>;   // by Produto as text
using Customers = std::unordered_map<std::string, CustomerRow>; // by Cliente as text

// Why a coupon cannot be posted. what() is the failure's own message, the
// one the run's error has always carried; details() says where it was found
// (table, column, row, the value read and a hint where one is known), for
// the technician.
class CouponFailure : public engine::Error {
 public:
  CouponFailure(const std::string& message, std::string details)
      : engine::Error(message), details_(std::move(details)) {}
  const std::string& details() const { return details_; }

 private:
  std::string details_;
};

// The coupon's rows. Throws the failure that posting it would stop at: a
// CouponFailure for a value that cannot be read or stored (a conversion's
// message, a number that is not finite, a customer code too long), an
// engine::Error for a cursor that could not be opened.
CouponPlan planCoupon(const HeaderRow& header, const std::vector<ItemRow>& items,
                      const std::vector<PaymentRow>& payments, const Products& products,
                      const Customers& customers, const CursorFailures& cursors);

// The most characters of a coupon number that Faturamento.Pedido stores.
constexpr std::size_t kPedidoWidth = 6;
// The most characters of a billing key: the size of Faturamento.Chave.
constexpr std::size_t kKeyWidth = 6;
// The most characters of a customer code that CAReceber.Cliente stores.
constexpr std::size_t kClienteWidth = 5;

// Throws when the header's number cannot be stored in Pedido whole (it
// would match another coupon's entry, or never be recognised as billed).
void checkCouponNumber(const std::string& number);

// The key given after `last`, the numbering row's Chave (nothing: null):
// "000001" after null, else the number plus one in the same width, one
// digit wider only when it needs it. Throws "'<last>' is not a valid
// integer value", or, when the next key would not fit in kKeyWidth
// characters, that the keys are used up.
std::string nextKey(const std::optional<std::string>& last);

// ICMS from the item's tax-rate text: 0 for the codes "II", "FF" and "NN"
// (exact case), else the text read as a number in the user's locale.
double icmsRate(const std::string& aliquota);

}  // namespace adjustment
