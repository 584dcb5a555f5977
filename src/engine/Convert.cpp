/*
 * Turns text into numbers and date-times and back, and measures and cuts UTF-8 text. Numbers use
 * the locale's separator, while date-times have one fixed form. Date-times pass through whole
 * milliseconds: dayCountOf builds a day count from calendar parts through daysFromCivil, and
 * dateTimeToText takes it apart again through civilFromDays. Both calendar functions count from
 * 1970-01-01, so kZeroDateUnixDays is applied on each side and must stay the same in both. The
 * number readers throw on bad text, but textToDateTime returns false.
 */
#include "engine/Convert.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <limits>

#include "engine/Error.h"
#include "engine/Translate.h"

namespace engine {

// Asks the C locale on each call, so a later setlocale takes effect. Any separator other than a
// comma counts as '.'.
char decimalSeparator() {
  const char* point = std::localeconv()->decimal_point;
  return point && *point == ',' ? ',' : '.';
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The blanks a number's text may have around it.
bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The two conversion failures below read the same in every language: they
// are the system's own texts, which people and other programs match.
double textToFloat(std::string_view text) {
  // Read once, so that the whole text is parsed with one separator.
  const char separator = decimalSeparator();
  auto fail = [&]() -> double {
    throw Error("'" + std::string(text) + "' is not a valid floating point value");
  };

  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && isSpaceOrTab(text[i])) ++i;

  // Rewritten in the form from_chars reads: sign, digits, '.', exponent.
  std::string plain;
  // from_chars refuses a leading '+', so only a minus is copied.
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') plain += '-';
    ++i;
  }
  int digits = 0;
  bool seenSeparator = false;
  for (; i < n; ++i) {
    if (isDigit(text[i])) {
      plain += text[i];
      ++digits;
    } else if (text[i] == separator && !seenSeparator) {
      plain += '.';
      seenSeparator = true;
    } else {
      break;
    }
  }
  // Digits on one side of the separator are enough: "5," and ",5" pass where the comma separates,
  // a lone "," does not.
  if (digits == 0) return fail();
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) plain += text[i++];
    int exponentDigits = 0;
    for (; i < n && isDigit(text[i]); ++i, ++exponentDigits) plain += text[i];
    if (exponentDigits == 0) return fail();
  }
  while (i < n && isSpaceOrTab(text[i])) ++i;
  // Grouping marks end up here: with a comma as separator, "1.234,5" stops at the '.' and is
  // refused.
  if (i != n) return fail();

  double value = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // A well-formed number too large for a double, such as 1e999, also fails here.
  if (ec != std::errc() || end != plain.data() + plain.size()) return fail();
  return value;
}

std::int32_t textToInteger(std::string_view text) {
  auto fail = [&]() -> std::int32_t {
    throw Error("'" + std::string(text) + "' is not a valid integer value");
  };
  std::size_t i = 0;
  while (i < text.size() && isSpaceOrTab(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // A sign or blanks without digits fail here. Trailing blanks are refused in the loop below,
  // unlike in textToFloat.
  if (i == text.size()) return fail();
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i])) return fail();
    value = value * 10 + (text[i] - '0');
    // One above the maximum is let through because -2147483648 needs it; the check after the loop
    // refuses 2147483648 without the minus. Stopping here also keeps a long run of digits from
    // overflowing the 64-bit value.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return fail();
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() ||
      value < std::numeric_limits<std::int32_t>::min())
    return fail();
  return static_cast<std::int32_t>(value);
}

std::string floatToText(double value) {
  // Negative zero compares equal too, so "-0" is never written.
  if (value == 0) return "0";
  char buffer[64];
  std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                               std::chars_format::general, 15);
  // Near the largest double, 15 digits round up past it and would not read
  // back: the shortest form that does is written instead.
  double check = 0;
  if (written.ec == std::errc() && std::fabs(value) > 1e308 && std::isfinite(value) &&
      std::from_chars(buffer, written.ptr, check).ec == std::errc::result_out_of_range)
    written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, written.ec == std::errc() ? written.ptr : buffer);
  const char separator = decimalSeparator();
  for (auto& c : text)
    if (c == '.') c = separator;
  return text;
}

// Counts in years that begin on 1 March, so the leap day comes last, and in eras of 400 years
// (146097 days). Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306 of that year,
// which is 1 January; the last line then moves 1969 on to 1970.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down: -1 gives era
  // -1, day 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// Days from 1970-01-01 back to the zero date 1899-12-30.
constexpr std::int64_t kZeroDateUnixDays = -25569;

// Proleptic Gregorian calendar conversions (days relative to 1970-01-01).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the previous March-based year, the inverse of the last step in
  // civilFromDays.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, since it indexes the table unchecked.
