#include "engine/ProgramFolder.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

#include <system_error>

namespace engine {

namespace fs = std::filesystem;

fs::path programFolder() {
#ifdef _WIN32
  // The name may be longer than MAX_PATH: grow the buffer until it fits.
  std::vector<wchar_t> name(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    if (length < name.size()) return fs::path(std::wstring(name.data(), length)).parent_path();
    name.resize(name.size() * 2);
  }
#else
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : program.parent_path();
#endif
}

}  // namespace engine
