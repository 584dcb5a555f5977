/*
 * Pins down how parseCommandLine turns an argument list into an action, run options, a check flag
 * and a shop folder, and the exact text of the UsageError it throws for a list it refuses. Two
 * tables drive the tests, one of accepted lists and one of refused ones. Each row is parsed on its
 * own, with the quoted command line attached to a failure.
 */
#include "shell/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

using Action = CommandLine::Action;

// Quotes each argument, so that an empty one or one holding a space stays visible: {"--run",
// "--folder=loja 2"} becomes ajustecupons '--run' '--folder=loja 2'.
std::string describe(const std::vector<std::string>& arguments) {
  std::string text = "ajustecupons";
  for (const auto& argument : arguments) text += " '" + argument + "'";
  return text;
}

// Options may come in either order around --run, so whether --keep-going is allowed can be settled
// only once the list has been read: {"--keep-going", "--run"} passes, while the same option
// without --run is refused in the next test.
TEST(CommandLineTest, GoodCommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    bool dryRun;
    bool keepGoing;
    std::string report;
    // True only when --check accompanies --run. Alone, --check becomes the action itself and this
    // flag stays false.
    bool check;
    // Rows that leave this out expect an empty folder, which is what a command line without
    // --folder must give.
    std::string folder = "";
  };
  // Columns: arguments, action, dry run, keep going, report file, check,
  // shop folder.
  const Case cases[] = {
      {{}, Action::Window, false, false, "", false},
      {{"--run"}, Action::Run, false, false, "", false},
      {{"--check"}, Action::Check, false, false, "", false},
      {{"--run", "--check"}, Action::Run, false, false, "", true},
      {{"--check", "--run"}, Action::Run, false, false, "", true},
      {{"--run", "--dry-run"}, Action::Run, true, false, "", false},
      {{"--keep-going", "--run"}, Action::Run, false, true, "", false},
      {{"--run", "--report", "cupons.csv"}, Action::Run, false, false, "cupons.csv", false},
      {{"--run", "--report=saida/cupons.csv"}, Action::Run, false, false, "saida/cupons.csv",
       false},
      {{"--report", "./-r.csv", "--run"}, Action::Run, false, false, "./-r.csv", false},
      {{"--run", "--dry-run", "--keep-going", "--report", "r.csv", "--check"},
       Action::Run, true, true, "r.csv", true},
      {{"--run", "--run"}, Action::Run, false, false, "", false},
      {{"-h"}, Action::Help, false, false, "", false},
      {{"--help"}, Action::Help, false, false, "", false},
      {{"-V"}, Action::Version, false, false, "", false},
      {{"--version"}, Action::Version, false, false, "", false},
      // Help and version end the reading: what follows is not looked at.
      {{"--run", "--help"}, Action::Help, false, false, "", false},
      {{"-V", "extra"}, Action::Version, false, false, "", false},
      // The shop's folder, for the window, a run and the check alike.
      {{"--folder", "/srv/loja"}, Action::Window, false, false, "", false, "/srv/loja"},
      {{"--run", "--folder=loja 2"}, Action::Run, false, false, "", false, "loja 2"},
      {{"--folder", "./-loja", "--check"}, Action::Check, false, false, "", false, "./-loja"},
      {{"--folder", "loja", "--run", "--report", "r.csv", "--check"}, Action::Run, false, false,
       "r.csv", true, "loja"},
      {{"--folder", "loja", "--help"}, Action::Help, false, false, "", false, "loja"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.arguments));
    const CommandLine line = parseCommandLine(c.arguments);
    // Compared in full for help and version too: these rows expect the options at their defaults,
    // but a folder read before --help is kept, as "loja" is in the last row.
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.options.dryRun, c.dryRun);
    EXPECT_EQ(line.options.keepGoing, c.keepGoing);
    EXPECT_EQ(line.options.reportPath, c.report);
    EXPECT_EQ(line.check, c.check);
    EXPECT_EQ(line.folder, c.folder);
  }
}

// The message must quote the argument as typed, and the first fault met from the left is the one
// reported: {"--bogus", "--help"} fails on --bogus, although --help ahead of it would have ended
// the reading. A separate value that starts with a dash is taken for an option, hence the advice
// to write ./ before such a name.
TEST(CommandLineTest, BadCommandLinesNameTheArgument) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"--run", "extra"}, "unexpected argument 'extra'"},
      {{"extra", "--run"}, "unexpected argument 'extra'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--run", "-x"}, "unknown option '-x'"},
      {{"--Run"}, "unknown option '--Run'"},
      {{"--run=now"}, "option '--run' takes no value ('--run=now')"},
      {{"--color=never"}, "unknown option '--color=never'"},
      {{"--dry-run"}, "option '--dry-run' works only with --run"},
      {{"--keep-going", "--check"}, "option '--keep-going' works only with --run"},
      {{"--report", "r.csv"}, "option '--report' works only with --run"},
      {{"--run", "--report"}, "option '--report' needs a file name after it"},
      {{"--report", "--run"},
       "option '--report' needs a file name after it, not '--run' (write ./--run for a file of "
       "that name)"},
      {{"--run", "--report="}, "option '--report' needs a file name, not ''"},
      {{"--run", "--report", "a.csv", "--report", "b.csv"}, "option '--report' is given twice"},
      {{"--bogus", "--help"}, "unknown option '--bogus'"},
      {{"--run", "--folder"}, "option '--folder' needs a folder name after it"},
      {{"--folder", "--run"},
       "option '--folder' needs a folder name after it, not '--run' (write ./--run for a "
       "folder of that name)"},
      {{"--folder="}, "option '--folder' needs a folder name, not ''"},
      {{"--folder", "a", "--run", "--folder=b"}, "option '--folder' is given twice"},
      {{"--folder", "loja", "--dry-run"}, "option '--dry-run' works only with --run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.arguments));
    try {
      parseCommandLine(c.arguments);
      // Reached only when nothing was thrown. ADD_FAILURE does not leave the loop, so the
      // remaining rows are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      // The expected side is a std::string, so the texts are compared and not their addresses. An
      // exception of another type is not caught here and fails the whole test.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace shell
