#pragma once

#include <firebird/Interface.h>

#include <string>

// Firebird's types: the engine's kind names for them, and day counts to and
// from Firebird's dates and times.
namespace engine {

// The engine's kind name for a column described in RDB$FIELDS by its
// RDB$FIELD_TYPE, RDB$FIELD_SUB_TYPE and RDB$FIELD_SCALE. Exact numerics
// (a negative scale, or sub-type 1 NUMERIC / 2 DECIMAL) are "BCD", or
// "Float" when `enableBcd` is false; text BLOBs (sub-type 1) are "Memo".
// A type code the table does not know comes back as "Unknown(<code>)".
std::string firebirdEngineKind(int fieldType, int subType, int scale, bool enableBcd);

// The rest serves the backend's own files.

// Day counts (day 0 = 1899-12-30) to and from Firebird's date (days since
// 1858-11-17) and time (1/10000 s since midnight). The conventions of day
// counts (negative days, milliseconds) stay in Convert: a day count is split
// through its text form and joined by dayCountOf.
struct DateParts {
  unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, millis = 0;
};

// False when `dayCount` has no date Firebird can store.
bool splitDayCount(double dayCount, DateParts& parts);
// The day count of a date and a time of day (each ignored unless its `has`).
double joinDayCount(ISC_DATE date, ISC_TIME time, bool hasDate, bool hasTime);

bool isDateType(unsigned type);
bool isTextType(unsigned type);

constexpr unsigned kOctets = 1;  // Firebird's character set of raw bytes
constexpr unsigned kMaxVarying = 32765;

std::string numberText(double value);

// The engine's kind name of a result column, from the message's type codes.
std::string messageKind(unsigned type, int subType, int scale);

}  // namespace engine
