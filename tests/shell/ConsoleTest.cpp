// The run's progress on a terminal, and the lines a run ends with.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "shell/Console.h"

namespace {

// Reads back everything written to the file so far. The flush and rewind have to come before the
// first read, because a stream may not go straight from writing to reading. The character is kept
// in an int so that EOF stays distinct from a byte of value 255. The caller still owns the file
// and closes it.
std::string drawn(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(Console, TheBarStaysWholeWhenThePositionPassesTheCount) {
  // Coupons stored during a run take the position past the count made at
  // its start; the bar must neither break nor overflow.
  struct Case { int maximum, steps; const char* bar; };
  // The bar is 30 cells wide and fills by steps over maximum, while the number shown is steps + 1.
  // With 4 and 2, 30 * 2 / 4 gives 15 filled cells beside 3/4. With 2 and 7 the fill stops at 30,
  // and a maximum of 0 leaves the bar empty.
  const Case cases[] = {
      {4, 2, "[###############...............] Registro 3/4"},
      {2, 7, "[##############################] Registro 8/2"},
      {0, 3, "[..............................] Registro 4/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maximum);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    shell::ConsoleView view(file, true);
    view.ConfigurarProgresso(c.maximum);
    view.TotalRegistros = c.maximum;
    for (int i = 0; i < c.steps; ++i) view.stepProgress();
    view.PosicaoAtual = c.steps + 1;
    view.MostrarRegistroAtual();
    view.FinalizarProcessamento();
    // The bar is expected twice: once from MostrarRegistroAtual and once from
    // FinalizarProcessamento, which also ends the line. Each drawing begins with a carriage return
    // so that it covers the one before, and the steps themselves must add no output.
    EXPECT_EQ(drawn(file), std::string("\r") + c.bar + "\r" + c.bar + "\n");
    std::fclose(file);
  }
}

// Each last line is one sentence in the user's language; in English it reads
// as it always has, whichever way the counts, the dry run and a stop fall.
TEST(Console, TheLastLinesSayHowTheRunEnded) {
  using Line = std::string (*)(const adjustment::RunSummary&, bool);
  // The function pointer lets one table cover all three line builders. Dry-run rows put their
  // count in wouldPost and leave posted at 0.
  struct Case {
    Line line;
    int posted, wouldPost, alreadyBilled, failed, notReached, unknown;
    bool dryRun;
    const char* expected;
  };
  // For stoppedLine, notReached decides the wording: 0 means the stop came after the last coupon,
  // even with 1 posted. With 5 not reached and none done it reads "before any coupon", and with 2
  // not reached and 1 posted, "after 1 coupon". The summary names the unknown count only in the
  // row where it is not 0.
  const Case cases[] = {
      {shell::summaryLine, 29, 0, 0, 1, 0, 0, false,
       "posted 29, already billed 0, failed 1, not reached 0"},
      {shell::summaryLine, 0, 3, 1, 0, 4, 2, true,
       "would post 3, already billed 1, failed 0, not reached 4, unknown 2"},
      {shell::stoppedLine, 1, 0, 0, 0, 0, 0, false,
       "stopped on request after the last coupon: 1 coupon posted, nothing left to post"},
      {shell::stoppedLine, 0, 3, 0, 1, 0, 0, true,
       "stopped on request after the last coupon: 3 coupons planned, nothing left to plan "
       "(1 coupon failed, see above); dry run: nothing was written"},
      {shell::stoppedLine, 0, 0, 0, 0, 5, 0, false,
       "stopped on request before any coupon was posted; run the program again to post them"},
      {shell::stoppedLine, 0, 0, 0, 2, 5, 0, true,
       "stopped on request before any coupon was planned; run the program again to plan them "
       "(2 coupons failed, see above); dry run: nothing was written"},
      {shell::stoppedLine, 1, 0, 0, 0, 2, 0, false,
       "stopped on request after 1 coupon posted; run the program again to post the rest"},
      {shell::stoppedLine, 0, 4, 0, 0, 2, 0, true,
       "stopped on request after 4 coupons planned; run the program again to plan the rest; "
       "dry run: nothing was written"},
      {shell::failedLine, 0, 2, 0, 1, 0, 0, true,
       "1 coupon failed and was left unbilled (see above); dry run: nothing was written"},
      {shell::failedLine, 0, 0, 3, 2, 0, 0, false,
       "2 coupons failed and were left unbilled (see above); no coupon was posted"},
      {shell::failedLine, 3, 0, 0, 1, 0, 0, false,
       "1 coupon failed and was left unbilled (see above); the other coupons were posted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    adjustment::RunSummary summary;
    summary.posted = c.posted;
    summary.wouldPost = c.wouldPost;
    summary.alreadyBilled = c.alreadyBilled;
    summary.failed = c.failed;
    summary.notReached = c.notReached;
    summary.unknown = c.unknown;
    // Each builder gets the same summary and flag, and the whole sentence is compared, so singular
    // and plural forms count too.
    EXPECT_EQ(c.line(summary, c.dryRun), c.expected);
  }
}

}  // namespace
