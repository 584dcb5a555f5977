// UTF-8 <-> UTF-16 (ODBC's wide calls) and the ODBC attribute quoting.
// Properties: valid UTF-8 round-trips and anything else is refused by
// odbcAttribute; invalid bytes never turn into an ASCII character; UTF-16
// without lone surrogates round-trips; a braced attribute is one attribute.
#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/Error.h"
#include "engine/Unicode.h"
#include "engine/odbc/OdbcConnection.h"

namespace {

using fuzzsupport::require;

std::size_t asciiCount(const std::u16string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char16_t c) { return c < 0x80; }));
}

bool loneSurrogates(const std::u16string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000)
      ++i;
    else if (c >= 0xD800 && c < 0xE000)
      return true;
  }
  return false;
}

// The attribute's value as a driver manager reads it: "NAME=value" or
// "NAME={...}" with "}}" for '}', and nothing after it.
bool oneAttribute(const std::u16string& attribute, const std::u16string& name) {
  if (attribute.compare(0, name.size() + 1, name + u"=") != 0) return false;
  std::size_t i = name.size() + 1;
  if (i < attribute.size() && attribute[i] == u'{') {
    for (++i; i < attribute.size(); ++i) {
      if (attribute[i] != u'}') continue;
      if (i + 1 < attribute.size() && attribute[i + 1] == u'}') {
        ++i;
        continue;
      }
      return i + 1 == attribute.size();
    }
    return false;
  }
  return attribute.find(u';', i) == std::u16string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool valid = engine::isValidUtf8(text);
  const std::u16string wide = engine::utf8ToUtf16<char16_t>(text);
  const std::string back = engine::utf16ToUtf8(wide.data(), wide.size());
  require(engine::isValidUtf8(back), "UTF-16 -> UTF-8 is valid UTF-8", text);
  require(valid == (back == text), "valid UTF-8 and only that round-trips", text);
  const auto asciiBytes = static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  require(asciiCount(wide) == asciiBytes, "only ASCII bytes become ASCII characters", text);

  try {
    const std::string attribute = engine::odbcAttribute("PWD", text);
    require(valid, "odbcAttribute refuses invalid UTF-8", text);
    require(oneAttribute(engine::utf8ToUtf16<char16_t>(attribute), u"PWD"),
            "a value makes one attribute", attribute);
  } catch (const engine::Error&) {
    require(!valid, "odbcAttribute takes valid UTF-8", text);
  }

  // The bytes as UTF-16 units.
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  const std::string narrowed = engine::utf16ToUtf8(units.data(), units.size());
  require(engine::isValidUtf8(narrowed), "UTF-16 -> UTF-8 is valid UTF-8");
  if (!loneSurrogates(units))
    require(engine::utf8ToUtf16<char16_t>(narrowed) == units, "UTF-16 round-trips");
  return 0;
}
