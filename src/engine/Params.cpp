/*
 * Keeps parameters as "name=value" lines and splits them at each use, so their order and spelling
 * are preserved. Names are compared without regard to case, and the first matching line counts.
 */
#include "engine/Params.h"

#include "engine/Text.h"

namespace engine {

namespace {

// A line without '=' is all name, with an empty value; "A=b=c" has the name "A" and the value
// "b=c".
std::string_view lineName(std::string_view line) {
  return line.substr(0, line.find('='));
}

std::string_view lineValue(std::string_view line) {
  auto eq = line.find('=');
  return eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
}

// Blanks around the name count as the ODBC connection reads the lines.
bool isSecret(std::string_view name) {
  name = trimmed(name);
  return equalsNoCase(name, "PASSWORD") || equalsNoCase(name, "PWD");
}

}  // namespace

std::optional<std::string> Params::value(std::string_view name) const {
  for (const auto& line : lines_)
    if (equalsNoCase(lineName(line), name)) return std::string(lineValue(line));
  return std::nullopt;
}

// Replaces the first match where it stands, taking the new spelling of the name, and appends only
// when there is none.
void Params::set(std::string_view name, std::string_view value) {
  std::string line = std::string(name) + "=" + std::string(value);
  for (auto& existing : lines_) {
    if (equalsNoCase(lineName(existing), name)) {
      existing = std::move(line);
      return;
    }
  }
  lines_.push_back(std::move(line));
}

void Params::overrideWith(const Params& other) {
  for (const auto& line : other.lines_) set(lineName(line), lineValue(line));
}

std::string Params::describe() const {
  std::string text;
  for (const auto& line : lines_) {
    if (!text.empty()) text += "; ";
    auto name = lineName(line);
    // The value of a secret is masked but its name is kept, so the text still shows that a
    // password was given.
    text += isSecret(name) ? std::string(name) + "=***" : line;
  }
  return text;
}

}  // namespace engine
