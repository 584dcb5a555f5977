/*
 * Runs the posting of coupons, or the totals check alone, without a window and turns the outcome
 * into output lines and an exit status. runHeadless connects, gives the run a ConsoleView for its
 * progress, then reads the run's summary to choose the closing line. The signal handlers share two
 * variables with it: stopRequested, which is handed to the run through its options, and
 * stopSignal, from which the exit status is made. Neither is reset, so a stop caught before
 * runHeadless starts still counts. Progress, failures and the summary are written before the
 * closing line.
 */
#include "shell/Console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <unordered_set>

#include <algorithm>
#include <stdexcept>

#include "adjustment/AdjustmentRun.h"
#include "adjustment/TotalsCheck.h"
#include "engine/Database.h"
#include "engine/Translate.h"
#include "shell/ErrorText.h"
#include "shell/Settings.h"
#include "tables/DeclaredTables.h"

namespace shell {

using engine::countForPeople;
using engine::format;
using engine::translatePlural;

namespace {

// The shortest time between two draws that are not forced. A terminal redraws one line in place
// and can bear it often; in a log each draw adds a line.
constexpr auto kTerminalInterval = std::chrono::milliseconds(100);
constexpr auto kLogInterval = std::chrono::seconds(5);
constexpr int kBarWidth = 30;

}  // namespace

ConsoleView::ConsoleView(std::FILE* progress)
#ifdef _WIN32
    : out_(progress), terminal_(_isatty(_fileno(progress)) != 0) {}
#else
    : out_(progress), terminal_(isatty(fileno(progress)) != 0) {}
#endif

void ConsoleView::IniciarProcessamento() {}

void ConsoleView::ConfigurarProgresso(std::int32_t count) {
  // Zero is accepted: draw() then shows an empty bar instead of dividing by it.
  if (count < 0)
    throw std::runtime_error(
        format(_("'{1}' is not a valid progress maximum"), {std::to_string(count)}));
  position_ = 0;
  maximum_ = count;
}

// Draws nothing itself; the new position shows with the next draw.
void ConsoleView::stepProgress() { ++position_; }

void ConsoleView::MostrarRegistroAtual() {
  // The label is renewed even when draw() finds it too early to write, so that the forced draw in
  // FinalizarProcessamento shows the last record and not the last one drawn.
  label_ = "Registro " + std::to_string(PosicaoAtual) + "/" + std::to_string(TotalRegistros);
  draw(false);
}

void ConsoleView::FinalizarProcessamento() {
  // The last record shown, as the window's label keeps it.
  if (!label_.empty()) draw(true);
  // The bar is drawn without a line end, so whatever is printed next would otherwise continue on
  // its line.
  if (lineOpen_) std::fputc('\n', out_);
  lineOpen_ = false;
  std::fflush(out_);
}

void ConsoleView::showWaiting(const std::string& text) {
  // Must be worked out before waiting_ is overwritten: true only for the change from no text to
  // some text, not for one waiting text following another.
  const bool begins = waiting_.empty() && !text.empty();
  waiting_ = text;
  // A log goes on with the next record; a terminal shows it again now.
  if (text.empty() && !terminal_) return;
  // The start of a wait, and on a terminal its end, are drawn at once; a text that changes in
  // between keeps to the interval like any record.
  draw(begins || text.empty());
}

void ConsoleView::draw(bool force) {
  // The steady clock does not jump when the system's time is set, so a changed clock can neither
  // silence the progress nor flood the log.
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDrawn_ < (terminal_ ? kTerminalInterval : kLogInterval)) return;
  lastDrawn_ = now;
  std::string label = waiting_.empty() ? label_ : waiting_;
  if (terminal_) {
    // Coupons stored during the run can take the position past the count
    // made at its start: the bar then stays full.
    const long long share =
        maximum_ > 0 ? static_cast<long long>(position_) * kBarWidth / maximum_ : 0;
    // At position 7 of 20, 7 * 30 / 20 gives 10 marks and leaves 20 dots. The product is taken in
    // 64 bits because a position above 71,582,788 times 30 would overflow 32. The clamp also keeps
    // kBarWidth - filled from going negative, which as a string length would become a huge number.
    const int filled = static_cast<int>(std::clamp<long long>(share, 0, kBarWidth));
    // Blanks over what is left of a longer text drawn before.
    const std::size_t length = label.size();
    if (length < drawnLength_) label.append(drawnLength_ - length, ' ');
    // Keeps the length from before the padding. After a text of 15 bytes, one of 12 gets 3 blanks
    // and 12 is remembered; counting the blanks would keep every later line at the longest length.
    drawnLength_ = length;
    std::fprintf(out_, "\r[%s%s] %s", std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '.').c_str(), label.c_str());
    lineOpen_ = true;
  } else {
    std::fprintf(out_, "%s\n", label.c_str());
  }
  // Without a line end the bar could stay in the stream's buffer, so it is pushed out after each
  // draw.
  std::fflush(out_);
}

