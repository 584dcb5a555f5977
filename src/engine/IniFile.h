#pragma once

#include <string>
#include <utility>
#include <vector>

namespace engine {

// A read-only INI file read by the Windows private-profile rules:
// section and key names matched without regard to case; blanks around a
// value and one pair of enclosing quotes (" or ') are not part of it; a value
// longer than 2047 characters is cut to its first 2047; a key present with an
// empty value yields "", not the default; lines starting with ';' are
// comments. The first occurrence of a section or key wins. A missing or
// unreadable file behaves as an empty one.
class IniFile {
 public:
  explicit IniFile(const std::string& path);

  bool exists() const { return exists_; }
  std::string readString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  bool hasSection(const std::string& section) const;
  std::vector<std::string> sections() const;
  // Keys and values of a section in file order (duplicates dropped).
  std::vector<std::pair<std::string, std::string>> sectionValues(
      const std::string& section) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
  };
  const Section* find(const std::string& section) const;

  bool exists_ = false;
  std::vector<Section> sections_;
};

}  // namespace engine
