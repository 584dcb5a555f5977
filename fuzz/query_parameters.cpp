// The rewriting of ":name" parameters into "?". Properties: each name
// becomes one '?', names are lower case and not empty, text outside
// parameters is left as it is (a second pass changes nothing).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/Query.h"
#include "engine/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fuzzsupport::require;
  const std::string sql(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  const std::string rewritten = engine::rewriteParameters(sql, names);
  const auto marks = [](const std::string& text) { return std::count(text.begin(), text.end(), '?'); };
  require(marks(rewritten) == marks(sql) + static_cast<long>(names.size()),
          "each parameter becomes one '?'", sql);
  for (const auto& name : names)
    require(!name.empty() && name == engine::lower(name), "names are lower case, not empty", name);
  if (names.empty()) require(rewritten == sql, "text without parameters is left as it is", sql);

  std::vector<std::string> again;
  require(engine::rewriteParameters(rewritten, again) == rewritten && again.empty(),
          "a second pass changes nothing", sql);
  return 0;
}
