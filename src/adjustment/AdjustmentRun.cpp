#include "adjustment/AdjustmentRun.h"

namespace adjustment {

AdjustmentRun::AdjustmentRun(engine::Database& database,
                             tables::DeclaredTables& tables, ProgressView& view)
    : database_(database), tables_(tables), view_(view) {}

void AdjustmentRun::btbtnClientesClick() {
  view_.setWaitCursor(true);
  view_.IniciarProcessamento();
  view_.setButtonCaption(" Ajustar Cupons ");
  view_.processMessages();
  view_.FinalizarProcessamento();
  view_.setWaitCursor(false);
  view_.showMessage("Processo realizado com sucesso");
}

}  // namespace adjustment
