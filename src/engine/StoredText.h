#pragma once

#include <string>
#include <string_view>

#include "engine/FieldKind.h"
#include "engine/Value.h"

namespace engine {

// True iff `d` converts to a 64-bit integer without overflow.
bool fitsInt64(double d);

// Text found in a column that a field of `kind` reads: decoded when it reads
// as that kind ('.' decimal point and the date-time text form, as databases
// store them, never the user's locale), blank text as null, anything else
// kept as text so that reading the field (not merely fetching the row)
// reports it.
Value decodeStoredText(std::string text, FieldKind kind);

}  // namespace engine
