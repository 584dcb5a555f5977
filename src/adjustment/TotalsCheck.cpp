/*
 * Reads coupon items, payments, stock lines and receivables into maps, then walks the billing
 * entries and compares each with what the maps hold. Coupon rows are found by number and serial,
 * posted rows by billing key. Each comparison adds to the overall totals and yields at most one
 * line of differences. When the caller gives keys, a second pass covers those that no billing
 * entry held. summaryLine() then turns the result into one sentence.
 */
#include "adjustment/TotalsCheck.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "adjustment/BilledCoupons.h"
#include "adjustment/Figures.h"
#include "engine/Query.h"
#include "engine/SqlNames.h"
#include "engine/Translate.h"

namespace adjustment {

namespace {

// Money is compared to the cent.
bool differs(double a, double b) { return std::fabs(a - b) >= 0.005; }

// The check's lines are for people: amounts as their locale writes them.
std::string amount(double value) { return engine::amountForPeople(value); }

// A count as the catalog's plural forms take it (counts here are never
// negative).
unsigned long unsignedCount(long long count) { return static_cast<unsigned long>(count); }

// Sums over one coupon's own rows. "card" means every payment that is not cash, so total is cash
// plus card.
struct CouponRows {
  long long items = 0, payments = 0, cardPayments = 0;
  double total = 0, cash = 0, card = 0;
};

// What is stored under one billing key.
struct Posted {
  // Rows counted under the key, either in Estoque or in CAReceber, depending on the map that holds
  // this.
  long long lines = 0;
  // Filled for receivables only; it stays 0 for stock lines.
  double value = 0;
  // The coupon its stock lines name; empty when it has none.
  std::string pedido, serial;
};

// Runs `sql` (its names in braces, see engine::SqlNames) on `table` and
// hands each row's fields to `row`.
template <typename Row>
void eachRow(engine::Database& database, const char* table, const char* sql, Row row) {
  // The callback gets the query standing on its row and must only read it, since the loop does the
  // advancing.
  engine::Query query(database, _("Totals check"));
  query.addSql(engine::SqlNames(database, table).sql(sql));
  query.open();
  for (; !query.eof(); query.next()) row(query);
  query.close();
}

}  // namespace

TotalsCheck::TotalsCheck(engine::Database& database) : database_(database) {}

// The four source reads must come before the billing walk, because check() looks only at the maps
// they fill.
TotalsCheck::Result TotalsCheck::run(const std::optional<std::unordered_set<std::string>>& keys) {
  Result result;
  std::unordered_map<std::string, CouponRows> coupons;
  // The database counts the items per coupon. The counts are added, not assigned, because two
  // groups may share one lookup key, for instance when long serials agree in the part that is
  // compared.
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
            // Only this exact text counts as cash. Payments of 10 as "Dinheiro" and 5 under
            // another description give total 15, cash 10, card 5 and one card payment.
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
            // A key can come in several groups. All their lines are counted, but the first group
            // with a non-empty document names the coupon.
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
  // Called once per billing entry checked and once per key without one. The totals grow whether or
  // not the coupon agrees.
  auto check = [&](const std::string& key, const std::string& pedido, const std::string& serial,
                   const CouponRows& c, const Billing* billing) {
    // A key with no rows gets a zeroed entry from operator[], so missing postings compare as 0
    // lines and 0 value.
    const Posted s = stock[key], r = receivables[key];
    ++t.coupons;
    t.items += c.items;
    t.stockLines += s.lines;
    // Payments come from the coupon's rows, whereas cash and card below come from the billing
    // entry, so the summary sets two independent sources side by side.
    t.payments += c.total;
    t.cardPayments += c.cardPayments;
    t.cardValue += c.card;
    t.receivables += r.lines;
    t.receivableValue += r.value;
    std::string found;
    auto add = [&found](const std::string& text) {
      found += (found.empty() ? "" : "; ") + text;
    };
    // Without a billing entry that fact is the only difference reported; the other comparisons are
    // skipped.
    if (billing) {
      t.cash += billing->dinheiro;
      t.card += billing->cartao;
      if (c.items != s.lines)
        add(engine::format(
            _("{1} but {2}"),
            {counted(c.items, engine::translatePlural("item", "items", unsignedCount(c.items))),
             counted(s.lines, engine::translatePlural("stock line", "stock lines",
                                                      unsignedCount(s.lines)))}));
      if (differs(c.cash, billing->dinheiro))
        add(engine::format(_("cash payments {1} but Dinheiro {2}"),
                           {amount(c.cash), amount(billing->dinheiro)}));
      if (differs(c.card, billing->cartao))
        add(engine::format(_("other payments {1} but Cartao {2}"),
                           {amount(c.card), amount(billing->cartao)}));
      // Count and value are both compared: payments of 30 and 20 against a single receivable of 50
      // agree in value but still differ.
      if (c.cardPayments != r.lines || differs(c.card, r.value))
        add(engine::format(
            _("{1} ({2}) but {3} ({4})"),
            {counted(c.cardPayments,
                     engine::translatePlural("payment that is not cash",
                                             "payments that are not cash",
                                             unsignedCount(c.cardPayments))),
             amount(c.card),
             counted(r.lines, engine::translatePlural("receivable", "receivables",
                                                      unsignedCount(r.lines))),
             amount(r.value)}));
    } else {
      add(_("no billing row holds the key"));
    }
    // A coupon that agrees leaves no line, so the number of lines is the number of failed checks.
    if (found.empty()) return;
    const std::string coupon =
        pedido.empty() ? engine::format(_("key {1}"), {key})
                       : engine::format(_("coupon {1} (printer serial {2}, key {3})"),
                                        {pedido, serial, key});
    result.differences.push_back(coupon + ": " + found);
  };

  // Keys met in the billing walk, recorded only when the caller gave keys, as only the second pass
  // needs them.
  std::unordered_set<std::string> billed;
  eachRow(database_, "Faturamento",
          "Select {Chave}, {Pedido}, {SerialECF}, {Dinheiro}, {Cartao} from {} "
          "where {Chave} is not null",
          [&](engine::Query& q) {
            const std::string key = q.fieldByName("Chave").asString();
            // Entries outside the requested keys are left out of the totals too.
            if (keys && !keys->count(key)) return;
            if (keys) billed.insert(key);
            const Billing billing{q.fieldByName("Dinheiro").asFloat(),
                                  q.fieldByName("Cartao").asFloat()};
            const std::string pedido = q.fieldByName("Pedido").asString();
            const std::string serial = q.fieldByName("SerialECF").asString();
            // A billing entry whose coupon has no rows is checked against zeros.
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
    // The set has no fixed order, so sorting keeps the lines in the same order from run to run.
    std::sort(missing.begin(), missing.end());
    for (const std::string& key : missing) {
      const Posted s = stock[key];
      // With no stock line to name the coupon, its items and payments cannot be looked up and
      // count as zero.
      const CouponRows c =
          s.pedido.empty() ? CouponRows{} : coupons[BilledCoupons::lookupKey({s.pedido, s.serial})];
      check(key, s.pedido, s.serial, c, nullptr);
    }
  }
  return result;
}

std::string TotalsCheck::summaryLine(const Result& result) {
  const Totals& t = result.totals;
  // Each line stands for one failed check, however many differences it joins with "; ".
  const std::size_t n = result.differences.size();
  const std::string verdict =
      n == 0 ? _("no differences")
             : engine::format(
                   engine::translatePlural("{1} coupon differs", "{1} coupons differ", n),
                   {engine::countForPeople(static_cast<long long>(n))});
  // The payments figure is not computed from cash and card, so the "=" in the text need not hold
  // when coupons differ.
  return engine::format(
      _("totals check of {1}: items {2}, stock lines {3}; payments {4} = cash {5} + card {6}; "
        "payments that are not cash {7} ({8}), receivables {9} ({10}): {11}"),
      {counted(t.coupons, engine::translatePlural("coupon", "coupons", unsignedCount(t.coupons))),
       engine::countForPeople(t.items), engine::countForPeople(t.stockLines), amount(t.payments),
       amount(t.cash), amount(t.card), engine::countForPeople(t.cardPayments), amount(t.cardValue),
       engine::countForPeople(t.receivables), amount(t.receivableValue), verdict});
}

}  // namespace adjustment
