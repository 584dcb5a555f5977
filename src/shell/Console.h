#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "adjustment/ProgressView.h"
#include "adjustment/RunOptions.h"

namespace shell {

// The run's progress on a terminal instead of a window: a one-line bar
// redrawn in place when stderr is a terminal, else a plain line every few
// seconds. Messages a window would show in a box go to stdout (success) or
// stderr (errors), as the last line of output.
class ConsoleView : public adjustment::ProgressView {
 public:
  explicit ConsoleView(std::FILE* progress = stderr);
  // `terminal`: draw the bar in place, as on a terminal.
  ConsoleView(std::FILE* progress, bool terminal) : out_(progress), terminal_(terminal) {}

  void IniciarProcessamento() override;
  void ConfigurarProgresso(std::int32_t count) override;
  void MostrarRegistroAtual() override;
  void FinalizarProcessamento() override;
  void stepProgress() override;
  void setButtonCaption(const std::string&) override {}
  void processMessages() override {}
  void setWaitCursor(bool) override {}
  // Kept for the caller, which prints it as the last line.
  void showMessage(const std::string& text) override;
  const std::string& message() const { return message_; }
  // In place of the record on a terminal; in a log its first line at once,
  // then one as often as the records.
  void showWaiting(const std::string& text) override;

 private:
  void draw(bool force);

  std::FILE* out_;
  bool terminal_;
  std::int32_t maximum_ = 0;
  std::int32_t position_ = 0;
  std::string label_;  // "Registro N/T" as last shown
  std::string waiting_;  // shown instead of label_ while not empty
  std::string message_;
  bool lineOpen_ = false;
  std::size_t drawnLength_ = 0;  // of the terminal line's text, to blank out
  std::chrono::steady_clock::time_point lastDrawn_{};
};

// `ajustecupons --run`: the window's start-up and one press of its button,
// without a window, in the current folder. A start-up failure does not stop
// the run (its first cursor tries to connect again); it is printed as the
// error display would show it, after the run's progress, unless the run's
// error, the last line, carries the same failure. Returns the exit status:
// 0 after the success message, 1 after the run's error.
//
// `options`: a report, a dry run, keeping going (see RunOptions). The first
// SIGINT or SIGTERM stops the run once the batch being written is committed,
// or at once while it waits for another program's lock (nothing of that
// batch is written), or before its first batch; exit status 130 or 143,
// with a last line that says how far it got. A second ends the program at
// once. Before the last line: the details of a failure and a summary of the
// coupons.
int runHeadless(const adjustment::RunOptions& options = {}, bool check = false);

// The lines runHeadless ends with, in the user's language, counts as the
// user's locale writes them. summaryLine: the coupons by outcome ("posted 29,
// already billed 0, failed 1, not reached 0", "unknown N" after them only
// when a commit's answer was lost). stoppedLine: the last line of a run that
// was asked to stop, how far it got. failedLine: the last line of a run with
// failed coupons (RunSummary::failed > 0).
std::string summaryLine(const adjustment::RunSummary& summary, bool dryRun);
std::string stoppedLine(const adjustment::RunSummary& summary, bool dryRun);
std::string failedLine(const adjustment::RunSummary& summary, bool dryRun);

// SIGINT and SIGTERM asking a run to stop (see runHeadless) from now on:
// called first thing in main, so that a signal that comes while the program
// starts up is not lost. releaseStopSignals() gives them back their default
// action, for everything but a run; one that came meanwhile then takes
// effect.
void catchStopSignals();
void releaseStopSignals();

// `ajustecupons --check`: the totals check alone, writing nothing. Returns
// the exit status.
int runCheck();

}  // namespace shell
