/*
 * Checks the small filter language: conditions of the form name = 'value' joined by "and", which
 * parseFilter turns into a list of name and value pairs in the order written. Bad expressions must
 * throw an error that quotes the whole expression and gives the reason. quoted() is the
 * counterpart that makes a value fit to be placed in such an expression.
 */
#include <gtest/gtest.h>

#include "engine/Error.h"
#include "engine/Filter.h"

using namespace engine;

TEST(ParseFilter, GoodExpressions) {
  struct Case {
    const char* text;
    std::vector<FilterCondition> conditions;
  };
  // Blank text gives no conditions, and "and" is taken in any case. Inside a value a doubled quote
  // stands for one, so '''' is a single quote, and an "and" or "=" there is plain text.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"N_CUPOM = '57'", {{"N_CUPOM", "57"}}},
      {"N_CUPOM = '57' and SERIAL_IMPRESSORA = 'AB1'",
       {{"N_CUPOM", "57"}, {"SERIAL_IMPRESSORA", "AB1"}}},
      {"SERIALECF = 'AB1' and  Pedido = '57'", {{"SERIALECF", "AB1"}, {"Pedido", "57"}}},
      {"a='1' AND b = '2' And c='3'", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"Produto = 'O''Brien'", {{"Produto", "O'Brien"}}},
      {"Produto = ''''", {{"Produto", "'"}}},
      {"Produto = ''", {{"Produto", ""}}},
      {"Cliente = 'X'' OR ''1''=''1'", {{"Cliente", "X' OR '1'='1"}}},
      {"Nome = 'a and b = ''c'''", {{"Nome", "a and b = 'c'"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseFilter(c.text), c.conditions);
  }
}

TEST(ParseFilter, BadExpressionsAreErrorsThatQuoteThem) {
  const char* bad[] = {
      "N_CUPOM",         "N_CUPOM =",           "N_CUPOM = 57",     "= '57'",
      "N_CUPOM = '57",   "a = '1' or b = '2'",  "a = '1' and",      "a = '1' b = '2'",
      "a <> '1'",        "a = 'X' OR '1'='1'",  "a = '1';",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    try {
      parseFilter(text);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // rfind with start 0 can match only at the beginning, so this tests for a prefix and leaves
      // the reason open.
      EXPECT_EQ(std::string(e.what()).rfind("Filter expression '" + std::string(text) + "' is invalid: ", 0), 0u)
          << e.what();
    }
  }
}

TEST(ParseFilter, BadExpressionsSayWhatWasExpectedWhere) {
  // Positions count from 1, and a missing part is reported one past the end: "N_CUPOM" has 7
  // characters, so '=' is expected at 8.
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"= '57'", "expected a field name at position 1"},
      {"N_CUPOM", "expected '=' at position 8"},
      {"N_CUPOM = 57", "expected ''' at position 11"},
      {"N_CUPOM = '57", "unterminated quoted value"},
      {"a = '1' and", "expected a field name at position 12"},
      {"a = '1';", "expected \"and\" or the end at position 8"},
      {"a = '1' or b = '2'", "expected \"and\" before 'or'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parseFilter(c.text);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ("Filter expression '" + std::string(c.text) + "' is invalid: " + c.why, e.what());
    }
  }
}

TEST(Quoted, DoublesEveryQuote) {
  EXPECT_EQ(quoted("57"), "'57'");
  EXPECT_EQ(quoted(""), "''");
  EXPECT_EQ(quoted("X' OR '1'='1"), "'X'' OR ''1''=''1'");
  // What is quoted parses back to the same value.
  EXPECT_EQ(parseFilter("v = " + quoted("a'b''c"))[0].value, "a'b''c");
}
