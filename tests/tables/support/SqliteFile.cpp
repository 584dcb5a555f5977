/*
 * Test helpers that inspect and reshape an SQLite database directly, and run the generator as a
 * child command. A query goes through a Statement, which binds the parameters, steps through the
 * rows and finalizes itself even when an exception unwinds; plain scripts skip it. Rebuilding a
 * table reads its column list first and only then drops and recreates it. SQLite failures surface
 * as std::runtime_error, while the generator's failure comes back as an exit code with its
 * captured output.
 */
#include "SqliteFile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/Shell.h"
#include "support/TempDir.h"

namespace testsupport {

namespace {

// Owns one prepared statement. Copying is disabled because two owners would finalize the same
// handle.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db), sql_(sql) {
    // On failure SQLite leaves stmt_ null, so throwing here leaks nothing although the destructor
    // will not run.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Indexes start at 1, as SQLite numbers them. SQLITE_TRANSIENT makes SQLite take its own copy,
  // so `text` need not outlive the call.
  void bind(int index, const std::string& text) {
    if (sqlite3_bind_text(stmt_, index, text.c_str(), -1, SQLITE_TRANSIENT) !=
        SQLITE_OK) {
      throw std::runtime_error(sql_ + ": bind: " + sqlite3_errmsg(db_));
    }
  }
  // Returns true while a row is ready to read and false once the statement is done; any other
  // result throws.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(sql_ + ": " + sqlite3_errmsg(db_));
  }
  int columns() { return sqlite3_column_count(stmt_); }
  std::string text(int index) {
    const unsigned char* t = sqlite3_column_text(stmt_, index);
    // SQLite returns a null pointer for NULL, which std::string cannot be built from.
    return t ? reinterpret_cast<const char*>(t) : "";
  }

 private:
  sqlite3* db_;
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A file that cannot be opened reads as "", the same as an empty one.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Doubles embedded quotes, so a"b becomes "a""b".
std::string quoteIdentifier(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

SqliteFile::SqliteFile(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    std::string cause = db_ ? sqlite3_errmsg(db_) : "out of memory";
    // A failed open can still leave a handle to release, and the destructor does not run when a
    // constructor throws. The message is copied first because it belongs to that handle.
    sqlite3_close(db_);
    throw std::runtime_error(path + ": open: " + cause);
  }
}

SqliteFile::~SqliteFile() { sqlite3_close(db_); }

void SqliteFile::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string cause = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw std::runtime_error(sql + ": " + cause);
  }
}

std::vector<std::vector<std::string>> SqliteFile::rows(
    const std::string& sql, const std::vector<std::string>& params) {
  Statement statement(db_, sql);
  for (std::size_t i = 0; i < params.size(); ++i) {
    statement.bind(static_cast<int>(i) + 1, params[i]);
  }
  std::vector<std::vector<std::string>> result;
  while (statement.step()) {
    std::vector<std::string> row;
    for (int c = 0; c < statement.columns(); ++c) {
      row.push_back(statement.text(c));
    }
    result.push_back(std::move(row));
  }
  return result;
}

std::string SqliteFile::value(const std::string& sql,
                              const std::vector<std::string>& params) {
  const auto result = rows(sql, params);
  return result.empty() || result[0].empty() ? "" : result[0][0];
}

void rebuildTable(SqliteFile& db, const std::string& table,
                  const std::string& column, const std::string& definition) {
  // pragma_table_info takes the table name as a bound argument.
  const auto columns = db.rows(
      "SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid", {table});
  if (columns.empty()) throw std::runtime_error(table + ": no such table");
  std::string list;
  const auto add = [&list](const std::string& text) {
    if (!list.empty()) list += ", ";
    list += text;
  };
  // With no column to replace, there is nothing to find, so the check after the loop must pass.
  bool replaced = column.empty();
  for (const auto& c : columns) {
    if (c[0] == column) {
      replaced = true;
      if (!definition.empty()) add(definition);
      continue;
    }
    std::string type = c[1];
    if (c[2] != "0") {
      // SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY. An INTEGER key ID followed by
      // N_CUPOM, redefined as "N_CUPOM DOUBLE", gives: "ID" INTEGER PRIMARY KEY AUTOINCREMENT,
      // N_CUPOM DOUBLE.
      type += type == "INTEGER" ? " PRIMARY KEY AUTOINCREMENT" : " PRIMARY KEY";
    }
    add(quoteIdentifier(c[0]) + " " + type);
  }
  // Checked before the DROP, so a misspelt column leaves the table untouched. The match is
  // case-sensitive.
  if (!replaced) throw std::runtime_error(table + ": no column " + column);
  if (column.empty()) add(definition);
  db.exec("DROP TABLE " + quoteIdentifier(table));
  db.exec("CREATE TABLE " + quoteIdentifier(table) + " (" + list + ")");
}

std::string genDbPath() {
  const char* path = std::getenv("AJUSTECUPONS_GENDB");
  // A variable that is set but empty counts as unset.
  return path && *path ? path : AJUSTECUPONS_GENDB_PATH;
}

CommandResult runGenDb(const std::string& arguments) {
  TempDir output;
  const auto out = output / "out";
  const auto err = output / "err";
  const std::string command = shellProgram(genDbPath()) + " " + arguments + " >" +
                              shellQuoted(out.string()) + " 2>" + shellQuoted(err.string());
  CommandResult result;
  // Output goes to files, so both streams can be read separately once the command has ended.
  result.exitCode = runShell(command);
  result.out = readFile(out);
  result.err = readFile(err);
  return result;
}

}  // namespace testsupport
