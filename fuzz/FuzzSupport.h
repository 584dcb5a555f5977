#pragma once

#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

// What the fuzz targets share: stopping on a broken property, a scratch
// file for the readers that take a path, and the decimal separator.
namespace fuzzsupport {

// Aborts (libFuzzer then saves the input) when a property does not hold.
inline void require(bool holds, const char* property, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n%.*s\n", property, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// `text` written to a file of this process's own, rewritten on each call.
inline const std::string& scratchFile(std::string_view text) {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/ajustecupons-fuzz-" +
           std::to_string(getpid()) + ".ini";
  }();
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), text.size());
  return path;
}

// Numbers are read and written with the user's decimal separator: an odd
// first byte picks the Brazilian locale (',' when it is installed).
inline void pickLocale(std::uint8_t selector) {
  static int current = -1;
  const int wanted = selector & 1;
  if (wanted == current) return;
  std::setlocale(LC_NUMERIC, wanted ? "pt_BR.UTF-8" : "C");
  current = wanted;
}

}  // namespace fuzzsupport
