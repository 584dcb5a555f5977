/*
 * Converts text between one numbered code page and UTF-8 through a pair of iconv descriptors,
 * opened together on construction and reused by each conversion. Pure ASCII skips iconv; other
 * text goes through one shared routine, which turns a failed conversion into an error.
 */
#include "import/CodePage.h"

#include <cstdio>

#include "engine/Error.h"
#include "engine/Translate.h"

namespace importer {

bool CodePage::isAscii(std::string_view bytes) {
  // Unsigned, because a plain char may be signed and would then never reach 0x80.
  for (unsigned char c : bytes)
    if (c >= 0x80) return false;
  return true;
}

void CodePage::Closer::operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }

CodePage::CodePage(int number) : number_(number) {
  const std::string name = "CP" + std::to_string(number);
  iconv_t in = iconv_open("UTF-8", name.c_str());
  iconv_t out = iconv_open(name.c_str(), "UTF-8");
  // iconv_open signals failure with -1, not null, so the handles take ownership only once both
  // descriptors are good.
  if (in == reinterpret_cast<iconv_t>(-1) || out == reinterpret_cast<iconv_t>(-1)) {
    if (in != reinterpret_cast<iconv_t>(-1)) iconv_close(in);
    if (out != reinterpret_cast<iconv_t>(-1)) iconv_close(out);
    throw engine::Error(engine::format(
        _("code page {1} is not one this system can read (850 and 1252 are the usual ones)"),
        {std::to_string(number)}));
  }
  toUtf8_.reset(in);
  fromUtf8_.reset(out);
}

std::string CodePage::convert(iconv_t cd, std::string_view in, const std::string& what) {
  // Puts the descriptor back in its initial state, whatever an earlier conversion left behind.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // A UTF-8 character takes at most four bytes, so four per input byte leave room.
  std::string out(in.size() * 4 + 4, '\0');
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
    // iconv stops at the input it rejects: with 1 of 3 bytes left, `at` is 2 and the message says
    // position 3.
    const std::size_t at = in.size() - inLeft;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(in[at]));
    throw engine::Error(engine::format(_("{1} (byte {2} at position {3})"),
                                       {what, byte, std::to_string(at + 1)}));
  }
  out.resize(out.size() - outLeft);
  return out;
}

std::string CodePage::toUtf8(std::string_view bytes) const {
  if (isAscii(bytes)) return std::string(bytes);
  return convert(static_cast<iconv_t>(toUtf8_.get()), bytes,
                 engine::format(_("not text in code page {1}"), {std::to_string(number_)}));
}

std::string CodePage::fromUtf8(std::string_view text) const {
  if (isAscii(text)) return std::string(text);
  return convert(static_cast<iconv_t>(fromUtf8_.get()), text,
                 engine::format(_("a character that code page {1} does not have"),
                                {std::to_string(number_)}));
}

}  // namespace importer
