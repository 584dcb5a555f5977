#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace testsupport {

// A direct SQLite handle on a test database, for setting up and checking
// what the cursors should see without going through them. Each statement
// fails the calling test through an exception carrying "sql: cause".
class SqliteFile {
 public:
  explicit SqliteFile(const std::string& path);
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  void exec(const std::string& sql);
  // Every row of a query, each column read as text ("" for NULL); values
  // reach the statement as bound parameters.
  std::vector<std::vector<std::string>> rows(
      const std::string& sql, const std::vector<std::string>& params = {});
  // The first column of the first row ("" when there is none).
  std::string value(const std::string& sql,
                    const std::vector<std::string>& params = {});

 private:
  sqlite3* db_ = nullptr;
};

// Replaces `table` by an empty table of the same columns, except that the
// column named `column` is defined by `definition` instead ("n_cupom
// INTEGER", "N_CUPOM DOUBLE"), or is left out when `definition` is empty.
// An empty `column` keeps every column and adds `definition` at the end.
void rebuildTable(SqliteFile& db, const std::string& table,
                  const std::string& column, const std::string& definition);

struct CommandResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// The generator's path: AJUSTECUPONS_GENDB, else the tool built beside the
// test program; "" when neither is there.
std::string genDbPath();
// Runs the generator with `arguments` (already quoted for the shell).
// REQUIRES: genDbPath() is not empty.
CommandResult runGenDb(const std::string& arguments);

}  // namespace testsupport
