/*
 * Converts between UTF-8 bytes and code points, one character at a time. decodeUtf8 alone decides
 * what is well-formed: isValidUtf8 stops at its first refusal, while the header's utf8ToUtf16
 * ignores the result and takes the U+FFFD left in `c`. appendUtf8 goes the other way and checks
 * nothing it is given.
 */
#include "engine/Unicode.h"

namespace engine {

// `p` must be before `end`: the lead byte is read before the length is looked at.
bool decodeUtf8(const char*& p, const char* end, char32_t& c) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  const std::ptrdiff_t available = end - p;
  const unsigned char lead = bytes[0];
  int extra;
  char32_t smallest;  // the first code point that needs this many bytes
  if (lead < 0x80) {
    c = lead;
    ++p;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, smallest = 0x80, c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, smallest = 0x800, c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, smallest = 0x10000, c = lead & 0x07;
  } else {
    extra = -1, smallest = 0;
  }
  // `available` counts the lead byte too: a three-byte form (extra = 2) needs at least 3.
  bool valid = extra > 0 && available > extra;
  for (int i = 1; valid && i <= extra; ++i) {
    valid = (bytes[i] & 0xC0) == 0x80;
    c = (c << 6) | (bytes[i] & 0x3F);
  }
  // C0 AF decodes to 0x2F, below smallest (0x80): an overlong '/', refused.
  valid = valid && c >= smallest && c <= 0x10FFFF && !(c >= 0xD800 && c < 0xE000);
  if (!valid) {
    c = kReplacementCharacter;
    ++p;
    return false;
  }
  p += extra + 1;
  return true;
}

bool isValidUtf8(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  char32_t c;
  while (p < end)
    if (!decodeUtf8(p, end, c)) return false;
  return true;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 becomes C3 (0xC0 | 3), then A9 (0x80 | 0x29).
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace engine