void ConsoleView::showMessage(const std::string& text) { message_ = text; }

namespace {

// The first SIGINT or SIGTERM asks the run to stop (see runHeadless); a
// second one ends the program at once (the database rolls back the batch
// it was writing).
std::atomic<bool> stopRequested{false};
// Zero until a stop is asked for, then the signal's number. Its type is one that a signal handler
// may write while the interrupted code reads it.
volatile std::sig_atomic_t stopSignal = 0;

#ifdef _WIN32
// Windows stops a console program with Ctrl-C or Ctrl-Break, handled on a
// thread of their own; both count as SIGINT (exit status 130). Returning
// FALSE leaves the event to the default handler, which ends the program:
// the second stop, and closing the console.
BOOL WINAPI onConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (stopSignal != 0) return FALSE;
  // Set before the flag, so that a run which ends because of the flag finds the number its exit
  // status is made of.
  stopSignal = SIGINT;
  stopRequested.store(true);
  // TRUE marks the event as handled: the default handler is not reached and the run can end in its
  // own way.
  return TRUE;
}
#else
extern "C" void onStopSignal(int signal) {
  if (stopSignal != 0) {
    // A second signal of either kind comes here. The signal is blocked while its own handler runs,
    // so the raised one waits until this function returns and then ends the program by the default
    // action.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  stopSignal = signal;
  stopRequested.store(true);
}
#endif

// Sets the details apart from the message above them by two blanks before each line; the first
// line gets its blanks from the initial value, the others after each line end.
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
  // Keeps the order when both streams go to the same place: what was written to stderr comes
  // before the last line.
  std::fflush(stderr);
  std::fprintf(out, "%s\n", text.c_str());
  // A full disk or a closed pipe may show only when the buffer is written out, hence the flush;
  // ferror also reports a write that failed earlier on this stream.
  return std::fflush(out) == 0 && !std::ferror(out);
}

}  // namespace

