// Text found in a column, decoded as each field kind reads it. Properties:
// a number decoded is finite and came from plain decimal notation (never
// "nan", "inf" or a doubled sign); a date-time decoded is in range; text
// that decodes to nothing is kept as it is.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/Convert.h"
#include "engine/StoredText.h"

namespace {

using engine::FieldKind;
using fuzzsupport::require;

bool plainDecimal(std::string_view text) {
  for (char c : text)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' ||
          c == 'e' || c == 'E' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
          c == '\f'))
      return false;
  return text.find("+-") == std::string_view::npos && text.find("-+") == std::string_view::npos &&
         text.find("--") == std::string_view::npos && text.find("++") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (FieldKind kind : {FieldKind::String, FieldKind::Integer, FieldKind::AutoInc,
                         FieldKind::Float, FieldKind::Currency, FieldKind::DateTime}) {
    const engine::Value value = engine::decodeStoredText(text, kind);
    if (auto kept = std::get_if<std::string>(&value)) {
      require(*kept == text, "text not decoded is kept as it is", text);
    } else if (auto d = std::get_if<double>(&value)) {
      require(kind != FieldKind::String && kind != FieldKind::Integer && kind != FieldKind::AutoInc,
              "only number and date-time kinds decode to a double", text);
      if (kind == FieldKind::DateTime) {
        require(engine::isDateTimeInRange(*d), "a decoded date-time is in range", text);
      } else {
        require(std::isfinite(*d), "a decoded number is finite", text);
        require(plainDecimal(text), "a decoded number was written in decimal notation", text);
      }
    } else if (std::holds_alternative<std::int64_t>(value)) {
      require(kind == FieldKind::Integer || kind == FieldKind::AutoInc,
              "only integer kinds decode to an integer", text);
      require(plainDecimal(text), "a decoded integer was written in decimal notation", text);
    } else {
      require(kind != FieldKind::String, "text is never null", text);
    }
  }
  return 0;
}
