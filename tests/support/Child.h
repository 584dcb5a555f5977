#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/Environment.h"

namespace testsupport {

// How to start a program: its arguments (UTF-8), the folder it starts in,
// environment variables to set or (an empty value) remove, and files its
// stdout and stderr go to (the same file for both: one file with both).
struct ChildOptions {
  std::string program;
  std::vector<std::string> arguments;
  std::filesystem::path workingDir;  // empty: this process's
  std::vector<std::pair<std::string, std::string>> environment;
  std::filesystem::path stdoutPath;  // empty: this process's
  std::filesystem::path stderrPath;  // empty: this process's
};

// A program started by a test, each platform its own way: fork and exec on
// Linux, CreateProcess with the command line quoted as the C runtime splits
// it on Windows. The destructor ends a program still running.
class Child {
 public:
  explicit Child(const ChildOptions& options) { start(options); }
  ~Child() {
    if (running_) {
      kill();
      wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits for the end: its exit status, -1 when a signal ended it.
  int wait();
  // Whether it has ended, without waiting.
  bool finished();
  // Ends it at once (SIGKILL; TerminateProcess on Windows).
  void kill();
#ifndef _WIN32
  pid_t pid() const { return pid_; }
#endif

 private:
  void start(const ChildOptions& options);

  bool running_ = false;
  int status_ = -1;
#ifdef _WIN32
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = -1;
#endif
};

// Starts the program and waits for it: its exit status.
inline int runChild(const ChildOptions& options) { return Child(options).wait(); }

#ifdef _WIN32

// `argument` as the C runtime reads it back from a command line: in double
// quotes, a quote escaped with a backslash, backslashes doubled before a
// quote (or the closing one).
inline std::wstring quotedArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

inline std::wstring wide(const std::string& text) {
  return std::filesystem::u8path(text).wstring();
}

// A file handle the child inherits, for its stdout or stderr.
inline HANDLE inheritedFile(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot open " + path.u8string() + " for a child's output");
  return file;
}

inline void Child::start(const ChildOptions& options) {
  std::wstring line = quotedArgument(wide(options.program));
  for (const std::string& argument : options.arguments) line += L" " + quotedArgument(wide(argument));
  // The child gets this process's environment as it is when it starts:
  // changed here for the moment, then put back.
  std::vector<std::pair<std::string, std::string>> saved;
  for (const auto& [name, value] : options.environment) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? old : "");
    setEnv(name, value);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput =
      options.stdoutPath.empty() ? GetStdHandle(STD_OUTPUT_HANDLE) : inheritedFile(options.stdoutPath);
  const bool oneFile = !options.stderrPath.empty() && options.stderrPath == options.stdoutPath;
  startup.hStdError = options.stderrPath.empty() ? GetStdHandle(STD_ERROR_HANDLE)
                      : oneFile                  ? startup.hStdOutput
                                                 : inheritedFile(options.stderrPath);
  PROCESS_INFORMATION process{};
  const std::wstring folder = options.workingDir.wstring();
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  for (const auto& [name, value] : saved) setEnv(name, value);
  if (!options.stdoutPath.empty()) CloseHandle(startup.hStdOutput);
  if (!options.stderrPath.empty() && !oneFile) CloseHandle(startup.hStdError);
  if (!started) throw std::runtime_error("cannot start " + options.program);
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  running_ = true;
}

inline int Child::wait() {
  if (!running_) return status_;
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  running_ = false;
  status_ = static_cast<int>(code);
  return status_;
}

inline bool Child::finished() {
  return !running_ || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

inline void Child::kill() {
  if (running_) TerminateProcess(process_, 1);
}

#else

inline void Child::start(const ChildOptions& options) {
  std::vector<char*> argv{const_cast<char*>(options.program.c_str())};
  for (const std::string& argument : options.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start " + options.program);
  if (pid_ == 0) {
    if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : options.environment) {
      if (value.empty())
        unsetEnv(name);
      else
        setEnv(name, value);
    }
    for (const auto& [path, fd] : {std::pair{options.stdoutPath, 1}, {options.stderrPath, 2}}) {
      if (path.empty()) continue;
      if (fd == 2 && path == options.stdoutPath) {
        if (dup2(1, 2) < 0) _exit(127);
        continue;
      }
      const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0 || dup2(file, fd) < 0) _exit(127);
      close(file);
    }
    execv(options.program.c_str(), argv.data());
    _exit(127);
  }
  running_ = true;
}

inline int Child::wait() {
  if (!running_) return status_;
  int status = 0;
  waitpid(pid_, &status, 0);
  running_ = false;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return status_;
}

inline bool Child::finished() {
  if (!running_) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  running_ = false;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

inline void Child::kill() {
  if (running_) ::kill(pid_, SIGKILL);
}

#endif

}  // namespace testsupport
