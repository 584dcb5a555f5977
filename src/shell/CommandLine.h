#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "adjustment/RunOptions.h"

namespace shell {

// What the program was asked to do on its command line.
struct CommandLine {
  enum class Action {
    Window,   // no argument: the window
    Run,      // --run: one run without a window
    Check,    // --check alone: the totals check, writing nothing
    Help,     // -h, --help
    Version,  // -V, --version
  };
  Action action = Action::Window;
  // Action::Run: --report FILE, --dry-run, --keep-going.
  adjustment::RunOptions options;
  // Action::Run: --check, the totals check after the run.
  bool check = false;
  // --folder DIR (Window, Run, Check): the shop's folder, holding
  // Zelqora.ini; empty for the current folder.
  std::string folder;
};

// A command line that asks for nothing the program does; what() names the
// argument concerned (the usage text is the caller's to add).
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the arguments after the program's name. -h/--help and -V/--version
// end the reading where they stand: what follows them is not looked at.
// --report and --folder take the next argument (or the text after
// "--report=", "--folder=") as their value, which may not be empty nor start
// with "-" (a forgotten name would otherwise swallow the next option).
// Throws UsageError.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The text of --help, and of a usage error after its message: the English
// message, which _() turns into the user's language where it is printed.
extern const char* const kUsage;

}  // namespace shell
