#pragma once

#include <filesystem>

namespace engine {

// The folder that holds the running program's file (the .exe on Windows),
// where files that travel with the program are looked for; empty where the
// system does not say.
std::filesystem::path programFolder();

}  // namespace engine
