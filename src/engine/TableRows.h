#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Error.h"
#include "engine/Value.h"

namespace engine {

class Statement;
class Table;

// Rows the database took without an error but did not store: a trigger or
// a conflict rule dropped them (SQLite's RAISE(IGNORE) or ON CONFLICT
// IGNORE, a PostgreSQL BEFORE trigger that returns NULL). Firebird has no
// such thing: a trigger there can only refuse a row with an exception.
class RowsNotStored : public Error {
 public:
  RowsNotStored(const std::string& context, std::int64_t stored, std::int64_t sent);
  std::int64_t stored() const { return stored_; }
  std::int64_t sent() const { return sent_; }

 private:
  std::int64_t stored_, sent_;
};

// Reading and writing many rows of one table at once, beside a cursor open
// on it: the cursor's fields name the columns and decode the values, its
// statements (Table::statements) give the SQL text, and its position and
// filter are neither used nor changed. Statements are prepared once per
// connection (Database::cachedStatement). Errors read "<cursor>: ...".
//
// REQUIRES: the table outlives this object; each call fails as the cursor
// does when it is closed.
class TableRows {
 public:
  explicit TableRows(Table& table) : table_(table) {}

  // The rows whose `keyFields` equal, together, the values of one of `keys`
  // (SQL equality, each value bound as its field's kind binds it), each as
  // the values of `fields` in that order, decoded as the fields decode them.
  // The rows of one key come in the table's own order.
  std::vector<std::vector<Value>> rowsWhere(const std::vector<std::string_view>& keyFields,
                                            const std::vector<std::vector<Value>>& keys,
                                            const std::vector<std::string_view>& fields);
  // The same with one key field.
  std::vector<std::vector<Value>> rowsWhereIn(std::string_view keyField,
                                              const std::vector<Value>& keys,
                                              const std::vector<std::string_view>& fields);
  // On a database that lets a column hold values of any type (SQLite): the
  // rows whose `keyFields` are not null but one of them is not stored as
  // its kind stores it (an integer kept as text, a real or a blob; text kept
  // as a blob), which SQL equality with a bound value of the field's kind
  // never finds. As rowsWhere, in the table's own order; one scan of the
  // table. None elsewhere.
  std::vector<std::vector<Value>> rowsStoredOtherwise(
      const std::vector<std::string_view>& keyFields, const std::vector<std::string_view>& fields);
  // Stores `rows`, each the values of `fields` in that order as the fields
  // hold them once set (see FieldValue.h), in as few statements as the
  // dialect takes (Dialect::BulkInsert), in their order.
  // A row the table refuses fails with "<cursor>: cannot store row in
  // <table>: <reason>"; rows stored before it stay in the transaction.
  // Fewer rows stored than sent, by the database's own count, fail with
  // RowsNotStored (unchecked only where the driver cannot count them).
  void appendRows(const std::vector<std::string_view>& fields,
                  std::vector<std::vector<Value>> rows);

 private:
  // At most this many key values go in one statement; as arrays, this many
  // keys.
  static constexpr std::size_t kKeyValuesPerStatement = 256;
  static constexpr std::size_t kKeysPerArray = 4096;

  // Stores `rows` of the `columns` given by index; how many rows the
  // database says it stored, negative when the driver cannot tell.
  std::int64_t insertRows(const std::vector<std::size_t>& columns,
                          const std::vector<std::vector<Value>>& rows);
  // rowsWhere's statements where the dialect looks keys up in arrays, for
  // the `keys` (distinct) of the columns `keyed`.
  void readByKeyArrays(const std::vector<std::size_t>& keyed,
                       const std::vector<std::vector<Value>>& keys,
                       const std::vector<std::size_t>& read,
                       std::vector<std::vector<Value>>& rows);
  // The fields named, as declared on the table; throws for a name it lacks.
  std::vector<std::size_t> columnsOf(const std::vector<std::string_view>& names) const;
  // Reads every row an executed statement brings, each the values of the
  // fields at `read`.
  void fetchRows(Statement& statement, const std::vector<std::size_t>& read,
                 std::vector<std::vector<Value>>& rows) const;
  [[noreturn]] void rethrow(const std::string& what, const Error& e) const;

  Table& table_;
};

}  // namespace engine
