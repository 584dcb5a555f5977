#pragma once

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

namespace importer {

// A single-byte code page of the old tables (850, 1252, ...), read into the
// UTF-8 the program keeps its text in.
class CodePage {
 public:
  // Throws engine::Error when the system's iconv does not know "CP<number>".
  explicit CodePage(int number);

  int number() const { return number_; }

  static bool isAscii(std::string_view bytes);

  // `bytes` in this code page as UTF-8. ASCII passes through unchanged.
  // Throws engine::Error naming the first byte that is no character of the
  // code page (code page 1252 leaves five bytes undefined).
  std::string toUtf8(std::string_view bytes) const;

  // UTF-8 `text` in this code page; the writer of test tables needs it.
  // Throws engine::Error on a character the code page does not have.
  std::string fromUtf8(std::string_view text) const;

 private:
  struct Closer {
    void operator()(void* cd) const;
  };
  using Handle = std::unique_ptr<void, Closer>;

  static std::string convert(iconv_t cd, std::string_view in, const std::string& what);

  int number_;
  Handle toUtf8_;
  Handle fromUtf8_;
};

}  // namespace importer
