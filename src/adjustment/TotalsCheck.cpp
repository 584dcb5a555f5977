#include "adjustment/TotalsCheck.h"

#include <cmath>
#include <unordered_map>

#include "adjustment/BilledCoupons.h"
#include "adjustment/Figures.h"
#include "engine/Query.h"

namespace adjustment {

namespace {

// Money is compared to the cent.
bool differs(double a, double b) { return std::fabs(a - b) >= 0.005; }

struct CouponRows {
  long long items = 0, payments = 0, cardPayments = 0;
  double total = 0, cash = 0, card = 0;
};

struct Posted {
  long long lines = 0;
  double value = 0;
};

// Runs `sql` and hands each row's fields to `row`.
template <typename Row>
void eachRow(engine::Database& database, const std::string& sql, Row row) {
  engine::Query query(database, "Totals check");
  query.addSql(sql);
  query.open();
  for (; !query.eof(); query.next()) row(query);
  query.close();
}

}  // namespace

TotalsCheck::TotalsCheck(engine::Database& database) : database_(database) {}

TotalsCheck::Result TotalsCheck::run(const std::optional<std::unordered_set<std::string>>& keys) {
  Result result;
  std::unordered_map<std::string, CouponRows> coupons;
  eachRow(database_,
          "Select N_CUPOM, SERIAL_IMPRESSORA, Count(*) as Itens from br_cupom_detalhe "
          "group by N_CUPOM, SERIAL_IMPRESSORA",
          [&](engine::Query& q) {
            coupons[BilledCoupons::keyOf(q.fieldByName("N_CUPOM").asString(),
                                         q.fieldByName("SERIAL_IMPRESSORA").asString())]
                .items += q.fieldByName("Itens").asInteger();
          });
  eachRow(database_,
          "Select N_CUPOM, SERIAL_IMPRESSORA, DESCRICAO, VALOR from br_cupom_pagamento",
          [&](engine::Query& q) {
            CouponRows& c = coupons[BilledCoupons::keyOf(q.fieldByName("N_CUPOM").asString(),
                                                         q.fieldByName("SERIAL_IMPRESSORA").asString())];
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
  eachRow(database_, "Select Chave1, Count(*) as Linhas from estoque group by Chave1",
          [&](engine::Query& q) {
            stock[q.fieldByName("Chave1").asString()].lines += q.fieldByName("Linhas").asInteger();
          });
  eachRow(database_,
          "Select Chave, Count(*) as Linhas, Sum(Valor) as Total from careceber group by Chave",
          [&](engine::Query& q) {
            Posted& p = receivables[q.fieldByName("Chave").asString()];
            p.lines += q.fieldByName("Linhas").asInteger();
            p.value += q.fieldByName("Total").asFloat();
          });

  Totals& t = result.totals;
  eachRow(database_,
          "Select Chave, Pedido, SerialECF, Dinheiro, Cartao from faturamento "
          "where Chave is not null",
          [&](engine::Query& q) {
            const std::string key = q.fieldByName("Chave").asString();
            if (keys && !keys->count(key)) return;
            const std::string pedido = q.fieldByName("Pedido").asString();
            const std::string serial = q.fieldByName("SerialECF").asString();
            const double dinheiro = q.fieldByName("Dinheiro").asFloat();
            const double cartao = q.fieldByName("Cartao").asFloat();
            const CouponRows c = coupons[BilledCoupons::keyOf(pedido, serial)];
            const Posted s = stock[key], r = receivables[key];
            ++t.coupons;
            t.items += c.items;
            t.stockLines += s.lines;
            t.payments += c.total;
            t.cash += dinheiro;
            t.card += cartao;
            t.cardPayments += c.cardPayments;
            t.cardValue += c.card;
            t.receivables += r.lines;
            t.receivableValue += r.value;

            std::string found;
            auto add = [&found](const std::string& text) {
              found += (found.empty() ? "" : "; ") + text;
            };
            if (c.items != s.lines)
              add(counted(c.items, "item", "items") + " but " +
                  counted(s.lines, "stock line", "stock lines"));
            if (differs(c.cash, dinheiro))
              add("cash payments " + money(c.cash) + " but Dinheiro " + money(dinheiro));
            if (differs(c.card, cartao))
              add("other payments " + money(c.card) + " but Cartao " + money(cartao));
            if (c.cardPayments != r.lines || differs(c.card, r.value))
              add(counted(c.cardPayments, "payment that is not cash",
                          "payments that are not cash") + " (" +
                  money(c.card) + ") but " + counted(r.lines, "receivable", "receivables") +
                  " (" + money(r.value) + ")");
            if (!found.empty())
              result.differences.push_back("coupon " + pedido + " (printer serial " + serial +
                                           ", key " + key + "): " + found);
          });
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
