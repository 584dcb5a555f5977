#include "adjustment/AdjustmentRun.h"

#include <stdexcept>

#include "adjustment/BatchWriter.h"
#include "adjustment/BilledCoupons.h"
#include "adjustment/CouponReader.h"

namespace adjustment {

AdjustmentRun::AdjustmentRun(engine::Database& database,
                             tables::DeclaredTables& tables, ProgressView& view)
    : database_(database), t_(tables), view_(view) {}

void AdjustmentRun::btbtnClientesClick() {
  std::string failure;
  bool failed = false;
  current_.clear();
  try {
    view_.setWaitCursor(true);
    view_.IniciarProcessamento();
    walk();
  } catch (const std::exception& e) {
    // Between batches, the header the cursor stands on; empty when that
    // cursor never opened.
    if (current_.empty()) current_ = t_.TBrCupomMestre.fieldByName("N_CUPOM").asString();
    failure = std::string(kFailurePrefix) + e.what() + " | N_Cupom = " + current_;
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
  CouponReader reader(t_, billed);
  BatchWriter writer(database_, t_, billed);
  for (;;) {
    const std::vector<WalkedHeader> batch = reader.nextBatch();
    if (batch.empty()) break;
    const BatchWriter::Outcome outcome = writer.write(batch);
    showProgress(batch, outcome.failedAt);
    if (outcome.failedAt != BatchWriter::Outcome::kNone) throw std::runtime_error(outcome.failure);
    current_.clear();
  }
}

void AdjustmentRun::showProgress(const std::vector<WalkedHeader>& batch, std::size_t stop) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    current_ = batch[i].number;
    view_.PosicaoAtual = batch[i].row.position;
    view_.MostrarRegistroAtual();
    view_.setButtonCaption(" Cupom = " + current_);
    view_.processMessages();
    if (i == stop) return;
    view_.PosicaoAtual += 1;
    view_.stepProgress();
  }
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
