/*
 * Reads the whole file in the constructor into sections of key and value pairs, after which the
 * lookups work from memory alone. Sections and keys stay in file order, and each lookup scans them
 * in turn without regard to case. Later changes to the file are not seen.
 */
#include "engine/IniFile.h"

#include <fstream>

#include "engine/Convert.h"
#include "engine/Paths.h"
#include "engine/Text.h"

namespace engine {

namespace {

constexpr std::size_t kMaxValueLength = 2047;

// Only a matching pair is removed, and only one: "a' stays as it is, and the size test keeps a
// lone quote from counting as both ends.
std::string_view unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

IniFile::IniFile(const std::string& path) {
  std::ifstream in(pathFromUtf8(path), std::ios::binary);
  if (!in) return;
  exists_ = true;
  std::string line;
  Section* current = nullptr;
  bool firstLine = true;
  while (std::getline(in, line)) {
    // Drops a UTF-8 byte order mark, which would otherwise keep a section header on the first line
    // from starting with '['.
    if (firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    firstLine = false;
    const std::string_view text = trimmed(line);
    if (text.empty() || text[0] == ';') continue;
    if (text[0] == '[') {
      // Without a closing ']' the rest of the line is the name.
      auto close = text.find(']');
      const std::string name(
          trimmed(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      // A repeated section continues the earlier one: its new keys are added there, and keys
      // already known keep their first value.
      current = const_cast<Section*>(find(name));
      if (!current) {
        sections_.push_back({name, {}});
        // push_back may move the sections, so the pointer is taken afresh after it.
        current = &sections_.back();
      }
      continue;
    }
    // Keys ahead of the first section header belong nowhere and are dropped.
    if (!current) continue;
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(trimmed(text.substr(0, eq)));
    // Trimming comes before unquoting, so blanks inside the quotes survive. Only the first '='
    // splits the line, and later ones belong to the value.
    std::string value(unquote(trimmed(text.substr(eq + 1))));
    if (utf8Length(value) > kMaxValueLength) value = utf8Left(value, kMaxValueLength);
    bool known = false;
    for (const auto& kv : current->values) known = known || equalsNoCase(kv.first, key);
    if (!known) current->values.emplace_back(key, value);
  }
}

const IniFile::Section* IniFile::find(const std::string& section) const {
  for (const auto& s : sections_)
    if (equalsNoCase(s.name, section)) return &s;
  return nullptr;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  if (const Section* s = find(section))
    for (const auto& kv : s->values)
      if (equalsNoCase(kv.first, key)) return kv.second;
  return defaultValue;
}

bool IniFile::hasSection(const std::string& section) const { return find(section) != nullptr; }

std::vector<std::string> IniFile::sections() const {
  std::vector<std::string> names;
  for (const auto& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::pair<std::string, std::string>> IniFile::sectionValues(
    const std::string& section) const {
  if (const Section* s = find(section)) return s->values;
  return {};
}

}  // namespace engine
