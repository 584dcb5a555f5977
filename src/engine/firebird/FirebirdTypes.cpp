/*
 * Converts between the engine's day counts and Firebird's dates and times, and names Firebird's
 * column types in the engine's terms. Type codes from a message are first mapped to the codes
 * RDB$FIELDS uses, so a result column and a table column of the same type get their names from one
 * table. The functions keep no state and can be called in any order.
 */
#include "engine/firebird/FirebirdTypes.h"

#include <cstdio>

#include "engine/Convert.h"
#include "engine/firebird/FirebirdClient.h"

namespace engine {

bool splitDayCount(double dayCount, DateParts& parts) {
  const std::string text = dateTimeToText(dayCount);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  const int read = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms);
  // sscanf counts the fields it read: six reach down to the seconds, and the seventh, the
  // milliseconds, is optional. On false, `parts` keeps what it held.
  if (read < 6 || y < 1) return false;
  parts = DateParts{static_cast<unsigned>(y),
                    static_cast<unsigned>(mo),
                    static_cast<unsigned>(d),
                    static_cast<unsigned>(h),
                    static_cast<unsigned>(mi),
                    static_cast<unsigned>(s),
                    static_cast<unsigned>(read == 7 ? ms : 0)};
  return true;
}

double joinDayCount(ISC_DATE date, ISC_TIME time, bool hasDate, bool hasTime) {
  // The defaults are day 0 at midnight, so a lone time of 06:00 joins to 0.25 and a lone date to a
  // whole number.
  unsigned y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0, fractions = 0;
  if (hasDate) util()->decodeDate(date, &y, &mo, &d);
  if (hasTime) util()->decodeTime(time, &h, &mi, &s, &fractions);
  // Firebird counts 1/10000 s, so 1234 becomes 123 milliseconds; the last digit is dropped.
  return dayCountOf(y, mo, d, h, mi, s, fractions / 10);
}

bool isDateType(unsigned type) {
  return type == SQL_TIMESTAMP || type == SQL_TYPE_DATE || type == SQL_TYPE_TIME;
}

bool isTextType(unsigned type) { return type == SQL_TEXT || type == SQL_VARYING; }

std::string numberText(double value) { return floatToText(value); }

std::string messageKind(unsigned type, int subType, int scale) {
  // With scale -2, SQL_LONG goes on as code 8 and comes back as "BCD", since exact numerics are
  // not turned into "Float" here. A type with no case gives an empty string, not "Unknown(...)".
  switch (type) {
    case SQL_SHORT:
      return firebirdEngineKind(7, subType, scale, true);
    case SQL_LONG:
      return firebirdEngineKind(8, subType, scale, true);
    case SQL_INT64:
      return firebirdEngineKind(16, subType, scale, true);
    case SQL_FLOAT:
      return firebirdEngineKind(10, subType, scale, true);
    case SQL_DOUBLE:
      return firebirdEngineKind(27, subType, scale, true);
    case SQL_D_FLOAT:
      return firebirdEngineKind(11, subType, scale, true);
    case SQL_TYPE_DATE:
      return firebirdEngineKind(12, subType, scale, true);
    case SQL_TYPE_TIME:
      return firebirdEngineKind(13, subType, scale, true);
    case SQL_TIMESTAMP:
      return firebirdEngineKind(35, subType, scale, true);
    case SQL_TEXT:
      return firebirdEngineKind(14, subType, scale, true);
    case SQL_VARYING:
      return firebirdEngineKind(37, subType, scale, true);
    case SQL_BLOB:
      return firebirdEngineKind(261, subType, scale, true);
    case SQL_BOOLEAN:
      return firebirdEngineKind(23, subType, scale, true);
    default:
      return "";
  }
}

std::string firebirdEngineKind(int fieldType, int subType, int scale, bool enableBcd) {
  // A scale of -2 means two decimals. The sub-type catches a NUMERIC or DECIMAL declared without
  // decimals, whose scale of 0 looks like a plain integer's.
  const bool exact = scale < 0 || subType == 1 || subType == 2;
  const char* bcd = enableBcd ? "BCD" : "Float";
  switch (fieldType) {
    case 7:
      return exact ? bcd : "SmallInt";
    case 8:
      return exact ? bcd : "Integer";
    case 16:
      return exact ? bcd : "LargeInt";
    // Dialect 1 keeps wide NUMERICs as doubles with a scale.
    case 10:
    // For floating types only the scale decides; the sub-type is not looked at.
    case 11:
    case 27:
      return scale < 0 ? bcd : "Float";
    case 12:
      return "Date";
    case 13:
      return "Time";
    case 35:
      return "DateTime";
    case 14:
      return "FixedChar";
    case 37:
    case 40:
      return "String";
    case 261:
      return subType == 1 ? "Memo" : "Blob";
    case 23:
      return "Boolean";
    default:
      return "Unknown(" + std::to_string(fieldType) + ")";
  }
}

}  // namespace engine
