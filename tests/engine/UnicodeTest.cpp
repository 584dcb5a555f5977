/*
 * Checks that converting between UTF-8 and UTF-16 does not turn malformed input into real
 * characters. One table of malformed byte strings drives two tests: the converter must give the
 * replacement characters listed beside the bytes, and the ODBC attribute builder must throw for
 * the same bytes. A third test takes valid text there and back, then converts surrogates that lack
 * their partner.
 */
#include "engine/Unicode.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/Error.h"
#include "engine/OdbcAttribute.h"

namespace {

// Bytes that are not UTF-8 but that a lax decoder reads as ';', '}' or a
// surrogate: each becomes U+FFFD, never the character, and an ODBC
// attribute refuses them before they are braced.
const struct {
  const char* what;
  std::string bytes;
  // One U+FFFD per rejected byte, not per sequence: the four bytes F0 80 80 BB give four of them.
  std::u16string wide;
} kInvalid[] = {
    {"overlong ';' (2 bytes)", "a\xC0\xBB" "DRIVER=x", u"a\uFFFD\uFFFDDRIVER=x"},
    {"overlong '}' (2 bytes)", "\xC1\xBD", u"\uFFFD\uFFFD"},
    {"overlong ';' (3 bytes)", "\xE0\x80\xBB", u"\uFFFD\uFFFD\uFFFD"},
    {"overlong ';' (4 bytes)", "\xF0\x80\x80\xBB", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"stray continuation byte", "x\x80y", u"x\uFFFDy"},
    {"cut short", "\xC3", u"\uFFFD"},
};

TEST(Utf8ToUtf16, InvalidBytesNeverBecomeACharacter) {
  for (const auto& c : kInvalid) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(engine::isValidUtf8(c.bytes));
    EXPECT_EQ(c.wide, engine::utf8ToUtf16<char16_t>(c.bytes));
  }
}

TEST(Utf8ToUtf16, ValidTextRoundTrips) {
  // Sequences of one to four bytes, among them a genuine U+FFFD, which is valid input, and
  // U+10FFFF, the last code point.
  const std::string text = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF";
  EXPECT_TRUE(engine::isValidUtf8(text));
  const std::u16string wide = engine::utf8ToUtf16<char16_t>(text);
  EXPECT_EQ(u"Caf\u00E9 \u20AC \U0001F600 \uFFFD \U0010FFFF", wide);
  EXPECT_EQ(text, engine::utf16ToUtf8(wide.data(), wide.size()));
  // The literal is split because a hex escape takes in the hex digits that follow it, and b is
  // one.
  const std::u16string lone = u"a\xD800" u"b\xDC00";
  EXPECT_EQ("a\xEF\xBF\xBD" "b\xEF\xBF\xBD", engine::utf16ToUtf8(lone.data(), lone.size()))
      << "a surrogate without its pair";
}

TEST(OdbcAttributeTest, AValueThatIsNotUtf8IsRefusedBeforeBracing) {
  for (const auto& c : kInvalid) {
    SCOPED_TRACE(c.what);
    try {
      const std::string attribute = engine::odbcAttribute("PWD", "segredo" + c.bytes);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "made " << attribute;
    } catch (const engine::Error& e) {
      EXPECT_EQ(std::string("ODBC attribute PWD: the value is not valid UTF-8; write it in UTF-8 "
                            "(the file's encoding) and try again"),
                e.what());
    }
  }
  EXPECT_EQ("PWD=Caf\xC3\xA9", engine::odbcAttribute("PWD", "Caf\xC3\xA9"));
}

}  // namespace
