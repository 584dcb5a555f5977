/*
 * Formats amounts for programs and counts for people, keeping no state between calls.
 */
#include "adjustment/Figures.h"

#include <charconv>

#include "engine/Translate.h"

namespace adjustment {

std::string money(double value) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  // Text that outgrows the buffer, as 1e100 with its 101 integer digits, comes back empty.
  return ec == std::errc() ? std::string(buffer, end) : "";
}

std::string counted(long long count, const char* noun) {
  return engine::countForPeople(count) + ' ' + noun;
}

}  // namespace adjustment
