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

// Hands each row read to `take(values, row)`, named: its values move into
// the fields of `row`; those also matched by stay, so `values` begins with
// the match (the other values are moved from).
template <typename Row, typename Take>
void eachNamed(std::vector<std::vector<engine::Value>> rows, const ColumnsOf<Row>& columns,
               const std::vector<std::size_t>& at, std::size_t matchCount, Take&& take) {
  for (std::vector<engine::Value>& values : rows) {
    Row row;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      engine::Value& value = values[at[c]];
      if (at[c] < matchCount)
        row.*columns[c].field = value;
      else
        row.*columns[c].field = std::move(value);
    }
    take(static_cast<const std::vector<engine::Value>&>(values), std::move(row));
  }
}

// The rows read, named, each with its match.
template <typename Row>
std::vector<MatchedRow<Row>> named(std::vector<std::vector<engine::Value>> rows,
                                   std::size_t matchCount, const ColumnsOf<Row>& columns,
                                   const std::vector<std::size_t>& at) {
  std::vector<MatchedRow<Row>> out;
  out.reserve(rows.size());
  eachNamed<Row>(std::move(rows), columns, at, matchCount,
                 [&](const std::vector<engine::Value>& values, Row&& row) {
                   out.push_back({{values.begin(), values.begin() + matchCount}, std::move(row)});
                 });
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

// The same rows, each handed to `take(values, row)` as it is named (see
// detail::eachNamed), for a caller that groups them: each row is held once.
template <typename Row, typename Take>
void eachRowWhere(engine::Table& table, const std::vector<std::string_view>& matchFields,
                  const std::vector<std::vector<engine::Value>>& keys,
                  const ColumnsOf<Row>& columns, Take&& take) {
  std::vector<std::size_t> at;
  const auto fields = detail::fieldsRead(matchFields, columns, at);
  detail::eachNamed<Row>(engine::TableRows(table).rowsWhere(matchFields, keys, fields), columns,
                         at, matchFields.size(), take);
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
// them (see engine::TableRows::rowsStoredOtherwise), each handed to
// `take(values, row)` as it is named (see detail::eachNamed).
template <typename Row, typename Take>
void eachRowStoredOtherwise(engine::Table& table, const std::vector<std::string_view>& matchFields,
                            const ColumnsOf<Row>& columns, Take&& take) {
  std::vector<std::size_t> at;
  const auto fields = detail::fieldsRead(matchFields, columns, at);
  detail::eachNamed<Row>(engine::TableRows(table).rowsStoredOtherwise(matchFields, fields),
                         columns, at, matchFields.size(), take);
}

}  // namespace adjustment
