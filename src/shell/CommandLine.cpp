#include "shell/CommandLine.h"

#include "engine/Translate.h"

namespace shell {

// One message, so that a translator sees the whole text and may lay it out
// anew; translated where it is printed.
const char* const kUsage = N_(
    "usage: ajustecupons [--run [--report FILE] [--dry-run] [--keep-going] [--check]]\n"
    "       ajustecupons --check | --help | --version\n"
    "\n"
    "Posts every point-of-sale coupon that has no billing entry yet: its\n"
    "billing entry, one stock line per item and its payments. Reads Zelqora.ini\n"
    "in the current folder.\n"
    "\n"
    "  (no option)    open the window; its button runs the adjustment\n"
    "  --run          run the adjustment without a window: progress on stderr,\n"
    "                 a summary, and the final message last\n"
    "  --report FILE  with --run: write one CSV line per coupon to FILE\n"
    "  --dry-run      with --run: read and check every coupon, write nothing\n"
    "  --keep-going   with --run: report a coupon that fails and go on\n"
    "  --check        compare the posted coupons' items and payments with their\n"
    "                 stock lines, totals and receivables, writing nothing;\n"
    "                 with --run, after the run\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Exit status: 0 success; 1 an error or failed coupons; 2 wrong usage;\n"
    "130 or 143 stopped by SIGINT or SIGTERM (the coupons posted stay posted).\n");

namespace {

using engine::format;

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool run = false;
  bool check = false;
  // The first option given that only --run takes, to name it if --run is
  // missing.
  std::string needsRun;
  bool reportGiven = false;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      line.action = CommandLine::Action::Help;
      return line;
    }
    if (argument == "-V" || argument == "--version") {
      line.action = CommandLine::Action::Version;
      return line;
    }
    if (argument == "--report" || startsWith(argument, "--report=")) {
      if (reportGiven) throw UsageError(_("option '--report' is given twice"));
      reportGiven = true;
      std::string file;
      if (argument == "--report") {
        if (i + 1 == arguments.size())
          throw UsageError(_("option '--report' needs a file name after it"));
        file = arguments[++i];
        if (startsWith(file, "-"))
          throw UsageError(format(_("option '--report' needs a file name after it, not '{1}' "
                                    "(write ./{1} for a file of that name)"),
                                  {file}));
      } else {
        file = argument.substr(std::string("--report=").size());
      }
      if (file.empty()) throw UsageError(_("option '--report' needs a file name, not ''"));
      line.options.reportPath = file;
      if (needsRun.empty()) needsRun = "--report";
      continue;
    }
    if (argument == "--run") {
      run = true;
    } else if (argument == "--check") {
      check = true;
    } else if (argument == "--dry-run") {
      line.options.dryRun = true;
      if (needsRun.empty()) needsRun = argument;
    } else if (argument == "--keep-going") {
      line.options.keepGoing = true;
      if (needsRun.empty()) needsRun = argument;
    } else if (startsWith(argument, "--") && argument.find('=') != std::string::npos) {
      const std::string name = argument.substr(0, argument.find('='));
      if (name == "--run" || name == "--check" || name == "--dry-run" ||
          name == "--keep-going" || name == "--help" || name == "--version")
        throw UsageError(format(_("option '{1}' takes no value ('{2}')"), {name, argument}));
      throw UsageError(format(_("unknown option '{1}'"), {argument}));
    } else if (startsWith(argument, "-") && argument != "-") {
      throw UsageError(format(_("unknown option '{1}'"), {argument}));
    } else {
      throw UsageError(format(_("unexpected argument '{1}'"), {argument}));
    }
  }

  if (!run && !needsRun.empty())
    throw UsageError(format(_("option '{1}' works only with --run"), {needsRun}));
  if (run) {
    line.action = CommandLine::Action::Run;
    line.check = check;
  } else if (check) {
    line.action = CommandLine::Action::Check;
  }
  return line;
}

}  // namespace shell
