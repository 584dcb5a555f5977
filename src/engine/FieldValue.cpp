/*
 * Converts between the value a field holds and the types callers read or set. The read functions
 * branch first on the type actually held, which may differ from the declared kind, and use the
 * kind where the same number or text has to be treated differently. The set functions choose by
 * kind, so their result is what that kind stores: text, a 64-bit integer, a double or null. No
 * state is kept between calls, and a value that does not fit is reported by throwing Error.
 */
#include "engine/FieldValue.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/Convert.h"
#include "engine/Error.h"
#include "engine/StoredText.h"
#include "engine/Translate.h"

namespace engine {

namespace {

bool isNumberKind(FieldKind kind) {
  return kind == FieldKind::Float || kind == FieldKind::Currency;
}

bool isIntegerKind(FieldKind kind) {
  return kind == FieldKind::Integer || kind == FieldKind::AutoInc;
}

// The signed 32-bit range of an integer field, reported in the conversion's
// own words.
std::int32_t toInt32(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    throw Error("'" + std::to_string(value) + "' is not a valid integer value");
  return static_cast<std::int32_t>(value);
}

std::int32_t roundToInt32(double value) {
  if (!std::isfinite(value) || value < std::numeric_limits<std::int32_t>::min() - 0.5 ||
      value >= std::numeric_limits<std::int32_t>::max() + 0.5)
    throw Error("'" + floatToText(value) + "' is not a valid integer value");
  return static_cast<std::int32_t>(std::llround(value));
}

// A real that an integer column holds (a database that lets a column hold
// any type). A whole one reads as its digits; any other is shown with every
// digit it has, never rounded: 1.5 must not read as 2, nor
// 2.0000000000000004 as 2, or it would pass for another row's number.
std::string integerKindText(double value) {
  // The whole-number test also guards the cast: converting a double outside the int64 range would
  // be undefined.
  if (isWholeInt64(value)) return std::to_string(static_cast<std::int64_t>(value));
  char buffer[64];
  // to_chars writes the shortest digits that read back as the same double, and its decimal point
  // is '.' whatever the locale. The loop below puts in the program's separator, so 1.5 reads "1,5"
  // where that is a comma.
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, written.ec == std::errc() ? written.ptr : buffer);
  const char separator = decimalSeparator();
  for (auto& c : text)
    if (c == '.') c = separator;
  return text;
}

[[noreturn]] void invalidDateTime(std::string_view text) {
  throw Error(format(_("'{1}' is not a valid date and time"), {text}));
}

// A date-time set from a number that no date-time text can hold (NaN,
// infinite, outside years 0000 to 9999).
double checkedDayCount(double dayCount, std::string_view owner, std::string_view field) {
  if (!isDateTimeInRange(dayCount))
    throw Error(std::string(owner),
                format(_("invalid date-time '{1}' in field '{2}': not a date of the years 0000 "
                         "to 9999"),
                       {floatToText(dayCount), field}));
  return dayCount;
}

Error accessError(std::string_view owner, std::string_view field, const char* type) {
  return Error(std::string(owner),
               format(_("Cannot access field '{1}' as type {2}"), {field, type}));
}

}  // namespace

std::string readString(const Value& v, FieldKind kind) {
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v)) {
    // A double alone does not tell a date from a number, so the kind decides: a day count becomes
    // date text, a real in an integer column keeps its digits, and the rest reads as an ordinary
    // float.
    if (kind == FieldKind::DateTime) return dateTimeToText(*d);
    if (isIntegerKind(kind)) return integerKindText(*d);
    return floatToText(*d);
  }
  return "";
}

double readFloat(const Value& v, FieldKind kind, std::string_view owner, std::string_view field) {
  if (auto s = std::get_if<std::string>(&v)) {
    if (kind == FieldKind::DateTime) return readDateTime(v, kind, owner, field);  // reports the bad text
    return textToFloat(*s);
  }
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&v)) return *d;
  return 0;
}

