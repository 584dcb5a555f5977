#include "adjustment/AdjustmentRun.h"

#include <stdexcept>

#include "adjustment/BilledCoupons.h"
#include "adjustment/PostingBatch.h"
#include "engine/Convert.h"
#include "engine/Error.h"
#include "engine/Filter.h"

namespace adjustment {

namespace {

// The most characters of a coupon number that Faturamento.Pedido stores.
constexpr std::size_t kPedidoWidth = 6;

std::string couponFilter(const std::string& number, const std::string& serial) {
  return "N_CUPOM = " + engine::quoted(number) +
         " and SERIAL_IMPRESSORA = " + engine::quoted(serial);
}

// Filters a cursor to the current coupon's rows and opens it.
void openForCoupon(engine::Table& table, const std::string& filter) {
  table.close();
  table.setFiltered(false);
  table.setFilter(filter);
  table.setFiltered(true);
  table.open();
}

}  // namespace

AdjustmentRun::AdjustmentRun(engine::Database& database,
                             tables::DeclaredTables& tables, ProgressView& view)
    : database_(database),
      t_(tables),
      view_(view),
      billing_(tables),
      stockLine_(tables),
      payment_(tables) {}

void AdjustmentRun::btbtnClientesClick() {
  std::string failure;
  bool failed = false;
  try {
    view_.setWaitCursor(true);
    view_.IniciarProcessamento();
    walk();
  } catch (const std::exception& e) {
    // The number is read before the clean-up closes the header cursor; it is
    // empty when that cursor never opened.
    failure = std::string(kFailurePrefix) + e.what() + " | N_Cupom = " +
              t_.TBrCupomMestre.fieldByName("N_CUPOM").asString();
    failed = true;
  }
  cleanUp();
  if (failed) throw std::runtime_error(failure);
  view_.showMessage(kSuccessMessage);
}

void AdjustmentRun::walk() {
  t_.TBrCupomDetalhe.open();
  t_.TBrCupomMestre.open();
  t_.TEstoque.open();
  t_.TFaturamento.open();

  view_.TotalRegistros = t_.TBrCupomMestre.recordCount();
  view_.ConfigurarProgresso(view_.TotalRegistros);
  view_.PosicaoAtual = 1;

  // Coupons billed before the run started are known from here on.
  BilledCoupons billed(database_);
  billed.load();
  PostingBatch batch(database_);

  engine::Table& mestre = t_.TBrCupomMestre;
  engine::Field& nCupom = mestre.fieldByName("N_CUPOM");
  try {
    for (mestre.first(); !mestre.eof(); mestre.next()) {
      view_.MostrarRegistroAtual();
      view_.setButtonCaption(" Cupom = " + nCupom.asString());
      view_.processMessages();

      postCoupon(billed, batch);

      view_.PosicaoAtual += 1;
      view_.stepProgress();
      // Also between skipped coupons: the write lock is not kept for long.
      batch.commitIfDue();
    }
  } catch (...) {
    // The coupons completed before the failure stay.
    batch.commit();
    throw;
  }
  batch.commit();
}

void AdjustmentRun::postCoupon(BilledCoupons& billed, PostingBatch& batch) {
  engine::Table& mestre = t_.TBrCupomMestre;
  const std::string number = mestre.fieldByName("N_CUPOM").asString();
  const std::string serial = mestre.fieldByName("SERIAL_IMPRESSORA").asString();

  // Pedido keeps six characters: a longer number would be stored cut, match
  // another coupon's entry, or never be recognised as billed.
  if (engine::utf8Length(number) > kPedidoWidth)
    throw engine::Error("coupon number " + number + " has more than " +
                        std::to_string(kPedidoWidth) +
                        " characters and cannot be stored in Faturamento.Pedido; "
                        "this coupon cannot be billed");

  if (billed.contains(number, serial)) return;

  // Lock, then check again: another program may have billed the coupon
  // since the set was read.
  if (batch.begin([this] { billing_.lockNumbering(); })) billed.reloadIfChanged();
  if (billed.contains(number, serial)) return;
  if (!billed.current() && billed.billedNow(number, serial)) return;

  batch.beginCoupon();
  try {
    postCouponRows(number, serial);
  } catch (...) {
    discardPendingRows();
    batch.dropCoupon();
    throw;
  }
  batch.keepCoupon();
  billed.add(number, serial);
}

void AdjustmentRun::postCouponRows(const std::string& number, const std::string& serial) {
  const std::string billingKey = billing_.post();

  engine::Table& itens = t_.TBrCupomDetalhe;
  openForCoupon(itens, couponFilter(number, serial));
  for (; !itens.eof(); itens.next()) stockLine_.post(billingKey);

  engine::Table& pagamentos = t_.TBrCupomPagamento;
  openForCoupon(pagamentos, couponFilter(number, serial));
  pagamentos.first();
  if (pagamentos.eof()) return;
  payment_.findBillingRow(billing_.billingRow());
  for (; !pagamentos.eof(); pagamentos.next()) payment_.post();
}

// A failed coupon leaves no row half-built on any cursor: nothing of it can
// be stored later as part of another coupon.
void AdjustmentRun::discardPendingRows() {
  for (engine::Table* table : {&t_.TNumeracao, &t_.TFaturamento, &t_.TFaturamento2,
                               &t_.TEstoque, &t_.TCAR}) {
    if (table->state() == engine::DataSetState::Edit ||
        table->state() == engine::DataSetState::Insert)
      table->cancel();
  }
  // The numbering row this cursor stands on may have been the coupon's own
  // first row, now undone: it finds its row again when it next opens.
  t_.TNumeracao.close();
}

void AdjustmentRun::cleanUp() {
  view_.setButtonCaption(kIdleCaption);
  view_.processMessages();
  t_.TBrCupomDetalhe.close();
  t_.TBrCupomMestre.close();
  t_.TBrCupomPagamento.close();
  t_.TEstoque.close();
  t_.TProdutos.close();
  view_.FinalizarProcessamento();
  view_.setWaitCursor(false);
}

}  // namespace adjustment
