#include "shell/Settings.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace shell {
namespace {

const std::string kDefaultCaminho = "C:\\Sistemas\\Dados";

struct ReadCase {
  const char* what;
  std::optional<std::string> ini;  // nullopt: no file at all
  ConnectionSettings expected;
};

TEST(SettingsTest, ReadsTheSectionBDadosWithItsDefaults) {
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
    testsupport::TempDir dir;
    const std::string path = (dir / "Zelqora.ini").string();
    if (c.ini) std::ofstream(path, std::ios::binary) << *c.ini;
    const ConnectionSettings got = readConnectionSettings(path);
    EXPECT_EQ(got.tipo, c.expected.tipo) << c.what;
    EXPECT_EQ(got.caminho, c.expected.caminho) << c.what;
    EXPECT_EQ(got.senha, c.expected.senha) << c.what;
  }
}

struct KindCase {
  ConnectionSettings settings;
  std::string driver;
  std::string alias;
  std::vector<std::string> lines;
  engine::Isolation isolation;
};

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
    database.params().add("PATH=/left/over");  // cleared first
    configureDatabase(database, c.settings);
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
  ~StartUpTest() override { std::filesystem::current_path(previous_); }

  testsupport::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(StartUpTest, ConnectsWithTheSettingsOfTheCurrentFolder) {
  const std::string file = (dir_ / engine::Database::kLocalFileName).string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_close(db);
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
  EXPECT_THROW(startUpConnection(database), std::exception);
  EXPECT_FALSE(database.connected());
  EXPECT_EQ(database.params().value("PATH"), kDefaultCaminho);
  EXPECT_EQ(database.isolation(), engine::Isolation::DirtyRead);
}

}  // namespace
}  // namespace shell