#ifdef _WIN32
// Called again after a run: the handler is in the list once, however often.
void catchStopSignals() {
  // Removing a handler that is not in the list merely fails, so the first call works like the
  // later ones.
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void releaseStopSignals() {
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  // What the default handler would have done with it.
  if (stopSignal != 0) std::_Exit(128 + stopSignal);
}
#else
void catchStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  // Blocks no further signals during the handler; the one being handled is blocked anyway.
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the database calls under way go on
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void releaseStopSignals() {
  // The default actions return before stopSignal is read. A signal that came earlier is raised
  // again below, a later one acts by itself; in the other order one could be recorded in between
  // and then forgotten.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  if (stopSignal != 0) std::raise(stopSignal);
}
#endif

// Prints the check's differences; true when there are none.
bool printTotalsCheck(const adjustment::TotalsCheck::Result& result) {
  for (const std::string& difference : result.differences)
    std::fprintf(stderr, "%s\n", difference.c_str());
  return result.differences.empty();
}

std::string summaryLine(const adjustment::RunSummary& s, bool dryRun) {
  // Only the first count depends on the kind of run; the other three are taken from the same
  // fields in both.
  const std::string posted = countForPeople(dryRun ? s.wouldPost : s.posted);
  const std::string billed = countForPeople(s.alreadyBilled);
  const std::string failed = countForPeople(s.failed);
  const std::string notReached = countForPeople(s.notReached);
  const std::string line =
      dryRun ? format(_("would post {1}, already billed {2}, failed {3}, not reached {4}"),
                      {posted, billed, failed, notReached})
             : format(_("posted {1}, already billed {2}, failed {3}, not reached {4}"),
                      {posted, billed, failed, notReached});
  if (s.unknown == 0) return line;
  // The finished line goes in as {1}, so with 2 unknown it reads as before, followed by ", unknown
  // 2".
  return format(_("{1}, unknown {2}"), {line, countForPeople(s.unknown)});
}

std::string stoppedLine(const adjustment::RunSummary& s, bool dryRun) {
  const int done = dryRun ? s.wouldPost : s.posted;
  // The bare number chooses the plural form; the text shows it as countForPeople writes it.
  const auto count = static_cast<unsigned long>(done);
  std::string line;
  // Nothing left is tested before nothing done: when every coupon was reached but all failed, done
  // is 0 and yet the user must not be told to run the program again for the rest.
  if (s.notReached == 0)
    line = dryRun ? translatePlural("stopped on request after the last coupon: {1} coupon "
                                    "planned, nothing left to plan",
                                    "stopped on request after the last coupon: {1} coupons "
                                    "planned, nothing left to plan",
                                    count)
                  : translatePlural("stopped on request after the last coupon: {1} coupon "
                                    "posted, nothing left to post",
                                    "stopped on request after the last coupon: {1} coupons "
                                    "posted, nothing left to post",
                                    count);
  else if (done == 0)
    line = dryRun ? _("stopped on request before any coupon was planned; run the program again "
                      "to plan them")
                  : _("stopped on request before any coupon was posted; run the program again "
                      "to post them");
  else
    line = dryRun ? translatePlural("stopped on request after {1} coupon planned; run the "
                                    "program again to plan the rest",
                                    "stopped on request after {1} coupons planned; run the "
                                    "program again to plan the rest",
                                    count)
                  : translatePlural("stopped on request after {1} coupon posted; run the "
                                    "program again to post the rest",
                                    "stopped on request after {1} coupons posted; run the "
                                    "program again to post the rest",
                                    count);
  line = format(line, {countForPeople(done)});
  // Each step from here wraps the text so far. A dry run stopped with 3 planned and 1 failed reads
  // "stopped on request after 3 coupons planned; run the program again to plan the rest (1 coupon
  // failed, see above); dry run: nothing was written".
  if (s.failed > 0)
    line = format(translatePlural("{1} ({2} coupon failed, see above)",
                                  "{1} ({2} coupons failed, see above)",
                                  static_cast<unsigned long>(s.failed)),
                  {line, countForPeople(s.failed)});
  return dryRun ? format(_("{1}; dry run: nothing was written"), {line}) : line;
}

std::string failedLine(const adjustment::RunSummary& s, bool dryRun) {
  const auto count = static_cast<unsigned long>(s.failed);
  // The dry run is tested first, so posted matters only for a run that writes. The plural form
  // follows the failed coupons, not the posted ones.
  const char* pattern =
      dryRun ? translatePlural("{1} coupon failed and was left unbilled (see above); dry run: "
                               "nothing was written",
                               "{1} coupons failed and were left unbilled (see above); dry "
                               "run: nothing was written",
                               count)
      : s.posted == 0
          ? translatePlural("{1} coupon failed and was left unbilled (see above); no coupon "
                            "was posted",
                            "{1} coupons failed and were left unbilled (see above); no coupon "
                            "was posted",
                            count)
          : translatePlural("{1} coupon failed and was left unbilled (see above); the other "
                            "coupons were posted",
                            "{1} coupons failed and were left unbilled (see above); the other "
                            "coupons were posted",
                            count);
  return format(pattern, {countForPeople(s.failed)});
}

int runHeadless(const adjustment::RunOptions& given, bool check) {
  // Harmless when the handlers are in place already: a stop recorded earlier stays recorded.
  catchStopSignals();
  engine::Database database;
  tables::DeclaredTables tables(database);
  // Printed when the run fails too, unless its own error carries it.
  std::string startUpFailure;
  try {
    startUpConnection(database);
  } catch (const std::exception& e) {
    startUpFailure = e.what();
  }
  // A copy, because the two fields set next belong to this function and replace whatever the
  // caller put there.
  adjustment::RunOptions options = given;
  options.stopRequested = &stopRequested;
  // The keys of the posted coupons are needed only by the check below.
  options.keepPostedKeys = check;

  ConsoleView view;
  adjustment::AdjustmentRun run(database, tables, view, options);
  std::string error, details;
  try {
    run.postUnbilledCoupons();
  } catch (const adjustment::RunError& e) {
    // Only a RunError brings details; for other exceptions they stay empty and printDetails writes
    // nothing.
    error = e.what();
    details = e.details();
  } catch (const std::exception& e) {
    error = e.what();
  }

  // The run's first cursor tries the connection again: when that fails as
  // well, its error, the last line, says the same, and once is enough.
  if (!error.empty() && !startUpFailure.empty() && error.find(startUpFailure) == std::string::npos)
    std::fprintf(stderr, "%s\n", errorDisplayText(startUpFailure).c_str());

  // Read after a failed run as well, so the lines below still tell what was done before the error.
  const adjustment::RunSummary& s = run.summary();
  // The coupons this run posted, checked against what was stored for them.
  bool checked = true;
  // Also done after a run that failed or was stopped: what it had posted by then is checked all
  // the same.
  if (check) {
    try {
      const auto result = adjustment::TotalsCheck(database).run(std::unordered_set<std::string>(
          s.postedKeys.begin(), s.postedKeys.end()));
      checked = printTotalsCheck(result);
      std::fprintf(stderr, "%s\n", adjustment::TotalsCheck::summaryLine(result).c_str());
    } catch (const std::exception& e) {
      checked = false;
      std::fprintf(stderr, "%s\n", format(_("the totals check failed: {1}"), {e.what()}).c_str());
    }
  }
  for (const auto& [failure, where] : s.failures) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    printDetails(where);
  }
  // The details of the error that ended the run come before its message, which is kept for the
  // end.
  printDetails(details);
  std::fprintf(stderr, "%s\n", summaryLine(s, options.dryRun).c_str());

  // From here the first case that applies decides the last line and the status. An error goes
  // before a stop, so a run that fails after Ctrl-C returns 1 and not 130.
  if (!error.empty()) {
    // The comma writes the line, drops lastLine's answer and returns 1. When more must be said,
    // the error is printed below as an ordinary line and the further text becomes the last one.
    if (!options.dryRun && s.unknown == 0) return lastLine(stderr, errorDisplayText(error)), 1;
    std::fprintf(stderr, "%s\n", errorDisplayText(error).c_str());
    if (options.dryRun) return lastLine(stderr, _("dry run: nothing was written")), 1;
    return lastLine(stderr,
                    format(translatePlural(
                               "whether {1} coupon was posted is not known: the connection was "
                               "lost before the database answered their commit, and asking again "
                               "failed; running the program again is safe and will tell (it "
                               "posts what was not stored and finds the rest already billed)",
                               "whether {1} coupons were posted is not known: the connection "
                               "was lost before the database answered their commit, and asking "
                               "again failed; running the program again is safe and will tell "
                               "(it posts what was not stored and finds the rest already billed)",
                               static_cast<unsigned long>(s.unknown)),
                           {countForPeople(s.unknown)})),
           1;
  }
  // Also a stop that came after the last batch, or too late to end the
  // walk: its last line says that nothing is left.
  if (const int signal = stopSignal; signal != 0) {
    lastLine(stderr, stoppedLine(s, options.dryRun));
    // The status a shell reports for a program ended by that signal: 128 + 2 = 130 for SIGINT, 128
    // + 15 = 143 for SIGTERM.
    return 128 + signal;
  }
  // Goes before the check's result, whose differences have been printed above in either case.
  if (s.failed > 0) return lastLine(stderr, failedLine(s, options.dryRun)), 1;
  if (!checked)
    return lastLine(stderr, _("the totals check found differences in what this run posted (see "
                              "above)")),
           1;
  if (options.dryRun)
    return lastLine(stdout, format(translatePlural("dry run: nothing was written; {1} coupon "
                                                   "would be posted",
                                                   "dry run: nothing was written; {1} coupons "
                                                   "would be posted",
                                                   static_cast<unsigned long>(s.wouldPost)),
                                   {countForPeople(s.wouldPost)}))
               ? 0
               : 1;
  // The message that the run left through showMessage. If it cannot be written the status is 1,
  // though the run itself succeeded.
  return lastLine(stdout, view.message()) ? 0 : 1;
}

int runCheck() {
  engine::Database database;
  tables::DeclaredTables tables(database);
  try {
    // Unlike in runHeadless, a failed connection ends the program here, with its message as the
    // last line.
    startUpConnection(database);
    // No set of keys is given, where the check after a run passes those of the coupons it posted.
    const auto result = adjustment::TotalsCheck(database).run(std::nullopt);
    const bool none = printTotalsCheck(result);
    // The summary goes to stdout even when there are differences, which are on stderr; the status
    // is 0 only if there are none and the summary could be written.
    if (!lastLine(stdout, adjustment::TotalsCheck::summaryLine(result))) return 1;
    return none ? 0 : 1;
  } catch (const std::exception& e) {
    lastLine(stderr, errorDisplayText(e.what()));
    return 1;
  }
}

}  // namespace shell
