#include "engine/Paths.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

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
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace engine
