#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Paths and the program's text, which is UTF-8 everywhere. On Linux a path
// is its bytes; on Windows it is UTF-16, and a path made straight from a
// narrow string would read it in the machine's code page (a folder "São"
// would become "SÃ£o"). Every path made from text, and every path turned
// into text, goes through these two.
namespace engine {

std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);

// A program's arguments (those after its name) as UTF-8 text. Windows hands
// main() its command line in the machine's code page, where a name out of
// it is lost: there they are read again from the wide command line.
std::vector<std::string> utf8Arguments(int argc, char* argv[]);

// The running program's own file (the .exe on Windows), whose folder holds
// what travels with the program; empty where the system does not say.
std::filesystem::path runningProgram();

}  // namespace engine
