#include "TargetDatabase.h"

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/Error.h"
#include "engine/Paths.h"
#include "engine/Text.h"
#include "engine/Translate.h"
#include "engine/sqlite/SqliteConnection.h"

namespace gendb {

namespace {

namespace fs = std::filesystem;
using engine::FieldKind;

// Rows per transaction: large enough that commits cost little, small enough
// that a server's undo data stays small.
constexpr int kRowsPerTransaction = 5000;

// Holds the database's connection for as long as it lives, so that the
// statements prepared on it stay valid between transactions.
class Hold {
 public:
  explicit Hold(engine::Database& database) : database_(database) { database_.acquire(); }
  ~Hold() { database_.release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  engine::Database& database_;
};

// How a column is read from the local sample for the target: date-times as
// their text, the form in which the engine hands them to every backend.
FieldKind travelKind(FieldKind declared) {
  switch (declared) {
    case FieldKind::String:
    case FieldKind::DateTime: return FieldKind::String;
    case FieldKind::Integer:
    case FieldKind::AutoInc: return FieldKind::Integer;
    case FieldKind::Float:
    case FieldKind::Currency: return FieldKind::Float;
  }
  return FieldKind::String;
}

bool tableExists(engine::Connection& connection, const std::string& table, std::string& stored) {
  try {
    stored = connection.describeTable(table, true).name;
    return true;
  } catch (const engine::Error&) {
    return false;
  }
}

// Runs one statement outside any transaction: the servers commit a
// definition by itself, and Firebird cannot fill a table in the transaction
// that created it.
void run(engine::Connection& connection, const std::string& sql) {
  try {
    auto statement = connection.prepare(sql);
    statement->execute();
  } catch (const engine::Error& e) {
    throw engine::Error(sql, e.what());
  }
}

// Makes room for the generated tables: refuses when any exists, unless
// `replace`, which drops them.
void clearTargets(engine::Connection& connection, bool replace) {
  std::vector<std::string> existing;
  for (const tables::CursorDecl* table : generatedTables()) {
    std::string stored;
    if (tableExists(connection, table->table, stored)) existing.push_back(stored);
  }
  if (existing.empty()) return;
  if (!replace) {
    std::string names;
    for (const std::string& name : existing) names += (names.empty() ? "" : ", ") + name;
    throw std::runtime_error(engine::format(
        _("the database already holds the tables {1} (--force drops them first)"), {names}));
  }
  for (const std::string& name : existing) {
    run(connection, "DROP TABLE " + connection.dialect().quoteIdentifier(name));
  }
}

std::int64_t copyTable(engine::Connection& source, engine::Connection& target,
                       const tables::CursorDecl& table, Spelling spelling) {
  // Auto-increment columns are left to the target, which numbers the rows
  // in the order they come, as the sample did: giving them explicitly would
  // need IDENTITY_INSERT on SQL Server and would leave the servers' counters
  // behind the rows.
  std::string columns, targetColumns;
  std::string marks;
  std::vector<FieldKind> kinds;
  for (const engine::FieldDef& field : table.fields) {
    if (field.kind == FieldKind::AutoInc) continue;
    columns += (columns.empty() ? "" : ", ") + std::string(field.name);
    targetColumns += (targetColumns.empty() ? "" : ", ") + sqlName(spelling, field.name);
    marks += marks.empty() ? "?" : ", ?";
    kinds.push_back(travelKind(field.kind));
  }
  const std::string name = table.table;
  auto select = source.prepare("SELECT " + columns + " FROM " + name + " ORDER BY rowid");
  std::unique_ptr<engine::Statement> insert;
  const std::string insertSql = "INSERT INTO " + sqlName(spelling, name) + " (" + targetColumns +
                                ") VALUES (" + marks + ")";
  try {
    insert = target.prepare(insertSql);
  } catch (const engine::Error& e) {
    throw engine::Error(insertSql, e.what());
  }

  std::int64_t rows = 0;
  bool open = false;
  try {
    select->execute();
    while (select->fetch()) {
      if (!open) {
        target.begin();
        open = true;
      }
      for (std::size_t i = 0; i < kinds.size(); ++i) {
        const int at = static_cast<int>(i);
        insert->bind(at, select->column(at, kinds[i]));
      }
      insert->execute();
      insert->close();
      if (++rows % kRowsPerTransaction == 0) {
        target.commit();
        open = false;
      }
    }
    select->close();
    if (open) {
      open = false;
      target.commit();
    }
  } catch (const engine::Error& e) {
    if (open) {
      try {
        target.rollback();
      } catch (const engine::Error&) {
        // The error that got us here is the one to report.
      }
    }
    throw engine::Error(name + ": row " + std::to_string(rows + 1), e.what());
  }
  return rows;
}

// The names (lower case) of the indexes a local sample file holds.
std::set<std::string> sourceIndexes(engine::Connection& source) {
  std::set<std::string> names;
  auto list = source.prepare("SELECT lower(name) FROM sqlite_master WHERE type = 'index'");
  list->execute();
  while (list->fetch()) names.insert(std::get<std::string>(list->column(0, FieldKind::String)));
  list->close();
  return names;
}

// A folder of our own under the system's temporary folder, removed with
// what it holds.
class TempFolder {
 public:
  TempFolder() {
#ifdef _WIN32
    // No mkdtemp: a random name, made anew until it is one that is free.
    std::random_device random;
    std::error_code ec;
    for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
      const fs::path name =
          fs::temp_directory_path() / ("ajustecupons-gendb-" + std::to_string(random()));
      if (fs::create_directory(name, ec)) path_ = name;
    }
#else
    std::string pattern = (fs::temp_directory_path() / "ajustecupons-gendb-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
#endif
    if (path_.empty())
      throw std::runtime_error(engine::format(_("cannot make a temporary folder in {1}"),
                                              {engine::utf8FromPath(fs::temp_directory_path())}));
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

Dialect dialectOf(engine::Connection& connection) {
  const std::string product = connection.dialect().name;
  if (const auto dialect = dialectByName(product)) return *dialect;
  throw std::runtime_error(
      engine::format(_("the generator cannot make tables in {1}"), {product}));
}

std::int64_t copySample(const std::string& sqliteFile, engine::Database& database, bool replace) {
  Hold hold(database);
  return copySample(sqliteFile, database.connection(), replace);
}

std::int64_t copySample(const std::string& sqliteFile, engine::Connection& target, bool replace,
                        Spelling spelling) {
  auto source = engine::SqliteConnection::open(sqliteFile,
                                               engine::SqliteConnection::kDefaultBusyTimeoutMs);
  const Dialect dialect = dialectOf(target);

  clearTargets(target, replace);
  std::int64_t rows = 0;
  for (const tables::CursorDecl* table : generatedTables()) {
    run(target, createTableSql(dialect, *table, spelling));
    rows += copyTable(*source, target, *table, spelling);
  }
  // Indexes after the rows: building one at the end costs less than keeping
  // it up to date row by row.
  const std::set<std::string> present = sourceIndexes(*source);
  for (const IndexDef& index : generatedIndexes(true)) {
    if (present.count(engine::lower(index.name))) run(target, createIndexSql(index, spelling));
  }
  return rows;
}

Summary generateInto(engine::Database& database, const Options& options, bool replace) {
  // Connecting first: a wrong alias or password is reported before the
  // sample is made.
  Hold hold(database);
  TempFolder folder;
  const std::string file = engine::utf8FromPath(folder.path() / engine::Database::kLocalFileName);
  const Summary summary = generate(file, options, true);
  copySample(file, database, replace);
  return summary;
}

}  // namespace gendb
