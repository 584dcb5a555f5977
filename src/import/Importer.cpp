#include "import/Importer.h"

// pxlib's header declares no C linkage of its own.
extern "C" {
#include <paradox.h>
}

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/Text.h"
#include "engine/Translate.h"

namespace importer {

namespace fs = std::filesystem;
using engine::countForPeople;
using engine::Error;
using engine::format;
using engine::translatePlural;

namespace {

constexpr const char* kFileName = engine::Database::kLocalFileName;
// SQLite's files beside a database while it is open or after a crash.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

std::string quoteName(std::string_view name) {
  std::string text = "\"";
  for (char c : name) {
    if (c == '"') text += '"';
    text += c;
  }
  return text + "\"";
}

bool pathExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The Paradox tables in `folder`, sorted. Throws engine::Error when the
// folder cannot be listed in full: a table left out would go missing.
std::vector<fs::path> paradoxTables(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> tables = engine::paradoxTablesIn(folder, ec);
  if (ec) throw Error(folder.string(), format(_("cannot be listed: {1}"), {ec.message()}));
  return tables;
}

// Table names in the database ignore letter case (ASCII only, as SQLite's
// do), as Windows ignores it in file names: tables copied from Windows to
// a system that keeps both CLI.DB and cli.db would make one table twice.
// Throws engine::Error naming both files.
void refuseNamesEqualButForCase(const std::vector<fs::path>& tables) {
  std::map<std::string, const fs::path*> byName;
  for (const fs::path& table : tables) {
    const auto [earlier, added] = byName.emplace(engine::upper(table.stem().string()), &table);
    if (!added)
      throw Error(earlier->second->string(),
                  format(_("has the same name as {1} but for letter case, which table names in "
                           "the database ignore; rename or move away one of the two (with its "
                           ".MB memo file) and import again"),
                         {table.filename().string()}));
  }
}

// The database file the program would open in `folder` (its name in any
// letter case), or nothing.
fs::path existingDatabase(const fs::path& folder) {
  if (fs::is_regular_file(folder / kFileName)) return folder / kFileName;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (engine::equalsNoCase(it->path().filename().string(), kFileName)) return it->path();
  }
  return {};
}

// ---------------------------------------------------------------------------
// The new file

class NewDatabase {
 public:
  explicit NewDatabase(const fs::path& file) : file_(file.string()) {
    if (sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      const std::string cause = db_ ? sqlite3_errmsg(db_) : _("out of memory");
      sqlite3_close(db_);
      throw Error(file_, format(_("cannot be created: {1}"), {cause}));
    }
  }
  ~NewDatabase() {
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }
  NewDatabase(const NewDatabase&) = delete;
  NewDatabase& operator=(const NewDatabase&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string cause = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw Error(file_, cause + " (" + sql + ")");
    }
  }

  // A statement that lives as long as this object.
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw Error(file_, std::string(sqlite3_errmsg(db_)) + " (" + sql + ")");
    statements_.push_back(statement);
    return statement;
  }

  // Runs `statement` with its bound values; a refusal is reported by the
  // caller, who knows the record.
  bool step(sqlite3_stmt* statement, std::string& cause) {
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    cause = sqlite3_errmsg(db_);
    return false;
  }

  void close() {
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    statements_.clear();
    if (sqlite3_close(db_) != SQLITE_OK) throw Error(file_, sqlite3_errmsg(db_));
    db_ = nullptr;
  }

 private:
  std::string file_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// Removes the file being built, and what SQLite left beside it, unless it
// was moved into place.
class BuildFileGuard {
 public:
  explicit BuildFileGuard(fs::path file) : file_(std::move(file)) { removeAll(); }
  ~BuildFileGuard() {
    if (!kept_) removeAll();
  }
  BuildFileGuard(const BuildFileGuard&) = delete;
  BuildFileGuard& operator=(const BuildFileGuard&) = delete;

  void keep() { kept_ = true; }

 private:
  void removeAll() {
    std::error_code ec;
    fs::remove(file_, ec);
    for (const char* suffix : kCompanionSuffixes) fs::remove(file_.string() + suffix, ec);
  }

  fs::path file_;
  bool kept_ = false;
};

// Written data reach the disk before the file takes the place of the old one.
void syncToDisk(const fs::path& file) {
  const int fd = ::open(file.string().c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) {
    if (fd >= 0) ::close(fd);
    throw Error(file.string(),
                format(_("cannot be written to disk: {1}"),
                       {std::error_code(errno, std::generic_category()).message()}));
  }
  ::close(fd);
}

