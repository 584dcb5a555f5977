// ajustecupons-gendb: makes a demo/test database for ajustecupons.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "DemoDatabase.h"
#include "TargetDatabase.h"
#include "engine/Database.h"
#include "engine/Paths.h"
#include "engine/Translate.h"

namespace {

// One message, so that a translator sees the whole text; translated where
// it is printed.
constexpr const char* kUsage = N_(
    "Usage: ajustecupons-gendb [options] <folder>\n"
    "       ajustecupons-gendb [options] --alias NAME [--param \"LINE\"]...\n"
    "\n"
    "Makes a sample back-office database with the coupon, billing, numbering,\n"
    "stock, product, receivables and customer tables that ajustecupons works\n"
    "on: the file <folder>/Confeccao.sqlite, or the tables in the existing\n"
    "database that an alias of the alias file reaches (Firebird, or PostgreSQL,\n"
    "SQLite or SQL Server through ODBC). The same options give the same rows\n"
    "in every database.\n"
    "\n"
    "  --coupons N         coupons to generate (default 1000, at most 2000000)\n"
    "  --seed S            seed of the sample; the same seed and options give\n"
    "                      the same content (default 1)\n"
    "  --billed N          bill the first N coupons already: their billing\n"
    "                      rows exist and the numbering row holds their last\n"
    "                      key, so a run posts only the rest (default 0)\n"
    "  --no-billing-index  leave out the index on Faturamento(Pedido,\n"
    "                      SerialECF)\n"
    "  --force             replace an existing Confeccao.sqlite, or drop the\n"
    "                      tables of these names that the database holds\n"
    "  --alias NAME        connect through this alias of the alias file\n"
    "                      ($AJUSTECUPONS_ALIASES, else\n"
    "                      /etc/ajustecupons/aliases.ini) or this ODBC data\n"
    "                      source; the database itself must exist\n"
    "  --param \"LINE\"      a parameter line that replaces the alias's line of\n"
    "                      the same name, e.g. --param \"password=secret\"\n"
    "                      (may be repeated)\n"
    "  -h, --help          show this text\n");

// Marks mistakes in the command line, as opposed to failures while working. Only main catches it
// by this type, around parse, and answers with the usage text and exit code 2; other errors end
// with 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Int is deduced from low and high, so both must have the same type unless the caller names it, as
// --seed does because 0 and UINT64_MAX differ. Both bounds are themselves allowed values.
// std::from_chars ignores the locale and takes neither leading spaces nor a plus sign.
template <typename Int>
Int parseNumber(std::string_view option, std::string_view text, Int low,
                Int high) {
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(),
                                   value);
  // The error code covers text without digits and values too large for Int. The end pointer
  // catches trailing characters: "12x" yields 12 but stops at the x, so it is refused. For an
  // unsigned Int a minus sign already fails to parse; for a signed one "-1" parses and then falls
  // below a low of 0.
  if (ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    throw UsageError(engine::format(_("{1}: '{2}' is not a number from {3} to {4}"),
                                    {option, text, std::to_string(low),
                                     std::to_string(high)}));
  }
  return value;
}

struct CommandLine {
  gendb::Options options;
  bool force = false;
  bool help = false;
  std::string folder;
  std::string alias;
  engine::Params params;
};

