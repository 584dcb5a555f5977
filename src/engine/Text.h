#pragma once

#include <string>
#include <string_view>

namespace engine {

// Names, keywords and parameter values are folded and trimmed in ASCII only:
// the user's locale must not change which column a field binds to, which
// driver an alias names or what a setting means, and the bytes of UTF-8 text
// pass through untouched.

std::string lower(std::string_view text);
std::string upper(std::string_view text);

// True iff `a` and `b` differ at most in ASCII letter case.
bool equalsNoCase(std::string_view a, std::string_view b);

// `text` without the ASCII blanks (space, tab, CR, LF, VT, FF) at either end.
// Carriage returns go too: a settings file or a parameter line written on
// Windows must not leave one at the end of a value.
std::string_view trimmed(std::string_view text);

// `text` with every `from` in it replaced by `to`, left to right; what a
// replacement puts in is not looked at again.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace engine
