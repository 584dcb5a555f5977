#include "engine/StoredText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

#include "engine/Convert.h"

namespace engine {

namespace {

bool isBlankText(std::string_view text) {
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

bool parseInt64(std::string_view text, std::int64_t& out) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parseDouble(std::string_view text, double& out) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

bool fitsInt64(double d) { return std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18; }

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
      if (parseDouble(text, d) && fitsInt64(d)) return static_cast<std::int64_t>(std::llround(d));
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
