#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` in the folder `workingDir`, its stdout
// and stderr kept apart (neither a terminal).
ProgramOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& workingDir);

// ajustecupons-import with `arguments`, run in `workingDir`.
ProgramOutcome runImport(const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDir);

// `ajustecupons --run` on the Standard tables of `folder`, through a
// Zelqora.ini written there.
ProgramOutcome runAdjustment(const std::filesystem::path& folder);

// A file's bytes ("" when it is missing).
std::string fileBytes(const std::filesystem::path& file);

}  // namespace testsupport
