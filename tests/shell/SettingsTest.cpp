/*
 * Checks the way from an INI file to an open database in three stages: reading the settings,
 * turning them into driver, alias, parameters and isolation, and connecting. The first two run
 * over tables of cases and open no connection. The start-up tests work in a real current folder,
 * because startUpConnection takes no path and looks for Zelqora.ini there. Failure texts are
 * compared in full, so a new wording or default has to be carried over to the expected strings.
 */
#include "shell/Settings.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/AliasesKept.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace shell {
namespace {

// Expected whenever Caminho is absent; an empty "Caminho=" gives "" instead. The failure texts
// further down spell this folder out, so both change together.
const std::string kDefaultCaminho = "C:\\Sistemas\\Dados";

// The three values of ConnectionSettings, for tables of cases.
struct Values {
  // Compared letter for letter: "Standard" and "standard" lead to different configurations.
  std::string tipo;
  // Its meaning depends on the kind: the PATH folder for Standard, the SERVER NAME for Interbase,
  // the alias name for MSSQL.
  std::string caminho;
  // Reaches the parameters for Interbase alone; the cases that say "ignored" prove it is dropped
  // elsewhere.
  std::string senha;
};

struct ReadCase {
  const char* what;
  std::optional<std::string> ini;  // nullopt: no file at all
  Values expected;
};

TEST(SettingsTest, ReadsTheSectionBDadosWithItsDefaults) {
  // Longer than the limit of 2047, so the case that uses it must lose the last 953 characters.
  const std::string longValue(3000, 'x');
  const std::vector<ReadCase> cases = {
      {"no file", std::nullopt, {"Standard", kDefaultCaminho, ""}},
      {"empty file", "", {"Standard", kDefaultCaminho, ""}},
      {"keys in another section",
       "[Outra]\nTipo=MSSQL\nCaminho=X\nSenha=s\n",
       {"Standard", kDefaultCaminho, ""}},
      {"all three keys",
       "[BDados]\nTipo=Interbase\nCaminho=srv:/db/loja.fdb\nSenha=segredo\n",
       {"Interbase", "srv:/db/loja.fdb", "segredo"}},
      {"section and key names in other letter case",
       "[bdados]\nTIPO=MSSQL\ncaminho=Loja\nsEnHa=s\n",
       {"MSSQL", "Loja", "s"}},
      {"the kind's own letter case is kept",
       "[BDados]\nTipo=standard\n", {"standard", kDefaultCaminho, ""}},
      {"empty values are empty, not the defaults",
       "[BDados]\nTipo=\nCaminho=\n", {"", "", ""}},
      {"blanks and one pair of quotes are not part of a value",
       "[BDados]\nTipo =  MSSQL  \nCaminho = \"D:\\Dados\" \nSenha='a b'\n",
       {"MSSQL", "D:\\Dados", "a b"}},
      {"a value is cut to 2047 characters",
       "[BDados]\nCaminho=" + longValue + "\n",
       {"Standard", longValue.substr(0, 2047), ""}},
      {"comment lines are skipped",
       "[BDados]\n;Tipo=MSSQL\nCaminho=/dados\n",
       {"Standard", "/dados", ""}},
  };
  for (const ReadCase& c : cases) {
    // A new folder for each case, so no INI file is left over from the case before.
    testsupport::TempDir dir;
    const std::string path = (dir / "Zelqora.ini").string();
    // Tests presence, not content: "" still creates an empty file. The temporary stream closes at
    // the end of the statement, so the text is on disk before it is read, and binary mode keeps
    // "\n" as written on Windows.
    if (c.ini) std::ofstream(path, std::ios::binary) << *c.ini;
    const ConnectionSettings got = readConnectionSettings(path);
    EXPECT_EQ(got.tipo, c.expected.tipo) << c.what;
    EXPECT_EQ(got.caminho, c.expected.caminho) << c.what;
    EXPECT_EQ(got.senha, c.expected.senha) << c.what;
  }
}

struct KindCase {
  Values settings;
  // Empty in the cases that go through an alias.
  std::string driver;
  std::string alias;
  // Compared in order, so the sequence in which the parameters are added counts too.
  std::vector<std::string> lines;
  engine::Isolation isolation;
};

// A kind that is not matched exactly falls back to the standard driver without any parameters, not
// even PATH, and keeps ReadCommitted. DirtyRead comes with the exact "Standard" alone.
TEST(SettingsTest, ConfiguresTheConnectionByKind) {
  using engine::Isolation;
  const std::string standard = engine::Database::kStandardDriver;
  const std::vector<KindCase> cases = {
      {{"Standard", "/srv/dados", "ignored"},
       standard, "",
       {"PATH=/srv/dados", "DEFAULT DRIVER=PARADOX", "ENABLE BCD=FALSE"},
       Isolation::DirtyRead},
      {{"Interbase", "srv:/db/loja.fdb", "segredo"},
       "", "Pelkor",
       {"SERVER NAME=srv:/db/loja.fdb", "USER NAME=SYSDBA", "password=segredo"},
       Isolation::ReadCommitted},
      {{"Interbase", kDefaultCaminho, ""},
       "", "Pelkor",
       {"SERVER NAME=" + kDefaultCaminho, "USER NAME=SYSDBA", "password="},
       Isolation::ReadCommitted},
      {{"MSSQL", kDefaultCaminho, "ignored"},
       "", kDefaultCaminho, {}, Isolation::ReadCommitted},
      {{"standard", "/srv/dados", ""}, standard, "", {}, Isolation::ReadCommitted},
      {{"INTERBASE", "srv", "s"}, standard, "", {}, Isolation::ReadCommitted},
      {{"", "/srv/dados", ""}, standard, "", {}, Isolation::ReadCommitted},
      {{"Paradox", "/srv/dados", ""}, standard, "", {}, Isolation::ReadCommitted},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE("Tipo=\"" + c.settings.tipo + "\"");
    engine::Database database("Confeccao");
    // Without this, the cases that expect no lines would pass even if old parameters were kept.
    database.params().add("PATH=/left/over");  // cleared first
    ConnectionSettings settings;
    settings.tipo = c.settings.tipo;
    settings.caminho = c.settings.caminho;
    settings.senha = c.settings.senha;
    configureDatabase(database, settings);
    // Configuring must not connect, which is why the paths and servers in the table need not
    // exist.
    EXPECT_FALSE(database.connected());
    EXPECT_EQ(database.driverName(), c.driver);
    EXPECT_EQ(database.aliasName(), c.alias);
    EXPECT_EQ(database.params().lines(), c.lines);
    EXPECT_EQ(database.isolation(), c.isolation);
  }
}

// The settings file is looked up in the current folder, not beside the
// program; each case runs in a folder of its own.
class StartUpTest : public ::testing::Test {
 protected:
  StartUpTest() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  // Leaves the folder before dir_ is destroyed; Windows, for one, does not remove a process's
  // current folder.
  ~StartUpTest() override { std::filesystem::current_path(previous_); }

