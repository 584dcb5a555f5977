/*
 * Checks StrZero against a table of numbers and widths: short text gains leading zeros, text at or
 * over the width stays whole, and zeros go before a minus sign.
 */
#include <gtest/gtest.h>

#include "adjustment/StrZero.h"

TEST(StrZero, PadsButNeverCuts) {
  struct Case { std::int32_t number, width; const char* text; };
  const Case cases[] = {
      {42, 6, "000042"}, {1000, 6, "001000"}, {10, 1, "10"},      {100, 3, "100"},
      {1234567, 6, "1234567"}, {5, 0, "5"},   {5, -3, "5"},       {-4, 3, "0-4"},
      {-4, 2, "-4"},     {0, 2, "00"},        {2147483647, 12, "002147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " width " + std::to_string(c.width));
    EXPECT_EQ(adjustment::StrZero(c.number, c.width), c.text);
  }
}
