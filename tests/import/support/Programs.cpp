/*
 * Starts the built programs as child processes and hands back their exit status and captured
 * output. Both wrappers go through runProgram, which sends stdout and stderr to two temporary
 * files and reads them back with fileBytes before removing them.
 */
#include "import/support/Programs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

std::string fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

ProgramOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const fs::path& workingDir) {
  // The process id keeps test processes running side by side off each other's captures; calls
  // within one process share the names and must not overlap.
  const fs::path capture = fs::temp_directory_path() /
                           ("ajustecupons-import-test-" + std::to_string(getpid()));
  const std::string out = capture.string() + ".out", err = capture.string() + ".err";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(workingDir.c_str()) != 0) _exit(127);
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
      _exit(127);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers the child inherited from the
    // test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProgramOutcome outcome;
  // A child ended by a signal yields -1.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = fileBytes(out);
  outcome.err = fileBytes(err);
  fs::remove(out);
  fs::remove(err);
  return outcome;
}

ProgramOutcome runImport(const std::vector<std::string>& arguments, const fs::path& workingDir) {
  return runProgram(AJUSTECUPONS_IMPORT_PATH, arguments, workingDir);
}

ProgramOutcome runAdjustment(const fs::path& folder) {
  // The temporary stream closes at the end of this statement, so the ini is complete before the
  // program starts.
  std::ofstream(folder / "Zelqora.ini") << "[BDados]\nTipo=Standard\nCaminho=" << folder.string()
                                        << "\n";
  return runProgram(AJUSTECUPONS_BIN_PATH, {"--run"}, folder);
}

}  // namespace testsupport
