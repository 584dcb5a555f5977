/*
 * Fills an in-memory SQLite database with the sample data, then copies each generated table into a
 * Paradox file of its own. The schema must exist before the filling, and both before the copying,
 * which reads the key columns and the rows back from SQLite. The field declarations tie the two
 * sides together: they give the Paradox field types, the column list of the SELECT and so the
 * order of the values in each record.
 */
#include "ParadoxSample.h"

// pxlib's header declares no C linkage of its own.
extern "C" {
#include <paradox.h>
}
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ParadoxWriter.h"
#include "Schema.h"
#include "engine/FieldKind.h"
#include "engine/Translate.h"

namespace gendb {

namespace fs = std::filesystem;
using engine::FieldKind;

namespace {

// sqlite3_close refuses while a statement is still open, so every statement has to be finalized
// before the database's owner goes.
struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// The Paradox field the engine delivered each declared kind from.
ParadoxFieldSpec specFor(const engine::FieldDef& field) {
  const std::string name(field.name);
  switch (field.kind) {
    case FieldKind::String: return {name, pxfAlpha, field.size};
    case FieldKind::Integer: return {name, pxfLong, 4};
    case FieldKind::AutoInc: return {name, pxfAutoInc, 4};
    case FieldKind::Float: return {name, pxfNumber, 8};
    case FieldKind::Currency: return {name, pxfCurrency, 8};
    case FieldKind::DateTime: return {name, pxfTimestamp, 8};
  }
  return {name, pxfAlpha, 1};
}

// The number of leading columns of `table` that make its primary key in
// the generated schema (the auto-increment row numbers aside).
int keyFieldsOf(sqlite3* db, const tables::CursorDecl& table) {
  // Counts key columns only while they follow one another from the first: pk values 1, 2, 0, 3
  // give 2, since the fourth column comes after a gap. An auto-increment first column gives 0. The
  // schema's columns must stand in the order of `table.fields`, as one index serves both.
  sqlite3_stmt* raw = nullptr;
  const std::string sql = std::string("SELECT pk FROM pragma_table_info('") + table.table + "')";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, StatementCloser> statement(raw);
  int keys = 0;
  for (std::size_t i = 0; statement && sqlite3_step(raw) == SQLITE_ROW; ++i) {
    const bool key = sqlite3_column_int(raw, 0) > 0 && table.fields[i].kind != FieldKind::AutoInc;
    if (key && static_cast<int>(i) == keys) ++keys;
  }
  return keys;
}

// SQLite types each value, not the column, so the choice is made anew for every row. Text is
// copied by its byte count, because SQLite's buffer lasts only until the next step. NULL, and a
// blob too, becomes the empty value.
ParadoxValue valueOf(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: return sqlite3_column_double(statement, column);
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    default: return std::monostate{};
  }
}

}  // namespace

Summary writeParadoxSample(const fs::path& folder, const Options& options, int codePage) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(":memory:", &raw) != SQLITE_OK) throw std::runtime_error(_("out of memory"));
  std::unique_ptr<sqlite3, SqliteCloser> db(raw);
  createSchema(raw, false);
  const Summary summary = fillSample(raw, options);

  for (const tables::CursorDecl* table : generatedTables()) {
    std::vector<ParadoxFieldSpec> fields;
    std::string columns;
    for (const engine::FieldDef& field : table->fields) {
      fields.push_back(specFor(field));
      // Names are quoted and joined in field order, as in "A", "B", so result column i belongs to
      // fields[i].
      columns += (columns.empty() ? "\"" : ", \"") + std::string(field.name) + "\"";
    }
    ParadoxSettings settings;
    settings.codePage = codePage;
    settings.keyFields = keyFieldsOf(raw, *table);
    ParadoxWriter writer(folder / (std::string(table->table) + ".DB"), fields, settings);

    // A keyed Paradox table holds its records in key order.
    std::string order = "rowid";
    if (settings.keyFields > 0) order = "\"" + std::string(table->fields[0].name) + "\"";
    const std::string sql = "SELECT " + columns + " FROM \"" + table->table + "\" ORDER BY " + order;
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &rawStatement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(raw));
    std::unique_ptr<sqlite3_stmt, StatementCloser> statement(rawStatement);
    // One buffer serves all rows; each slot is overwritten every time, with the empty value for a
    // NULL, so nothing carries over from the row before.
    std::vector<ParadoxValue> values(fields.size());
    while (sqlite3_step(rawStatement) == SQLITE_ROW) {
      for (std::size_t i = 0; i < fields.size(); ++i)
        values[i] = valueOf(rawStatement, static_cast<int>(i));
      writer.add(values);
    }
    writer.close();
  }
  return summary;
}

}  // namespace gendb