// ---------------------------------------------------------------------------
// Progress

// A bar on a terminal, redrawn at most ten times a second; elsewhere a line
// every few seconds, for tables long enough to need one.
class Progress {
 public:
  explicit Progress(std::FILE* out) : out_(out), terminal_(out && isatty(fileno(out)) != 0) {}

  void start(const std::string& table, int total) {
    table_ = table;
    total_ = total;
    last_ = std::chrono::steady_clock::now();
  }

  void show(int done) {
    if (!out_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < (terminal_ ? std::chrono::milliseconds(100) : std::chrono::seconds(5)))
      return;
    last_ = now;
    if (terminal_) {
      constexpr int kWidth = 30;
      const int filled = total_ > 0 ? static_cast<int>(static_cast<long long>(done) * kWidth / total_) : 0;
      std::fprintf(out_, "\r%s [%s%s] %s/%s", table_.c_str(), std::string(filled, '#').c_str(),
                   std::string(kWidth - filled, '.').c_str(), countForPeople(done).c_str(),
                   countForPeople(total_).c_str());
      lineOpen_ = true;
    } else {
      std::fprintf(out_, "%s\n",
                   format(_("{1}: {2} of {3} rows read"),
                          {table_, countForPeople(done), countForPeople(total_)})
                       .c_str());
    }
    std::fflush(out_);
  }

  // Clears the bar so that the next line starts clean.
  void finish() {
    if (!lineOpen_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    lineOpen_ = false;
  }

 private:
  std::FILE* out_;
  bool terminal_;
  bool lineOpen_ = false;
  std::string table_;
  int total_ = 0;
  std::chrono::steady_clock::time_point last_;
};

// ---------------------------------------------------------------------------
// One table

void bind(sqlite3_stmt* statement, int index, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::Null:
      sqlite3_bind_null(statement, index);
      break;
    case Cell::Kind::Integer:
      sqlite3_bind_int64(statement, index, cell.integer);
      break;
    case Cell::Kind::Real:
      sqlite3_bind_double(statement, index, cell.real);
      break;
    case Cell::Kind::Text:
      sqlite3_bind_text(statement, index, cell.bytes.data(), static_cast<int>(cell.bytes.size()),
                        SQLITE_STATIC);
      break;
    case Cell::Kind::Bytes:
      sqlite3_bind_blob(statement, index, cell.bytes.data(), static_cast<int>(cell.bytes.size()),
                        SQLITE_STATIC);
      break;
  }
}

// The indexes the adjustment run finds rows by, each named by its table
// (letter case aside) and its columns in order. A Paradox installation keeps
// these tables keyed otherwise or not at all, so without them every batch of
// the run would read a shop's whole coupon and billing tables.
struct LookupIndex {
  const char* table;
  std::vector<const char*> columns;
};
const std::vector<LookupIndex>& lookupIndexes() {
  // Items and payments are read by their coupon's number and printer
  // serial together; billing entries by Pedido (the coupon number) alone or
  // with SerialECF, which the index's first column serves both.
  static const std::vector<LookupIndex> indexes = {
      {"BR_CUPOM_DETALHE", {"N_CUPOM", "SERIAL_IMPRESSORA"}},
      {"BR_CUPOM_PAGAMENTO", {"N_CUPOM", "SERIAL_IMPRESSORA"}},
      {"Faturamento", {"Pedido", "SerialECF"}},
  };
  return indexes;
}

// Creates the look-up indexes of the table `name`, whose fields are
// `fields`; one whose columns the table lacks is left out: the table is of
// another shape than the program's, which opening it will tell.
void createLookupIndexes(NewDatabase& db, const std::string& name,
                         const std::vector<ParadoxField>& fields) {
  for (const LookupIndex& index : lookupIndexes()) {
    if (!engine::equalsNoCase(name, index.table)) continue;
    std::string indexName = name, columns;
    for (const char* column : index.columns) {
      const auto field = std::find_if(fields.begin(), fields.end(), [column](const ParadoxField& f) {
        return engine::equalsNoCase(f.name, column);
      });
      if (field == fields.end()) {
        columns.clear();
        break;
      }
      indexName += "_" + field->name;
      columns += (columns.empty() ? "" : ", ") + quoteName(field->name);
    }
    if (columns.empty()) continue;
    // Built into a new file, yet IF NOT EXISTS all the same: importing into
    // a file that has the index already must not fail on it.
    db.exec("CREATE INDEX IF NOT EXISTS " + quoteName(indexName) + " ON " + quoteName(name) +
            " (" + columns + ")");
  }
}

