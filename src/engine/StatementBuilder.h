#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "engine/Backend.h"
#include "engine/Dialect.h"
#include "engine/FieldKind.h"

namespace engine {

// A table as the database stores it: what the statements of one cursor
// name. Columns are referred to by their index here.
struct TableShape {
  std::string name;                  // as stored
  std::vector<std::string> columns;  // as stored
  std::string rowId;                 // the expression naming a row (TableInfo::rowId)
  // Each column's type (ColumnInfo::sqlType), where the dialect binds
  // arrays; else empty.
  std::vector<std::string> columnTypes = {};
};

// The text of a statement and what it hands back (see StatementUse).
struct StatementText {
  std::string sql;
  StatementUse use = StatementUse::Plain;
};

// Turns a table's shape into the SQL text of the statements a cursor and
// the bulk reader and writer run, in one product's dialect. Every value is
// a "?" parameter; the comments say in which order they are bound. No
// database is needed: the texts depend on the shape and the dialect only.
class StatementBuilder {
 public:
  // REQUIRES: `dialect` outlives the builder.
  StatementBuilder(const Dialect& dialect, TableShape shape);

  const Dialect& dialect() const { return *dialect_; }
  const TableShape& shape() const { return shape_; }
  const std::string& quotedTable() const { return quotedTable_; }
  const std::string& quotedColumn(std::size_t column) const { return quotedColumns_[column]; }

  // The query of a cursor's pages: the row id, then `fetched` columns, of
  // the rows whose `compared` columns equal a bound value each (in that
  // order), and, when `oneRow`, whose row id equals one more.
  //   first: the first page. next: the page after a row, whose id is bound
  //   last. Where the dialect pages by keyset a page holds at most
  //   `pageSize` rows in row id order; elsewhere both are the same query
  //   of the whole result in the table's own order (the rows after a given
  //   one are found in it).
  struct Pages {
    std::string first, next;
  };
  Pages pages(const std::vector<std::size_t>& fetched, const std::vector<std::size_t>& compared,
              bool oneRow, int pageSize) const;
  // The number of the rows that pages() reads; the same parameters.
  std::string count(const std::vector<std::size_t>& compared, bool oneRow) const;
  // The row id and every column of the row whose id is bound; `lock` locks
  // it until the transaction ends. REQUIRES for `lock`: rowLocks().
  std::string rowById(bool lock) const;
  // True iff locking a row needs a statement of its own (a transaction
  // holds no lock on it already).
  bool rowLocks() const;
  // The query giving the newest id of a row, bound with the quoted table
  // name and the row's older id; "" where row ids do not move.
  std::string latestRowId() const;
  // The query giving the id of the row the last INSERT stored, where the
  // INSERT cannot return it; "" elsewhere.
  std::string lastInsertId() const;

  // One row with `set` columns, bound in that order (DEFAULT VALUES when
  // none); it hands back the new row's id.
  StatementText insert(const std::vector<std::size_t>& set) const;
  // The `set` columns of the row whose id is bound after them; it hands back
  // the row's id where updating moves it.
  StatementText update(const std::vector<std::size_t>& set) const;
  // `rowCount` rows of `columns` at once, in the dialect's bulk insert form:
  // the values row by row (ExecuteBlock: after the count of rows given; the
  // block hands back one row, the number of rows it stored).
  StatementText bulkInsert(const std::vector<std::size_t>& columns, int rowCount) const;
  // Where the dialect stores ColumnArrays: any number of rows of `columns`
  // at once, one array a column bound in that order, of the element types
  // given (ColumnArray::elementType).
  StatementText arraysInsert(const std::vector<std::size_t>& columns,
                             const std::vector<std::string>& elementTypes) const;

  // The `read` columns of the rows whose `keys` equal, together, one of
  // `keyCount` tuples bound key after key: one key column as an IN list,
  // several as OR-ed comparisons. In the table's own order where the
  // dialect pages by keyset; else in the order a plain SELECT brings.
  std::string rowsByKeys(const std::vector<std::size_t>& read, const std::vector<std::size_t>& keys,
                         std::size_t keyCount) const;
  // Where the dialect looks keys up in arrays (keyArrays): the same rows
  // for the key tuples bound as one array a key column, of the element
  // types given, in the table's own order (row id order); each row brings
  // its row id after the `read` columns.
  std::string rowsByKeyArrays(const std::vector<std::size_t>& read,
                              const std::vector<std::size_t>& keys,
                              const std::vector<std::string>& elementTypes) const;
  // Where a column holds values of any type: the `read` columns of the rows
  // whose `keys` are not null but one of them is not stored as its kind
  // stores it (an integer kept as text, a real or a blob; text kept as a
  // blob), ordered as rowsByKeys. "" where every value has its column's type.
  std::string rowsStoredOtherwise(const std::vector<std::size_t>& read,
                                  const std::vector<std::pair<std::size_t, FieldKind>>& keys) const;

 private:
  std::string selectList(const std::vector<std::size_t>& columns) const;
  std::string columnList(const std::vector<std::size_t>& columns) const;
  std::string orderByRowId() const;
  // "unnest(CAST(? AS t1[]), CAST(? AS t2[]), ...)".
  static std::string unnestArrays(const std::vector<std::string>& elementTypes);

  const Dialect* dialect_;
  TableShape shape_;
  std::string quotedTable_;
  std::vector<std::string> quotedColumns_;
  std::string rowIdEquals_;  // the row id compared with a bound value
};

}  // namespace engine
