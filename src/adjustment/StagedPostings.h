#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adjustment/CouponPlan.h"
#include "engine/FieldValue.h"
#include "engine/Table.h"
#include "engine/Value.h"
#include "tables/DeclaredTables.h"

namespace adjustment {

// Rows of one table staged for writing together. Each row sets its columns
// by name, each value as the column's field holds it once set (text cut to
// the declared size, date-times to the millisecond). The first row names
// the columns written; every other row sets the same ones in the same
// order (a row that does not is a mistake of this program: std::logic_error).
class StagedTable {
 public:
  explicit StagedTable(engine::Table& table) : table_(table) {}
  StagedTable(const StagedTable&) = delete;
  StagedTable& operator=(const StagedTable&) = delete;

  // Starts a row; the calls that follow set its columns.
  StagedTable& row();
  StagedTable& text(std::string_view column, std::string_view value) {
    const engine::Field& f = next(column);
    rows_.back().push_back(engine::fromString(value, f.kind(), f.size()));
    return *this;
  }
  StagedTable& number(std::string_view column, double value) {
    const engine::Field& f = next(column);
    rows_.back().push_back(engine::fromFloat(value, f.kind(), f.size()));
    return *this;
  }
  StagedTable& dateTime(std::string_view column, double dayCount) {
    const engine::Field& f = next(column);
    rows_.back().push_back(engine::fromDateTime(dayCount, f.kind(), f.size(), "", f.fieldName()));
    return *this;
  }

  bool empty() const { return rows_.empty(); }
  // Stores the rows in a few multi-row statements (engine::TableRows::appendRows)
  // and lets go of them.
  void store();

 private:
  // The field of the next column of the row being staged, which must be
  // `column`. Rows after the first name their columns with the very same
  // literals as the first, so the common case compares addresses only.
  const engine::Field& next(std::string_view column) {
    const std::size_t at = rows_.back().size();
    if (columnsKnown_ && at < columns_.size() && columns_[at].data() == column.data() &&
        columns_[at].size() == column.size())
      return *fields_[at];
    return nextSlowly(column, at);
  }
  const engine::Field& nextSlowly(std::string_view column, std::size_t at);

  engine::Table& table_;
  std::vector<std::string_view> columns_;
  std::vector<const engine::Field*> fields_;
  bool columnsKnown_ = false;  // the first row is complete
  std::vector<std::vector<engine::Value>> rows_;
};

// The rows of the coupons a transaction posts: per coupon its billing
// entry, one stock line per item and one receivable per payment that is not
// cash, each column set in one place (add()).
class StagedPostings {
 public:
  explicit StagedPostings(tables::DeclaredTables& t);

  void add(const CouponPlan& plan, const std::string& billingKey);

  // Stores the rows: the billing entries, then the stock lines, then the
  // receivables, as the postings have always stored them. Rows that the
  // database drops without an error refuse the lot like a row it refuses:
  // a coupon posted without its billing row would be posted again by every
  // run. With one coupon staged, the error names what was dropped.
  void write();

 private:
  // `noun`: what a row of `rows` is called, translated for a count.
  void store(StagedTable& rows, const char* (*noun)(unsigned long count));

  StagedTable billing_, stock_, receivables_;
  int coupons_ = 0;
};

}  // namespace adjustment
