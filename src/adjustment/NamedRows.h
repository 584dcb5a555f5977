#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "engine/Table.h"
#include "engine/TableRows.h"
#include "engine/Value.h"

// Rows read many at once (engine::Table's bulk reads) into named fields:
// each field of a row type is tied to its column by name in one table, so
// that a column read is one line in one place. The bulk reads are called
// from here only.
namespace adjustment {

// The column read into one field of Row.
template <typename Row>
struct ColumnOf {
  std::string_view name;
  engine::Value Row::*field;
};
template <typename Row>
using ColumnsOf = std::vector<ColumnOf<Row>>;

// A row read, with the values of the fields it was matched by (in the
// order the read names them).
template <typename Row>
struct MatchedRow {
  std::vector<engine::Value> match;
  Row row;
};

namespace detail {

// The fields a read asks for: those it matches by, then the columns' that
// are not among them, in their order; `at` is where each column's value is.
template <typename Row>
std::vector<std::string_view> fieldsRead(const std::vector<std::string_view>& matchFields,
                                         const ColumnsOf<Row>& columns,
                                         std::vector<std::size_t>& at) {
  std::vector<std::string_view> fields = matchFields;
  at.clear();
  for (const ColumnOf<Row>& column : columns) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i] != column.name) ++i;
    if (i == fields.size()) fields.push_back(column.name);
    at.push_back(i);
  }
  return fields;
}

// The rows read, named. Each row's values move into its fields; what is
// left of them becomes the match, so a batch's rows are never held twice.
template <typename Row>
std::vector<MatchedRow<Row>> named(std::vector<std::vector<engine::Value>> rows,
                                   std::size_t matchCount, const ColumnsOf<Row>& columns,
                                   const std::vector<std::size_t>& at) {
  std::vector<MatchedRow<Row>> out;
  out.reserve(rows.size());
  for (std::vector<engine::Value>& values : rows) {
    MatchedRow<Row> r;
    // A value that is also matched by stays for the match.
    for (std::size_t c = 0; c < columns.size(); ++c) {
      engine::Value& value = values[at[c]];
      r.row.*columns[c].field = at[c] < matchCount ? value : std::move(value);
    }
    values.resize(matchCount);
    r.match = std::move(values);
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace detail

// The rows of `table` whose `matchFields` equal, together, one of `keys`
// (see engine::TableRows::rowsWhere), in the order it gives them.
template <typename Row>
std::vector<MatchedRow<Row>> rowsWhere(engine::Table& table,
                                       const std::vector<std::string_view>& matchFields,
                                       const std::vector<std::vector<engine::Value>>& keys,
                                       const ColumnsOf<Row>& columns) {
  std::vector<std::size_t> at;
  const auto fields = detail::fieldsRead(matchFields, columns, at);
  return detail::named(engine::TableRows(table).rowsWhere(matchFields, keys, fields),
                       matchFields.size(), columns, at);
}

// The same with one field to match.
template <typename Row>
std::vector<MatchedRow<Row>> rowsWhereIn(engine::Table& table, std::string_view matchField,
                                         const std::vector<engine::Value>& keys,
                                         const ColumnsOf<Row>& columns) {
  std::vector<std::size_t> at;
  const auto fields = detail::fieldsRead({matchField}, columns, at);
  return detail::named(engine::TableRows(table).rowsWhereIn(matchField, keys, fields), 1,
                       columns, at);
}

// The rows whose `matchFields` are stored otherwise than their kinds store
// them (see engine::TableRows::rowsStoredOtherwise).
template <typename Row>
std::vector<MatchedRow<Row>> rowsStoredOtherwise(engine::Table& table,
                                                 const std::vector<std::string_view>& matchFields,
                                                 const ColumnsOf<Row>& columns) {
  std::vector<std::size_t> at;
  const auto fields = detail::fieldsRead(matchFields, columns, at);
  return detail::named(engine::TableRows(table).rowsStoredOtherwise(matchFields, fields),
                       matchFields.size(), columns, at);
}

}  // namespace adjustment
