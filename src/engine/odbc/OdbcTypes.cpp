/*
 * Turns ODBC type codes into the engine's kind names through one switch, and ODBC timestamps into
 * day counts rounded to the millisecond; neither function keeps state.
 */
#include "engine/odbc/OdbcTypes.h"

#include "engine/odbc/OdbcApi.h"

#include "engine/Convert.h"

namespace engine {

// Adding half a millisecond before the integer division rounds to nearest: 1500000 ns gives 2 ms,
// 1499999 gives 1.
double dayCount(const SQL_TIMESTAMP_STRUCT& t) {
  // The fraction is in nanoseconds; stored values carry milliseconds.
  return dayCountOf(t.year, t.month, t.day, t.hour, t.minute, t.second,
                    (t.fraction + 500000) / 1000000);
}

std::string odbcEngineKind(int dataType, bool autoIncrement, bool enableBcd) {
  // Tested before the switch, which would otherwise name these columns by their integer type; a
  // flagged column of another type, such as SQL_DECIMAL, still goes by its type.
  if (autoIncrement && (dataType == SQL_INTEGER || dataType == SQL_BIGINT || dataType == SQL_SMALLINT))
    return "AutoInc";
  switch (dataType) {
    case SQL_SMALLINT:
    case SQL_TINYINT:
      return "SmallInt";
    case SQL_INTEGER:
      return "Integer";
    case SQL_BIGINT:
      return "LargeInt";
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return "Float";
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return enableBcd ? "BCD" : "Float";
    // Dates and times are matched by both their ODBC 3 and ODBC 2 codes.
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return "Date";
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return "Time";
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return "DateTime";
    case SQL_CHAR:
    case SQL_WCHAR:
      return "FixedChar";
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
      return "String";
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      return "Memo";
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return "Blob";
    case SQL_BIT:
      return "Boolean";
    case SQL_GUID:
      return "Guid";
  }
  return "Unknown(" + std::to_string(dataType) + ")";
}

}  // namespace engine
