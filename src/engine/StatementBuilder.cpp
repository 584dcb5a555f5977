/*
 * Composes SQL text by joining strings, without touching a database. The constructor quotes the
 * table and column names once; the public methods then pick names by column index, so an index
 * must be below the number of columns in the shape. The text contract is positional: values are
 * bound in the order their markers appear from left to right, so moving a clause changes what
 * callers must bind. Nothing changes after construction, and optional dialect texts are appended
 * as they are, an empty one adding nothing.
 */
#include "engine/StatementBuilder.h"

namespace engine {

StatementBuilder::StatementBuilder(const Dialect& dialect, TableShape shape)
    : dialect_(&dialect), shape_(std::move(shape)) {
  // Reads shape_ rather than the parameter, which was moved from in the initializer list.
  quotedTable_ = dialect.quoteIdentifier(shape_.name);
  quotedColumns_.reserve(shape_.columns.size());
  for (const std::string& column : shape_.columns)
    quotedColumns_.push_back(dialect.quoteIdentifier(column));
  // The row id is an expression, so it goes in unquoted, unlike the names above.
  rowIdEquals_ = shape_.rowId + " = " + dialect.rowIdParameter;
}

// Keeps the caller's order, which is also the binding order: {2, 0} gives the third column, then
// the first. No columns give "".
std::string StatementBuilder::columnList(const std::vector<std::size_t>& columns) const {
  std::string list;
  for (std::size_t column : columns) list += (list.empty() ? "" : ", ") + quotedColumns_[column];
  return list;
}

// The row id comes first, so the column at position i of `columns` is result column i + 1, counted
// from 0. The list is valid even without columns.
std::string StatementBuilder::selectList(const std::vector<std::size_t>& columns) const {
  std::string list = shape_.rowId;
  for (std::size_t column : columns) list += ", " + quotedColumns_[column];
  return list;
}

std::string StatementBuilder::orderByRowId() const {
  return dialect_->pagesByKeyset ? " ORDER BY " + shape_.rowId : "";
}

namespace {

// " WHERE a = ? AND b = ?[ AND <row id> = ?]", or "" when nothing is compared.
std::string whereEqual(const StatementBuilder& builder, const std::vector<std::size_t>& compared,
                       const std::string& rowIdEquals, bool oneRow) {
  std::string where;
  auto add = [&where](const std::string& condition) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
  };
  for (std::size_t column : compared) add(builder.quotedColumn(column) + " = ?");
  // Added last, so the row id is bound after the compared values.
  if (oneRow) add(rowIdEquals);
  return where;
}

}  // namespace

StatementBuilder::Pages StatementBuilder::pages(const std::vector<std::size_t>& fetched,
                                                const std::vector<std::size_t>& compared,
                                                bool oneRow, int pageSize) const {
  const std::string where = whereEqual(*this, compared, rowIdEquals_, oneRow);
  const std::string select = "SELECT " + selectList(fetched) + " FROM " + quotedTable_;
  // Without keyset paging there is neither limit nor order, and `next` takes no extra parameter.
  if (!dialect_->pagesByKeyset) return Pages{select + where, select + where};
  const std::string order =
      " ORDER BY " + shape_.rowId + Dialect::withNumber(dialect_->limit, pageSize);
  // Strictly greater, in the same order the page is sorted by, so the next page starts just behind
  // the given row and neither repeats nor skips one. With one compared column, `next` binds that
  // column's value, then the last row id seen; with nothing compared this condition has to open
  // the WHERE itself.
  const std::string after = (where.empty() ? " WHERE " : " AND ") + shape_.rowId + " > " +
                            dialect_->rowIdParameter;
  return Pages{select + where + order, select + where + after + order};
}

// Shares whereEqual with pages(), so both select by the same conditions; no limit is applied, so
// the count spans all pages.
std::string StatementBuilder::count(const std::vector<std::size_t>& compared, bool oneRow) const {
  return "SELECT COUNT(*) FROM " + quotedTable_ + whereEqual(*this, compared, rowIdEquals_, oneRow);
}

// The dialect's texts are C strings: `*` reads the first character, which is zero for an empty
// text. They must not be null.
bool StatementBuilder::rowLocks() const {
  return *dialect_->rowLock || *dialect_->tableLockHint;
}

std::string StatementBuilder::rowById(bool lock) const {
  std::vector<std::size_t> every(quotedColumns_.size());
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = i;
  std::string sql = "SELECT " + selectList(every) + " FROM " + quotedTable_;
  // The two lock texts belong in different places: the hint directly behind the table name, the
  // row lock at the end of the statement.
  if (lock) return sql + dialect_->tableLockHint + " WHERE " + rowIdEquals_ + dialect_->rowLock;
  return sql + " WHERE " + rowIdEquals_;
}

