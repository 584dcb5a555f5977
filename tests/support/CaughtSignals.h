#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace testsupport {

// Whether process `pid` has a handler of its own for `signal` by now, as
// /proc tells it: a signal sent from then on reaches the program's code, not
// the default action (a process started from a test has none at first).
inline bool catchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

}  // namespace testsupport
