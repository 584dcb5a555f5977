// Parameter lines and the alias file. The input is an alias file; its first
// section (if any) is resolved with start-up lines taken from the file's
// "[startup]" section. Properties: a line set reads back; every start-up
// line replaces the alias's line of its name; a password never shows in the
// lines as described for messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "engine/AliasConfig.h"
#include "engine/Error.h"
#include "engine/IniFile.h"
#include "engine/Params.h"
#include "engine/Text.h"

namespace {

using fuzzsupport::require;

bool isSecret(std::string_view name) {
  return engine::equalsNoCase(name, "PASSWORD") || engine::equalsNoCase(name, "PWD");
}

// Every line's name finds a line, and the lines described for messages do
// not depend on the value of any password line (PASSWORD or PWD, blanks
// around the name allowed, as the ODBC connection reads it).
void checkLines(const engine::Params& params) {
  engine::Params otherPasswords;
  for (const auto& line : params.lines()) {
    const auto equals = line.find('=');
    const std::string name = line.substr(0, equals);
    require(params.value(name).has_value(), "a line's name finds a line", line);
    const bool secret = equals != std::string::npos && isSecret(engine::trimmed(name));
    otherPasswords.add(secret ? name + "=another" : line);
  }
  require(params.describe() == otherPasswords.describe(), "a password is not described",
          params.describe());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool environment = [] {
    // No ODBC data sources: only the fuzzed file defines aliases.
    setenv("ODBCINI", "/nonexistent/odbc.ini", 1);
    setenv("ODBCSYSINI", "/nonexistent", 1);
    setenv("HOME", "/nonexistent", 1);
    return true;
  }();
  (void)environment;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string& path = fuzzsupport::scratchFile(text);
  setenv("AJUSTECUPONS_ALIASES", path.c_str(), 1);

  const engine::IniFile file(path);
  engine::Params startup;
  for (const auto& [key, value] : file.sectionValues("startup")) startup.add(key + "=" + value);
  checkLines(startup);

  // Every line of the file, as parameter lines of their own.
  engine::Params lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.add(std::string(text.substr(start, end - start)));
    start = end + 1;
  }
  checkLines(lines);
  engine::Params copy = lines;
  copy.overrideWith(startup);
  checkLines(copy);
  const std::string secret = "segredo\x01\x02";
  copy.set("PASSWORD", secret);
  require(copy.value("password") == std::optional<std::string>(secret), "a line set reads back");
  if (text.find(secret) == std::string_view::npos)
    require(copy.describe().find(secret) == std::string::npos, "the password is hidden");

  const auto sections = file.sections();
  if (sections.empty()) return 0;
  try {
    const engine::ResolvedAlias alias = engine::resolveAlias(sections.front(), startup);
    require(!alias.driver.empty(), "a resolved alias has a driver");
    require(alias.driver == engine::upper(alias.driver), "the driver is in upper case");
    for (const auto& line : startup.lines()) {
      const std::string name = line.substr(0, line.find('='));
      if (name.find('=') != std::string::npos) continue;
      require(alias.params.value(name) == startup.value(name),
              "a start-up line replaces the alias's line", line);
    }
  } catch (const engine::Error&) {
  }
  return 0;
}
