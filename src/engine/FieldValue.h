#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/FieldKind.h"
#include "engine/Value.h"

// How a field of a given kind reads the value it shows, and what it holds
// after it is set: the rules of Field, as functions of the value alone, so
// that rows read or written in bulk follow them exactly as a cursor does.
//
// `owner` and `field` name the cursor and the column in messages.
namespace engine {

// Reads: null reads as "", 0 or the zero date. An integer kind reads a real
// that is not whole (stored where a column may hold any type) as text with
// all its digits, never rounded to a neighbouring integer.
std::string readString(const Value& v, FieldKind kind);
double readFloat(const Value& v, FieldKind kind, std::string_view owner, std::string_view field);
std::int32_t readInteger(const Value& v, FieldKind kind, std::string_view owner,
                         std::string_view field);
double readDateTime(const Value& v, FieldKind kind, std::string_view owner,
                    std::string_view field);

// What a field of `kind` holds after it is set. Text is cut to `size`
// characters (0: no limit); a number or date-time field set from empty
// text is null. REQUIRES: `kind` is not AutoInc (never set).
Value fromString(std::string_view text, FieldKind kind, int size);
// A date-time set from a day count that no date-time text holds (NaN,
// infinite, outside years 0000 to 9999) throws an error naming `field`.
Value fromFloat(double value, FieldKind kind, int size, std::string_view owner = "",
                std::string_view field = "");
Value fromDateTime(double dayCount, FieldKind kind, int size, std::string_view owner,
                   std::string_view field);

// The value a statement binds for a field's value: date-times travel as
// text "YYYY-MM-DD HH:MM:SS[.SSS]", everything else as it is.
Value boundValue(const Value& v, FieldKind kind);

}  // namespace engine
