// ajustecupons-paradox-sample: the generator's sample as the Paradox tables
// of an older installation, to try ajustecupons-import on.

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ParadoxSample.h"
#include "engine/Text.h"
#include "engine/Translate.h"

namespace {

// One message, so that a translator sees the whole text; translated where
// it is printed.
constexpr const char* kUsage = N_(
    "Usage: ajustecupons-paradox-sample [options] <folder>\n"
    "\n"
    "Writes the sample that ajustecupons-gendb makes with the same options as\n"
    "Paradox tables (NAME.DB, NAME.PX) into <folder>, which must hold none yet.\n"
    "\n"
    "  --coupons N    coupons to generate (default 1000)\n"
    "  --seed S       seed of the sample (default 1)\n"
    "  --billed N     bill the first N coupons already (default 0)\n"
    "  --codepage N   the tables' code page (default 1252; 850 is the other usual one)\n"
    "  -h, --help     show this text\n");

// Works in long long for all the options; callers narrow the result afterwards. A null text means
// the option was the last argument. It is read as empty text, which holds no digits, so a missing
// value is reported like a bad one, with '' in the message.
long long number(std::string_view option, const char* text, long long low, long long high) {
  long long value = 0;
  // A string_view must not be built from a null pointer, hence the replacement.
  const std::string_view s = text ? text : "";
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value < low || value > high)
    throw std::invalid_argument(engine::format(_("{1}: '{2}' is not a number from {3} to {4}"),
                                               {option, s, std::to_string(low),
                                                std::to_string(high)}));
  return value;
}

}  // namespace

// The first try block covers the arguments and ends with the usage text and exit code 2; the
// second covers the work on disk and ends with 1.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  gendb::Options options;
  int codePage = 1252;
  std::string folder;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      // Only looks ahead. The branches that use the value step over it with their own ++i, after
      // number has accepted it.
      const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
      if (arg == "-h" || arg == "--help") {
        // Acts at once, so arguments after it are never looked at, whereas a bad one before it has
        // already thrown.
        std::fputs(_(kUsage), stdout);
        return 0;
      } else if (arg == "--coupons") {
        // The range is checked before the cast to int, so 4294967297 is refused instead of
        // wrapping round to 1.
        options.coupons = static_cast<int>(number(arg, next, 0, gendb::kMaxCoupons));
        ++i;
      } else if (arg == "--seed") {
        // The upper bound is 2 to the power 62, which still fits the signed type that number works
        // in.
        options.seed = static_cast<std::uint64_t>(number(arg, next, 0, 1LL << 62));
        ++i;
      } else if (arg == "--billed") {
        options.billed = static_cast<int>(number(arg, next, 0, gendb::kMaxBilled));
        ++i;
      } else if (arg == "--codepage") {
        codePage = static_cast<int>(number(arg, next, 1, 65535));
        ++i;
      } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
        // Only the first argument without a dash becomes the folder. A second one, an empty one, a
        // lone "-" and an unknown option all end in the error below.
        folder = std::string(arg);
      } else {
        throw std::invalid_argument(engine::format(_("unexpected argument '{1}'"), {arg}));
      }
    }
    if (folder.empty()) throw std::invalid_argument(_("no folder given"));
    // Checked after the loop, when both values are final; equal numbers are allowed and bill every
    // coupon.
    if (options.billed > options.coupons)
      throw std::invalid_argument(_("--billed cannot exceed --coupons"));
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "ajustecupons-paradox-sample: %s\n\n%s", e.what(), _(kUsage));
    return 2;
  }

  try {
    fs::create_directories(folder);
    // Looks at the folder's direct entries only, and before anything is written, so a refusal
    // leaves existing tables untouched. The extension is compared without regard to case: both
    // "X.DB" and "x.db" stop the run.
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (engine::equalsNoCase(entry.path().extension().string(), ".db"))
        throw std::runtime_error(
            engine::format(_("{1} holds Paradox tables already"), {folder}));
    }
    const gendb::Summary summary = gendb::writeParadoxSample(folder, options, codePage);
    using engine::countForPeople;
    std::printf("%s\n",
                engine::format(_("{1}: {2} coupons, {3} items, {4} payments, {5} products, "
                                 "{6} customers, {7} billed (code page {8})"),
                               {folder, countForPeople(summary.coupons),
                                countForPeople(summary.items), countForPeople(summary.payments),
                                countForPeople(summary.products),
                                countForPeople(summary.customers),
                                countForPeople(summary.billed), std::to_string(codePage)})
                    .c_str());
  } catch (const std::exception& e) {
    // Filesystem errors arrive here too, since they derive from std::exception.
    std::fprintf(stderr, "ajustecupons-paradox-sample: %s\n", e.what());
    return 1;
  }
  return 0;
}
