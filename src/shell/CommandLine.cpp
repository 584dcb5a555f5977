/*
 * Turns the program's arguments into a CommandLine, or throws UsageError with a translated
 * sentence saying what is wrong. One pass over the arguments records flags and values; which
 * action they add up to, and whether they fit together, is settled after the pass, so options may
 * come in any order. Options with a value share one reader, driven by a small table of names and
 * messages. Help and version cut the pass short, so nothing after them is checked.
 */
#include "shell/CommandLine.h"

#include "engine/Translate.h"

namespace shell {

// One message, so that a translator sees the whole text and may lay it out
// anew; translated where it is printed.
const char* const kUsage = N_(
    "usage: ajustecupons [--run [--report FILE] [--dry-run] [--keep-going] [--check]]\n"
    "                    [--folder DIR]\n"
    "       ajustecupons --check [--folder DIR] | --help | --version\n"
    "\n"
    "Posts every point-of-sale coupon that has no billing entry yet: its\n"
    "billing entry, one stock line per item and its payments. Reads Zelqora.ini\n"
    "in the current folder, or in the one --folder names.\n"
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
    "  --folder DIR   read DIR/Zelqora.ini, and the folders and files it names,\n"
    "                 as if started in DIR (FILE of --report stays relative to\n"
    "                 the folder the command was started in)\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Exit status: 0 success; 1 an error or failed coupons; 2 wrong usage;\n"
    "130 or 143 stopped by SIGINT or SIGTERM (the coupons posted stay posted).\n");

namespace {

using engine::format;

// Searching backwards from position 0 can match only at position 0, so the rest of the text is not
// scanned.
bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// An option that takes a value, and what is said when that value is wrong;
// whole sentences, so that each translates as one.
struct ValueOption {
  // The messages are only marked with N_() in the tables below; readValue() translates the one it
  // throws.
  const char* name;
  const char* givenTwice;
  const char* missing;
  const char* looksLikeOption;  // {1}: the argument taken for an option
  const char* empty;
};

const ValueOption kReportOption = {
    "--report",
    N_("option '--report' is given twice"),
    N_("option '--report' needs a file name after it"),
    N_("option '--report' needs a file name after it, not '{1}' (write ./{1} for a file of "
       "that name)"),
    N_("option '--report' needs a file name, not ''"),
};

const ValueOption kFolderOption = {
    "--folder",
    N_("option '--folder' is given twice"),
    N_("option '--folder' needs a folder name after it"),
    N_("option '--folder' needs a folder name after it, not '{1}' (write ./{1} for a folder "
       "of that name)"),
    N_("option '--folder' needs a folder name, not ''"),
};

// Whether arguments[i] is `option`, alone or as "--name=value".
bool isValueOption(const std::string& argument, const ValueOption& option) {
  // The "=" belongs to the prefix, so "--report=a.csv" matches but "--reports" does not and ends
  // up as an unknown option.
  return argument == option.name || startsWith(argument, (std::string(option.name) + "=").c_str());
}

// The value of `option` at arguments[i], which isValueOption() accepted;
// advances i past a value given as the next argument. The option may be
// given once: `given` says whether it was before.
void readValue(const std::vector<std::string>& arguments, std::size_t& i,
               const ValueOption& option, std::string& target, bool& given) {
  // Tested before the value is looked at, so "--report a --report" is told about the repetition,
  // not about a missing value.
  if (given) throw UsageError(_(option.givenTwice));
  given = true;
  const std::string& argument = arguments[i];
  std::string value;
  if (argument == option.name) {
    if (i + 1 == arguments.size()) throw UsageError(_(option.missing));
    value = arguments[++i];
    // Keeps "--report --dry-run" from taking the second option as a file name. A name that does
    // begin with "-" can be written "./-name" or "--report=-name", since the "=" form skips this
    // test.
    if (startsWith(value, "-")) throw UsageError(format(_(option.looksLikeOption), {value}));
  } else {
    // Cuts off the name and one "=": for "--report=a=b.csv" that is 8 + 1 characters, leaving
    // "a=b.csv".
    value = argument.substr(std::string(option.name).size() + 1);
  }
  // Reached by both forms: "--report=" and "--report" followed by an empty argument.
  if (value.empty()) throw UsageError(_(option.empty));
  target = value;
}

}  // namespace

// `arguments` must not include the program's own name: reading starts at element 0, where such a
// name would be refused as an unexpected argument.
CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool run = false;
  bool check = false;
  // The first option given that only --run takes, to name it if --run is
  // missing.
  std::string needsRun;
  bool reportGiven = false;
  bool folderGiven = false;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      line.action = CommandLine::Action::Help;
      // Returning here also skips the --run test after the loop, so "--dry-run --help" shows the
      // help, while "--bogus --help" has already thrown.
      return line;
    }
    if (argument == "-V" || argument == "--version") {
      line.action = CommandLine::Action::Version;
      return line;
    }
    if (isValueOption(argument, kReportOption)) {
      readValue(arguments, i, kReportOption, line.options.reportPath, reportGiven);
      // Takes the bare name rather than `argument`, which may be "--report=a.csv". Only the first
      // such option is kept. --folder does not set this, because it goes with every action.
      if (needsRun.empty()) needsRun = kReportOption.name;
      continue;
    }
    if (isValueOption(argument, kFolderOption)) {
      readValue(arguments, i, kFolderOption, line.folder, folderGiven);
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
      // Options with a value were handled above, so a "--name=..." that gets here is wrong either
      // way. The split only picks the message: "--run=1" names a known option that takes no value,
      // "--foo=1" an unknown one.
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

  // Has to wait for the end of the loop, as "--dry-run --run" is valid and --run is seen last.
  if (!run && !needsRun.empty())
    throw UsageError(format(_("option '{1}' works only with --run"), {needsRun}));
  if (run) {
    line.action = CommandLine::Action::Run;
    // With --run, --check is an addition to the run; only without it does it become the action
    // itself. When neither is given, the action keeps the value CommandLine starts with.
    line.check = check;
  } else if (check) {
    line.action = CommandLine::Action::Check;
  }
  return line;
}

}  // namespace shell
