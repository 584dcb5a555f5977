#include "shell/Console.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "adjustment/AdjustmentRun.h"
#include "engine/Database.h"
#include "shell/ErrorText.h"
#include "shell/Settings.h"
#include "tables/DeclaredTables.h"

namespace shell {

namespace {

constexpr auto kTerminalInterval = std::chrono::milliseconds(100);
constexpr auto kLogInterval = std::chrono::seconds(5);
constexpr int kBarWidth = 30;

}  // namespace

ConsoleView::ConsoleView(std::FILE* progress)
    : out_(progress), terminal_(isatty(fileno(progress)) != 0) {}

void ConsoleView::IniciarProcessamento() {}

void ConsoleView::ConfigurarProgresso(std::int32_t count) {
  if (count < 0)
    throw std::runtime_error("'" + std::to_string(count) + "' is not a valid progress maximum");
  position_ = 0;
  maximum_ = count;
}

void ConsoleView::stepProgress() { ++position_; }

void ConsoleView::MostrarRegistroAtual() {
  label_ = "Registro " + std::to_string(PosicaoAtual) + "/" + std::to_string(TotalRegistros);
  draw(false);
}

void ConsoleView::FinalizarProcessamento() {
  // The last record shown, as the window's label keeps it.
  if (!label_.empty()) draw(true);
  if (lineOpen_) std::fputc('\n', out_);
  lineOpen_ = false;
  std::fflush(out_);
}

void ConsoleView::draw(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDrawn_ < (terminal_ ? kTerminalInterval : kLogInterval)) return;
  lastDrawn_ = now;
  const std::string& label = label_;
  if (terminal_) {
    // Coupons stored during the run can take the position past the count
    // made at its start: the bar then stays full.
    const long long share =
        maximum_ > 0 ? static_cast<long long>(position_) * kBarWidth / maximum_ : 0;
    const int filled = static_cast<int>(std::clamp<long long>(share, 0, kBarWidth));
    std::fprintf(out_, "\r[%s%s] %s", std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '.').c_str(), label.c_str());
    lineOpen_ = true;
  } else {
    std::fprintf(out_, "%s\n", label.c_str());
  }
  std::fflush(out_);
}

void ConsoleView::showMessage(const std::string& text) {
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
}

int runHeadless() {
  engine::Database database;
  tables::DeclaredTables tables(database);
  try {
    startUpConnection(database);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", errorDisplayText(e.what()).c_str());
  }
  ConsoleView view;
  adjustment::AdjustmentRun run(database, tables, view);
  try {
    run.btbtnClientesClick();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", errorDisplayText(e.what()).c_str());
    return 1;
  }
  return 0;
}

}  // namespace shell
