/*
 * Names the declared kinds for messages and decides which reported column kinds each may be bound
 * to.
 */
#include "engine/FieldKind.h"

#include <initializer_list>

namespace engine {

const char* kindName(FieldKind kind) {
  switch (kind) {
    case FieldKind::String: return "String";
    case FieldKind::Integer: return "Integer";
    case FieldKind::Float: return "Float";
    case FieldKind::Currency: return "Currency";
    case FieldKind::DateTime: return "DateTime";
    case FieldKind::AutoInc: return "AutoInc";
  }
  // Reached only by a value outside the enumerators; without a default label, a compiler can warn
  // when a new kind lacks a case.
  return "Unknown";
}

bool kindAccepts(FieldKind declared, std::string_view engineKind) {
  // The comparison is exact and case-sensitive: "integer" matches nothing, and a name in no list,
  // such as "Memo", is refused for every declared kind.
  auto oneOf = [engineKind](std::initializer_list<std::string_view> names) {
    for (auto name : names)
      if (name == engineKind) return true;
    return false;
  };
  switch (declared) {
    case FieldKind::String:
      return oneOf({"String", "FixedChar", "Guid"});
    case FieldKind::Integer:
    case FieldKind::AutoInc:
      return oneOf({"SmallInt", "Integer", "Word", "AutoInc"});
    case FieldKind::Float:
    case FieldKind::Currency:
      return oneOf({"Float", "Currency"});
    case FieldKind::DateTime:
      return oneOf({"Date", "Time", "DateTime"});
  }
  return false;
}

}  // namespace engine
