/*
 * Checks how resolveAlias turns an alias name and the start-up lines into a driver and its
 * parameters, and how Params looks up, keeps and prints such lines. The fixture writes an alias
 * file and an odbc.ini into a temporary folder and points the environment at them, so the alias
 * tests depend on those two files and not on the machine's settings. The error tests compare
 * message text, which makes the wording part of what is fixed here, and passwords must not appear
 * in it.
 */
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/AliasConfig.h"
#include "engine/Error.h"
#include "support/AliasesKept.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using namespace engine;

namespace {

// Points the alias file and the ODBC data-source files at a test folder.
class AliasConfigTest : public ::testing::Test {
 protected:
  // The driver is written in lower case and NoDriver has no DRIVER line because tests below rely
  // on both. Each stream is a temporary, closed at the end of its statement, so the files are
  // complete before a test reads them.
  void SetUp() override {
    std::ofstream(aliases_) << "[Pelkor]\n"
                               "DRIVER=firebird\n"
                               "SERVER NAME=localhost:/data/loja.fdb\n"
                               "USER NAME=ADMIN\n"
                               "PASSWORD=fromfile\n"
                               "LOCK TIMEOUT=10\n"
                               "[Loja]\n"
                               "DRIVER=SQLITE\n"
                               "DATABASE=/data/loja.sqlite\n"
                               "[NoDriver]\n"
                               "DATABASE=x\n";
    std::ofstream((dir_ / "odbc.ini").string()) << "[ODBC Data Sources]\nRetaguarda=PostgreSQL\n"
                                                    "[Retaguarda]\nDriver=PostgreSQL Unicode\n";
  }

  // The order of these members matters: the folder must exist before the paths built from it, and
  // the paths before the variables that carry them. Destruction runs backwards, so the folder goes
  // last.
  testsupport::TempDir dir_;
  std::string aliases_ = (dir_ / "aliases.ini").string();
  testsupport::ScopedEnv aliasFile_{"AJUSTECUPONS_ALIASES", aliases_};
  testsupport::ScopedEnv dataSources_{"ODBCINI", (dir_ / "odbc.ini").string()};
  // unixODBC also looks for data sources in the ODBCSYSINI folder and under HOME; both lead to the
  // test folder so that a data source of the machine's user cannot be found instead.
  testsupport::ScopedEnv drivers_{"ODBCSYSINI", dir_.str()};
  testsupport::ScopedEnv home_{"HOME", dir_.str()};
};

}  // namespace

TEST_F(AliasConfigTest, StartupLinesReplaceTheAliasLinesOfTheSameName) {
  Params startup{"SERVER NAME=/srv/other.fdb", "user name=SYSDBA", "password=secret"};
  // The name is given in lower case although the section is Pelkor: alias names match without
  // regard to case, and the driver comes back in upper case.
  ResolvedAlias alias = resolveAlias("pelkor", startup);
  EXPECT_EQ(alias.driver, "FIREBIRD");
  EXPECT_EQ(alias.params.value("server name"), "/srv/other.fdb");
  EXPECT_EQ(alias.params.value("USER NAME"), "SYSDBA");
  EXPECT_EQ(alias.params.value("Password"), "secret");
  EXPECT_EQ(alias.params.value("LOCK TIMEOUT"), "10");
  // The section has five lines. DRIVER becomes alias.driver, and three of the other four are
  // replaced in place by start-up lines, not added again, which leaves 4.
  EXPECT_EQ(alias.params.lines().size(), 4u);
  EXPECT_EQ(alias.params.describe().find("secret"), std::string::npos);
}

TEST_F(AliasConfigTest, ResolvesFileAliasesThenOdbcDataSources) {
  EXPECT_EQ(resolveAlias("Loja", {}).driver, "SQLITE");
  EXPECT_EQ(resolveAlias("Loja", {}).params.value("DATABASE"), "/data/loja.sqlite");

#ifndef _WIN32  // Windows keeps data sources in its registry, not in odbc.ini
  ResolvedAlias dsn = resolveAlias("Retaguarda", {"UID=loja"});
  EXPECT_EQ(dsn.driver, "ODBC");
  // The odbc.ini section has no DSN line: the value is the alias name itself, and the start-up
  // line UID is kept beside it.
  EXPECT_EQ(dsn.params.value("DSN"), "Retaguarda");
  EXPECT_EQ(dsn.params.value("UID"), "loja");
#endif
}

