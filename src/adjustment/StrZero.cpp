/*
 * Pads a decimal number with leading zeros.
 */
#include "adjustment/StrZero.h"

namespace adjustment {

std::string StrZero(std::int32_t number, std::int32_t width) {
  std::string text = std::to_string(number);
  // The width is tested first because a negative one would turn into a huge size_t.
  if (width > 0 && text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  return text;
}

}  // namespace adjustment
