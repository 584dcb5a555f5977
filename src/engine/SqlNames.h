#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/Backend.h"

namespace engine {

class Database;

// The names of one table and of its columns for SQL text that the program
// writes itself (a look-up over a whole table, a sum), beside the statements
// the cursors make. The table is found as a cursor finds it, without regard
// to letter case in the description the database keeps per connection
// (Database::tableInfo), and every name is quoted exactly as stored. So a
// table created under a quoted mixed-case name ("Faturamento" on
// PostgreSQL, which folds unquoted names to lower case, or on Firebird,
// which folds them to upper case) is reached as surely as one created
// without quotes; a name written into the SQL text itself would not be.
//
// The quoted names are those of the connection that was live when the
// object was made; they stay right for every later connection to the same
// database.
class SqlNames {
 public:
  // Looks `table` up, connecting when needed. Throws Error when the database
  // has no such table (the backend's "<table>: table not found").
  SqlNames(Database& database, const std::string& table);

  // `text` with each "{}" replaced by the table's quoted name and each
  // "{Column}" by the quoted name of the column that a cursor's field named
  // Column binds to. Throws Error "<table>: Field '<Column>' not found" for a
  // column the table lacks, "<table>: unclosed '{' in: <text>" for a brace
  // left open.
  // REQUIRES: `text` holds no other braces (no ODBC escape sequences).
  std::string sql(std::string_view text) const;

 private:
  TableInfo info_;  // names as stored
  std::string quotedTable_;
  std::vector<std::string> quotedColumns_;  // one per column of info_
};

}  // namespace engine
