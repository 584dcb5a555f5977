#pragma once

#include "engine/odbc/OdbcApi.h"

#include <string>

// ODBC's data types: the engine's kind names for them, and day counts from
// ODBC's dates and times.
namespace engine {

// The engine's kind name for a column that SQLColumns describes by its ODBC
// DATA_TYPE. Exact numerics (any scale) are "BCD", or "Float" when
// `enableBcd` is false; an identity or serial column is "AutoInc". A type
// code the table does not know comes back as "Unknown(<code>)".
std::string odbcEngineKind(int dataType, bool autoIncrement, bool enableBcd);

// The day count (day 0 = 1899-12-30) of `t`, to the millisecond.
double dayCount(const SQL_TIMESTAMP_STRUCT& t);

}  // namespace engine
