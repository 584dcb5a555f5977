#include "engine/Backend.h"

#include <algorithm>

#include "engine/Text.h"

namespace engine {

namespace {

// At most this many rows go in one statement: larger statements cost more
// to prepare than the round trips they save.
constexpr int kMaxRowsPerStatement = 256;

int largestPowerOfTwoAtMost(int n) {
  int p = 1;
  while (p * 2 <= n) p *= 2;
  return p;
}

}  // namespace

const ColumnInfo* TableInfo::column(std::string_view name) const {
  for (const ColumnInfo& c : columns) {
    if (equalsNoCase(c.name, name)) return &c;
  }
  return nullptr;
}

std::string Connection::multiRowInsert(const std::string& table,
                                       const std::vector<std::string>& columns, int rowCount) {
  std::string list, marks;
  for (const auto& column : columns) {
    list += list.empty() ? column : ", " + column;
    marks += marks.empty() ? "?" : ", ?";
  }
  std::string sql = "INSERT INTO " + table + " (" + list + ") VALUES ";
  for (int r = 0; r < rowCount; ++r) sql += (r ? ", (" : "(") + marks + ")";
  return sql;
}

Statement& Connection::insertStatement(const std::string& sql) {
  auto it = insertStatements_.find(sql);
  if (it == insertStatements_.end()) it = insertStatements_.emplace(sql, prepare(sql)).first;
  return *it->second;
}

std::int64_t Connection::insertRows(const std::string& table,
                                    const std::vector<std::string>& columns,
                                    const std::vector<std::vector<Value>>& rows) {
  if (rows.empty() || columns.empty()) return 0;
  const int perRowMax = std::max(1, maxParameters() / static_cast<int>(columns.size()));
  const int groupMax = largestPowerOfTwoAtMost(std::min(kMaxRowsPerStatement, perRowMax));
  std::size_t next = 0;
  std::int64_t stored = 0;
  bool counted = true;
  while (next < rows.size()) {
    const int left = static_cast<int>(rows.size() - next);
    const int group = left >= groupMax ? groupMax : largestPowerOfTwoAtMost(left);
    Statement& statement = insertStatement(multiRowInsert(table, columns, group));
    int position = 0;
    for (int r = 0; r < group; ++r) {
      for (const Value& value : rows[next + static_cast<std::size_t>(r)])
        statement.bind(position++, value);
    }
    statement.execute();
    const std::int64_t affected = statement.rowsAffected();
    statement.close();
    if (affected < 0) counted = false;
    stored += affected;
    next += static_cast<std::size_t>(group);
  }
  return counted ? stored : -1;
}

}  // namespace engine
