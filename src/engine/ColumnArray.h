#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/Value.h"

namespace engine {

// One column of many rows as a single parameter, for a product that takes a
// whole column at once (PostgreSQL's arrays, see Dialect::BulkInsert): the
// array's text and the type of its elements.
struct ColumnArray {
  // int8 where every value is an integer or null, float8 where they are
  // numbers and one is a real: each then converts into the column as a
  // parameter of that type does. Else `declaredType`, the column's own:
  // text then converts as a value written into the column does.
  std::string elementType;
  // The array as the product reads it: {1,NULL,"a \"b\""}.
  std::string literal;
};

// The values at `column` of `count` rows of `rows` from `first`.
// REQUIRES: those rows have the column.
ColumnArray columnArray(const std::vector<std::vector<Value>>& rows, std::size_t column,
                        std::size_t first, std::size_t count, const std::string& declaredType);

}  // namespace engine
