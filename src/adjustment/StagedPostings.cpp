/*
 * Collects, in memory, the rows that billed coupons add to three tables, then stores them table by
 * table. add() turns a coupon plan into rows through chained StagedTable calls: row() opens a row
 * and each setter appends one value at the next column position. The first row of a table fixes
 * its columns and their fields, and later rows are checked against it. write() runs after the last
 * add(), and the count of coupons decides how a shortfall is reported.
 */
#include "adjustment/StagedPostings.h"

#include <stdexcept>
#include <utility>

#include "engine/Error.h"
#include "engine/TableRows.h"
#include "engine/Translate.h"

namespace adjustment {

// Closing the previous row is left to this call, so a row with too few columns is noticed when the
// next one starts. Once a second row starts, the column list is fixed.
StagedTable& StagedTable::row() {
  if (!rows_.empty()) {
    if (rows_.back().size() != columns_.size())
      throw std::logic_error(table_.tableName() + ": a staged row leaves columns unset");
    columnsKnown_ = true;
  }
  rows_.emplace_back();
  rows_.back().reserve(columns_.size());
  return *this;
}

// Reached for every column of the first row, and later when the address comparison in next()
// fails. A name with equal text at another address still passes here, because this comparison is
// by content.
const engine::Field& StagedTable::nextSlowly(std::string_view column, std::size_t at) {
  if (!columnsKnown_ && at == columns_.size()) {
    // Only the view is kept, so the name's characters must outlive this object; the string
    // literals passed by add() do. columns_ and fields_ grow together and share one index.
    columns_.push_back(column);
    fields_.push_back(&table_.fieldByName(column));
  } else if (at >= columns_.size() || columns_[at] != column) {
    throw std::logic_error(table_.tableName() + ": staged column " + std::string(column) +
                           " is not the one the first row set in its place");
  }
  return *fields_[at];
}

void StagedTable::store() { engine::TableRows(table_).appendRows(columns_, std::move(rows_)); }

StagedPostings::StagedPostings(tables::DeclaredTables& t)
    : billing_(t.TFaturamento), stock_(t.TEstoque), receivables_(t.TCAR) {}

void StagedPostings::add(const CouponPlan& plan, const std::string& billingKey) {
  // store() reads this count to decide whether an error can speak of a single coupon.
  ++coupons_;
  // The columns in the order the postings have always set them.
  const BillingRow& b = plan.billing;
  billing_.row()
      .text("Chave", billingKey)
      .dateTime("Data", b.data)
      .number("Dinheiro", b.dinheiro)
      .text("Faturador", "")
      .number("Cartao", b.cartao)
      .number("Cheque", 0)
      .text("Responsavel", b.responsavel)
      .text("Pedido", b.pedido)
      .text("Vendedor", "")
      .text("Faturamento", "")
      .text("MFAdicional", "1")
      .text("SerialECF", b.serialEcf)
      .text("ModeloECF", b.modeloEcf)
      .text("CCF", b.ccf);
  // Chave1 here, like Chave in the receivables, repeats the billing row's key, which ties the rows
  // of one coupon together.
  for (const StockRow& s : plan.stock)
    stock_.row()
        .text("Cancelado", s.cancelado)
        .text("ST", s.st)
        .number("Custo", s.custo)
        .number("ICMS", s.icms)
        .number("ComissVendedor", s.comissVendedor)
        .text("Grupo", s.grupo)
        .number("IPI", s.ipi)
        .text("Chave1", billingKey)
        .text("Produto", s.produto)
        .number("PCadastro", s.pCadastro)
        .number("Quantidade", s.quantidade)
        .text("Documento", s.documento)
        .dateTime("Data", s.data)
        .number("Preco", s.preco)
        .text("SerialECF", s.serialEcf)
        .text("Tipo", "Saída")
        .text("Faturado", "1")
        .text("ER", "T")
        .text("Historico", "PDV")
        .text("Descricao", s.descricao);
  // The due date equals the issue date, and all three amount columns start from the same value.
  for (const ReceivableRow& r : plan.receivables)
    receivables_.row()
        .text("Chave", billingKey)
        .text("Cliente", r.cliente)
        .dateTime("Emissao", r.emissao)
        .dateTime("Vencimento", r.emissao)
        .text("Documento", r.documento)
        .number("Valor", r.valor)
        .number("Valor2", r.valor)
        .number("VLOriginal", r.valor)
        .text("Historico", r.historico)
        .text("Responsavel", "PDV")
        .text("Tipo", r.tipo)
        .text("Cancelado", r.cancelado)
        .text("Criador", "P")
        .text("Origem", "1")
        .text("Estado", "1")
        .text("Portador", "01")
        .text("PP", "T");
}

void StagedPostings::write() {
  store(billing_, [](unsigned long n) {
    return engine::translatePlural("billing row", "billing rows", n);
  });
  store(stock_, [](unsigned long n) {
    return engine::translatePlural("stock line", "stock lines", n);
  });
  // Coupons paid wholly in cash stage no receivables, so there may be nothing to store.
  if (!receivables_.empty())
    store(receivables_, [](unsigned long n) {
      return engine::translatePlural("receivable", "receivables", n);
    });
}

void StagedPostings::store(StagedTable& rows, const char* (*noun)(unsigned long count)) {
  try {
    rows.store();
  } catch (const engine::RowsNotStored& e) {
    // The messages below say "for it", which fits only one coupon; with several staged, the
    // original error goes on unchanged.
    if (coupons_ != 1) throw;
    const auto sent = static_cast<unsigned long>(e.sent());
    // With 3 stock lines sent and 0 stored, the text says "no stock line" and "dropped them"; with
    // 2 stored it says "2 of 3 stock lines".
    if (e.stored() == 0)
      throw engine::Error(engine::format(
          engine::translatePlural(
              "the database stored no {1} for it (a trigger or a conflict rule dropped it)",
              "the database stored no {1} for it (a trigger or a conflict rule dropped them)",
              sent),
          {noun(1)}));
    // Some stored, not all: two rows sent at least.
    throw engine::Error(engine::format(
        _("the database stored {1} of {2} {3} for it (a trigger or a conflict rule dropped the "
          "rest)"),
        {engine::countForPeople(static_cast<long long>(e.stored())),
         engine::countForPeople(static_cast<long long>(e.sent())), noun(sent)}));
  }
}

}  // namespace adjustment
