/*
 * Converts between UTF-8 text and file system paths, and asks the operating system for the
 * program's arguments and its own file. The Windows branches use the wide-character calls and turn
 * their UTF-16 results into paths or UTF-8.
 */
#include "engine/Paths.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <vector>
#endif

#include <system_error>

namespace engine {

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::u8path(text.begin(), text.end());
}

std::string utf8FromPath(const std::filesystem::path& path) { return path.u8string(); }

std::vector<std::string> utf8Arguments(int argc, char* argv[]) {
#ifdef _WIN32
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(utf8FromPath(wide[i]));
    LocalFree(wide);
    return arguments;
  }
#endif
  // Also reached on Windows when the wide command line cannot be split. argc must be at least 1,
  // since the range starts after the program's name.
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::filesystem::path runningProgram() {
#ifdef _WIN32
  // The name may be longer than MAX_PATH: grow the buffer until it fits.
  std::vector<wchar_t> name(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    // A truncated name returns the whole buffer size, so only a smaller length proves that it
    // fitted.
    if (length < name.size()) return std::filesystem::path(std::wstring(name.data(), length));
    name.resize(name.size() * 2);
  }
#else
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program;
#endif
}

}  // namespace engine