std::string StatementBuilder::latestRowId() const {
  return dialect_->rowIdMovesOnUpdate ? dialect_->latestRowId : "";
}

// When insert() already appends a returning clause, the id arrives with the INSERT and no second
// query is wanted.
std::string StatementBuilder::lastInsertId() const {
  return *dialect_->insertReturning ? "" : dialect_->lastInsertId;
}

StatementText StatementBuilder::insert(const std::vector<std::size_t>& set) const {
  std::string marks;
  for (std::size_t i = 0; i < set.size(); ++i) marks += i ? ", ?" : "?";
  // An empty column list in parentheses is not portable SQL, hence the separate form for a row of
  // defaults.
  std::string sql = set.empty() ? "INSERT INTO " + quotedTable_ + " DEFAULT VALUES"
                                : "INSERT INTO " + quotedTable_ + " (" + columnList(set) +
                                      ") VALUES (" + marks + ")";
  return StatementText{sql + dialect_->insertReturning, StatementUse::InsertReturningRowId};
}

// REQUIRES: `set` is not empty, as an UPDATE needs at least one assignment.
StatementText StatementBuilder::update(const std::vector<std::size_t>& set) const {
  std::string assignments;
  for (std::size_t column : set)
    assignments += (assignments.empty() ? "" : ", ") + quotedColumns_[column] + " = ?";
  return StatementText{"UPDATE " + quotedTable_ + " SET " + assignments + " WHERE " +
                           rowIdEquals_ + dialect_->updateReturning,
                       dialect_->rowIdMovesOnUpdate ? StatementUse::UpdateReturningRowId
                                                    : StatementUse::Plain};
}

StatementText StatementBuilder::bulkInsert(const std::vector<std::size_t>& columns,
                                           int rowCount) const {
  const std::string list = columnList(columns);
  // A product that takes whole columns takes a VALUES list too.
  if (dialect_->bulkInsert != Dialect::BulkInsert::ExecuteBlock) {
    std::string marks;
    for (std::size_t i = 0; i < columns.size(); ++i) marks += i ? ", ?" : "?";
    std::string sql = "INSERT INTO " + quotedTable_ + " (" + list + ") VALUES ";
    // Two columns and three rows give "(?, ?), (?, ?), (?, ?)", six values bound row by row. This
    // form has no count parameter, so exactly `rowCount` rows must be bound.
    for (int r = 0; r < rowCount; ++r) sql += (r ? ", (" : "(") + marks + ")";
    return StatementText{sql, StatementUse::BulkInsert};
  }
  // GIVEN is declared first and so bound first. It lets one text serve a shorter batch: with
  // `rowCount` 3 and GIVEN 2, the blocks for rows 0 and 1 run, while 2 > 2 is false and the last
  // is passed over.
  std::string declarations = "GIVEN INTEGER = ?", inserts;
  int parameter = 0;
  for (int r = 0; r < rowCount; ++r) {
    std::string values;
    for (std::size_t column : columns) {
      // The number runs on across rows to keep names unique: with two columns, row 0 uses P0 and
      // P1, row 1 uses P2 and P3.
      const std::string name = "P" + std::to_string(parameter++);
      declarations += ", " + name + " TYPE OF COLUMN " + quotedTable_ + "." +
                      quotedColumns_[column] + " = ?";
      values += values.empty() ? ":" + name : ", :" + name;
    }
    inserts += "IF (GIVEN > " + std::to_string(r) + ") THEN BEGIN INSERT INTO " + quotedTable_ +
               " (" + list + ") VALUES (" + values + "); STORED = STORED + ROW_COUNT; END\n";
  }
  // Its one row, the count, comes back with the answer to its execution
  // (see StatementUse::BulkInsert): no second request for it.
  return StatementText{"EXECUTE BLOCK (" + declarations +
                           ") RETURNS (STORED INTEGER) AS BEGIN\nSTORED = 0;\n" + inserts +
                           "SUSPEND;\nEND",
                       StatementUse::BulkInsert};
}

// The cast tells the database each array's type. unnest pads shorter arrays with nulls, so all
// must have the same length.
std::string StatementBuilder::unnestArrays(const std::vector<std::string>& elementTypes) {
  std::string arrays;
  for (const std::string& type : elementTypes)
    arrays += (arrays.empty() ? "CAST(? AS " : ", CAST(? AS ") + type + "[])";
  return "unnest(" + arrays + ")";
}

