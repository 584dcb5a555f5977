/*
 * Reads and writes many rows of a table in batches, with the cursor's Table supplying the fields,
 * their kinds and the SQL text. A read turns field names into column indexes, binds the keys as
 * arrays or as a padded parameter list, as the dialect allows, and lets fetchRows add what each
 * batch brings to one result. A write goes through insertRows, which batches in one of three ways
 * and returns a count that appendRows compares with the rows sent. Parameters, arrays and decoded
 * values are matched to columns by position, so the order of the column list must stay the same
 * from step to step.
 */
#include "engine/TableRows.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/Backend.h"
#include "engine/ColumnArray.h"
#include "engine/Database.h"
#include "engine/FieldValue.h"
#include "engine/StatementBuilder.h"
#include "engine/Table.h"
#include "engine/Translate.h"

namespace engine {

namespace {

// Doubles from 1 while the result still fits: 99 gives 64, and 64 gives 64. The result is never
// below 1, even for a smaller n.
int largestPowerOfTwoAtMost(int n) {
  int p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

// Rows from `start` to `start + count` as one array a column, the row's
// column c declared as `declared[c]`.
std::vector<ColumnArray> arraysOf(const std::vector<std::vector<Value>>& rows, std::size_t start,
                                  std::size_t count, const std::vector<std::string>& declared) {
  std::vector<ColumnArray> arrays;
  arrays.reserve(declared.size());
  // Array c takes its values from place c of the rows and its type from declared[c], so `declared`
  // follows the order of the rows' values, not the table's.
  for (std::size_t c = 0; c < declared.size(); ++c)
    arrays.push_back(columnArray(rows, c, start, count, declared[c]));
  return arrays;
}

// The statement text depends on these types, so the callers build the arrays first and ask for the
// text afterwards.
std::vector<std::string> elementTypes(const std::vector<ColumnArray>& arrays) {
  std::vector<std::string> types;
  types.reserve(arrays.size());
  for (const ColumnArray& array : arrays) types.push_back(array.elementType);
  return types;
}

// Binds each array as a parameter, in order, and lets go of its text.
void bindArrays(Statement& statement, std::vector<ColumnArray>& arrays) {
  // Parameter c receives array c. The text is moved out, so the same arrays cannot be bound a
  // second time.
  for (std::size_t c = 0; c < arrays.size(); ++c)
    statement.bind(static_cast<int>(c), Value{std::move(arrays[c].literal)});
}

}  // namespace

// The plural form follows the rows sent, not those stored: 0 of 1 reads "0 of the 1 row sent", 1
// of 5 reads "1 of the 5 rows sent".
RowsNotStored::RowsNotStored(const std::string& context, std::int64_t stored, std::int64_t sent)
    : Error(context,
            format(translatePlural("the database stored {1} of the {2} row sent; a trigger or a "
                                   "conflict rule dropped the others",
                                   "the database stored {1} of the {2} rows sent; a trigger or a "
                                   "conflict rule dropped the others",
                                   static_cast<unsigned long>(sent)),
                   {std::to_string(stored), std::to_string(sent)})),
      stored_(stored),
      sent_(sent) {}

void TableRows::rethrow(const std::string& what, const Error& e) const {
  throw withContext(table_.name() + ": " + what, e);
}

// Keeps the order and any repeats of `names`, so place c of the result belongs to place c of the
// caller's rows.
std::vector<std::size_t> TableRows::columnsOf(const std::vector<std::string_view>& names) const {
  std::vector<std::size_t> columns;
  columns.reserve(names.size());
  for (std::string_view name : names) columns.push_back(table_.fieldByName(name).index());
  return columns;
}

// The statement must have been executed already and must select its columns in the order of
// `read`, since column c is decoded as the kind of field read[c]. Rows are added after those
// already in `rows`, which lets the callers gather several batches in one vector.
void TableRows::fetchRows(Statement& statement, const std::vector<std::size_t>& read,
                          std::vector<std::vector<Value>>& rows) const {
  std::vector<FieldKind> kinds;
  kinds.reserve(read.size());
  for (std::size_t column : read) kinds.push_back(table_.field(column).kind());
  while (statement.fetch()) {
    std::vector<Value> row;
    row.reserve(kinds.size());
    for (std::size_t c = 0; c < kinds.size(); ++c)
      row.push_back(statement.column(static_cast<int>(c), kinds[c]));
    rows.push_back(std::move(row));
  }
}

// Makes a one-value tuple of every key, so that rowsWhere does the rest, dropping repeated keys
// included.
std::vector<std::vector<Value>> TableRows::rowsWhereIn(std::string_view keyField,
                                                       const std::vector<Value>& keys,
                                                       const std::vector<std::string_view>& fields) {
  std::vector<std::vector<Value>> tuples;
  tuples.reserve(keys.size());
  for (const Value& key : keys) tuples.push_back({key});
  return rowsWhere({keyField}, tuples, fields);
}

std::vector<std::vector<Value>> TableRows::rowsWhere(
    const std::vector<std::string_view>& keyFields, const std::vector<std::vector<Value>>& keys,
    const std::vector<std::string_view>& fields) {
  table_.requireActive(N_("cannot read rows"));
  const std::vector<std::size_t> keyed = columnsOf(keyFields);
  const std::vector<std::size_t> read = columnsOf(fields);
  std::vector<std::vector<Value>> rows;
  // Each key once: a key in two statements would bring its rows twice.
  std::vector<std::vector<Value>> distinct;
  std::set<std::vector<Value>> seen;
  for (const auto& k : keys) {
    // insert() reports true the first time a key is seen, so first occurrences keep their order:
    // A, B, A becomes A, B.
    if (seen.insert(k).second) distinct.push_back(k);
  }
  // Must come before the padding below, where distinct.size() - 1 would wrap round for an empty
  // list. The names are resolved by now, so an unknown field fails even without keys.
  if (distinct.empty()) return rows;

  const StatementBuilder& builder = table_.statements();
  if (builder.dialect().keyArrays) {
    try {
      readByKeyArrays(keyed, distinct, read, rows);
    } catch (const Error& e) {
      rethrow(format(_("cannot read {1}"), {builder.shape().name}), e);
    }
    return rows;
  }
  // One statement for every call: a short list of keys is padded with its
  // last key, which matches no row twice.
  const std::size_t perStatement = std::max<std::size_t>(1, kKeyValuesPerStatement / keyed.size());
  try {
    // The text depends on the number of keys in a statement, not on the number asked for. With
    // three key fields that is 256 / 3 = 85 keys, or 255 parameters.
    Statement& statement = table_.prepared(builder.rowsByKeys(read, keyed, perStatement));
    for (std::size_t start = 0; start < distinct.size(); start += perStatement) {
      ResetGuard guard(statement);
      int position = 0;
      for (std::size_t i = 0; i < perStatement; ++i) {
        // Past the end, the index stays on the last key. With two key fields a statement takes 128
        // keys, so for 130 keys the second pass binds keys 128 and 129, then key 129 another 126
        // times.
        const auto& key = distinct[std::min(start + i, distinct.size() - 1)];
        // Parameters run key by key, and field by field within a key. A key needs a value for
        // every key field; at() throws std::out_of_range for a shorter one.
        for (std::size_t f = 0; f < keyed.size(); ++f)
          statement.bind(position++, boundValue(key.at(f), table_.field(keyed[f]).kind()));
      }
      statement.execute();
      fetchRows(statement, read, rows);
    }
  } catch (const Error& e) {
    rethrow(format(_("cannot read {1}"), {builder.shape().name}), e);
  }
  return rows;
}

void TableRows::readByKeyArrays(const std::vector<std::size_t>& keyed,
                                const std::vector<std::vector<Value>>& keys,
                                const std::vector<std::size_t>& read,
                                std::vector<std::vector<Value>>& rows) {
  // Each value bound as its field's kind binds it.
  std::vector<std::vector<Value>> bound;
  bound.reserve(keys.size());
  for (const auto& key : keys) {
    std::vector<Value> values;
    for (std::size_t f = 0; f < keyed.size(); ++f)
      values.push_back(boundValue(key.at(f), table_.field(keyed[f]).kind()));
    bound.push_back(std::move(values));
  }
  const StatementBuilder& builder = table_.statements();
  std::vector<std::string> declared;
  for (std::size_t column : keyed) declared.push_back(builder.shape().columnTypes.at(column));
  // An array may have any length, so the last batch is simply shorter and needs no padding: 10000
  // keys go as 4096, 4096 and 1808.
  for (std::size_t start = 0; start < bound.size(); start += kKeysPerArray) {
    std::vector<ColumnArray> arrays =
        arraysOf(bound, start, std::min(kKeysPerArray, bound.size() - start), declared);
    // Asked for in every pass, because the text is built from the element types of the arrays just
    // made.
    Statement& statement = table_.prepared(builder.rowsByKeyArrays(read, keyed, elementTypes(arrays)));
    ResetGuard guard(statement);
    bindArrays(statement, arrays);
    statement.execute();
    fetchRows(statement, read, rows);
  }
}

std::vector<std::vector<Value>> TableRows::rowsStoredOtherwise(
    const std::vector<std::string_view>& keyFields, const std::vector<std::string_view>& fields) {
  table_.requireActive(N_("cannot read rows"));
  const StatementBuilder& builder = table_.statements();
  std::vector<std::pair<std::size_t, FieldKind>> keys;
  // Resolved before the dialect is looked at, so an unknown key field fails on every database,
  // also where the answer would be empty.
  for (std::size_t column : columnsOf(keyFields)) keys.emplace_back(column, table_.field(column).kind());
  // An empty function name means the dialect cannot tell how a value is stored, so no rows are
  // reported.
  if (!*builder.dialect().storageTypeFunction) return {};
  const std::vector<std::size_t> read = columnsOf(fields);
  std::vector<std::vector<Value>> rows;
  try {
    Statement& statement = table_.prepared(builder.rowsStoredOtherwise(read, keys));
    ResetGuard guard(statement);
    statement.execute();
    fetchRows(statement, read, rows);
  } catch (const Error& e) {
    rethrow(format(_("cannot read {1}"), {builder.shape().name}), e);
  }
  return rows;
}

// `rows` is the method's own copy, which lets the values be converted in place without changing
// the caller's.
void TableRows::appendRows(const std::vector<std::string_view>& fields,
                           std::vector<std::vector<Value>> rows) {
  table_.requireActive(N_("cannot append rows"));
  const std::vector<std::size_t> columns = columnsOf(fields);
  for (auto& row : rows) {
    // A row must not hold more values than there are `fields`, because columns[c] is read without
    // a range check.
    for (std::size_t c = 0; c < row.size(); ++c) {
      const FieldKind kind = table_.field(columns[c]).kind();
      if (kind == FieldKind::DateTime) row[c] = boundValue(row[c], kind);
    }
  }
  const std::string& stored = table_.statements().shape().name;
  std::int64_t count = 0;
  try {
    count = insertRows(columns, rows);
  } catch (const Error& e) {
    rethrow(format(_("cannot store row in {1}"), {stored}), e);
  }
  const auto sent = static_cast<std::int64_t>(rows.size());
  // A negative count means the driver could not tell, so nothing is compared. The exception is
  // thrown outside the try block, which keeps its type and its counts from being wrapped as a
  // refused row.
  if (count >= 0 && count < sent)
    throw RowsNotStored(table_.name() + ": " + format(_("cannot store rows in {1}"), {stored}),
                        count, sent);
}

std::int64_t TableRows::insertRows(const std::vector<std::size_t>& columns,
                                   const std::vector<std::vector<Value>>& rows) {
  // Without rows, the 0 returned equals the rows sent and appendRows succeeds. With rows but no
  // columns, it is less than the rows sent and ends in RowsNotStored.
  if (rows.empty() || columns.empty()) return 0;
  const StatementBuilder& builder = table_.statements();
  const Dialect& dialect = builder.dialect();
  Database& database = table_.database();
  // Both limits hold at once: with 10 columns, 999 parameters and 500 rows allowed, a statement
  // takes min(500, 99) = 99 rows. The outer max keeps the loops below moving when the columns
  // outnumber the parameters allowed.
  const int perStatement =
      std::max(1, std::min(dialect.maxRowsPerInsert,
                           dialect.maxParameters / static_cast<int>(columns.size())));
  std::int64_t stored = 0;
  bool counted = true;
  auto run = [&](Statement& statement) {
    statement.execute();
    const std::int64_t affected = statement.rowsAffected();
    statement.close();
    // One statement without a count makes the whole total unknown. The negative number still added
    // to `stored` does no harm, since -1 is then returned instead.
    if (affected < 0) counted = false;
    stored += affected;
  };

  if (dialect.bulkInsert == Dialect::BulkInsert::ColumnArrays) {
    // One array a column, of up to maxRowsPerInsert rows whatever their
    // width: the statement binds a parameter a column.
    const auto perArray = static_cast<std::size_t>(dialect.maxRowsPerInsert);
    std::vector<std::string> declared;
    for (std::size_t column : columns) declared.push_back(builder.shape().columnTypes.at(column));
    for (std::size_t start = 0; start < rows.size(); start += perArray) {
      std::vector<ColumnArray> arrays =
          arraysOf(rows, start, std::min(perArray, rows.size() - start), declared);
      const StatementText text = builder.arraysInsert(columns, elementTypes(arrays));
      Statement& statement = database.cachedStatement(text.sql, text.use);
      bindArrays(statement, arrays);
      run(statement);
    }
    return counted ? stored : -1;
  }
  if (dialect.bulkInsert == Dialect::BulkInsert::ExecuteBlock) {
    // One block for every group: its first parameter says how many of its
    // rows are given.
    const auto perBlock = static_cast<std::size_t>(perStatement);
    const StatementText text = builder.bulkInsert(columns, perStatement);
    Statement& block = database.cachedStatement(text.sql, text.use);
    for (std::size_t start = 0; start < rows.size(); start += perBlock) {
      // With 50 rows a block and 120 rows, the third block is given 20.
      const std::size_t given = std::min(perBlock, rows.size() - start);
      int position = 0;
      block.bind(position++, Value{static_cast<std::int64_t>(given)});
      // Runs over the block's full size, not just the rows given, because the text has parameters
      // for all of them; the places left over are bound as null.
      for (std::size_t r = 0; r < perBlock; ++r) {
        for (std::size_t c = 0; c < columns.size(); ++c)
          block.bind(position++, r < given ? rows[start + r].at(c) : Value{});
      }
      // The block's one row is the count of the rows it stored.
      ResetGuard guard(block);
      block.execute();
      const Value count = block.fetch() ? block.column(0, FieldKind::Integer) : Value{};
      // A block that returns no row, or something other than an integer, leaves the total unknown
      // rather than counting as zero.
      if (const auto* n = std::get_if<std::int64_t>(&count))
        stored += *n;
      else
        counted = false;
    }
    return counted ? stored : -1;
  }

  // Groups of a power of two rows: a few statement texts serve every call.
  const int groupMax = largestPowerOfTwoAtMost(perStatement);
  std::size_t next = 0;
  while (next < rows.size()) {
    const int left = static_cast<int>(rows.size() - next);
    // Full groups go first, then the rest in falling powers of two. If a statement can take 99
    // rows, groupMax is 64 and 150 rows go as 64, 64, 16, 4 and 2.
    const int group = left >= groupMax ? groupMax : largestPowerOfTwoAtMost(left);
    const StatementText text = builder.bulkInsert(columns, group);
    Statement& statement = database.cachedStatement(text.sql, text.use);
    int position = 0;
    for (int r = 0; r < group; ++r) {
      // Every value takes the next parameter, so a row must hold exactly one value a column; a
      // shorter or longer one would shift the values of the rows after it.
      for (const Value& value : rows[next + static_cast<std::size_t>(r)])
        statement.bind(position++, value);
    }
    run(statement);
    next += static_cast<std::size_t>(group);
  }
  return counted ? stored : -1;
}

}  // namespace engine
