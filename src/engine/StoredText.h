#pragma once

#include <string>
#include <string_view>

#include "engine/FieldKind.h"
#include "engine/Value.h"

namespace engine {

// True iff `d` converts to a 64-bit integer without overflow.
bool fitsInt64(double d);
// True iff `d` is a whole number that a 64-bit integer holds exactly: what
// an integer column may deliver as a real and still read as an integer.
// A fraction is never rounded away, or 1.5 would read as coupon 2.
bool isWholeInt64(double d);

// Text found in a column that a field of `kind` reads: decoded when it reads
// as that kind ('.' decimal point and the date-time text form, as databases
// store them, never the user's locale), blank text as null, anything else
// kept as text so that reading the field (not merely fetching the row)
// reports it. An integer kind reads a number only when it is whole ("2",
// " 2 ", "2.0"); "1.5" stays text.
Value decodeStoredText(std::string text, FieldKind kind);

}  // namespace engine
