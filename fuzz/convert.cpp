// Text, number and date-time conversions, under the C and the Brazilian
// decimal separators. Any text either converts or throws engine::Error.
// Properties: number -> text -> number and date-time -> text -> date-time
// round-trip; text that reads as a number or date-time reads the same after
// it is written again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "FuzzSupport.h"
#include "engine/Convert.h"
#include "engine/Error.h"

namespace {

using fuzzsupport::require;

void numberRoundTrips(double number) {
  if (!std::isfinite(number)) return;
  const std::string written = engine::floatToText(number);
  const double read = engine::textToFloat(written);
  require(engine::floatToText(read) == written, "number -> text -> number", written);
  // 15 significant digits are written.
  require(std::fabs(read - number) <= std::fabs(number) * 1e-14, "the number read is close",
          written);
}

void dateTimeRoundTrips(double dayCount) {
  if (!engine::isDateTimeInRange(dayCount)) {
    try {
      engine::dateTimeToText(dayCount);
      require(false, "a date-time out of range is refused");
    } catch (const engine::Error&) {
    }
    return;
  }
  const std::string written = engine::dateTimeToText(dayCount);
  double read = 0;
  require(engine::textToDateTime(written, read), "a written date-time reads back", written);
  require(read == engine::roundToMillisecond(dayCount), "date-time -> text -> date-time",
          written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzzsupport::pickLocale(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  try {
    const double number = engine::textToFloat(text);
    require(std::isfinite(number), "text reads as a finite number", text);
    numberRoundTrips(number);
  } catch (const engine::Error&) {
  }
  try {
    const std::int32_t integer = engine::textToInteger(text);
    require(engine::textToInteger(std::to_string(integer)) == integer, "integer -> text -> integer");
  } catch (const engine::Error&) {
  }
  double dayCount = 0;
  if (engine::textToDateTime(text, dayCount)) {
    require(engine::isDateTimeInRange(dayCount), "text reads as a date-time in range", text);
    dateTimeRoundTrips(dayCount);
  }
  require(engine::utf8Left(text, engine::utf8Length(text)) == text, "utf8Left of the whole text");

  // The bytes as a double: any bit pattern, NaN and infinities included.
  if (text.size() >= sizeof(double)) {
    double raw;
    std::memcpy(&raw, text.data(), sizeof raw);
    numberRoundTrips(raw);
    dateTimeRoundTrips(raw);
    try {
      engine::dateTimeToText(raw);
    } catch (const engine::Error&) {
    }
  }
  return 0;
}
