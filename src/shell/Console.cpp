#include "shell/Console.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <unordered_set>

#include <algorithm>
#include <stdexcept>

#include "adjustment/AdjustmentRun.h"
#include "adjustment/Figures.h"
#include "adjustment/TotalsCheck.h"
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

void ConsoleView::showWaiting(const std::string& text) {
  const bool begins = waiting_.empty() && !text.empty();
  waiting_ = text;
  // A log goes on with the next record; a terminal shows it again now.
  if (text.empty() && !terminal_) return;
  draw(begins || text.empty());
}

void ConsoleView::draw(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDrawn_ < (terminal_ ? kTerminalInterval : kLogInterval)) return;
  lastDrawn_ = now;
  std::string label = waiting_.empty() ? label_ : waiting_;
  if (terminal_) {
    // Coupons stored during the run can take the position past the count
    // made at its start: the bar then stays full.
    const long long share =
        maximum_ > 0 ? static_cast<long long>(position_) * kBarWidth / maximum_ : 0;
    const int filled = static_cast<int>(std::clamp<long long>(share, 0, kBarWidth));
    // Blanks over what is left of a longer text drawn before.
    const std::size_t length = label.size();
    if (length < drawnLength_) label.append(drawnLength_ - length, ' ');
    drawnLength_ = length;
    std::fprintf(out_, "\r[%s%s] %s", std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '.').c_str(), label.c_str());
    lineOpen_ = true;
  } else {
    std::fprintf(out_, "%s\n", label.c_str());
  }
  std::fflush(out_);
}

void ConsoleView::showMessage(const std::string& text) { message_ = text; }

namespace {

// The first SIGINT or SIGTERM asks the run to stop (see runHeadless); a
// second one ends the program at once (the database rolls back the batch
// it was writing).
std::atomic<bool> stopRequested{false};
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal) {
  if (stopSignal != 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  stopSignal = signal;
  stopRequested.store(true);
}

// The last line of a run that was asked to stop: how far it got.
std::string stoppedLine(const adjustment::RunSummary& s, bool dryRun) {
  const int done = dryRun ? s.wouldPost : s.posted;
  const std::string coupons = std::to_string(done) + (done == 1 ? " coupon " : " coupons ") +
                              (dryRun ? "planned" : "posted");
  std::string line = "stopped on request ";
  if (s.notReached == 0)
    line += "after the last coupon: " + coupons + ", nothing left to " +
            (dryRun ? "plan" : "post");
  else if (done == 0)
    line += std::string("before any coupon was ") + (dryRun ? "planned" : "posted") +
            "; run the program again to " + (dryRun ? "plan" : "post") + " them";
  else
    line += "after " + coupons + "; run the program again to " + (dryRun ? "plan" : "post") +
            " the rest";
  if (s.failed > 0)
    line += " (" + std::to_string(s.failed) + (s.failed == 1 ? " coupon" : " coupons") +
            " failed, see above)";
  return dryRun ? line + "; dry run: nothing was written" : line;
}

void printDetails(const std::string& details) {
  if (details.empty()) return;
  std::string indented = "  ";
  for (char c : details) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  std::fprintf(stderr, "%s\n", indented.c_str());
}

// The last line, and whether it reached its reader.
bool lastLine(std::FILE* out, const std::string& text) {
  std::fflush(stderr);
  std::fprintf(out, "%s\n", text.c_str());
  return std::fflush(out) == 0 && !std::ferror(out);
}

}  // namespace

void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the database calls under way go on
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void releaseStopSignals() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (stopSignal != 0) std::raise(stopSignal);
}

// Prints the check's differences; true when there are none.
bool printTotalsCheck(const adjustment::TotalsCheck::Result& result) {
  for (const std::string& difference : result.differences)
    std::fprintf(stderr, "%s\n", difference.c_str());
  return result.differences.empty();
}

