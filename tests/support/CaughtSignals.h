#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace testsupport {

// Whether process `pid` runs `program` by now and has a handler of its own
// for `signal`, as /proc tells it: a signal sent from then on reaches the
// program's code, not the default action. (Before its exec a test's child
// may carry the handlers of the test process.)
inline bool catchesSignal(pid_t pid, const std::string& program, int signal) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  if (std::filesystem::read_symlink(proc + "/exe", ec) !=
      std::filesystem::weakly_canonical(program, ec))
    return false;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

}  // namespace testsupport
