// `ajustecupons --run` and the other options, as a shop's script would call
// them: exit status, and the last line of output being the window's message.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DemoDatabase.h"
#include "support/Child.h"
#include "support/TempDir.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string lastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const auto newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// How to start the program: its arguments, environment variables to set
// (an empty value removes the variable) and where its stdout goes.
struct Invocation {
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string stdoutPath;  // empty: a file of the folder, read back
};

// Runs the program in `folder`, stdout and stderr apart.
Outcome runProgram(const testsupport::TempDir& folder, const Invocation& invocation) {
  const std::string out = invocation.stdoutPath.empty() ? (folder / "out.txt").string()
                                                         : invocation.stdoutPath;
  const std::string err = (folder / "err.txt").string();
  Outcome outcome;
  outcome.status = testsupport::runChild({AJUSTECUPONS_BIN_PATH, invocation.arguments, folder.path(),
                                          invocation.environment, out, err});
  if (invocation.stdoutPath.empty()) outcome.out = readAll(out);
  outcome.err = readAll(err);
  return outcome;
}

Outcome runProgram(const testsupport::TempDir& folder, const char* option) {
  return runProgram(folder, Invocation{{option}, {}, {}});
}

const std::string kPrefix =
    "Ocorreu um problema na importação dos dados! Informe a mensagem de erro à Zelqora Sistemas: ";

}  // namespace

TEST(Headless, RunPostsAndEndsWithTheSuccessMessage) {
  testsupport::TempDir dir;
  gendb::Options options;
  options.coupons = 40;
  gendb::generate((dir / "Confeccao.sqlite").string(), options, false);
  std::ofstream(dir / "Zelqora.ini") << "[BDados]\nTipo=Standard\nCaminho=" << dir.str() << "\n";

  Outcome first = runProgram(dir, "--run");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "Processo realizado com sucesso\n");
  // Not a terminal: plain progress lines, the last record shown last, then
  // the summary.
  EXPECT_NE(first.err.find("Registro 40/40\nposted 40, already billed 0, failed 0, not reached 0\n"),
            std::string::npos)
      << first.err;

  Outcome second = runProgram(dir, "--run");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "Processo realizado com sucesso\n");
  EXPECT_EQ(lastLine(second.err), "posted 0, already billed 40, failed 0, not reached 0");
}

TEST(Headless, StartUpFailureIsShownAndTheRunTriesAgain) {
  // No Zelqora.ini: the default folder C:\Sistemas\Dados does not exist.
  testsupport::TempDir dir;
  Outcome outcome = runProgram(dir, "--run");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  const std::string connect =
      "Database Confeccao: cannot connect: the folder 'C:\\Sistemas\\Dados' does not exist "
      "(Caminho in Zelqora.ini names the folder that holds Confeccao.sqlite); Zelqora.ini was "
      "not found in the current folder '" + dir.str() + "', so Caminho is its default "
      "'C:\\Sistemas\\Dados'";
  // The run tried again and failed alike: its own error, the last line,
  // tells the failure, which a terminal shows once.
  EXPECT_EQ(outcome.err, "posted 0, already billed 0, failed 0, not reached 0\n" + kPrefix +
                             connect + " | N_Cupom = \n");
}

