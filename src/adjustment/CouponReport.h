#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "adjustment/CouponReader.h"

namespace adjustment {

// The technician's report of a run: a CSV file (UTF-8, a header line) with
// one line per coupon header walked, written as the run goes and flushed
// after every batch, so that a run that is killed leaves a readable report
// up to its last commit.
//
// Columns: serial, coupon, outcome (posted, already billed, failed, not
// reached, would post), key (given or found), items, payments, cash, card,
// receivables, reason. Counts and totals are those of the coupon's plan;
// they are empty where the coupon was not planned.
class CouponReport {
 public:
  // Creates or replaces `path`; throws std::runtime_error when it cannot.
  explicit CouponReport(const std::string& path);
  ~CouponReport();
  CouponReport(const CouponReport&) = delete;
  CouponReport& operator=(const CouponReport&) = delete;

  void add(const std::vector<WalkedHeader>& headers);
  // Throws std::runtime_error when the lines could not be written.
  void flush();

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace adjustment
