/*
 * Reads go through value(), which chooses between null, a fetch by the owner and the value already
 * shown, and pass the result to the read functions of FieldValue. Setters call requireEditable()
 * first, convert next and call store() last, so a conversion that throws leaves both the old value
 * and the modified flag as they were.
 */
#include "engine/Field.h"

#include "engine/FieldValue.h"
#include "engine/DataSet.h"
#include "engine/Error.h"
#include "engine/Translate.h"

namespace engine {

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
  // The fetch has to come before rawValue(): until the owner shows the fetched value, shown_
  // points at a placeholder, or at nothing, which would read as null.
  if (!loaded_) owner_.fieldNeeded(index_);
  return rawValue();
}

const Value& Field::rawValue() const { return shown_ ? *shown_ : kNullValue; }

bool Field::isNull() const { return engine::isNull(value()); }

std::string Field::asString() const {
  const Value& v = value();
  try {
    return readString(v, kind_);
  } catch (const Error& e) {
    // A stored date-time that no text holds.
    throw withContext(owner_.name() + ": " + format(_("field '{1}'"), {fieldName_}), e);
  }
}

double Field::asFloat() const { return readFloat(value(), kind_, owner_.name(), fieldName_); }

std::int32_t Field::asInteger() const {
  return readInteger(value(), kind_, owner_.name(), fieldName_);
}

double Field::asDateTime() const {
  return readDateTime(value(), kind_, owner_.name(), fieldName_);
}

void Field::setString(std::string_view text) {
  requireEditable();
  store(fromString(text, kind_, size_));
}

void Field::setFloat(double value) {
  requireEditable();
  store(fromFloat(value, kind_, size_, owner_.name(), fieldName_));
}

// Integer kinds take the value as it is, since an int32 needs no rounding or range check; text is
// cut to the size, so 12345 in a String field of size 3 is held as "123".
void Field::setInteger(std::int32_t value) {
  requireEditable();
  switch (kind_) {
    case FieldKind::String:
      store(fromString(std::to_string(value), kind_, size_));
      return;
    case FieldKind::Integer:
    case FieldKind::AutoInc:
      store(static_cast<std::int64_t>(value));
      return;
    case FieldKind::Float:
    case FieldKind::Currency:
      store(static_cast<double>(value));
      return;
    case FieldKind::DateTime:
      // The integer counts as whole days, and one outside the years 0000 to 9999 throws.
      store(fromDateTime(value, kind_, size_, owner_.name(), fieldName_));
      return;
  }
}

void Field::setDateTime(double dayCount) {
  requireEditable();
  store(fromDateTime(dayCount, kind_, size_, owner_.name(), fieldName_));
}

void Field::clear() {
  requireEditable();
  store(Value{});
}

void Field::requireEditable() const {
  const DataSetState state = owner_.state();
  if (state != DataSetState::Edit && state != DataSetState::Insert)
    throw Error(owner_.name(), _("Dataset not in edit or insert mode"));
  // The database assigns an auto-increment value when the row is stored.
  if (kind_ == FieldKind::AutoInc)
    throw Error(owner_.name(), format(_("Field '{1}' cannot be modified"), {fieldName_}));
}

// assignRaw() also marks the column as loaded, so later reads return this value instead of asking
// the owner to fetch. The modified flag is set even when the new value equals the old.
void Field::store(Value v) {
  assignRaw(std::move(v));
  modified_ = true;
}

}  // namespace engine
