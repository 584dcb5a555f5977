/*
 * Turns one column of a block of rows into an array literal in two passes. The first checks the
 * values to choose the element type and estimate the length; the second writes them in row order,
 * so arrays built from the same rows line up element by element.
 */
#include "engine/ColumnArray.h"

#include <charconv>
#include <cmath>

namespace engine {

namespace {

void appendNumber(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
  } else {
    // The shortest text that reads back as the same double.
    char buffer[32];
    // to_chars ignores the locale, so the decimal separator is a point whatever the user's
    // LC_NUMERIC.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
  }
}

// Quotes even plain text, which keeps the string NULL apart from the bare NULL of a null value.
void appendQuoted(std::string& out, const std::string& text) {
  out += '"';
  std::size_t from = 0;
  for (std::size_t at = text.find_first_of("\"\\"); at != std::string::npos;
       at = text.find_first_of("\"\\", at + 1)) {
    out.append(text, from, at - from);
    out += '\\';
    // The next run starts at the escaped character itself, so a"b becomes "a\"b".
    from = at;
  }
  out.append(text, from, std::string::npos);
  out += '"';
}

}  // namespace

ColumnArray columnArray(const std::vector<std::vector<Value>>& rows, std::size_t column,
                        std::size_t first, std::size_t count, const std::string& declaredType) {
  bool integers = true, numbers = true, any = false;
  std::size_t length = 2;
  for (std::size_t r = first; r < first + count; ++r) {
    const Value& value = rows[r].at(column);
    if (isNull(value)) continue;
    any = true;
    if (const auto* text = std::get_if<std::string>(&value)) {
      integers = numbers = false;
      length += text->size() + 3;
    } else if (std::holds_alternative<double>(value)) {
      integers = false;
    }
  }
  ColumnArray array;
  // 1 and 2.5 give float8; 1 and "x", or nothing but nulls, give declaredType.
  array.elementType = !any || !numbers ? declaredType : integers ? "int8" : "float8";
  if (array.elementType.empty()) array.elementType = "text";
  std::string& out = array.literal;
  out.reserve(length + count * 8);
  out += '{';
  for (std::size_t r = first; r < first + count; ++r) {
    if (r != first) out += ',';
    const Value& value = rows[r][column];
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      char buffer[24];
      out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, *integer).ptr);
    }
    else if (const auto* real = std::get_if<double>(&value))
      appendNumber(out, *real);
    else if (const auto* text = std::get_if<std::string>(&value))
      appendQuoted(out, *text);
    else
      out += "NULL";
  }
  out += '}';
  return array;
}

}  // namespace engine
