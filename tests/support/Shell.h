#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

// `word` quoted for the platform's shell: single quotes for sh (a quote in
// it closed, escaped and opened again), double quotes for Windows' cmd
// (which has no escape inside them; the tests' words hold no quote).
inline std::string shellQuoted(const std::string& word) {
#ifdef _WIN32
  return "\"" + word + "\"";
#else
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

// A program's path as the shell runs it: cmd takes '/' for an option.
inline std::string shellProgram(const std::string& program) {
  return shellQuoted(std::filesystem::path(program).make_preferred().string());
}

// Runs `command` through the platform's shell: its exit status, -1 when it
// did not exit by itself.
inline int runShell(const std::string& command) {
#ifdef _WIN32
  // cmd /c drops the first and the last quote of a line: a pair of its own.
  return std::system(("\"" + command + "\"").c_str());
#else
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace testsupport
