#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace engine {

// One comparison of a filter expression: <field> = '<value>'.
struct FilterCondition {
  std::string field;  // as written in the expression
  std::string value;  // quotes removed, doubled quotes made single
  bool operator==(const FilterCondition& o) const {
    return field == o.field && value == o.value;
  }
};

// Parses a filter expression: comparisons `name = 'value'` joined by "and".
// Names and "and" are matched without regard to case; blanks around tokens
// are free; a quote inside a value is written twice. An empty or blank
// expression yields no conditions. Anything else throws
// Error("Filter expression '<expr>' is invalid: <why>").
std::vector<FilterCondition> parseFilter(std::string_view expression);

// The quoting rule: single quotes around the value, each quote inside doubled.
std::string quoted(std::string_view value);

}  // namespace engine
