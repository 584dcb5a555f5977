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

#include "DemoDatabase.h"
#include "engine/Database.h"

namespace {

constexpr const char* kUsage =
    "Usage: ajustecupons-gendb [--coupons N] [--seed S] [--billed N]\n"
    "                          [--no-billing-index] [--force] <folder>\n"
    "\n"
    "Creates <folder>/Confeccao.sqlite, a sample back-office database with\n"
    "the coupon, billing, numbering, stock, product, receivables and\n"
    "customer tables that ajustecupons works on.\n"
    "\n"
    "  --coupons N         coupons to generate (default 1000, at most 2000000)\n"
    "  --seed S            seed of the sample; the same seed and options give\n"
    "                      the same content (default 1)\n"
    "  --billed N          bill the first N coupons already: their billing\n"
    "                      rows exist and the numbering row holds their last\n"
    "                      key, so a run posts only the rest (default 0)\n"
    "  --no-billing-index  leave out the index on Faturamento(Pedido,\n"
    "                      SerialECF)\n"
    "  --force             replace an existing Confeccao.sqlite\n"
    "  -h, --help          show this text\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <typename Int>
Int parseNumber(std::string_view option, std::string_view text, Int low,
                Int high) {
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(),
                                   value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high) {
    throw UsageError(std::string(option) + ": '" + std::string(text) +
                     "' is not a number from " + std::to_string(low) +
                     " to " + std::to_string(high));
  }
  return value;
}

struct CommandLine {
  gendb::Options options;
  bool force = false;
  bool help = false;
  std::string folder;
};

CommandLine parse(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw UsageError(std::string(arg) + ": value missing");
      return argv[++i];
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
    } else if (arg.size() > 1 && arg[0] == '-') {
      throw UsageError(std::string(arg) + ": unknown option");
    } else if (line.folder.empty()) {
      line.folder = arg;
    } else {
      throw UsageError(std::string(arg) + ": only one folder may be given");
    }
  }
  if (line.help) return line;
  if (line.folder.empty()) throw UsageError("no folder given");
  if (line.options.billed > line.options.coupons) {
    throw UsageError("--billed: " + std::to_string(line.options.billed) +
                     " is more than the " +
                     std::to_string(line.options.coupons) + " coupons");
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  try {
    line = parse(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "ajustecupons-gendb: %s\n\n%s", e.what(), kUsage);
    return 2;
  }
  if (line.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }

  try {
    namespace fs = std::filesystem;
    fs::create_directories(line.folder);
    const std::string file =
        (fs::path(line.folder) / engine::Database::kLocalFileName).string();
    const auto start = std::chrono::steady_clock::now();
    const gendb::Summary summary = gendb::generate(file, line.options,
                                                   line.force);
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - start;
    std::printf(
        "%s: %d coupons, %d items, %d payments, %d products, %d customers, "
        "%d billed in %.2f s\n",
        file.c_str(), summary.coupons, summary.items, summary.payments,
        summary.products, summary.customers, summary.billed, elapsed.count());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ajustecupons-gendb: %s\n", e.what());
    return 1;
  }
  return 0;
}
