#pragma once

#include <string>
#include <string_view>

// UTF-8 and UTF-16 (the text of ODBC's wide calls).
namespace engine {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Reads the character that starts at `p` and moves past it. An invalid
// sequence (a stray or missing continuation byte, an overlong form, an
// encoded surrogate, a code point past U+10FFFF) yields U+FFFD, moves one
// byte and returns false: no ASCII character, such as ';' or '}', can come
// out of bytes that were not that character.
bool decodeUtf8(const char*& p, const char* end, char32_t& c);

// True iff `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

void appendUtf8(std::string& out, char32_t c);

// UTF-8 to UTF-16 in 16-bit units of type `Unit` (char16_t, or ODBC's
// SQLWCHAR); each invalid sequence becomes U+FFFD, as decodeUtf8 reads it.
template <typename Unit>
std::basic_string<Unit> utf8ToUtf16(std::string_view text) {
  std::basic_string<Unit> out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    char32_t c;
    decodeUtf8(p, end, c);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<Unit>(0xD800 + (c >> 10));
      out += static_cast<Unit>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<Unit>(c);
    }
  }
  return out;
}

// UTF-16 to UTF-8; a surrogate without its pair becomes U+FFFD.
template <typename Unit>
std::string utf16ToUtf8(const Unit* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = kReplacementCharacter;
    appendUtf8(out, c);
  }
  return out;
}

}  // namespace engine