int runHeadless(const adjustment::RunOptions& given, bool check) {
  catchStopSignals();
  engine::Database database;
  tables::DeclaredTables tables(database);
  try {
    startUpConnection(database);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", errorDisplayText(e.what()).c_str());
  }
  adjustment::RunOptions options = given;
  options.stopRequested = &stopRequested;
  options.keepPostedKeys = check;

  ConsoleView view;
  adjustment::AdjustmentRun run(database, tables, view, options);
  std::string error, details;
  try {
    run.postUnbilledCoupons();
  } catch (const adjustment::RunError& e) {
    error = e.what();
    details = e.details();
  } catch (const std::exception& e) {
    error = e.what();
  }

  const adjustment::RunSummary& s = run.summary();
  // The coupons this run posted, checked against what was stored for them.
  bool checked = true;
  if (check) {
    try {
      const auto result = adjustment::TotalsCheck(database).run(std::unordered_set<std::string>(
          s.postedKeys.begin(), s.postedKeys.end()));
      checked = printTotalsCheck(result);
      std::fprintf(stderr, "%s\n", adjustment::TotalsCheck::summaryLine(result).c_str());
    } catch (const std::exception& e) {
      checked = false;
      std::fprintf(stderr, "the totals check failed: %s\n", e.what());
    }
  }
  for (const auto& [failure, where] : s.failures) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    printDetails(where);
  }
  printDetails(details);
  // Every header walked is in one of the counts; "unknown" only when a
  // commit's answer was lost.
  std::string counts = options.dryRun ? "would post " + std::to_string(s.wouldPost)
                                      : "posted " + std::to_string(s.posted);
  counts += ", already billed " + std::to_string(s.alreadyBilled) + ", failed " +
            std::to_string(s.failed) + ", not reached " + std::to_string(s.notReached);
  if (s.unknown > 0) counts += ", unknown " + std::to_string(s.unknown);
  std::fprintf(stderr, "%s\n", counts.c_str());

  if (!error.empty()) {
    if (!options.dryRun && s.unknown == 0) return lastLine(stderr, errorDisplayText(error)), 1;
    std::fprintf(stderr, "%s\n", errorDisplayText(error).c_str());
    if (options.dryRun) return lastLine(stderr, "dry run: nothing was written"), 1;
    return lastLine(stderr,
                    "whether " + adjustment::counted(s.unknown, "coupon was", "coupons were") +
                        " posted is not known: the connection was lost before the database "
                        "answered their commit, and asking again failed; running the program "
                        "again is safe and will tell (it posts what was not stored and finds "
                        "the rest already billed)"),
           1;
  }
  // Also a stop that came after the last batch, or too late to end the
  // walk: its last line says that nothing is left.
  if (const int signal = stopSignal; signal != 0) {
    lastLine(stderr, stoppedLine(s, options.dryRun));
    return 128 + signal;
  }
  if (s.failed > 0)
    return lastLine(stderr, std::to_string(s.failed) + (s.failed == 1 ? " coupon" : " coupons") +
                                " failed and " + (s.failed == 1 ? "was" : "were") +
                                " left unbilled (see above); " +
                                (options.dryRun    ? "dry run: nothing was written"
                                 : s.posted == 0 ? "no coupon was posted"
                                                   : "the other coupons were posted")),
           1;
  if (!checked)
    return lastLine(stderr, "the totals check found differences in what this run posted (see "
                            "above)"),
           1;
  if (options.dryRun)
    return lastLine(stdout, "dry run: nothing was written; " +
                                adjustment::counted(s.wouldPost, "coupon", "coupons") +
                                " would be posted")
               ? 0
               : 1;
  return lastLine(stdout, view.message()) ? 0 : 1;
}

int runCheck() {
  engine::Database database;
  tables::DeclaredTables tables(database);
  try {
    startUpConnection(database);
    const auto result = adjustment::TotalsCheck(database).run(std::nullopt);
    const bool none = printTotalsCheck(result);
    if (!lastLine(stdout, adjustment::TotalsCheck::summaryLine(result))) return 1;
    return none ? 0 : 1;
  } catch (const std::exception& e) {
    lastLine(stderr, errorDisplayText(e.what()));
    return 1;
  }
}

}  // namespace shell
