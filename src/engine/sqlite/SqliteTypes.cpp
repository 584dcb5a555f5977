/*
 * Maps the type a column was declared with to the engine's kind name. The declared text is first
 * reduced to a plain upper-case name, which is then compared with a fixed table from top to
 * bottom. The table therefore needs its entries in upper case with single blanks.
 */
#include "engine/sqlite/SqliteTypes.h"

#include <cctype>
#include <utility>

#include "engine/Text.h"

namespace engine {

// "varchar (60)" -> "VARCHAR", "double   precision" -> "DOUBLE PRECISION".
std::string normalizeType(std::string_view declared) {
  std::string out;
  bool pendingBlank = false;
  for (char c : declared) {
    if (c == '(') break;
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A blank is only remembered here and written before the next character, so leading and
      // trailing ones vanish: "varchar (60)" gives "varchar", not "varchar ".
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += c;
  }
  return upper(out);
}

std::string sqliteEngineKind(std::string_view declaredType, bool enableBcd) {
  // One table for the whole backend: declared type -> engine kind name.
  static const std::pair<const char*, const char*> kKinds[] = {
      {"VARCHAR", "String"},       {"NVARCHAR", "String"},
      {"TEXT", "String"},          {"CHARACTER VARYING", "String"},
      {"CHAR", "FixedChar"},       {"CHARACTER", "FixedChar"},
      {"NCHAR", "FixedChar"},      {"GUID", "Guid"},
      {"UUID", "Guid"},            {"SMALLINT", "SmallInt"},
      {"INTEGER", "Integer"},      {"INT", "Integer"},
      {"WORD", "Word"},            {"BIGINT", "LargeInt"},
      {"FLOAT", "Float"},          {"DOUBLE", "Float"},
      {"DOUBLE PRECISION", "Float"}, {"REAL", "Float"},
      {"MONEY", "Currency"},       {"CURRENCY", "Currency"},
      {"NUMERIC", "BCD"},          {"DECIMAL", "BCD"},
      {"DATE", "Date"},            {"TIME", "Time"},
      {"DATETIME", "DateTime"},    {"TIMESTAMP", "DateTime"},
      {"BOOLEAN", "Boolean"},      {"BLOB", "Blob"},
      {"MEMO", "Memo"},            {"CLOB", "Memo"},
  };
  const std::string type = normalizeType(declaredType);
  // Also reached by a declaration that is only a size, such as "(60)".
  if (type.empty()) return "(none)";
  for (const auto& [declared, kind] : kKinds) {
    if (type == declared) {
      // "decimal(10,2)" gives "BCD", or "Float" with enableBcd off.
      if (!enableBcd && std::string_view(kind) == "BCD") return "Float";
      return kind;
    }
  }
  return type;
}

}  // namespace engine
