#include "engine/Translate.h"

#ifndef _WIN32
#include <libintl.h>
#endif

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/Paths.h"

// Set by the build for this file alone: AJUSTECUPONS_LOCALEDIR, where the
// catalogs are installed, relative to the folder the programs are installed
// in (so that the same program finds them under /usr and /usr/local);
// AJUSTECUPONS_FULL_LOCALEDIR, the same for the configured prefix, where
// the program's own file cannot be found; and AJUSTECUPONS_BUILD_DIR, the
// build tree, with its compiled catalogs in locale/.

namespace engine {

namespace {

namespace fs = std::filesystem;

// Whether `path` is `folder` or lies under it, both made absolute and free
// of symbolic links as far as they exist.
bool isUnder(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  const fs::path whole = fs::weakly_canonical(path, error);
  if (error) return false;
  const fs::path top = fs::weakly_canonical(folder, error);
  if (error || top.empty()) return false;
  auto part = whole.begin();
  for (const fs::path& name : top) {
    if (name.empty()) continue;  // the trailing separator's empty name
    if (part == whole.end() || *part != name) return false;
    ++part;
  }
  return true;
}

}  // namespace

std::string catalogFolderOf(const std::string& programFile) {
  const fs::path program = pathFromUtf8(programFile);
  // Only a program that is itself inside the build tree takes its catalogs
  // from there: an installed program never reads a folder that happens to
  // exist where it was once built.
  const fs::path build = AJUSTECUPONS_BUILD_DIR;
  std::error_code error;
  if (!build.empty() && isUnder(program, build) && fs::is_directory(build / "locale", error))
    return utf8FromPath(build / "locale");
  if (program.empty()) return AJUSTECUPONS_FULL_LOCALEDIR;
  return utf8FromPath((program.parent_path() / AJUSTECUPONS_LOCALEDIR).lexically_normal());
}

std::string catalogFolder() { return catalogFolderOf(utf8FromPath(runningProgram())); }

#ifdef _WIN32
// Windows has no gettext and no catalogs yet: the messages are English, and
// the program stays in the "C" locale, whose numbers go with them (the
// user's own locale would also put Windows' names of locales, such as
// "Portuguese_Brazil.1252", into the messages that name it).
void setUpTranslations() { std::setlocale(LC_ALL, "C"); }

const char* translate(const char* message) { return message; }

const char* translatePlural(const char* one, const char* many, unsigned long count) {
  return count == 1 ? one : many;
}
#else
void setUpTranslations() {
  if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C");
  bindtextdomain(kTextDomain, catalogFolder().c_str());
  bind_textdomain_codeset(kTextDomain, "UTF-8");
}

const char* translate(const char* message) { return dgettext(kTextDomain, message); }

const char* translatePlural(const char* one, const char* many, unsigned long count) {
  return dngettext(kTextDomain, one, many, count);
}
#endif

namespace {

// `digits` (ASCII, no sign) grouped by three with the locale's separator,
// where it has one.
std::string grouped(const std::string& digits) {
  const lconv* conventions = std::localeconv();
  const std::string separator = conventions && conventions->thousands_sep
                                    ? conventions->thousands_sep
                                    : "";
  if (separator.empty()) return digits;
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string amountForPeople(double amount) {
  if (!std::isfinite(amount)) return std::isnan(amount) ? "nan" : amount < 0 ? "-inf" : "inf";
  // Printed in cents, then split: the locale's own printf would round the
  // same but group nothing.
  const double cents = std::round(std::fabs(amount) * 100.0);
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", cents);
  std::string digits = text;
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  const lconv* conventions = std::localeconv();
  const std::string point = conventions && conventions->decimal_point && *conventions->decimal_point
                                ? conventions->decimal_point
                                : ".";
  const bool negative = amount < 0 && cents > 0;
  return (negative ? "-" : "") + grouped(digits.substr(0, digits.size() - 2)) + point +
         digits.substr(digits.size() - 2);
}

std::string countForPeople(long long count) {
  const std::string digits = std::to_string(count < 0 ? -count : count);
  return (count < 0 ? "-" : "") + grouped(digits);
}

std::string format(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] == '{') {
      std::size_t end = at + 1, number = 0;
      while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9' && end - at <= 2)
        number = number * 10 + static_cast<std::size_t>(pattern[end++] - '0');
      if (end > at + 1 && end < pattern.size() && pattern[end] == '}' && number >= 1 &&
          number <= args.size()) {
        out += *(args.begin() + (number - 1));
        at = end;
        continue;
      }
    }
    out += pattern[at];
  }
  return out;
}

}  // namespace engine
