/*
 * Appends a closing full stop; comparing unsigned puts the bytes of non-ASCII characters above it.
 */
#include "shell/ErrorText.h"

namespace shell {

std::string errorDisplayText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) >
                           static_cast<unsigned char>('.'))
    text += '.';
  return text;
}

}  // namespace shell
