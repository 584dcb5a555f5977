#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace engine {

// A value as it travels between a field and a backend. Date-times travel as
// double day counts (day 0 is 1899-12-30); each backend stores them in its
// own form.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

inline bool isNull(const Value& v) {
  return std::holds_alternative<std::monostate>(v);
}

}  // namespace engine
