#pragma once

#include <string>
#include <string_view>

// SQLite's declared column types and the engine's kind names.
namespace engine {

// The engine's kind name for a column declared with `declaredType`: letter
// case and a size in parentheses are ignored ("varchar(60)" -> "String").
// Decimal types are "BCD", or "Float" when `enableBcd` is false. A type the
// table does not know comes back as written, in upper case; an empty one as
// "(none)".
std::string sqliteEngineKind(std::string_view declaredType, bool enableBcd);

// A declared type as the kind table reads it: upper case, blanks collapsed,
// a size in parentheses dropped.
std::string normalizeType(std::string_view declared);

}  // namespace engine
