#pragma once

#include <string_view>

namespace engine {

// The kinds a cursor declares for its fields.
enum class FieldKind { String, Integer, Float, Currency, DateTime, AutoInc };

// The kind's name in messages: "String", "Integer", "Float", "Currency",
// "DateTime", "AutoInc".
const char* kindName(FieldKind kind);

// True iff a column the engine reports as `engineKind` ("SmallInt", "BCD",
// "Memo", ...) may be bound to a field declared as `declared`:
//   String            <- String, FixedChar, Guid
//   Integer, AutoInc  <- SmallInt, Integer, Word, AutoInc
//   Float, Currency   <- Float, Currency
//   DateTime          <- Date, Time, DateTime
bool kindAccepts(FieldKind declared, std::string_view engineKind);

// One declared field: the column's name, its kind and, for text, its size
// in characters (the most the program stores into it).
struct FieldDef {
  std::string_view name;
  FieldKind kind;
  int size = 0;
};

}  // namespace engine
