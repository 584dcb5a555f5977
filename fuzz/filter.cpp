// The filter parser. Any text either parses or throws engine::Error.
// Property: a value quoted into a filter parses back to the same value, and
// a number written by floatToText and quoted binds as the same number.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "FuzzSupport.h"
#include "engine/Convert.h"
#include "engine/Error.h"
#include "engine/Filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    for (const auto& condition : engine::parseFilter(text))
      fuzzsupport::require(!condition.field.empty(), "a condition names a field", text);
  } catch (const engine::Error&) {
  }

  const std::vector<engine::FilterCondition> expected = {{"SERIAL_IMPRESSORA", std::string(text)},
                                                          {"n_cupom", "7"}};
  const std::string filter =
      "SERIAL_IMPRESSORA = " + engine::quoted(text) + " AND n_cupom='7'";
  fuzzsupport::require(engine::parseFilter(filter) == expected, "a quoted value parses back",
                       filter);

  if (size >= 1 + sizeof(double)) {
    fuzzsupport::pickLocale(data[0]);
    double number;
    std::memcpy(&number, data + 1, sizeof number);
    if (std::isfinite(number)) {
      const std::string written = engine::floatToText(number);
      const auto parsed = engine::parseFilter("VALOR = " + engine::quoted(written));
      fuzzsupport::require(parsed.size() == 1 && parsed[0].value == written,
                           "a number quoted parses back", written);
      const double bound = engine::textToFloat(parsed[0].value);
      fuzzsupport::require(engine::floatToText(bound) == written,
                           "a number quoted binds as the same number", written);
    }
  }
  return 0;
}
