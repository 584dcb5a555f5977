#pragma once

#include <string>
#include <string_view>

namespace shell {

// The text the error display shows for an error's message: the message with
// a "." added iff it is not empty and its last byte sorts after "." as an
// unsigned byte. So a message ending in a letter, a digit or any non-ASCII
// character gets a "."; one ending in ".", "!", ")" or a blank does not.
std::string errorDisplayText(std::string_view message);

}  // namespace shell
