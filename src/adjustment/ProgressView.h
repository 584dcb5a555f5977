#pragma once

#include <cstdint>
#include <string>

namespace adjustment {

// What the run needs of the window, so that the run itself needs no window
// toolkit: the window and the headless console both implement it.
class ProgressView {
 public:
  virtual ~ProgressView() = default;

  // Number of records of the run, shown after the "/".
  std::int32_t TotalRegistros = 0;
  // 1-based number of the record being processed, shown before the "/".
  std::int32_t PosicaoAtual = 0;

  // Busy presentation: buttons disabled, progress bar and label shown.
  virtual void IniciarProcessamento() = 0;
  // Progress position 0, then maximum `count`. A negative count is refused
  // with an error (the bar's minimum is 0).
  virtual void ConfigurarProgresso(std::int32_t count) = 0;
  // "Registro <PosicaoAtual>/<TotalRegistros>". A view on the run's own
  // thread lets the window handle pending messages here; one on another
  // thread need not.
  virtual void MostrarRegistroAtual() = 0;
  // Idle presentation.
  virtual void FinalizarProcessamento() = 0;

  // Advances the progress bar by its step (1).
  virtual void stepProgress() = 0;
  virtual void setButtonCaption(const std::string& caption) = 0;
  // Lets the window handle pending messages (repaint, input), where the
  // window runs on the run's thread.
  virtual void processMessages() = 0;
  // The wait cursor during a run, the default one after it.
  virtual void setWaitCursor(bool wait) = 0;
  // A plain message box titled with the application's title.
  virtual void showMessage(const std::string& text) = 0;
  // While the run waits for a lock another program holds, about once a
  // second from the first second on: what it waits for and for how long
  // ("waiting for the numbering row, which another program holds: 12 s");
  // "" once that wait is over. Made on another thread than the run's while
  // the run's own is inside the database call (never on both at once).
  virtual void showWaiting(const std::string& text) = 0;
};

}  // namespace adjustment
