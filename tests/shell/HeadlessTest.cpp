// `ajustecupons --run` and the other options, as a shop's script would call
// them: exit status, and the last line of output being the window's message.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "DemoDatabase.h"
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

// Runs the program with one option in `folder`, stdout and stderr apart.
Outcome runProgram(const testsupport::TempDir& folder, const char* option) {
  const std::string program = AJUSTECUPONS_BIN_PATH;
  const std::string out = (folder / "out.txt").string(), err = (folder / "err.txt").string();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.str().c_str()) != 0) _exit(127);
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(127);
    execl(program.c_str(), program.c_str(), option, static_cast<char*>(nullptr));
    _exit(127);
  }
  Outcome outcome;
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = readAll(out);
  outcome.err = readAll(err);
  return outcome;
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
      "(Caminho in Zelqora.ini names the folder that holds Confeccao.sqlite)";
  // First the start-up error (it ends in ")", so the display's "." rule adds
  // nothing); last the run's own error, which ends in a blank.
  EXPECT_EQ(outcome.err.substr(0, connect.size() + 1), connect + "\n") << outcome.err;
  EXPECT_EQ(lastLine(outcome.err), kPrefix + connect + " | N_Cupom = ");
}

TEST(Headless, OtherOptions) {
  testsupport::TempDir dir;
  struct Case {
    const char* option;
    int status;
    const char* outStart;
    const char* errStart;
  };
  const Case cases[] = {
      {"--help", 0, "usage: ajustecupons [--run | --help | --version]", ""},
      {"--version", 0, "ajustecupons 1.0.0\n", ""},
      {"--frobnicate", 2, "", "ajustecupons: unknown option '--frobnicate'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    Outcome outcome = runProgram(dir, c.option);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out.rfind(c.outStart, 0), 0u) << outcome.out;
    EXPECT_EQ(outcome.err.rfind(c.errStart, 0), 0u) << outcome.err;
  }
}
