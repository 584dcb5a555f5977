#pragma once

#include <string>

namespace adjustment {

// Two decimals with a '.', whatever the locale: money to the cent, as the
// postings store it ("232.03", "-0.50"; "inf" and "nan" as they are). For
// files that programs read (the CSV report); what people read shows its
// amounts with engine::amountForPeople instead.
std::string money(double value);

// `count` as the user's locale writes it, then `noun`, already chosen for
// that count by the catalog:
//   counted(n, engine::translatePlural("stock line", "stock lines", n))
// gives "1 stock line", "1234 stock lines" (under pt_BR "1.234 linhas de
// estoque"). The call names both English forms, so that they are collected
// into the catalog as one plural message.
std::string counted(long long count, const char* noun);

}  // namespace adjustment