TEST(Headless, CommandLinesAndTheirExitStatus) {
  testsupport::TempDir dir;
  gendb::Options options;
  options.coupons = 5;
  gendb::generate((dir / "Confeccao.sqlite").string(), options, false);
  std::ofstream(dir / "Zelqora.ini") << "[BDados]\nTipo=Standard\nCaminho=" << dir.str() << "\n";
  const std::vector<std::pair<std::string, std::string>> noDisplay = {
      {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
#if AJUSTECUPONS_WITH_WINDOW
  // A display no server answers: Qt cannot make the application object.
  const std::vector<std::pair<std::string, std::string>> deadDisplay = {
      {"DISPLAY", ":4711"}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
#endif
  const std::string usage = "usage: ajustecupons [--run [--report FILE]";
  const std::string hint =
      "ajustecupons: the window cannot open; 'ajustecupons --run' runs the adjustment without "
      "a window (see --help)\n";
  struct Case {
    const char* name;
    Invocation invocation;
    int status;
    std::string outStart;
    std::string errStart;  // or, starting with "...", the end of stderr
  };
  const Case cases[] = {
      {"help", {{"--help"}, {}, {}}, 0, usage, ""},
      {"short help", {{"-h"}, {}, {}}, 0, usage, ""},
      {"version", {{"--version"}, {}, {}}, 0, "ajustecupons 1.0.0\n", ""},
      {"short version", {{"-V"}, {}, {}}, 0, "ajustecupons 1.0.0\n", ""},
      {"unknown option", {{"--frobnicate"}, {}, {}}, 2, "",
       "ajustecupons: unknown option '--frobnicate'\n\n" + usage},
      {"an argument too many", {{"--run", "extra"}, {}, {}}, 2, "",
       "ajustecupons: unexpected argument 'extra'\n\n" + usage},
      {"dry run without --run", {{"--dry-run"}, {}, {}}, 2, "",
       "ajustecupons: option '--dry-run' works only with --run\n\n" + usage},
#if AJUSTECUPONS_WITH_WINDOW
      {"no display", {{}, noDisplay, {}}, 1, "",
       "ajustecupons: no display found (DISPLAY and WAYLAND_DISPLAY are not set)\n" + hint},
      {"a display that does not answer", {{}, deadDisplay, {}}, 1, "",
       "...ajustecupons: no display could be reached (DISPLAY=:4711)\n" + hint},
#else
      {"built without the window", {{}, {}, {}}, 1, "", hint},
#endif
      {"no display is no matter for --run", {{"--run"}, noDisplay, {}}, 0,
       "Processo realizado com sucesso\n", ""},
#ifndef _WIN32  // Windows has no device that is always full.
      {"the last line cannot be written", {{"--run"}, {}, "/dev/full"}, 1, "",
       "...ajustecupons: cannot write to standard output\n"},
      {"the version cannot be written", {{"--version"}, {}, "/dev/full"}, 1, "",
       "ajustecupons: cannot write to standard output: No space left on device\n"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = runProgram(dir, c.invocation);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.out.rfind(c.outStart, 0), 0u) << outcome.out;
    if (c.errStart.rfind("...", 0) == 0) {
      const std::string end = c.errStart.substr(3);
      EXPECT_TRUE(outcome.err.size() >= end.size() &&
                  outcome.err.compare(outcome.err.size() - end.size(), end.size(), end) == 0)
          << outcome.err;
    } else {
      EXPECT_EQ(outcome.err.rfind(c.errStart, 0), 0u) << outcome.err;
    }
  }
}

// A scheduled job names the shop's folder instead of changing into it: the
// settings and the folders they name are read there, the report's name is
// taken where the command was started.
TEST(Headless, FolderReadsTheShopsSettingsThere) {
  testsupport::TempDir start;
  testsupport::TempDir shop;
  std::filesystem::create_directory(shop / "dados");
  gendb::Options options;
  options.coupons = 3;
  gendb::generate((shop / "dados" / "Confeccao.sqlite").string(), options, false);
  // Relative, as a shop's settings often are: the folder beside Zelqora.ini.
  std::ofstream(shop / "Zelqora.ini") << "[BDados]\nTipo=Standard\nCaminho=dados\n";
  testsupport::TempDir empty;
  std::ofstream(empty / "notas.txt") << "sem Zelqora.ini\n";
  const std::string missing = (empty / "nao-existe").string();
  const std::string file = (empty / "notas.txt").string();

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;  // its start
  };
  const Case cases[] = {
      {"a dry run", {"--run", "--dry-run", "--folder", shop.str()}, 0,
       "dry run: nothing was written; 3 coupons would be posted\n", ""},
      {"a run with its report", {"--folder=" + shop.str(), "--run", "--report", "r.csv"}, 0,
       "Processo realizado com sucesso\n", ""},
      {"the check", {"--check", "--folder", shop.str()}, 0, "", ""},
      {"a folder that is not there", {"--run", "--folder", missing}, 1, "",
       "ajustecupons: the folder '" + missing + "' given with --folder does not exist\n"},
      {"a folder without settings", {"--check", "--folder", empty.str()}, 1, "",
       "ajustecupons: the folder '" + empty.str() + "' given with --folder holds no "
       "Zelqora.ini\n"},
      {"a file", {"--folder", file}, 1, "",
       "ajustecupons: '" + file + "' given with --folder is not a folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = runProgram(start, Invocation{c.arguments, {}, {}});
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.out.rfind(c.out, 0), 0u) << outcome.out;
    if (!c.err.empty()) {
      EXPECT_EQ(outcome.err, c.err);
    }
  }
  // The run's report where the command was started, none in the shop.
  EXPECT_NE(readAll((start / "r.csv").string()).find("\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(shop / "r.csv"));
  EXPECT_NE(runProgram(start, "--help").out.find("--folder DIR"), std::string::npos);
}

// A shop's folder named out of ASCII, given in UTF-8 on the command line and
// in Zelqora.ini: the run finds it and its database under that very name
// (Windows would read a narrow name in its code page and make "SÃ£o").
TEST(Headless, AFolderNamedOutOfAsciiIsThatFolder) {
  testsupport::TempDir start;
  const std::string name = "S\xC3\xA3o Jo\xC3\xA3o";
  const std::filesystem::path shop = start.path() / std::filesystem::u8path(name);
  std::filesystem::create_directory(shop);
  const std::string shopText = shop.u8string();
  gendb::Options options;
  options.coupons = 4;
  gendb::generate(shopText + "/Confeccao.sqlite", options, false);
  std::ofstream(shop / "Zelqora.ini") << "[BDados]\nTipo=Standard\nCaminho=" << shopText << "\n";

  for (const char* posted : {"posted 4, already billed 0", "posted 0, already billed 4"}) {
    Outcome outcome = runProgram(start, Invocation{{"--run", "--folder", shopText}, {}, {}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find(posted), std::string::npos) << outcome.err;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(start.path()))
    names.push_back(entry.path().filename().u8string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{name, "err.txt", "out.txt"}));
}
