// The INI reader (settings and alias files): any bytes read as a file.
// Property: every key a section lists reads back as its value, and no value
// is longer than 2047 characters.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/Convert.h"
#include "engine/IniFile.h"
#include "engine/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const engine::IniFile ini(fuzzsupport::scratchFile(text));
  fuzzsupport::require(ini.exists(), "the file is read");
  const std::string absent = "\x01 absent";
  for (const auto& section : ini.sections()) {
    fuzzsupport::require(ini.hasSection(section), "a listed section is found", section);
    fuzzsupport::require(section == engine::trimmed(section),
                         "section names are trimmed", section);
    for (const auto& [key, value] : ini.sectionValues(section)) {
      fuzzsupport::require(ini.readString(section, key, absent) == value,
                           "a listed key reads back as its value", key);
      fuzzsupport::require(ini.readString(engine::lower(section), engine::upper(key), absent) ==
                               value,
                           "names are matched without regard to case", key);
      fuzzsupport::require(engine::utf8Length(value) <= 2047, "values are cut to 2047 characters");
    }
  }
  return 0;
}
