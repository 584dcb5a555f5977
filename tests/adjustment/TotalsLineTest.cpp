// The totals check's line is read by people: its counts and amounts are
// written as their locale writes them, and each count takes its own noun.
// The words are the catalog's; none is bound here, so they are English.
#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "adjustment/TotalsCheck.h"

namespace {

using adjustment::TotalsCheck;

// LC_NUMERIC set to `name` while it lives (ok() false where that locale is
// not installed), then C again.
class NumericLocale {
 public:
  explicit NumericLocale(const char* name) : ok_(std::setlocale(LC_NUMERIC, name) != nullptr) {}
  ~NumericLocale() { std::setlocale(LC_NUMERIC, "C"); }
  NumericLocale(const NumericLocale&) = delete;
  NumericLocale& operator=(const NumericLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

TEST(TotalsLineTest, FiguresFollowTheLocaleAndEachCountTakesItsNoun) {
  TotalsCheck::Totals one;
  one.coupons = one.items = one.stockLines = 1;
  one.payments = one.cash = 10.5;
  TotalsCheck::Totals many;
  many.coupons = 1234;
  many.items = 5000;
  many.stockLines = 4999;
  many.payments = 18765930.5;
  many.cash = 18765000.25;
  many.card = many.cardValue = many.receivableValue = 930.25;
  many.cardPayments = many.receivables = 1001;
  struct Case {
    const char* locale;
    const TotalsCheck::Totals& totals;
    std::size_t differing;
    const char* line;
  };
  const Case cases[] = {
      {"C", one, 0,
       "totals check of 1 coupon: items 1, stock lines 1; payments 10.50 = cash 10.50 + card "
       "0.00; payments that are not cash 0 (0.00), receivables 0 (0.00): no differences"},
      {"C", many, 1,
       "totals check of 1234 coupons: items 5000, stock lines 4999; payments 18765930.50 = cash "
       "18765000.25 + card 930.25; payments that are not cash 1001 (930.25), receivables 1001 "
       "(930.25): 1 coupon differs"},
      {"pt_BR.UTF-8", many, 2,
       "totals check of 1.234 coupons: items 5.000, stock lines 4.999; payments 18.765.930,50 = "
       "cash 18.765.000,25 + card 930,25; payments that are not cash 1.001 (930,25), receivables "
       "1.001 (930,25): 2 coupons differ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    NumericLocale locale(c.locale);
    if (!locale.ok()) continue;  // that locale is not generated on this machine
    TotalsCheck::Result result;
    result.totals = c.totals;
    result.differences.assign(c.differing, "a coupon that differs");
    EXPECT_EQ(TotalsCheck::summaryLine(result), c.line);
  }
}

}  // namespace