// Each option is checked on its own inside the loop, and the combinations only after it, so the
// options may come in any order. A repeated option overwrites the earlier value, except --param,
// which adds another line.
CommandLine parse(const std::vector<std::string>& args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Takes the argument after the option and moves i onto it, so that the loop's own ++i then
    // steps past both. It must be called once per option. What it returns may start with a dash:
    // in "--seed -1" the -1 is read as the value and parseNumber refuses it.
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= args.size()) throw UsageError(engine::format(_("{1}: value missing"), {arg}));
      return args[++i];
    };
    if (arg == "-h" || arg == "--help") {
      line.help = true;
    } else if (arg == "--coupons") {
      line.options.coupons = parseNumber(arg, value(), 0, gendb::kMaxCoupons);
    } else if (arg == "--seed") {
      line.options.seed =
          parseNumber<std::uint64_t>(arg, value(), 0, UINT64_MAX);
    } else if (arg == "--billed") {
      line.options.billed = parseNumber(arg, value(), 0, gendb::kMaxBilled);
    } else if (arg == "--no-billing-index") {
      line.options.billingIndex = false;
    } else if (arg == "--force") {
      line.force = true;
    } else if (arg == "--alias") {
      line.alias = value();
      // An empty alias is how the later checks and main recognise folder mode, so an empty name
      // cannot be let through as a real one.
      if (line.alias.empty()) throw UsageError(_("--alias: the name is empty"));
    } else if (arg == "--param") {
      line.params.add(std::string(value()));
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" has size 1, so it does not count as an option and is taken as the folder name.
      throw UsageError(engine::format(_("{1}: unknown option"), {arg}));
    } else if (line.folder.empty()) {
      line.folder = arg;
    } else {
      throw UsageError(engine::format(_("{1}: only one folder may be given"), {arg}));
    }
  }
  // Help skips the combination checks, so "--help" works without a folder. A bad option before or
  // after it has still thrown in the loop.
  if (line.help) return line;
  if (!line.alias.empty() && !line.folder.empty()) {
    throw UsageError(_("give either a folder or --alias, not both"));
  }
  if (line.alias.empty() && !line.params.empty()) {
    throw UsageError(_("--param: only with --alias"));
  }
  if (line.folder.empty() && line.alias.empty()) {
    throw UsageError(_("no folder or --alias given"));
  }
  // Compared after the loop because either number may be a default: "--billed 1200" alone fails
  // against the default 1000 coupons, while "--coupons 1200 --billed 1200" passes.
  if (line.options.billed > line.options.coupons) {
    throw UsageError(engine::format(_("--billed: {1} is more than the {2} coupons"),
                                    {std::to_string(line.options.billed),
                                     std::to_string(line.options.coupons)}));
  }
  return line;
}

void report(const std::string& where, const gendb::Summary& summary,
            std::chrono::steady_clock::time_point start) {
  // The steady clock does not jump when the system time is set, so the difference cannot turn
  // negative.
  const std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - start;
  // The seconds with the locale's decimal point, the counts grouped as it
  // groups them.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", elapsed.count());
  using engine::countForPeople;
  std::printf("%s\n",
              engine::format(_("{1}: {2} coupons, {3} items, {4} payments, {5} products, "
                               "{6} customers, {7} billed in {8} s"),
                             {where, countForPeople(summary.coupons),
                              countForPeople(summary.items),
                              countForPeople(summary.payments),
                              countForPeople(summary.products),
                              countForPeople(summary.customers),
                              countForPeople(summary.billed), seconds})
                  .c_str());
}

// Returns the exit code for main. The two try blocks differ in their message: a failed connection
// is printed as the engine words it, while a later failure gets the alias put in front.
int generateThroughAlias(const CommandLine& line) {
  const std::string where = engine::format(_("alias '{1}'"), {line.alias});
  engine::Database database("gendb");
  // The alias name and the replacing parameters have to be in place before connect.
  database.setAliasName(line.alias);
  database.params() = line.params;
  // Started before connect, so the reported seconds include the time taken to connect.
  const auto start = std::chrono::steady_clock::now();
  try {
    // The engine's own message names the alias and the server, never the
    // password.
    database.connect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ajustecupons-gendb: %s\n", e.what());
    return 1;
  }
  try {
    // Needs the open connection. The dialect serves only the report here; generateInto is given
    // the database itself.
    const gendb::Dialect dialect = gendb::dialectOf(database.connection());
    const gendb::Summary summary =
        gendb::generateInto(database, line.options, line.force);
    report(where + " (" + gendb::dialectName(dialect) + ")", summary, start);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ajustecupons-gendb: %s: %s\n", where.c_str(),
                 e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The user's language, and numbers in text written with the user's
  // decimal separator, as the program reads them.
  engine::setUpTranslations();
  // Translations are set up before this point because parse translates its error texts at the
  // moment it throws them.
  CommandLine line;
  try {
    // parse reads from index 0, so the list it gets must begin with the first real argument, not
    // with the program name.
    line = parse(engine::utf8Arguments(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "ajustecupons-gendb: %s\n\n%s", e.what(), _(kUsage));
    return 2;
  }
  if (line.help) {
    std::fputs(_(kUsage), stdout);
    return 0;
  }

  // parse has made sure that exactly one of alias and folder is set, so testing the alias is
  // enough to choose the route.
  if (!line.alias.empty()) return generateThroughAlias(line);
  try {
    namespace fs = std::filesystem;
    const fs::path folder = engine::pathFromUtf8(line.folder);
    // Creates missing parent folders too, and leaves an existing folder as it is.
    fs::create_directories(folder);
    const std::string file = engine::utf8FromPath(folder / engine::Database::kLocalFileName);
    const auto start = std::chrono::steady_clock::now();
    const gendb::Summary summary = gendb::generate(file, line.options,
                                                   line.force);
    report(file, summary, start);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ajustecupons-gendb: %s\n", e.what());
    return 1;
  }
  return 0;
}