StatementText StatementBuilder::arraysInsert(const std::vector<std::size_t>& columns,
                                             const std::vector<std::string>& elementTypes) const {
  // SELECT * matches arrays to columns by position, so `elementTypes` must run parallel to
  // `columns`.
  return StatementText{"INSERT INTO " + quotedTable_ + " (" + columnList(columns) +
                           ") SELECT * FROM " + unnestArrays(elementTypes),
                       StatementUse::BulkInsert};
}

std::string StatementBuilder::rowsByKeyArrays(const std::vector<std::size_t>& read,
                                              const std::vector<std::size_t>& keys,
                                              const std::vector<std::string>& elementTypes) const {
  // Each key looked up on its own (LATERAL; OFFSET 0 keeps the planner from
  // turning it into a join), through the index a key has: a planner that
  // cannot tell how few rows the keys match hashes the whole table at every
  // call instead (items of 1,000 coupons among 32,000 rows: 33 ms against
  // 6 ms). The keys are k0, k1, ... of k, the table t (no name of the
  // table's can hide k); the row id comes last and orders the rows.
  std::string match;
  for (std::size_t i = 0; i < keys.size(); ++i)
    match += (i ? " AND " : " WHERE ") + quotedColumns_[keys[i]] + " = k.k" + std::to_string(i);
  std::string names;
  for (std::size_t i = 0; i < keys.size(); ++i) names += (i ? ", k" : "k") + std::to_string(i);
  // ORDER BY takes a result position counted from 1: with two `read` columns the row id is the
  // third. A key tuple given twice brings its rows twice, since each is looked up separately.
  return "SELECT r.* FROM " + unnestArrays(elementTypes) + " AS k (" + names +
         ") CROSS JOIN LATERAL (SELECT " + columnList(read) + ", " + shape_.rowId + " FROM " +
         quotedTable_ + " AS t" + match + " OFFSET 0) AS r ORDER BY " +
         std::to_string(read.size() + 1);
}

std::string StatementBuilder::rowsByKeys(const std::vector<std::size_t>& read,
                                         const std::vector<std::size_t>& keys,
                                         std::size_t keyCount) const {
  // One column: an IN list, which a database without an index on it still
  // checks quickly. Several: one comparison of each per key, OR-ed.
  std::string where;
  // REQUIRES: `keyCount` is at least 1. Three keys of one column give "IN (?, ?, ?)"; two tuples
  // of columns a and b give "(a = ? AND b = ?) OR (a = ? AND b = ?)", bound a, b, a, b. Repeated
  // tuples do not repeat rows here.
  if (keys.size() == 1) {
    for (std::size_t i = 0; i < keyCount; ++i) where += i ? ", ?" : "?";
    where = quotedColumns_[keys[0]] + " IN (" + where + ")";
  } else {
    std::string match;
    for (std::size_t column : keys)
      match += (match.empty() ? "(" : " AND ") + quotedColumns_[column] + " = ?";
    match += ")";
    for (std::size_t i = 0; i < keyCount; ++i) where += (i ? " OR " : "") + match;
  }
  return "SELECT " + columnList(read) + " FROM " + quotedTable_ + " WHERE " + where +
         orderByRowId();
}

std::string StatementBuilder::rowsStoredOtherwise(
    const std::vector<std::size_t>& read,
    const std::vector<std::pair<std::size_t, FieldKind>>& keys) const {
  if (!*dialect_->storageTypeFunction) return "";
  std::string present, otherwise;
  for (const auto& [column, kind] : keys) {
    // Stays "text" for String and DateTime, whose cases below only break.
    const char* expected = "text";
    switch (kind) {
      case FieldKind::Integer:
      case FieldKind::AutoInc: expected = "integer"; break;
      case FieldKind::Float:
      case FieldKind::Currency: expected = "real"; break;
      case FieldKind::String:
      case FieldKind::DateTime: break;
    }
    const std::string& quoted = quotedColumns_[column];
    // Rows with a null key are left out: null equals no bound key, and its storage type would
    // otherwise count as a mismatch.
    present += (present.empty() ? "" : " AND ") + quoted + " IS NOT NULL";
    otherwise += (otherwise.empty() ? "" : " OR ") + std::string(dialect_->storageTypeFunction) +
                 "(" + quoted + ") <> '" + expected + "'";
  }
  // The parentheses are needed because AND binds tighter than OR; without them a mismatch in a
  // later key would let rows with null keys through.
  return "SELECT " + columnList(read) + " FROM " + quotedTable_ + " WHERE " + present + " AND (" +
         otherwise + ")" + orderByRowId();
}

}  // namespace engine