unsigned daysInMonth(std::int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Takes exactly `width` digits, so "2024-1-5" is no date. On failure `i` may already have moved.
bool readNumber(std::string_view text, std::size_t& i, int width, int& out) {
  if (i + width > text.size()) return false;
  out = 0;
  for (int k = 0; k < width; ++k, ++i) {
    if (!isDigit(text[i])) return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

namespace {

// The first and last milliseconds of years 0000 to 9999, the years the text
// form holds (and textToDateTime reads back).
std::int64_t firstMillisecond() {
  static const std::int64_t ms = std::llround(dayCountOf(0, 1, 1, 0, 0, 0, 0) * kMsPerDay);
  return ms;
}

std::int64_t lastMillisecond() {
  static const std::int64_t ms =
      std::llround(dayCountOf(9999, 12, 31, 23, 59, 59, 999) * kMsPerDay);
  return ms;
}

}  // namespace

bool isDateTimeInRange(double dayCount) {
  // NaN fails both comparisons.
  const double ms = dayCount * kMsPerDay;
  // The half millisecond admits what rounds to a bound. The comparisons are strict because llround
  // takes an exact half away from zero, which is outside at both ends.
  return ms > firstMillisecond() - 0.5 && ms < lastMillisecond() + 0.5;
}

double roundToMillisecond(double dayCount) {
  if (!isDateTimeInRange(dayCount)) return dayCount;
  // The same division as in dayCountOf, so equal milliseconds give identical doubles.
  return static_cast<double>(std::llround(dayCount * kMsPerDay)) / kMsPerDay;
}

std::string dateTimeToText(double dayCount) {
  if (!isDateTimeInRange(dayCount))
    throw Error(format(_("'{1}' is not a valid date and time"), {floatToText(dayCount)}));
  const std::int64_t totalMs = std::llround(dayCount * kMsPerDay);
  std::int64_t days = totalMs / kMsPerDay;
  std::int64_t msOfDay = totalMs % kMsPerDay;
  // Before the zero date the remainder is negative: -0.25 gives -21600000 ms, which becomes 18:00
  // on the day before, 1899-12-29.
  if (msOfDay < 0) {
    msOfDay += kMsPerDay;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days + kZeroDateUnixDays, y, m, d);
  const int hh = static_cast<int>(msOfDay / 3600000);
  const int mi = static_cast<int>(msOfDay / 60000 % 60);
  const int ss = static_cast<int>(msOfDay / 1000 % 60);
  const int ms = static_cast<int>(msOfDay % 1000);
  // Written by hand: this runs for every date-time stored.
  char buffer[32];
  // The range check above holds the year to four digits, so at most 23 characters are written.
  char* out = buffer;
  auto put = [&out](long long value, int width) {
    if (value < 0) {
      *out++ = '-';
      value = -value;
    }
    char digits[24];
    int n = 0;
    // Digits come out last first and are copied in reverse; running at least once gives zero its
    // digit.
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    for (int pad = n; pad < width; ++pad) *out++ = '0';
    while (n > 0) *out++ = digits[--n];
  };
  put(y, 4);
  *out++ = '-';
  put(m, 2);
  *out++ = '-';
  put(d, 2);
  *out++ = ' ';
  put(hh, 2);
  *out++ = ':';
  put(mi, 2);
  *out++ = ':';
  put(ss, 2);
  if (ms != 0) {
    *out++ = '.';
    put(ms, 3);
  }
  return std::string(buffer, out);
}

bool textToDateTime(std::string_view text, double& dayCount) {
  std::size_t i = 0;
  int y, m, d, hh = 0, mi = 0, ss = 0, ms = 0;
  // Each separator is consumed inside the condition, after the length check that makes reading it
  // valid. `dayCount` stays untouched on failure.
  if (!readNumber(text, i, 4, y) || i >= text.size() || text[i++] != '-' ||
      !readNumber(text, i, 2, m) || i >= text.size() || text[i++] != '-' ||
      !readNumber(text, i, 2, d))
    return false;
  // The month is checked before daysInMonth uses it.
  if (m < 1 || m > 12 || d < 1 || static_cast<unsigned>(d) > daysInMonth(y, m)) return false;
  if (i < text.size()) {
    if (text[i] != ' ' && text[i] != 'T') return false;
    ++i;
    if (!readNumber(text, i, 2, hh) || i >= text.size() || text[i++] != ':' ||
        !readNumber(text, i, 2, mi) || i >= text.size() || text[i++] != ':' ||
        !readNumber(text, i, 2, ss))
      return false;
    if (hh > 23 || mi > 59 || ss > 59) return false;
    if (i < text.size()) {
      if (text[i++] != '.') return false;
      // Milliseconds: one to three digits, further digits ignored.
      int digits = 0;
      for (; i < text.size() && isDigit(text[i]); ++i, ++digits)
        if (digits < 3) ms = ms * 10 + (text[i] - '0');
      if (digits == 0 || i != text.size()) return false;
      // Scales short fractions: ".5" becomes 500, while ".1239" has already been cut to 123.
      for (; digits < 3; ++digits) ms *= 10;
    }
  }
  dayCount = dayCountOf(y, m, d, hh, mi, ss, ms);
  return true;
}

double dayCountOf(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                  unsigned second, unsigned millisecond) {
  const std::int64_t days = daysFromCivil(year, month, day) - kZeroDateUnixDays;
  const std::int64_t msOfDay = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
  // The sum is a whole number small enough for a double to hold exactly in years 0000 to 9999, so
  // only the division rounds. 1900-01-01 06:00 gives 2.25.
  return static_cast<double>(days * kMsPerDay + msOfDay) / kMsPerDay;
}

std::size_t utf8Length(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes (10xxxxxx) are skipped, so code points are counted: a combining accent
  // counts separately.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::string utf8Left(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts only where the next character starts, so none is split: two characters of "ação" are
      // the three bytes of "aç".
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

}  // namespace engine