TEST_F(AliasConfigTest, UnknownAliasesAreErrorsThatNameThem) {
  struct Case { const char* alias; const char* fragment; };
  // The second name is a section of odbc.ini, but the one that lists the data sources, so it must
  // not pass for a data source. The third is found in the alias file and fails only for its
  // missing driver.
  const Case cases[] = {
      {"C:\\Sistemas\\Dados", "Alias 'C:\\Sistemas\\Dados': not defined in "},
      {"ODBC Data Sources", "not defined"},
      {"NoDriver", "Alias 'NoDriver': no DRIVER= line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    try {
      // The password is passed in only so that the check below can prove it stays out of the
      // message.
      resolveAlias(c.alias, {"password=secret"});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      std::string message = e.what();
      EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
}

TEST_F(AliasConfigTest, AMissingAliasFileIsToldApartFromAnAliasItDoesNotDefine) {
  // Either way the message ends with the lines that would define the alias
  // and the file they go in: a Firebird alias for start-up lines that name a
  // server (the password left out), else an ODBC data source.
  const std::string missing = (dir_ / "nao-existe.ini").string();
  // The expected lines for this start-up keep SERVER NAME but drop USER NAME as well as the
  // password.
  const Params firebird{"SERVER NAME=localhost:/srv/loja.fdb", "USER NAME=SYSDBA",
                        "password=segredo"};
  const struct {
    const char* name;
    std::string file;
    Params startup;
    std::string expected;
  } cases[] = {
      {"alias not in the file", aliases_, {},
       "Alias 'Caixa': not defined in " + aliases_ +
           " nor as an ODBC data source (the file defines Pelkor, Loja, NoDriver); to define "
           "it, put these lines in " + aliases_ + ": '[Caixa]', 'DRIVER=ODBC', 'DSN=Caixa'"},
      {"no alias file", missing, {},
       "Alias 'Caixa': not defined: the alias file " + missing +
           " does not exist (" + testsupport::kWhereAliasesAreKept +
           "), and no ODBC data source has that name; "
           "to define it, put these lines in " + missing +
           ": '[Caixa]', 'DRIVER=ODBC', 'DSN=Caixa'"},
      {"a server's alias not in the file", aliases_, firebird,
       "Alias 'Caixa': not defined in " + aliases_ +
           " nor as an ODBC data source (the file defines Pelkor, Loja, NoDriver); to define "
           "it, put these lines in " + aliases_ +
           ": '[Caixa]', 'DRIVER=FIREBIRD', 'SERVER NAME=localhost:/srv/loja.fdb'"},
      {"a server's alias without the file", missing, firebird,
       "Alias 'Caixa': not defined: the alias file " + missing +
           " does not exist (" + testsupport::kWhereAliasesAreKept +
           "), and no ODBC data source has that name; "
           "to define it, put these lines in " + missing +
           ": '[Caixa]', 'DRIVER=FIREBIRD', 'SERVER NAME=localhost:/srv/loja.fdb'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Overrides the fixture's alias file for this one case; being local to the loop body, it ends
    // before the next case sets its own.
    testsupport::ScopedEnv file("AJUSTECUPONS_ALIASES", c.file);
    try {
      resolveAlias("Caixa", c.startup);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(c.expected, e.what());
    }
#ifndef _WIN32  // Windows keeps data sources in its registry, not in odbc.ini
    // A data source of that name is still found without the file.
    EXPECT_EQ(resolveAlias("Retaguarda", {}).driver, "ODBC");
#endif
  }
}

TEST(Params, NamesMatchWithoutCaseAndPasswordsAreMasked) {
  // A line splits at its first equals sign, so password=x=y has the value x=y. NOEQUALS has no
  // sign and counts as present with an empty value, unlike a missing name, which has no value at
  // all.
  Params p{"PATH=/data", "DEFAULT DRIVER=PARADOX", "ENABLE BCD=FALSE", "password=x=y", "NOEQUALS"};
  EXPECT_EQ(p.value("path"), "/data");
  EXPECT_EQ(p.value("Enable Bcd"), "FALSE");
  EXPECT_EQ(p.value("PASSWORD"), "x=y");
  EXPECT_EQ(p.value("noequals"), "");
  EXPECT_FALSE(p.value("missing").has_value());
  EXPECT_EQ(p.describe(), "PATH=/data; DEFAULT DRIVER=PARADOX; ENABLE BCD=FALSE; password=***; NOEQUALS");
  // An ODBC connection reads " PWD " as PWD: masked as well.
  Params blanks{" PWD =segredo", "\tPassword=segredo"};
  // Blanks around a name are ignored when deciding what to mask but stay in the printed text.
  EXPECT_EQ(blanks.describe(), " PWD =***; \tPassword=***");
}
