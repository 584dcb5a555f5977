/*
 * Checks the engine's conversions of numbers, dates and UTF-8 text, mostly by looping over tables
 * of cases under SCOPED_TRACE, so that a failure names its input. Where a number conversion must
 * throw, messageOf turns the Error into its text, and the test compares the whole message. Number
 * text depends on the process-wide LC_NUMERIC setting, so the test that changes it does so through
 * a guard object that puts "C" back for the tests after it.
 */
#include <clocale>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/Convert.h"
#include "engine/Error.h"

using namespace engine;

namespace {

// Switches LC_NUMERIC for one test and back.
class NumericLocale {
 public:
  // setlocale returns null for a locale that is not installed and leaves the current one in force,
  // so a test must look at ok() before it relies on the comma.
  explicit NumericLocale(const char* name) : ok_(std::setlocale(LC_NUMERIC, name) != nullptr) {}
  ~NumericLocale() { std::setlocale(LC_NUMERIC, "C"); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// A plain function pointer accepts just lambdas without captures, which is why the text travels as
// a second argument. Exceptions other than Error pass through and fail the test.
std::string messageOf(void (*call)(const char*), const char* text) {
  try {
    call(text);
  } catch (const Error& e) {
    return e.what();
  }
  // No expected message equals this text, so a call that wrongly succeeds fails the comparison.
  return "(no error)";
}

}  // namespace

TEST(TextToFloat, AcceptsNumbersWithTheLocaleSeparator) {
  struct Case { const char* text; double value; };
  const Case cases[] = {
      {"18.00", 18}, {"  7.5 ", 7.5}, {"-2.5", -2.5}, {"+3", 3}, {"1800", 1800},
      {".5", 0.5}, {"5.", 5}, {"1e3", 1000}, {"2.5E-1", 0.25}, {"007", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(textToFloat(c.text), c.value);
  }
}

TEST(TextToFloat, RefusesOtherTextWithItsMessage) {
  // strtod would take "0x10", "inf" and "nan" whole and read "1e" as 1 with a rest, so passing
  // here needs stricter checks than that function gives. "18,00" is bad because the separator is a
  // dot here.
  const char* bad[] = {"", " ", "T18", "ff", "1.2.3", "18,00", "1e", "--1", "1 2", "0x10", "inf", "nan"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(messageOf([](const char* t) { textToFloat(t); }, text),
              "'" + std::string(text) + "' is not a valid floating point value");
  }
}

TEST(TextToFloat, UsesTheCommaWhereTheLocaleDoes) {
  NumericLocale locale("pt_BR.UTF-8");
  if (!locale.ok()) GTEST_SKIP() << "pt_BR.UTF-8 locale not installed";
  EXPECT_EQ(decimalSeparator(), ',');
  EXPECT_DOUBLE_EQ(textToFloat("18,00"), 18);
  // The dot is refused under a comma locale, not skipped as a thousands separator, which would
  // turn 18.00 into 1800.
  EXPECT_EQ(messageOf([](const char* t) { textToFloat(t); }, "18.00"),
            "'18.00' is not a valid floating point value");
  EXPECT_EQ(floatToText(2.5), "2,5");
}

TEST(TextToInteger, GoodAndBadInputs) {
  struct Good { const char* text; std::int32_t value; };
  // Both ends of the 32-bit range are good. The lowest is written as a subtraction because
  // 2147483648 does not fit an int before the minus is applied.
  const Good good[] = {{"000041", 41}, {"  9", 9}, {"-4", -4}, {"+12", 12},
                       {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(textToInteger(c.text), c.value);
  }
  // Leading blanks are accepted above, but the trailing one in "12 " is not. The last text is too
  // long even for 64 bits.
  const char* bad[] = {"", "AB", "12 ", "1.0", "2147483648", "-2147483649", "-", "99999999999999999999"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(messageOf([](const char* t) { textToInteger(t); }, text),
              "'" + std::string(text) + "' is not a valid integer value");
  }
}

TEST(FloatToText, ShortestFormReadsBack) {
  EXPECT_EQ(floatToText(0), "0");
  EXPECT_EQ(floatToText(18), "18");
  EXPECT_EQ(floatToText(-2.5), "-2.5");
  // The sum is 0.30000000000000004 as a double; the text keeps at most 15 digits and so drops that
  // tail.
  EXPECT_EQ(floatToText(0.1 + 0.2), "0.3");
}

// Found by fuzzing: 15 digits of the largest doubles round up past the
// largest double, and that text did not read back.
TEST(FloatToText, TheLargestNumbersReadBack) {
  const double largest = std::numeric_limits<double>::max();
  // The largest double is about 1.7976931348623157e308; at 15 digits it becomes
  // 1.79769313486232e308, which is too large to read.
  for (double value : {largest, -largest, std::nextafter(largest, 0.0), 1.7976931348623e308}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(value, textToFloat(floatToText(value)));
  }
  EXPECT_EQ("1e+308", floatToText(1e308));
}

TEST(DateTimeText, RoundTripsAndZeroDate) {
  struct Case { const char* text; const char* written; };
  // The two texts differ where the writer normalizes: a bare date gains midnight, the T becomes a
  // blank, and .5 is padded to .500. The 1850 case has a negative day count.
  const Case cases[] = {
      {"1899-12-30 00:00:00", "1899-12-30 00:00:00"},
      {"2024-02-29 23:59:59", "2024-02-29 23:59:59"},
      {"2000-02-29 12:00:00", "2000-02-29 12:00:00"},  // divisible by 400: a leap year
      {"2023-05-01", "2023-05-01 00:00:00"},
      {"2023-05-01T10:20:30", "2023-05-01 10:20:30"},
      {"2023-05-01 10:20:30.250", "2023-05-01 10:20:30.250"},
      {"2023-05-01 10:20:30.5", "2023-05-01 10:20:30.500"},
      {"1850-01-01 12:00:00", "1850-01-01 12:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double day = -1;
    ASSERT_TRUE(textToDateTime(c.text, day));
    EXPECT_EQ(dateTimeToText(day), c.written);
  }
  double day = -1;
  ASSERT_TRUE(textToDateTime("1899-12-31 12:00:00", day));
  // Day 0 is 1899-12-30, so noon of the next day is 1 + 0.5.
  EXPECT_DOUBLE_EQ(day, 1.5);
  EXPECT_EQ(dateTimeToText(kZeroDate), "1899-12-30 00:00:00");
}

TEST(DateTimeText, RefusesOtherForms) {
  const char* bad[] = {"", "2023-13-01", "2023-02-30", "2023-05-01 24:00:00", "01/05/2023",
                       "2023-05-01 10:20", "2023-05-01 10:20:30.", "2023-05-01x"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    double day;
    EXPECT_FALSE(textToDateTime(text, day));
  }
}

TEST(Utf8, CountsAndCutsCharactersNotBytes) {
  // The í takes two bytes, so the word has 6 bytes but 5 characters; a cut after 3 bytes would
  // split that letter.
  EXPECT_EQ(utf8Length("Saída"), 5u);
  EXPECT_EQ(utf8Left("Saídaxx", 5), "Saída");
  EXPECT_EQ(utf8Left("Saída", 3), "Saí");
  EXPECT_EQ(utf8Left("abc", 10), "abc");
  EXPECT_EQ(utf8Left("abc", 0), "");
}

TEST(DateTimeText, OnlyTheYears0000To9999HaveATextForm) {
  const double first = -693959;                          // 0000-01-01 00:00:00
  const double last = 2958465 + 86399999.0 / 86400000;   // 9999-12-31 23:59:59.999
  EXPECT_EQ(dateTimeToText(first), "0000-01-01 00:00:00");
  EXPECT_EQ(dateTimeToText(last), "9999-12-31 23:59:59.999");
  // Half a millisecond as a fraction of a day, the step around which rounding decides whether a
  // value is still in range.
  const double halfMs = 0.5 / 86400000;
  const struct { double dayCount; const char* message; } bad[] = {
      {std::nan(""), "'nan' is not a valid date and time"},
      {HUGE_VAL, "'inf' is not a valid date and time"},
      {-HUGE_VAL, "'-inf' is not a valid date and time"},
      {2958466, "'2958466' is not a valid date and time"},
      {-1e14, "'-100000000000000' is not a valid date and time"},
      {first - 1, "'-693960' is not a valid date and time"},
      {last + 2 * halfMs, nullptr},   // 10000-01-01 00:00:00
      {first - 2 * halfMs, nullptr},  // the last millisecond of year -1
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.dayCount);
    EXPECT_FALSE(isDateTimeInRange(c.dayCount));
    try {
      const std::string text = dateTimeToText(c.dayCount);
      ADD_FAILURE() << "written as " << text;
    } catch (const Error& e) {
      // Rows without a message check just the refusal.
      if (c.message) {
        EXPECT_EQ(c.message, std::string(e.what()));
      }
    }
  }
  // A quarter of a millisecond past the end rounds back to .999, so the range applies to the
  // rounded value.
  EXPECT_TRUE(isDateTimeInRange(last + halfMs * 0.5));
  EXPECT_EQ(dateTimeToText(last + halfMs * 0.5), "9999-12-31 23:59:59.999");
  EXPECT_TRUE(std::isnan(roundToMillisecond(std::nan(""))))
      << "a value out of range is left for the error that names it";
}
