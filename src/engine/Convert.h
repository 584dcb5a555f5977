#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Conversions between text and numbers, and the date-time text form.
// They follow the rules the program was written for: the decimal separator
// is the user's (LC_NUMERIC), failures carry fixed messages.
namespace engine {

// The decimal separator of the user's locale (LC_NUMERIC), '.' or ','.
char decimalSeparator();

// Optional blanks, optional sign, digits with at most one decimal separator
// (decimalSeparator()), optional exponent ("E"/"e", optional sign, digits),
// optional blanks. Anything else, the empty text included, throws
// Error("'<text>' is not a valid floating point value").
double textToFloat(std::string_view text);

// Optional leading blanks, optional sign, decimal digits (leading zeros
// allowed). Empty text, any other character, or a value outside the signed
// 32-bit range throws Error("'<text>' is not a valid integer value").
std::int32_t textToInteger(std::string_view text);

// Shortest decimal text that reads back to the same double (up to 15
// significant digits), with decimalSeparator(); "0" for zero.
std::string floatToText(double value);

// Day counts (day 0 = 1899-12-30 00:00:00, fraction = time of day).
constexpr double kZeroDate = 0.0;

// True iff `dayCount`, rounded to the millisecond, falls in years 0000 to
// 9999: the date-times the text form holds. NaN and infinities do not.
bool isDateTimeInRange(double dayCount);

// "YYYY-MM-DD HH:MM:SS", with ".SSS" only when there are milliseconds.
// The value is rounded to the nearest millisecond first. A value out of
// range (isDateTimeInRange) throws Error("'<value>' is not a valid date and
// time").
std::string dateTimeToText(double dayCount);

// Reads "YYYY-MM-DD HH:MM:SS[.SSS]" or a bare "YYYY-MM-DD" (a 'T' may stand
// for the blank). Returns false when the text is in neither form.
bool textToDateTime(std::string_view text, double& dayCount);

// The day count of a date and time of the proleptic Gregorian calendar.
// REQUIRES: a valid date, and a time of day (not checked).
double dayCountOf(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                  unsigned second, unsigned millisecond);

// The date of the proleptic Gregorian calendar `days` days after 1970-01-01
// (before it when negative).
void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

// Rounds a day count to whole milliseconds, as stored values are; a value
// out of range is returned as it is, for the error that refuses it.
double roundToMillisecond(double dayCount);

// Number of characters in UTF-8 text, and its first `count` characters.
std::size_t utf8Length(std::string_view text);
std::string utf8Left(std::string_view text, std::size_t count);

}  // namespace engine
