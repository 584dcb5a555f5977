#include <clocale>
#include <cmath>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/Translate.h"
#include "support/ScopedEnv.h"

using engine::format;

namespace {

struct FormatCase {
  const char* pattern;
  const char* expected;
};

// Arguments: "A", "b c", "{1}" (an argument is put in as it is, never read
// as a pattern again).
const FormatCase kFormatCases[] = {
    {"", ""},
    {"no places", "no places"},
    {"{1} and {2}", "A and b c"},
    {"{2} before {1}", "b c before A"},
    {"{1}{1}", "AA"},
    {"{3}", "{1}"},
    {"{4} has no argument", "{4} has no argument"},
    {"{0} is not a place", "{0} is not a place"},
    {"{} {x} {1 } {", "{} {x} {1 } {"},
    {"a brace } alone", "a brace } alone"},
    {"{001}", "{001}"},
    {"São {1}", "São A"},
};

TEST(TranslateTest, FormatPutsEachArgumentInItsNumberedPlace) {
  for (const auto& c : kFormatCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(format(c.pattern, {"A", "b c", "{1}"}), c.expected);
  }
}

TEST(TranslateTest, AMessageWithoutACatalogIsItsOwnTranslation) {
  EXPECT_STREQ(_("the database is locked by another program"),
               "the database is locked by another program");
}

TEST(TranslateTest, FiguresForPeopleFollowTheLocale) {
  struct Case {
    double amount;
    long long count;
    const char* amountInC;
    const char* countInC;
    const char* amountInPtBr;
    const char* countInPtBr;
  };
  const Case cases[] = {
      {18765930.5, 1234567, "18765930.50", "1234567", "18.765.930,50", "1.234.567"},
      {0.0, 0, "0.00", "0", "0,00", "0"},
      {-0.5, -1000, "-0.50", "-1000", "-0,50", "-1.000"},
      {999.999, 999, "1000.00", "999", "1.000,00", "999"},
      {-0.001, 12, "0.00", "12", "0,00", "12"},
      {INFINITY, 1, "inf", "1", "inf", "1"},
  };
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amountInC);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    EXPECT_EQ(engine::amountForPeople(c.amount), c.amountInC);
    EXPECT_EQ(engine::countForPeople(c.count), c.countInC);
    if (!std::setlocale(LC_NUMERIC, "pt_BR.UTF-8")) continue;  // locale not generated here
    EXPECT_EQ(engine::amountForPeople(c.amount), c.amountInPtBr);
    EXPECT_EQ(engine::countForPeople(c.count), c.countInPtBr);
  }
  std::setlocale(LC_NUMERIC, before.c_str());
}

// The catalog's header (the translation of "") names its language: which
// catalog, if any, the environment chose.
TEST(TranslateTest, TheEnvironmentChoosesTheCatalogOfTheBuildTree) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const bool generated = std::setlocale(LC_ALL, "pt_BR.UTF-8") != nullptr;
  std::setlocale(LC_ALL, before.c_str());
  if (!generated) GTEST_SKIP() << "the pt_BR.UTF-8 locale is not generated";
  struct Case {
    const char* language;
    const char* all;
    const char* messages;
    const char* lang;
    bool portuguese;
  };
  // "" leaves a variable unset, as far as the C library is concerned.
  const Case cases[] = {
      {"", "pt_BR.UTF-8", "", "", true},
      {"", "C.UTF-8", "", "", false},
      {"", "", "", "pt_BR.UTF-8", true},
      {"", "", "pt_BR.UTF-8", "C.UTF-8", true},
      {"", "", "C.UTF-8", "pt_BR.UTF-8", false},
      {"en", "", "", "pt_BR.UTF-8", false},
      {"pt_BR:en", "", "", "en_US.UTF-8", false},  // a locale not generated: C
      {"pt_BR", "", "", "C", false},               // LANGUAGE is not read under C
      {"pt_BR", "", "", "pt_BR.UTF-8", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("LANGUAGE=") + c.language + " LC_ALL=" + c.all +
                 " LC_MESSAGES=" + c.messages + " LANG=" + c.lang);
    testsupport::ScopedEnv language("LANGUAGE", c.language), all("LC_ALL", c.all),
        messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
    engine::setUpTranslations();
    const std::string header = _("");
    EXPECT_EQ(header.find("Language: pt_BR") != std::string::npos, c.portuguese) << header;
  }
  std::setlocale(LC_ALL, before.c_str());
}

TEST(TranslateTest, ProgramsInTheBuildTreeReadItsCatalogsOthersTheInstalledOnes) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows build has no gettext, so no catalogs";
#endif
  namespace fs = std::filesystem;
  // This test program lies in the build tree: it reads the catalogs built
  // there, in <build>/locale.
  const fs::path built = engine::catalogFolder();
  ASSERT_TRUE(fs::exists(built / "pt_BR/LC_MESSAGES/ajustecupons.mo")) << built;
  const std::string build = built.parent_path().string();
  struct Case {
    std::string program;
    std::string folder;
  };
  // The installed ones are share/locale beside the programs' bin/ (the
  // usual layout), wherever that is.
  const Case cases[] = {
      {build + "/src/shell/ajustecupons", built.string()},
      {build + "/tests/engine_TranslateTest", built.string()},
      {build + "-sanitize/src/shell/ajustecupons", build + "-sanitize/src/share/locale"},
      {"/usr/bin/ajustecupons", "/usr/share/locale"},
      {"/opt/loja/bin/ajustecupons-import", "/opt/loja/share/locale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(engine::catalogFolderOf(c.program), c.folder);
  }
}

}  // namespace