// Creates the table for `table` and copies its rows. Returns the rows copied.
int importTable(NewDatabase& db, ParadoxTable& table, Progress& progress) {
  const std::string name = table.path().stem().string();
  const auto& fields = table.fields();

  // The first auto-increment field becomes the row's own number, as the
  // program's auto-increment fields are.
  int autoIncrement = -1;
  std::string columns;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string type = declaredType(fields[i]);
    if (fields[i].type == pxfAutoInc && autoIncrement < 0) {
      autoIncrement = static_cast<int>(i);
      type = "INTEGER PRIMARY KEY AUTOINCREMENT";
    }
    columns += (i ? ",\n  " : "") + quoteName(fields[i].name) + " " + type;
  }
  // A keyed table is keyed on its first fields: a primary key, or a unique
  // index where the auto-increment field is the primary key already.
  std::string key;
  for (int i = 0; i < table.primaryKeyFields(); ++i)
    key += (i ? ", " : "") + quoteName(fields[static_cast<std::size_t>(i)].name);
  const bool keyIsAutoIncrement = table.primaryKeyFields() == 1 && autoIncrement == 0;
  if (!key.empty() && autoIncrement < 0) columns += ",\n  PRIMARY KEY (" + key + ")";
  db.exec("CREATE TABLE " + quoteName(name) + " (\n  " + columns + "\n)");
  if (!key.empty() && autoIncrement >= 0 && !keyIsAutoIncrement)
    db.exec("CREATE UNIQUE INDEX " + quoteName(name + "_PRIMARY") + " ON " + quoteName(name) + " (" +
            key + ")");

  std::string marks;
  for (std::size_t i = 0; i < fields.size(); ++i) marks += i ? ", ?" : "?";
  sqlite3_stmt* insert = db.prepare("INSERT INTO " + quoteName(name) + " VALUES (" + marks + ")");

  progress.start(name, table.recordCount());
  std::vector<Cell> row;
  std::int64_t highestNumber = table.lastAutoIncrement();
  for (int index = 0; index < table.recordCount(); ++index) {
    table.read(index, row);
    for (std::size_t i = 0; i < row.size(); ++i) bind(insert, static_cast<int>(i) + 1, row[i]);
    std::string cause;
    if (!db.step(insert, cause))
      throw Error(format(_("{1}, record {2}"), {table.path().string(), std::to_string(index + 1)}),
                  format(_("cannot be stored: {1}"), {cause}));
    if (autoIncrement >= 0 && row[static_cast<std::size_t>(autoIncrement)].kind == Cell::Kind::Integer)
      highestNumber = std::max(highestNumber, row[static_cast<std::size_t>(autoIncrement)].integer);
    progress.show(index + 1);
  }
  // Numbers the table gave out before its last rows were deleted are not
  // given out again.
  if (autoIncrement >= 0 && highestNumber > 0) {
    std::string cause;
    sqlite3_stmt* clear = db.prepare("DELETE FROM sqlite_sequence WHERE name = ?");
    sqlite3_bind_text(clear, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_stmt* sequence = db.prepare("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
    sqlite3_bind_text(sequence, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(sequence, 2, highestNumber);
    if (!db.step(clear, cause) || !db.step(sequence, cause))
      throw Error(table.path().string(), format(_("cannot be stored: {1}"), {cause}));
  }
  // Built once the rows are in, which is quicker than keeping them up to
  // date row by row.
  createLookupIndexes(db, name, fields);
  progress.finish();
  return table.recordCount();
}

// When `file` is in WAL mode and another program has it open, its last
// changes may still be in its -wal file: closing the last connection folds
// them in and removes that file. Its staying means the file is in use.
void ensureNotInUse(const fs::path& file) {
  const std::string wal = file.string() + "-wal";
  if (!pathExists(wal)) return;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  if (pathExists(wal))
    throw Error(file.string(), _("is in use by another program; close the programs that use it "
                                 "(the point of sale, the back office) and import again"));
}

// A free name beside `file` for keeping it: NAME.old, NAME.old2, ...
fs::path keepingName(const fs::path& file) {
  for (int n = 1;; ++n) {
    fs::path candidate = file.string() + ".old" + (n > 1 ? std::to_string(n) : "");
    if (!pathExists(candidate)) return candidate;
  }
}

}  // namespace

std::string declaredType(const ParadoxField& field) {
  switch (field.type) {
    case pxfAlpha: return "VARCHAR(" + std::to_string(field.length) + ")";
    case pxfShort: return "SMALLINT";
    case pxfLong:
    case pxfAutoInc: return "INTEGER";
    case pxfNumber: return "FLOAT";
    case pxfCurrency: return "MONEY";
    // Paradox keeps 32 significant digits, `decimals` of them after the point.
    case pxfBCD: return "NUMERIC(32," + std::to_string(field.decimals) + ")";
    case pxfDate: return "DATE";
    case pxfTime: return "TIME";
    case pxfTimestamp: return "DATETIME";
    case pxfLogical: return "BOOLEAN";
    case pxfMemoBLOb:
    case pxfFmtMemoBLOb: return "MEMO";
    default: return "BLOB";  // binary, graphic, OLE and bytes fields
  }
}

void importFolder(const Options& options, std::FILE* out, std::FILE* progressOut) {
  const fs::path& folder = options.folder;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw Error(folder.string(), _("is not a folder"));
  const std::vector<fs::path> tables = paradoxTables(folder);
  if (tables.empty()) throw Error(folder.string(), _("holds no Paradox tables (.DB files)"));
  refuseNamesEqualButForCase(tables);

  const fs::path existing = existingDatabase(folder);
  if (!existing.empty() && !options.replace)
    throw Error(existing.string(),
                format(_("already exists; nothing was changed (--replace builds a new one from "
                         "the Paradox tables and puts it in its place, keeping this one beside "
                         "it as {1}.old)"),
                       {existing.filename().string()}));
  const fs::path target = existing.empty() ? folder / kFileName : existing;

  // Built under a name of its own, so that a file cut short by a failure or
  // a crash is never taken for the database.
  const fs::path building = folder / (std::string(".") + kFileName + ".importing");
  BuildFileGuard guard(building);
  Progress progress(progressOut);
  {
    NewDatabase db(building);
    // Nothing is lost if the machine stops while building: the file is
    // made again from the tables.
    db.exec("PRAGMA synchronous=OFF");
    db.exec("BEGIN");
    for (const fs::path& file : tables) {
      ParadoxTable table(file, options.codePage);
      const int rows = importTable(db, table, progress);
      std::fprintf(out, "%s\n",
                   format(translatePlural("{1}: {2} row", "{1}: {2} rows",
                                          static_cast<unsigned long>(rows)),
                          {file.stem().string(), countForPeople(rows)})
                       .c_str());
      std::fflush(out);
    }
    db.exec("COMMIT");
    // The program opens its database in WAL mode; the mode is kept in the file.
    db.exec("PRAGMA journal_mode=WAL");
    db.close();
  }
  syncToDisk(building);

  fs::path kept;
  if (!existing.empty()) {
    ensureNotInUse(existing);
    // The old file keeps a second name, then the new one takes the first in
    // one step: the folder never lacks a database, and the old one stays.
    kept = keepingName(existing);
    fs::create_hard_link(existing, kept, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(existing, kept, ec);
      if (ec) throw Error(kept.string(), format(_("cannot be written: {1}"), {ec.message()}));
    }
  }
  fs::rename(building, target, ec);
  if (ec) {
    const std::string cause = ec.message();
    if (!kept.empty()) fs::remove(kept, ec);
    throw Error(target.string(), format(_("cannot be put in place: {1}"), {cause}));
  }
  guard.keep();
  // The English line has said "tables" for one table too, and scripts may
  // read it; a language of its own may say the singular.
  std::fprintf(out, "%s\n",
               format(translatePlural("{1}: {2} tables", "{1}: {2} tables", tables.size()),
                      {target.string(), countForPeople(static_cast<long long>(tables.size()))})
                   .c_str());
  if (!kept.empty())
    std::fprintf(out, "%s\n",
                 format(_("The earlier {1} is kept as {2}"),
                        {existing.filename().string(), kept.filename().string()})
                     .c_str());
  std::fflush(out);
}

}  // namespace importer
