#include "adjustment/TotalsCheck.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "adjustment/BilledCoupons.h"
#include "adjustment/Figures.h"
#include "engine/Query.h"
#include "engine/SqlNames.h"

namespace adjustment {

namespace {

// Money is compared to the cent.
bool differs(double a, double b) { return std::fabs(a - b) >= 0.005; }

struct CouponRows {
  long long items = 0, payments = 0, cardPayments = 0;
  double total = 0, cash = 0, card = 0;
};

// What is stored under one billing key.
struct Posted {
  long long lines = 0;
  double value = 0;
  // The coupon its stock lines name; empty when it has none.
  std::string pedido, serial;
};

// Runs `sql` (its names in braces, see engine::SqlNames) on `table` and
// hands each row's fields to `row`.
template <typename Row>
void eachRow(engine::Database& database, const char* table, const char* sql, Row row) {
  engine::Query query(database, "Totals check");
  query.addSql(engine::SqlNames(database, table).sql(sql));
  query.open();
  for (; !query.eof(); query.next()) row(query);
  query.close();
}

}  // namespace

TotalsCheck::TotalsCheck(engine::Database& database) : database_(database) {}

TotalsCheck::Result TotalsCheck::run(const std::optional<std::unordered_set<std::string>>& keys) {
  Result result;
  std::unordered_map<std::string, CouponRows> coupons;
  eachRow(database_, "BR_CUPOM_DETALHE",
          "Select {N_CUPOM}, {SERIAL_IMPRESSORA}, Count(*) as Itens from {} "
          "group by {N_CUPOM}, {SERIAL_IMPRESSORA}",
          [&](engine::Query& q) {
            coupons[BilledCoupons::lookupKey({q.fieldByName("N_CUPOM").asString(),
                                              q.fieldByName("SERIAL_IMPRESSORA").asString()})]
                .items += q.fieldByName("Itens").asInteger();
          });
  eachRow(database_, "BR_CUPOM_PAGAMENTO",
          "Select {N_CUPOM}, {SERIAL_IMPRESSORA}, {DESCRICAO}, {VALOR} from {}",
          [&](engine::Query& q) {
            CouponRows& c = coupons[BilledCoupons::lookupKey(
                {q.fieldByName("N_CUPOM").asString(),
                 q.fieldByName("SERIAL_IMPRESSORA").asString()})];
            const double value = q.fieldByName("VALOR").asFloat();
            ++c.payments;
            c.total += value;
            if (q.fieldByName("DESCRICAO").asString() == "Dinheiro") {
              c.cash += value;
            } else {
              c.card += value;
              ++c.cardPayments;
            }
          });
  std::unordered_map<std::string, Posted> stock, receivables;
  eachRow(database_, "Estoque",
          "Select {Chave1}, {Documento}, {SerialECF}, Count(*) as Linhas from {} "
          "group by {Chave1}, {Documento}, {SerialECF}",
          [&](engine::Query& q) {
            Posted& p = stock[q.fieldByName("Chave1").asString()];
            p.lines += q.fieldByName("Linhas").asInteger();
            if (p.pedido.empty()) {
              p.pedido = q.fieldByName("Documento").asString();
              p.serial = q.fieldByName("SerialECF").asString();
            }
          });
  eachRow(database_, "CAReceber",
          "Select {Chave}, Count(*) as Linhas, Sum({Valor}) as Total from {} group by {Chave}",
          [&](engine::Query& q) {
            Posted& p = receivables[q.fieldByName("Chave").asString()];
            p.lines += q.fieldByName("Linhas").asInteger();
            p.value += q.fieldByName("Total").asFloat();
          });

  Totals& t = result.totals;
  // The coupon `pedido`, `serial` (its rows `c`) against what is stored
  // under its key; `billing` the billing row's cash and card totals, null
  // when no billing row holds the key.
  struct Billing {
    double dinheiro, cartao;
  };
  auto check = [&](const std::string& key, const std::string& pedido, const std::string& serial,
                   const CouponRows& c, const Billing* billing) {
    const Posted s = stock[key], r = receivables[key];
    ++t.coupons;
    t.items += c.items;
    t.stockLines += s.lines;
    t.payments += c.total;
    t.cardPayments += c.cardPayments;
    t.cardValue += c.card;
    t.receivables += r.lines;
    t.receivableValue += r.value;
    std::string found;
    auto add = [&found](const std::string& text) {
      found += (found.empty() ? "" : "; ") + text;
    };
    if (billing) {
      t.cash += billing->dinheiro;
      t.card += billing->cartao;
      if (c.items != s.lines)
        add(counted(c.items, "item", "items") + " but " +
            counted(s.lines, "stock line", "stock lines"));
      if (differs(c.cash, billing->dinheiro))
        add("cash payments " + money(c.cash) + " but Dinheiro " + money(billing->dinheiro));
      if (differs(c.card, billing->cartao))
        add("other payments " + money(c.card) + " but Cartao " + money(billing->cartao));
      if (c.cardPayments != r.lines || differs(c.card, r.value))
        add(counted(c.cardPayments, "payment that is not cash", "payments that are not cash") +
            " (" + money(c.card) + ") but " + counted(r.lines, "receivable", "receivables") +
            " (" + money(r.value) + ")");
    } else {
      add("no billing row holds the key");
    }
    if (found.empty()) return;
    const std::string coupon =
        pedido.empty() ? "key " + key
                       : "coupon " + pedido + " (printer serial " + serial + ", key " + key + ")";
    result.differences.push_back(coupon + ": " + found);
  };

  std::unordered_set<std::string> billed;
  eachRow(database_, "Faturamento",
          "Select {Chave}, {Pedido}, {SerialECF}, {Dinheiro}, {Cartao} from {} "
          "where {Chave} is not null",
          [&](engine::Query& q) {
            const std::string key = q.fieldByName("Chave").asString();
            if (keys && !keys->count(key)) return;
            if (keys) billed.insert(key);
            const Billing billing{q.fieldByName("Dinheiro").asFloat(),
                                  q.fieldByName("Cartao").asFloat()};
            const std::string pedido = q.fieldByName("Pedido").asString();
            const std::string serial = q.fieldByName("SerialECF").asString();
            check(key, pedido, serial, coupons[BilledCoupons::lookupKey({pedido, serial})],
                  &billing);
          });
  // A key the run gave whose billing row is not there (a trigger or a rule
  // of the database dropped it on the way) is a coupon the walk above never
  // met. Its stock lines, when it has any, say which coupon it is.
  if (keys) {
    std::vector<std::string> missing;
    for (const std::string& key : *keys) {
      if (!billed.count(key)) missing.push_back(key);
    }
    std::sort(missing.begin(), missing.end());
    for (const std::string& key : missing) {
      const Posted s = stock[key];
      const CouponRows c =
          s.pedido.empty() ? CouponRows{} : coupons[BilledCoupons::lookupKey({s.pedido, s.serial})];
      check(key, s.pedido, s.serial, c, nullptr);
    }
  }
  return result;
}

std::string TotalsCheck::summaryLine(const Result& result) {
  const Totals& t = result.totals;
  std::string line = "totals check of " + counted(t.coupons, "coupon", "coupons") + ": items " +
                     std::to_string(t.items) + ", stock lines " + std::to_string(t.stockLines) +
                     "; payments " + money(t.payments) + " = cash " + money(t.cash) + " + card " +
                     money(t.card) + "; payments that are not cash " +
                     std::to_string(t.cardPayments) + " (" + money(t.cardValue) +
                     "), receivables " + std::to_string(t.receivables) + " (" +
                     money(t.receivableValue) + "): ";
  const std::size_t n = result.differences.size();
  return line + (n == 0 ? "no differences"
                        : std::to_string(n) + (n == 1 ? " coupon differs" : " coupons differ"));
}

}  // namespace adjustment
