#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/FieldKind.h"
#include "engine/Value.h"

namespace engine {

class DataSet;

// A typed value with null, belonging to a cursor or a query.
//
// Reads follow the null rules: a null field reads as "", 0 or the zero date;
// a field of a closed data set, or of one with no current record, reads as
// null without error. Setting requires the owner to be appending or editing
// (throws Error otherwise). Setting a number makes the field non-null, also
// for 0. Setting text stores at most `size` characters (UTF-8 characters,
// not bytes); size 0 means unlimited.
//
// A field may show a record whose column its owner has not fetched yet (a
// cursor fetches only the columns that have been read). Reading it then asks
// the owner for the column first (DataSet::fieldNeeded), so a read always
// returns the stored value.
class Field {
 public:
  // `index` is the field's position among its owner's fields.
  Field(DataSet& owner, std::size_t index, std::string componentName, std::string fieldName,
        FieldKind kind, int size);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  // e.g. "TFaturamento2Chave"
  const std::string& componentName() const { return componentName_; }
  // the column's name as declared, e.g. "Chave"
  const std::string& fieldName() const { return fieldName_; }
  FieldKind kind() const { return kind_; }
  int size() const { return size_; }
  std::size_t index() const { return index_; }

  bool isNull() const;
  std::string asString() const;
  double asFloat() const;          // text converted by textToFloat
  std::int32_t asInteger() const;  // text converted by textToInteger
  double asDateTime() const;       // day count

  void setString(std::string_view text);
  void setFloat(double value);
  void setInteger(std::int32_t value);
  void setDateTime(double dayCount);
  void clear();  // null

  // The value by the null rules, fetching the column first when the owner
  // has not (raw access for the owning data set and backends).
  const Value& value() const;
  // Holds a value of its own (a row being edited or appended, a query row).
  void assignRaw(Value v) {
    value_ = std::move(v);
    shown_ = &value_;
    loaded_ = true;
  }
  // Shows a value the owner keeps (the current row of a page): moving from
  // row to row copies nothing. `loaded` is false iff the owner did not fetch
  // this column for the record shown; `v` is then a placeholder, and the
  // first read calls the owner's fieldNeeded(index()), which must show the
  // fetched value. REQUIRES: `v` outlives its showing, or is null.
  void show(const Value* v, bool loaded) {
    shown_ = v;
    loaded_ = loaded;
  }
  // The value shown, whatever the owner's state; never fetches.
  const Value& rawValue() const;
  bool modified() const { return modified_; }
  void setModified(bool m) { modified_ = m; }

 private:
  // Setting requires the owner to be appending or editing.
  void requireEditable() const;
  void store(Value v);

  DataSet& owner_;
  std::size_t index_;
  std::string componentName_;
  std::string fieldName_;
  FieldKind kind_;
  int size_;
  Value value_;
  const Value* shown_ = nullptr;  // &value_, a value of the owner, or null
  bool loaded_ = true;            // false: *shown_ stands in for an unfetched column
  bool modified_ = false;
};

}  // namespace engine
