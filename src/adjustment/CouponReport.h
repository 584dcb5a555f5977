#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "adjustment/CouponBatch.h"

namespace adjustment {

// The technician's report of a run: a CSV file (UTF-8, a header line) with
// one line per coupon header walked, in the walk's order. The run hands it
// the lines of a batch's coupons right after their transaction commits, and
// each write() reaches the file before it returns, so a run that is killed
// leaves every committed coupon's line but those of the transaction being
// committed at that moment.
//
// Columns: serial, coupon, outcome (posted, already billed, failed, not
// reached, would post, unknown), key (given or found), items, payments, cash,
// card, receivables, reason. Counts and totals are those of the coupon's
// plan, cash and card to the cent with a '.'; they are empty where the
// coupon was not planned.
//
// Every text comes back whole through a CSV reader (field()).
class CouponReport {
 public:
  // Creates or replaces `path`; throws std::runtime_error when it cannot.
  explicit CouponReport(const std::string& path);
  ~CouponReport();
  CouponReport(const CouponReport&) = delete;
  CouponReport& operator=(const CouponReport&) = delete;

  // Writes the lines of batch[first, last) and flushes them to the file.
  // Throws std::runtime_error when they could not be written.
  void write(const CouponBatch& batch, std::size_t first, std::size_t last);

  // A text as one field of the report: quoted as RFC 4180 has it when it
  // holds a comma, a quote, a CR or an LF (its quotes doubled). A NUL byte,
  // a byte that is not part of well-formed UTF-8, and a backslash that comes
  // before an 'x' are written as \xHH (two upper-case hexadecimal digits),
  // which no CSV reader loses or changes: the text is the field read with
  // every \xHH turned back into its byte.
  static std::string field(std::string_view text);

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace adjustment
