#pragma once

#include <string>

namespace adjustment {

// How the run's figures are written for people and spreadsheets alike: the
// report, the totals check and the summary say them the same way.

// Two decimals with a '.', whatever the locale: money to the cent, as the
// postings store it ("232.03", "-0.50"; "inf" and "nan" as they are).
std::string money(double value);

// `count` and the noun that goes with it: "1 stock line", "2 stock lines".
std::string counted(long long count, const char* one, const char* many);

}  // namespace adjustment
