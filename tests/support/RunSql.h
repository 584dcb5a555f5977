#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// Runs SQL on a database file through a connection of its own, as another
// program sharing the file would; creates the file when it is missing.
// Returns the result's values joined by "|" (NULL for null); an error fails
// the calling test.
inline std::string runSql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.string().c_str(), &db);
  sqlite3_busy_timeout(db, 2000);
  char* error = nullptr;
  std::string result;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int columns, char** values, char**) {
        auto& text = *static_cast<std::string*>(out);
        for (int i = 0; i < columns; ++i) {
          if (!text.empty()) text += '|';
          text += values[i] ? values[i] : "NULL";
        }
        return 0;
      },
      &result, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (!message.empty()) ADD_FAILURE() << message << "\n" << sql;
  return result;
}

}  // namespace testsupport
