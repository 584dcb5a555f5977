// The planner on its own: rows in, rows out, no database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adjustment/CouponPlan.h"
#include "engine/Convert.h"
#include "engine/Error.h"
#include "support/ErrorOf.h"

namespace {

using adjustment::CouponPlan;
using adjustment::CursorFailures;
using adjustment::HeaderRow;
using adjustment::ItemRow;
using adjustment::PaymentRow;
using engine::Value;
using testsupport::errorOf;

// One fixed coupon header, number 57 of serial AB1. item() and payment() repeat the 57, and item()
// the serial too, so a change here must be made there as well.
HeaderRow header() {
  HeaderRow h;
  h.nCupom = std::int64_t{57};
  h.serial = std::string("AB1");
  double day = 0;
  // The parsed date comes back through `day`; the billing test turns it into text again, so a
  // failed parse, which leaves another value, would show up there.
  engine::textToDateTime("2024-03-05 10:20:30", day);
  h.dataMovimento = day;
  h.modelo = std::string("MP-4000 TH FI");
  h.ccf = std::int64_t{11};
  return h;
}

// The unit price is fixed at 10.5, which the stock assertions expect in both preco and pCadastro.
ItemRow item(const char* product, double qtde, const char* aliquota, const char* cancelado = "N") {
  return ItemRow{std::int64_t{57}, std::string(product), qtde, 10.5, std::string(cancelado),
                 std::string("AB1"), std::string(aliquota), std::string("Item")};
}

// `valor` is a Value rather than a double so that a test can pass a null or a text that is no
// number.
PaymentRow payment(const char* descricao, Value valor, const char* cliente = "00001",
                   const char* cancelado = "N") {
  return PaymentRow{std::int64_t{57}, valor, std::string(descricao), std::string(cancelado),
                    std::string("05"), std::string(cliente)};
}

// P1 has a value in each column and P2 has nulls after the first. ZZ, used below, is left out on
// purpose to stand for a product that is not found.
const adjustment::Products kProducts = {
    {"P1", {std::string("060"), 11.81, 3.0, std::string("0001"), 5.0}},
    {"P2", {std::string("000"), Value{}, Value{}, Value{}, Value{}}},  // nulls
};
const adjustment::Customers kCustomers = {{"00001", {std::string("JOSÉ COSTA")}}};

// With the default `cursors` no table has a read failure, so an error can then come only from the
// rows themselves.
CouponPlan plan(const std::vector<ItemRow>& items, const std::vector<PaymentRow>& payments,
                const CursorFailures& cursors = {}) {
  return adjustment::planCoupon(header(), items, payments, kProducts, kCustomers, cursors);
}

// The match on "Dinheiro" is exact. Of the four payments, 30.0 and the null go to cash, where the
// null adds nothing, while "Cartao" 20.0 and "DINHEIRO" 0.1 go to the card total and become the
// two receivables.
TEST(CouponPlan, BillingEntryCarriesTheHeaderAndThePaymentTotals) {
  const CouponPlan p = plan({}, {payment("Dinheiro", 30.0), payment("Cartao", 20.0),
                                 payment("Dinheiro", Value{}), payment("DINHEIRO", 0.1)});
  EXPECT_EQ("57", p.billing.pedido);
  EXPECT_EQ("AB1", p.billing.serialEcf);
  EXPECT_EQ("AB1", p.billing.responsavel);
  EXPECT_EQ("MP-4000 TH FI", p.billing.modeloEcf);
  EXPECT_EQ("11", p.billing.ccf);
  EXPECT_EQ("2024-03-05 10:20:30", engine::dateTimeToText(p.billing.data));
  EXPECT_DOUBLE_EQ(30.0, p.billing.dinheiro);
  EXPECT_DOUBLE_EQ(0.0 + 20.0 + 0.1, p.billing.cartao) << "summed in the payments' order";
  ASSERT_EQ(2u, p.receivables.size()) << "every payment that is not exactly \"Dinheiro\"";
  EXPECT_EQ("JOSÉ COSTA", p.receivables[0].historico);
  EXPECT_EQ("05", p.receivables[0].tipo);
  EXPECT_EQ("57", p.receivables[0].documento);
  // Compared exactly, although both are doubles: the receivable must carry the same date value as
  // the billing entry, not one worked out again.
  EXPECT_EQ(p.billing.data, p.receivables[0].emissao);
}

TEST(CouponPlan, ReceivablesAndStockLinesFollowTheirRows) {
  struct Case {
    const char* what;
    PaymentRow payment;
    std::string cliente, historico, cancelado;
  };
  // An unknown customer is no error: the code is kept and historico stays empty. "JOSÉ1" takes six
  // bytes in UTF-8 but must pass whole, so a length limit on the code has to count characters, not
  // bytes.
  const Case cases[] = {
      {"known customer", payment("Cheque", 5.0), "00001", "JOSÉ COSTA", "F"},
      {"unknown customer", payment("Cartao", 5.0, "99999"), "99999", "", "F"},
      {"cancelled", payment("Cartao", 5.0, "00001", "S"), "00001", "JOSÉ COSTA", "T"},
      {"lower-case s is not cancelled", payment("Cartao", 5.0, "00001", "s"), "00001", "JOSÉ COSTA", "F"},
      {"five characters, six bytes", payment("Cartao", 5.0, "JOSÉ1"), "JOSÉ1", "", "F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CouponPlan p = plan({}, {c.payment});
    ASSERT_EQ(1u, p.receivables.size());
    EXPECT_EQ(c.cliente, p.receivables[0].cliente);
    EXPECT_EQ(c.historico, p.receivables[0].historico);
    EXPECT_EQ(c.cancelado, p.receivables[0].cancelado);
    EXPECT_DOUBLE_EQ(5.0, p.receivables[0].valor);
  }

  // A cancelled item, a product with null columns and a missing product still give one stock line
  // each, in the order of the items.
  const CouponPlan p = plan({item("P1", 2.5, "18", "S"), item("P2", 1, "II"), item("ZZ", 1, "FF")}, {});
  ASSERT_EQ(3u, p.stock.size());
  EXPECT_EQ("T", p.stock[0].cancelado);
  // The quantity changes sign, 2.5 to -2.5, even for a cancelled item; the cancellation shows only
  // in the flag.
  EXPECT_DOUBLE_EQ(-2.5, p.stock[0].quantidade);
  EXPECT_EQ("060", p.stock[0].st);
  EXPECT_DOUBLE_EQ(11.81, p.stock[0].custo);
  EXPECT_DOUBLE_EQ(5.0, p.stock[0].ipi);
  EXPECT_DOUBLE_EQ(10.5, p.stock[0].preco);
  EXPECT_DOUBLE_EQ(10.5, p.stock[0].pCadastro);
  EXPECT_EQ("57", p.stock[0].documento);
  // "II" is accepted as a rate and gives 0 instead of being parsed as a number.
  EXPECT_DOUBLE_EQ(0, p.stock[1].icms);
  EXPECT_DOUBLE_EQ(0, p.stock[1].ipi) << "a null IPI is 0";
  EXPECT_EQ("", p.stock[2].st) << "no such product";
  EXPECT_DOUBLE_EQ(0, p.stock[2].custo);
}

TEST(CouponPlan, TheFirstFailureIsTheOneThePostingMeetsFirst) {
  // A CursorFailures carries the message of a table that could not be read. The planner raises it
  // when it first needs that table: products at an item, customers at a payment that is not cash,
  // payments even when there are none.
  CursorFailures products;
  products.products = "TProdutos: Field 'CodigoBarras' not found";
  CursorFailures customers;
  customers.customers = "TClientes: Field 'Observacoes2' not found";
  CursorFailures payments;
  payments.payments = "TBrCupomPagamento: Field 'FORMA_TROCA3' not found";
  struct Case {
    const char* what;
    std::vector<ItemRow> items;
    std::vector<PaymentRow> payments;
    CursorFailures cursors;
    std::string failure;  // "" = plans
  };
  // Rows with two faults fix the order: the products' failure comes before the rate "T18", and an
  // item's rate before a payment's value. "ff" fails because the special codes are matched in
  // upper case.
  const Case cases[] = {
      {"a tax code", {item("P1", 1, "T18")}, {}, {}, "'T18' is not a valid floating point value"},
      {"lower-case ff", {item("P1", 1, "ff")}, {}, {}, "'ff' is not a valid floating point value"},
      {"an empty rate", {item("P1", 1, "")}, {}, {}, "'' is not a valid floating point value"},
      {"the products' cursor before the rate", {item("P1", 1, "T18")}, {}, products,
       products.products},
      {"no item, no product look-up", {}, {}, products, ""},
      {"items before payments", {item("P1", 1, "T18")}, {payment("Cartao", Value{std::string("x")})},
       {}, "'T18' is not a valid floating point value"},
      {"a payment's value", {}, {payment("Cartao", Value{std::string("x")})}, {},
       "'x' is not a valid floating point value"},
      {"customers only for a payment that is not cash", {}, {payment("Dinheiro", 1.0)}, customers, ""},
      {"customers for a card", {}, {payment("Cartao", 1.0)}, customers, customers.customers},
      {"the payments' cursor, also without payments", {}, {}, payments, payments.payments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // errorOf gives "(no error)" when nothing is thrown, so an empty expected failure is
    // translated to that text.
    EXPECT_EQ(c.failure.empty() ? "(no error)" : c.failure,
              errorOf([&] { plan(c.items, c.payments, c.cursors); }));
  }
}

TEST(CouponPlan, KeysFollowTheStoredWidthAndNeverRepeat) {
  struct Case {
    std::optional<std::string> last;
    std::string next;  // or the failure
  };
  // The next key is padded to the length of the stored text, blanks included, and grows when the
  // digits need it: " 7" is two characters wide and gives "08", "099" gives "100", "9" gives "10".
  // A null starts at "000001". After 2147483647, the largest signed 32-bit integer, the answer
  // must be the same refusal and not a wrapped number.
  const Case cases[] = {
      {std::nullopt, "000001"},
      {"000041", "000042"},
      {"41", "42"},
      {"9", "10"},
      {"099", "100"},
      {"000999", "001000"},
      {" 7", "08"},
      {"999999", "TNumeracao: the billing keys are used up: after '999999' the next key would "
                 "not fit in the 6 characters of Chave; no key was given out"},
      {"2147483647", "TNumeracao: the billing keys are used up: after '2147483647' the next key "
                     "would not fit in the 6 characters of Chave; no key was given out"},
      {"ABC", "'ABC' is not a valid integer value"},
      {"", "'' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last.value_or("(null)"));
    // Holds either the key or the error's message, so one comparison covers both kinds of case; an
    // exception that is not an engine::Error is not caught here and fails the test.
    std::string got;
    try {
      got = adjustment::nextKey(c.last);
    } catch (const engine::Error& e) {
      got = e.what();
    }
    EXPECT_EQ(c.next, got);
  }
  // The limit for coupon numbers lies between six and seven digits: 999999 passes and 1000000 is
  // refused. The wording of the refusal is not checked.
  EXPECT_EQ("(no error)", errorOf([] { adjustment::checkCouponNumber("999999"); }));
  EXPECT_NE("(no error)", errorOf([] { adjustment::checkCouponNumber("1000000"); }));
}

}  // namespace