std::int32_t readInteger(const Value& v, FieldKind kind, std::string_view owner,
                         std::string_view field) {
  if (auto s = std::get_if<std::string>(&v)) return textToInteger(*s);
  if (auto i = std::get_if<std::int64_t>(&v)) return toInt32(*i);
  if (auto d = std::get_if<double>(&v)) {
    // A day count is refused rather than rounded: 2.75, an evening, would become 3, the next day.
    if (kind == FieldKind::DateTime) throw accessError(owner, field, "Integer");
    return roundToInt32(*d);
  }
  return 0;
}

double readDateTime(const Value& v, FieldKind kind, std::string_view owner,
                    std::string_view field) {
  if (auto s = std::get_if<std::string>(&v)) {
    double dayCount = 0;
    if (textToDateTime(*s, dayCount)) return dayCount;
    // Only a date-time field names its owner and column here; for other kinds the message carries
    // just the text that failed to convert.
    if (kind == FieldKind::DateTime)
      throw Error(std::string(owner),
                  format(_("invalid date-time '{1}' in field '{2}'"), {*s, field}));
    invalidDateTime(*s);
  }
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&v)) return *d;
  return kZeroDate;
}

Value fromString(std::string_view text, FieldKind kind, int size) {
  // Text fields are handled before the empty test below, so empty text stays "" in them and does
  // not become null.
  if (kind == FieldKind::String)
    return size > 0 ? utf8Left(text, static_cast<std::size_t>(size)) : std::string(text);
  // Empty text clears a number or date-time field rather than failing.
  if (text.empty()) return Value{};
  // Integers are widened because Value holds them as 64-bit; toInt32() narrows them again when
  // they are read.
  if (isIntegerKind(kind)) return static_cast<std::int64_t>(textToInteger(text));
  if (isNumberKind(kind)) return textToFloat(text);
  double dayCount = 0;
  if (!textToDateTime(text, dayCount)) invalidDateTime(text);
  return roundToMillisecond(dayCount);
}

Value fromFloat(double value, FieldKind kind, int size, std::string_view owner,
                std::string_view field) {
  // `size` matters only to the String case, and `owner` and `field` only to the DateTime case,
  // where they go into the error message.
  switch (kind) {
    case FieldKind::String:
      return fromString(floatToText(value), kind, size);
    case FieldKind::Integer:
    case FieldKind::AutoInc:
      return static_cast<std::int64_t>(roundToInt32(value));
    case FieldKind::Float:
    case FieldKind::Currency:
      return value;
    case FieldKind::DateTime:
      // The range check runs first, so NaN or an infinity never reaches the rounding.
      return roundToMillisecond(checkedDayCount(value, owner, field));
  }
  return Value{};
}

Value fromDateTime(double dayCount, FieldKind kind, int size, std::string_view owner,
                   std::string_view field) {
  // Checked before the kind is looked at, so an impossible day count fails for a Float or String
  // field too, and an integer field reports it ahead of the access error. A Float field then keeps
  // the full day count, while a DateTime field holds it rounded to the millisecond.
  checkedDayCount(dayCount, owner, field);
  switch (kind) {
    case FieldKind::String:
      return fromString(dateTimeToText(dayCount), kind, size);
    case FieldKind::Integer:
    case FieldKind::AutoInc:
      throw accessError(owner, field, "DateTime");
    case FieldKind::Float:
    case FieldKind::Currency:
      return dayCount;
    case FieldKind::DateTime:
      return roundToMillisecond(dayCount);
  }
  return Value{};
}

Value boundValue(const Value& v, FieldKind kind) {
  if (kind == FieldKind::DateTime) {
    // Null, or a date-time already held as text, is not a double and so is bound unchanged.
    if (auto dayCount = std::get_if<double>(&v)) return dateTimeToText(*dayCount);
  }
  return v;
}

}  // namespace engine
