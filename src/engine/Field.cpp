#include "engine/Field.h"

#include <cmath>
#include <limits>

#include "engine/Convert.h"
#include "engine/DataSet.h"
#include "engine/Error.h"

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

[[noreturn]] void invalidDateTime(std::string_view text) {
  throw Error("'" + std::string(text) + "' is not a valid date and time");
}

}  // namespace

Field::Field(DataSet& owner, std::size_t index, std::string componentName,
             std::string fieldName, FieldKind kind, int size)
    : owner_(owner),
      index_(index),
      componentName_(std::move(componentName)),
      fieldName_(std::move(fieldName)),
      kind_(kind),
      size_(size) {}

namespace {
const Value kNullValue;
}

const Value& Field::value() const {
  // hasCurrentRecord() comes first: it may fetch the record, which decides
  // whether this column came with it.
  if (!owner_.active() || !owner_.hasCurrentRecord()) return kNullValue;
  if (!loaded_) owner_.fieldNeeded(index_);
  return rawValue();
}

const Value& Field::rawValue() const { return shown_ ? *shown_ : kNullValue; }

bool Field::isNull() const { return engine::isNull(value()); }

std::string Field::asString() const {
  const Value& v = value();
  if (auto s = std::get_if<std::string>(&v)) return *s;
  if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto d = std::get_if<double>(&v)) {
    if (kind_ == FieldKind::DateTime) return dateTimeToText(*d);
    if (isIntegerKind(kind_)) return std::to_string(std::llround(*d));
    return floatToText(*d);
  }
  return "";
}

double Field::asFloat() const {
  const Value& v = value();
  if (auto s = std::get_if<std::string>(&v)) {
    if (kind_ == FieldKind::DateTime) return asDateTime();  // reports the bad text
    return textToFloat(*s);
  }
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&v)) return *d;
  return 0;
}

std::int32_t Field::asInteger() const {
  const Value& v = value();
  if (auto s = std::get_if<std::string>(&v)) return textToInteger(*s);
  if (auto i = std::get_if<std::int64_t>(&v)) return toInt32(*i);
  if (auto d = std::get_if<double>(&v)) {
    if (kind_ == FieldKind::DateTime)
      throw Error(owner_.name(), "Cannot access field '" + fieldName_ + "' as type Integer");
    return roundToInt32(*d);
  }
  return 0;
}

double Field::asDateTime() const {
  const Value& v = value();
  if (auto s = std::get_if<std::string>(&v)) {
    double dayCount = 0;
    if (textToDateTime(*s, dayCount)) return dayCount;
    if (kind_ == FieldKind::DateTime)
      throw Error(owner_.name(),
                  "invalid date-time '" + *s + "' in field '" + fieldName_ + "'");
    invalidDateTime(*s);
  }
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&v)) return *d;
  return kZeroDate;
}

void Field::setString(std::string_view text) {
  requireEditable();
  if (kind_ == FieldKind::String) {
    store(size_ > 0 ? utf8Left(text, static_cast<std::size_t>(size_)) : std::string(text));
    return;
  }
  // Empty text clears a number or date-time field rather than failing.
  if (text.empty()) {
    store(Value{});
    return;
  }
  if (isIntegerKind(kind_)) {
    const std::int64_t value = textToInteger(text);
    store(value);
  } else if (isNumberKind(kind_)) {
    const double value = textToFloat(text);
    store(value);
  } else {
    double dayCount = 0;
    if (!textToDateTime(text, dayCount)) invalidDateTime(text);
    store(roundToMillisecond(dayCount));
  }
}

void Field::setFloat(double value) {
  requireEditable();
  switch (kind_) {
    case FieldKind::String:
      setString(floatToText(value));
      return;
    case FieldKind::Integer:
    case FieldKind::AutoInc:
      store(static_cast<std::int64_t>(roundToInt32(value)));
      return;
    case FieldKind::Float:
    case FieldKind::Currency:
      store(value);
      return;
    case FieldKind::DateTime:
      store(roundToMillisecond(value));
      return;
  }
}

void Field::setInteger(std::int32_t value) {
  requireEditable();
  switch (kind_) {
    case FieldKind::String:
      setString(std::to_string(value));
      return;
    case FieldKind::Integer:
    case FieldKind::AutoInc:
      store(static_cast<std::int64_t>(value));
      return;
    case FieldKind::Float:
    case FieldKind::Currency:
    case FieldKind::DateTime:
      store(static_cast<double>(value));
      return;
  }
}

void Field::setDateTime(double dayCount) {
  requireEditable();
  switch (kind_) {
    case FieldKind::String:
      setString(dateTimeToText(dayCount));
      return;
    case FieldKind::Integer:
    case FieldKind::AutoInc:
      throw Error(owner_.name(), "Cannot access field '" + fieldName_ + "' as type DateTime");
    case FieldKind::Float:
    case FieldKind::Currency:
      store(dayCount);
      return;
    case FieldKind::DateTime:
      store(roundToMillisecond(dayCount));
      return;
  }
}

void Field::clear() {
  requireEditable();
  store(Value{});
}

void Field::requireEditable() const {
  const DataSetState state = owner_.state();
  if (state != DataSetState::Edit && state != DataSetState::Insert)
    throw Error(owner_.name(), "Dataset not in edit or insert mode");
  // The database assigns an auto-increment value when the row is stored.
  if (kind_ == FieldKind::AutoInc)
    throw Error(owner_.name(), "Field '" + fieldName_ + "' cannot be modified");
}

void Field::store(Value v) {
  assignRaw(std::move(v));
  modified_ = true;
}

}  // namespace engine
