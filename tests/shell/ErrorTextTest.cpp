/*
 * Checks that errorDisplayText appends a full stop only when the message's last character sorts
 * after '.', leaving empty text unchanged.
 */
#include "shell/ErrorText.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(ErrorTextTest, AddsAFullStopAfterCharactersThatSortAfterIt) {
  struct Case {
    const char* message;
    // For example, "N_Cupom = 42" ends in '2' (0x32), above '.' (0x2E), and gains a stop; "(code
    // 5)" ends in ')' (0x29) and does not.
    const char* shown;
  } const cases[] = {
      {"", ""},
      {"Table not found", "Table not found."},
      {"N_Cupom = 42", "N_Cupom = 42."},
      {"Falhou.", "Falhou."},
      {"Ocorreu um problema!", "Ocorreu um problema!"},
      {"(code 5)", "(code 5)"},
      {" | N_Cupom = ", " | N_Cupom = "},
      {"a-b,", "a-b,"},         // ',' and '-' sort before '.'
      {"path /x/", "path /x/."},  // '/' sorts after '.'
      {"linha 1\nlinha 2:", "linha 1\nlinha 2:."},
      {"importação", "importação."},  // non-ASCII bytes sort after '.'
      {"fim\n", "fim\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorDisplayText(c.message), c.shown)
        << "message: \"" << c.message << "\"";
}

}  // namespace
}  // namespace shell
