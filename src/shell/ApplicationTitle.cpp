#include "shell/ApplicationTitle.h"

namespace shell {

namespace {

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte,
// so that malformed names are still cut somewhere sensible).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string applicationTitle(std::string_view programPath) {
  std::string_view name = programPath;
  auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  name = name.substr(0, name.find('.'));

  std::string title(name);
  if (title.empty()) return title;
  std::size_t i = sequenceLength(static_cast<unsigned char>(title[0]));
  while (i < title.size()) {
    auto c = static_cast<unsigned char>(title[i]);
    if (c >= 'A' && c <= 'Z') {
      title[i] = static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xC3 && i + 1 < title.size()) {
      // U+00C0..U+00DE are the Latin-1 capitals (U+00D7 is the sign ×);
      // each lower-case partner lies 0x20 above.
      auto next = static_cast<unsigned char>(title[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97)
        title[i + 1] = static_cast<char>(next + 0x20);
    }
    i += sequenceLength(c);
  }
  return title;
}

}  // namespace shell
