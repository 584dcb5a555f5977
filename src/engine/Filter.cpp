/*
 * Turns a filter expression into a list of field and value pairs, and quotes values for writing
 * such expressions. The parser makes one pass from left to right, with pos_ as its only moving
 * state: each step consumes its token or throws, and blanks are skipped between tokens by parse()
 * itself. The first error ends the parse, so no partial list is returned.
 */
#include "engine/Filter.h"

#include <cctype>

#include "engine/Error.h"
#include "engine/Text.h"
#include "engine/Translate.h"

namespace engine {

namespace {

// A character of a field's name in a filter: ASCII letters, digits, '_'.
bool isFieldNameChar(char c) {
  // The cast is needed because isalnum is undefined for negative values, which bytes of 0x80 and
  // above can be as plain char.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class FilterParser {
 public:
  explicit FilterParser(std::string_view text) : text_(text) {}

  std::vector<FilterCondition> parse() {
    std::vector<FilterCondition> conditions;
    skipBlanks();
    if (atEnd()) return conditions;
    for (;;) {
      FilterCondition condition;
      condition.field = name(N_("expected a field name at position {1}"));
      skipBlanks();
      expect('=');
      skipBlanks();
      condition.value = quotedValue();
      conditions.push_back(std::move(condition));
      skipBlanks();
      if (atEnd()) return conditions;
      // The whole word is read before it is compared, so "android" is not taken for "and". After
      // "and" another condition must follow: "a='x' and" fails at position 10, expecting a field
      // name.
      std::string word = name(N_("expected \"and\" or the end at position {1}"));
      if (!equalsNoCase(word, "and")) fail(format(_("expected \"and\" before '{1}'"), {word}));
      skipBlanks();
    }
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  void skipBlanks() {
    while (!atEnd() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  [[noreturn]] void fail(const std::string& why) const {
    throw Error(format(_("Filter expression '{1}' is invalid: {2}"), {text_, why}));
  }
  // Messages count from 1, in bytes.
  std::string position() const { return std::to_string(pos_ + 1); }

  // A field name or a word; `missing`, marked with N_, says what was expected
  // at the position {1} when there is none.
  std::string name(const char* missing) {
    std::size_t start = pos_;
    while (!atEnd() && isFieldNameChar(text_[pos_])) ++pos_;
    if (start == pos_) fail(format(_(missing), {position()}));
    return std::string(text_.substr(start, pos_ - start));
  }

  void expect(char c) {
    if (atEnd() || text_[pos_] != c)
      fail(format(_("expected '{1}' at position {2}"), {std::string(1, c), position()}));
    ++pos_;
  }

  std::string quotedValue() {
    expect('\'');
    std::string value;
    for (;;) {
      if (atEnd()) fail(_("unterminated quoted value"));
      char c = text_[pos_++];
      if (c != '\'') {
        value += c;
      } else if (!atEnd() && text_[pos_] == '\'') {
        // A quote followed directly by another stands for one quote and the value goes on; any
        // other quote closes it. Thus 'it''s' yields it's, and '' yields an empty value.
        value += '\'';
        ++pos_;
      } else {
        return value;
      }
    }
  }

  // A view, not a copy: the expression must outlive the parser.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<FilterCondition> parseFilter(std::string_view expression) {
  return FilterParser(expression).parse();
}

// The inverse of quotedValue(): it's becomes 'it''s', and an empty value becomes ''.
std::string quoted(std::string_view value) {
  std::string text = "'";
  for (char c : value) {
    text += c;
    if (c == '\'') text += '\'';
  }
  return text + "'";
}

}  // namespace engine
