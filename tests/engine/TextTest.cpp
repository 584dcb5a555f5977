#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "engine/Error.h"
#include "engine/Text.h"

using namespace engine;

namespace {

struct FoldCase {
  const char* text;
  const char* lower;
  const char* upper;
};

// "São Paulo": the two bytes of 'ã' (0xC3 0xA3) stay as they are, or the
// text would no longer be UTF-8.
const FoldCase kFoldCases[] = {
    {"", "", ""},
    {"Tipo", "tipo", "TIPO"},
    {"SERVER NAME", "server name", "SERVER NAME"},
    {"a_Z-09 @[`{", "a_z-09 @[`{", "A_Z-09 @[`{"},
    {"S\xC3\xA3o Paulo", "s\xC3\xA3o paulo", "S\xC3\xA3O PAULO"},
    {"\xC3\x83\xC3\xA3", "\xC3\x83\xC3\xA3", "\xC3\x83\xC3\xA3"},
    {"\xE9\xC9\xFF", "\xE9\xC9\xFF", "\xE9\xC9\xFF"},
};

void expectFolding() {
  for (const auto& c : kFoldCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lower(c.text), c.lower);
    EXPECT_EQ(upper(c.text), c.upper);
  }
}

}  // namespace

TEST(Text, FoldsAsciiLettersOnly) { expectFolding(); }

// The program runs under the user's locale; folding must not follow it.
TEST(Text, FoldsTheSameUnderTheUsersLocale) {
  if (!std::setlocale(LC_CTYPE, "pt_BR.UTF-8")) GTEST_SKIP() << "pt_BR.UTF-8 locale not installed";
  expectFolding();
  std::setlocale(LC_CTYPE, "C");
}

TEST(Text, EqualsNoCase) {
  struct Case { const char* a; const char* b; bool equal; };
  const Case cases[] = {
      {"", "", true},
      {"ENABLE BCD", "enable bcd", true},
      {"Codigo_Cliente", "CODIGO_cliente", true},
      {"S\xC3\xA3o", "S\xC3\xA3O", true},
      {"abc", "abd", false},
      {"abc", "abc ", false},
      {"abc", "ab", false},
      {"@", "`", false},        // one apart from 'A' and 'a', not letters
      {"[", "{", false},
      {"\xC3\xA3", "\xC3\x83", false},  // 'ã' and 'Ã' differ outside ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(equalsNoCase(c.a, c.b), c.equal);
    EXPECT_EQ(equalsNoCase(c.b, c.a), c.equal);
  }
}

TEST(Text, TrimmedDropsAsciiBlanksAtBothEnds) {
  struct Case { const char* text; const char* expected; };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"Interbase", "Interbase"},
      {"  Interbase \t", "Interbase"},
      {"C:\\Dados\r", "C:\\Dados"},        // a line ended on Windows
      {"\r\nFALSE\r\n", "FALSE"},
      {" SERVER NAME ", "SERVER NAME"},    // blanks inside stay
      {"\"  quoted  \"", "\"  quoted  \""},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimmed(c.text), c.expected);
  }
}

TEST(Text, WithContextKeepsTheKind) {
  struct Case { const char* context; Error::Kind kind; const char* message; };
  const Case cases[] = {
      {"ESTOQUE: cannot edit", Error::Kind::LockConflict, "ESTOQUE: cannot edit: database is locked"},
      {"ESTOQUE: cannot edit", Error::Kind::General, "ESTOQUE: cannot edit: database is locked"},
      {"", Error::Kind::LockConflict, "database is locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Error e = withContext(c.context, Error("database is locked", c.kind));
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.kind(), c.kind);
  }
  // Layers add their own context in front, the lock conflict still one.
  const Error twice =
      withContext("Zelqora", withContext("ESTOQUE", Error("busy", Error::Kind::LockConflict)));
  EXPECT_STREQ(twice.what(), "Zelqora: ESTOQUE: busy");
  EXPECT_TRUE(twice.lockConflict());
}