  testsupport::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(StartUpTest, ConnectsWithTheSettingsOfTheCurrentFolder) {
  const std::string file = (dir_ / engine::Database::kLocalFileName).string();
  sqlite3* db = nullptr;
  // SQLite leaves a new file at zero bytes until something is written; setting user_version forces
  // that first write.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // A database with nothing in it still has its header.
  sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // The relative name lands in dir_, which the fixture made the current folder.
  std::ofstream("Zelqora.ini") << "[BDados]\nTipo=Standard\nCaminho="
                               << dir_.str() << "\n";

  engine::Database database("Confeccao");
  EXPECT_NO_THROW(startUpConnection(database));
  const engine::Database& connected = database;
  EXPECT_EQ(connected.params().value("PATH"), dir_.str());
}

TEST_F(StartUpTest, FailureToConnectKeepsTheConfiguration) {
  // No settings file: the default folder "C:\Sistemas\Dados", absent here.
  engine::Database database("Confeccao");
  // The failure comes after configuring, so PATH and the isolation checked below are already set
  // and a later connect() can use them.
  EXPECT_THROW(startUpConnection(database), std::exception);
  EXPECT_FALSE(database.connected());
  EXPECT_EQ(database.params().value("PATH"), kDefaultCaminho);
  EXPECT_EQ(database.isolation(), engine::Isolation::DirtyRead);
}

TEST_F(StartUpTest, AFailureToConnectSaysWhatTheSettingsExplain) {
  // Read back from the system, not taken from dir_, since the two spellings can differ, for
  // example when the temporary folder is reached through a symbolic link.
  const std::string folder = std::filesystem::current_path().u8string();
  const std::string ini = (std::filesystem::current_path() / "Zelqora.ini").u8string();
  // Ends in "; " because each case appends its own reason why the default folder was used.
  const std::string noFolder =
      "Database Confeccao: cannot connect: the folder 'C:\\Sistemas\\Dados' does not "
      "exist (Caminho in Zelqora.ini names the folder that holds Confeccao.sqlite); ";
  const std::string noPath =
      "Database Confeccao: cannot connect: no PATH parameter given for the STANDARD driver "
      "(check Tipo in Zelqora.ini); ";
  const std::string aliases = (dir_ / "aliases.ini").string();
  // Points the alias lookup into the test's folder, so aliases defined on the machine cannot
  // change the texts.
  testsupport::ScopedEnv aliasFile("AJUSTECUPONS_ALIASES", aliases);
  // This file is never written, so it offers no data source.
  testsupport::ScopedEnv dataSources("ODBCINI", (dir_ / "odbc.ini").string());
  struct Case {
    const char* name;
    std::optional<std::string> settings;  // nullopt: no Zelqora.ini
    std::string expected;
    // The default lets the cases without an alias file leave this field out.
    std::optional<std::string> aliasFile = std::nullopt;  // nullopt: none
  };
  // The note about the default appears just where Caminho was not given. In the Interbase case the
  // suggested SERVER NAME comes from Caminho, not from the commented alias, and the password
  // "segredo" must not show up in the text.
  const std::vector<Case> cases = {
      {"no settings file", std::nullopt,
       noFolder + "Zelqora.ini was not found in the current folder '" + folder +
           "', so Caminho is its default 'C:\\Sistemas\\Dados'"},
      {"no section BDados", "[Dados]\nCaminho=" + folder + "\n",
       noFolder + ini + " has no section [BDados], so Caminho is its default "
                        "'C:\\Sistemas\\Dados'"},
      {"no key Caminho", "[BDados]\nTipo=Standard\n",
       noFolder + ini + " has no Caminho in its section [BDados], so Caminho is its default "
                        "'C:\\Sistemas\\Dados'"},
      {"MSSQL without Caminho nor an alias file", "[BDados]\nTipo=MSSQL\n",
       "Database Confeccao: cannot connect through alias 'C:\\Sistemas\\Dados': Alias "
       "'C:\\Sistemas\\Dados': not defined: the alias file " + aliases +
           " does not exist (" + testsupport::kWhereAliasesAreKept +
           "), and no ODBC data source has that name; to define it, put "
           "these lines in " + aliases + ": '[C:\\Sistemas\\Dados]', 'DRIVER=ODBC', "
           "'DSN=C:\\Sistemas\\Dados'; " + ini +
           " has no Caminho in its section [BDados], so Caminho is its default "
           "'C:\\Sistemas\\Dados'"},
      {"a kind in other letter case", "[BDados]\nTipo=standard\nCaminho=" + folder + "\n",
       noPath + "Tipo in Zelqora.ini is 'standard', which is none of the kinds Standard, "
                "Interbase and MSSQL (written exactly so, letter case included), so no "
                "connection settings were given"},
      {"an empty kind", "[BDados]\nTipo=\n",
       noPath + "Tipo in Zelqora.ini is '', which is none of the kinds Standard, Interbase and "
                "MSSQL (written exactly so, letter case included), so no connection settings "
                "were given"},
      {"a folder that is there but empty", "[BDados]\nCaminho=" + folder + "\n",
       "Database Confeccao: cannot connect: the folder '" + folder +
           "' holds no database file Confeccao.sqlite (Caminho in Zelqora.ini names the "
           "folder that holds it)"},
      // As the package ships it: the server's alias there, commented out.
      {"Interbase, its alias commented out",
       "[BDados]\nTipo=Interbase\nCaminho=localhost:/srv/loja.fdb\nSenha=segredo\n",
       "Database Confeccao: cannot connect through alias 'Pelkor': Alias 'Pelkor': not defined "
       "in " + aliases + " nor as an ODBC data source (the file defines no alias); to define it, "
       "put these lines in " + aliases + ": '[Pelkor]', 'DRIVER=FIREBIRD', "
       "'SERVER NAME=localhost:/srv/loja.fdb'",
       ";[Pelkor]\n;DRIVER=FIREBIRD\n;SERVER NAME=localhost:/srv/firebird/loja.fdb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so each first removes what the last one left; removing a missing
    // file is no error.
    std::filesystem::remove("Zelqora.ini");
    if (c.settings) std::ofstream("Zelqora.ini") << *c.settings;
    std::filesystem::remove(aliases);
    if (c.aliasFile) std::ofstream(aliases) << *c.aliasFile;
    engine::Database database("Confeccao");
    // Caught by hand because the whole text is compared. ADD_FAILURE does not throw, so the second
    // attempt still runs.
    try {
      startUpConnection(database);
      ADD_FAILURE() << "connected";
    } catch (const std::exception& e) {
      EXPECT_EQ(c.expected, e.what());
    }
    // The run's first cursor connects again and tells the same.
    try {
      // Called without the settings, so the same text proves that the database itself keeps the
      // explanation after startUpConnection has failed.
      database.connect();
      ADD_FAILURE() << "connected";
    } catch (const std::exception& e) {
      EXPECT_EQ(c.expected, e.what());
    }
  }
}

}  // namespace
}  // namespace shell
