/*
 * Checks the reading rules of IniFile against a file written for the test: how names are matched,
 * what is stripped from a value, and when the caller's default is returned.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "engine/IniFile.h"
#include "support/TempDir.h"

using engine::IniFile;

namespace {

// Binary mode keeps the "\r\n" line ends exactly as given. The temporary stream closes at the end
// of its statement, so the file is complete before the path is returned.
std::string write(const testsupport::TempDir& dir, const std::string& text) {
  std::string path = (dir / "test.ini").string();
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

}  // namespace

TEST(IniFile, PrivateProfileRules) {
  testsupport::TempDir dir;
  const std::string longValue(3000, 'x');
  // Tipo occurs twice in [BDados] and the first one wins, while the one in [other] is separate.
  IniFile ini(write(dir,
                    "; a comment\r\n"
                    "[BDados]\r\n"
                    "Tipo = Interbase \r\n"
                    "caminho=\"  C:\\Dados  \"\r\n"
                    "Senha=\r\n"
                    ";Outra=1\r\n"
                    "Quoted='x'\r\n"
                    "Half=\"x\r\n"
                    "Long=" + longValue + "\r\n"
                    "Tipo=second wins not\r\n"
                    "[other]\r\n"
                    "Tipo=Other\r\n"));
  struct Case { const char* section; const char* key; const char* expected; };
  const Case cases[] = {
      {"BDados", "Tipo", "Interbase"},        // blanks around the value go
      {"bdados", "TIPO", "Interbase"},        // section and key case ignored
      {"BDados", "Caminho", "  C:\\Dados  "}, // one pair of quotes goes, blanks inside stay
      {"BDados", "Senha", ""},                // present and empty: empty, not the default
      {"BDados", "Outra", "default"},         // commented out
      {"BDados", "Quoted", "x"},
      {"BDados", "Half", "\"x"},
      {"BDados", "Missing", "default"},
      {"Missing", "Tipo", "default"},
      {"other", "tipo", "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ini.readString(c.section, c.key, "default"), c.expected);
  }
  // A value longer than 2047 characters is cut to that length; it is neither refused nor replaced
  // by the default.
  EXPECT_EQ(ini.readString("BDados", "Long", ""), std::string(2047, 'x'));
  EXPECT_TRUE(ini.exists());
}

// A file that does not exist is no error: reads give the default and the section list is empty.
TEST(IniFile, MissingFileGivesDefaults) {
  IniFile ini("/nonexistent/folder/Zelqora.ini");
  EXPECT_FALSE(ini.exists());
  EXPECT_EQ(ini.readString("BDados", "Tipo", "Standard"), "Standard");
  EXPECT_TRUE(ini.sections().empty());
}
