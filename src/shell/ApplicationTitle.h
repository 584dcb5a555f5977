#pragma once

#include <string>
#include <string_view>

namespace shell {

// The title every message box of the program carries, made from the
// program file's name: the name without its folder, cut at its first ".",
// every letter after the first in lower case; the first character is kept as
// it is ("PROGRAMA.EXE" gives "Programa"). Both "/" and "\" end a folder.
// Letters are lowered in ASCII and in the Latin-1 range of UTF-8.
std::string applicationTitle(std::string_view programPath);

}  // namespace shell
