#include "engine/Translate.h"

#include <libintl.h>

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace engine {

const char* translate(const char* message) { return dgettext(kTextDomain, message); }

const char* translatePlural(const char* one, const char* many, unsigned long count) {
  return dngettext(kTextDomain, one, many, count);
}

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
