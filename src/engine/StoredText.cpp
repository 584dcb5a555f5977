#include "engine/StoredText.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "engine/Convert.h"
#include "engine/Text.h"

namespace engine {

namespace {

bool isBlankText(std::string_view text) { return trimmed(text).empty(); }

// What remains of a number after its blanks, for from_chars: one sign at
// most ('+' dropped, as from_chars takes only '-') and then a digit or a
// decimal point. from_chars alone would also take "nan", "inf" and
// "infinity", and would read "+-14.56" once the '+' is gone.
bool plainNumber(std::string_view& text) {
  text = trimmed(text);
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return !digits.empty() && ((digits.front() >= '0' && digits.front() <= '9') || digits.front() == '.');
}

bool parseInt64(std::string_view text, std::int64_t& out) {
  if (!plainNumber(text)) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parseDouble(std::string_view text, double& out) {
  if (!plainNumber(text)) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

bool fitsInt64(double d) { return std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18; }

bool isWholeInt64(double d) { return fitsInt64(d) && std::trunc(d) == d; }

Value decodeStoredText(std::string text, FieldKind kind) {
  switch (kind) {
    case FieldKind::String:
      return text;
    case FieldKind::Integer:
    case FieldKind::AutoInc: {
      if (isBlankText(text)) return Value{};
      std::int64_t i;
      if (parseInt64(text, i)) return i;
      double d;
      if (parseDouble(text, d) && isWholeInt64(d)) return static_cast<std::int64_t>(d);
      return text;
    }
    case FieldKind::Float:
    case FieldKind::Currency: {
      if (isBlankText(text)) return Value{};
      double d;
      if (parseDouble(text, d)) return d;
      return text;
    }
    case FieldKind::DateTime: {
      if (isBlankText(text)) return Value{};
      double d;
      if (textToDateTime(trimmed(text), d)) return d;
      return text;
    }
  }
  return text;
}

}  // namespace engine
