#include "engine/Paths.h"

namespace engine {

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::u8path(text.begin(), text.end());
}

std::string utf8FromPath(const std::filesystem::path& path) { return path.u8string(); }

}  // namespace engine
