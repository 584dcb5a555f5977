#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>

#include "engine/Backend.h"
#include "engine/FieldValue.h"

namespace testsupport {

// A value as the tests compare it: NULL for null, text as it is, whole
// numbers without a decimal part, other numbers with 15 digits.
inline std::string valueText(const engine::Value& value) {
  if (engine::isNull(value)) return "NULL";
  if (auto text = std::get_if<std::string>(&value)) return *text;
  if (auto number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", std::get<double>(value));
  return buffer;
}

// Runs each statement of `statements` (separated by ";\n") on `connection`,
// each committed at once; returns the values of the last one's rows, read as
// text and joined by "|" (see valueText). Throws engine::Error.
inline std::string runStatements(engine::Connection& connection, const std::string& statements) {
  std::string result;
  std::size_t start = 0;
  while (start < statements.size()) {
    std::size_t end = statements.find(";\n", start);
    if (end == std::string::npos) end = statements.size();
    const std::string text = statements.substr(start, end - start);
    start = end + 2;
    if (text.find_first_not_of(" \n") == std::string::npos) continue;
    auto statement = connection.prepare(text);
    statement->execute();
    result.clear();
    while (statement->fetch()) {
      for (int i = 0; i < statement->columnCount(); ++i) {
        if (!result.empty()) result += '|';
        result += valueText(statement->column(i, engine::FieldKind::String));
      }
    }
    statement->close();
  }
  return result;
}

}  // namespace testsupport
