// ajustecupons-import: brings the Paradox tables of a folder into the
// Confeccao.sqlite that ajustecupons opens there.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/Error.h"
#include "engine/Translate.h"
#include "import/Importer.h"

namespace {

// One message, so that a translator sees the whole text; translated where
// it is printed.
constexpr const char* kUsage = N_(
    "Usage: ajustecupons-import [options] FOLDER\n"
    "\n"
    "Reads every Paradox table (*.DB, with its .MB memo file) in FOLDER and\n"
    "writes them into FOLDER/Confeccao.sqlite, the file ajustecupons opens for\n"
    "the Standard kind. The Paradox files are only read. The new file is built\n"
    "beside the tables and takes its name only when every table was read\n"
    "whole; on any failure nothing is written and the exit status is 1 (2 for\n"
    "a wrong command line).\n"
    "\n"
    "  --codepage N   read the tables' text in code page N (850, 1252, ...)\n"
    "                 instead of the one each table records\n"
    "  --replace      build a new Confeccao.sqlite where one exists already;\n"
    "                 the earlier one is kept beside it as Confeccao.sqlite.old\n"
    "  -h, --help     show this text\n"
    "  --version      show the version\n");

// A wrong command line is exit status 2, as for ajustecupons itself; a
// failed import is 1.
int usageError(const std::string& message) {
  // The message goes in as an argument of the format, not as the format itself, because it can
  // quote what the user typed: a "%" in a folder or option name must print as it stands.
  std::fprintf(stderr, "ajustecupons-import: %s\n\n%s", message.c_str(), _(kUsage));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the first _(), since every text printed below, the usage included, is looked up
  // at the moment it is used.
  engine::setUpTranslations();
  importer::Options options;
  bool haveFolder = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      // Asked-for help goes to stdout and ends the run with 0 without looking at later arguments;
      // usageError() prints the same text to stderr and gives 2.
      std::fputs(_(kUsage), stdout);
      return 0;
    }
    if (arg == "--version") {
      std::puts("ajustecupons-import " AJUSTECUPONS_VERSION);
      return 0;
    }
    if (arg == "--replace") {
      options.replace = true;
    } else if (arg == "--codepage") {
      // The increment steps onto the value, so the loop does not meet it again as a folder. The
      // comparison must come before argv[i] is read, as "--codepage" may be the last argument.
      if (++i == argc) return usageError(_("--codepage needs a number"));
      const std::string_view text = argv[i];
      int number = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      // Three checks for three kinds of bad input: ec catches "abc" and numbers too large for an
      // int, end catches trailing characters as in "850x", and the last one catches 0 and "-5",
      // which from_chars reads without complaint.
      if (ec != std::errc() || end != text.data() + text.size() || number <= 0)
        return usageError(
            engine::format(_("--codepage: '{1}' is not a code page number"), {text}));
      options.codePage = number;
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError(engine::format(_("unknown option '{1}'"), {arg}));
    } else if (haveFolder) {
      return usageError(_("one folder only"));
    } else {
      options.folder = std::string(arg);
      haveFolder = true;
    }
  }
  // Can only be decided after the loop, because options may stand on either side of the folder.
  if (!haveFolder) return usageError(_("no folder given"));

  try {
    importer::importFolder(options, stdout, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s",
                 engine::format(_("ajustecupons-import: {1}\nNothing was written.\n"), {e.what()})
                     .c_str());
    return 1;
  }
  return 0;
}
