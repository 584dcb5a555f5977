#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Parameter lines "name=value" of a connection. Names are matched without
// regard to case; a line without "=" is a name with an empty value.
class Params {
 public:
  Params() = default;
  Params(std::initializer_list<std::string> lines) : lines_(lines) {}

  void clear() { lines_.clear(); }
  void add(std::string line) { lines_.push_back(std::move(line)); }
  const std::vector<std::string>& lines() const { return lines_; }
  bool empty() const { return lines_.empty(); }

  // Value of the first line named `name`, if any.
  std::optional<std::string> value(std::string_view name) const;
  // Replaces the first line named `name` (or adds one).
  void set(std::string_view name, std::string_view value);
  // Lines of `other` replace lines of the same name here; others are added.
  void overrideWith(const Params& other);

  // The lines as text, with the value of every password line (PASSWORD,
  // PWD) replaced by "***", for messages.
  std::string describe() const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace engine
