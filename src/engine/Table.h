#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DataSet.h"
#include "engine/Field.h"
#include "engine/FieldKind.h"
#include "engine/Filter.h"
#include "engine/Value.h"

namespace engine {

class Database;

// A table cursor: a named handle on one table, bound to the database name and
// the table name only, presenting the rows in the table's own order (SQLite:
// rowid order). Created closed.
//
// open() binds every declared field to the column of the same name (case
// ignored) in declaration order; the first field without a column, or whose
// column kind is not accepted (kindAccepts), fails the open with
//   "<cursor>: Field '<name>' not found"
//   "<cursor>: Type mismatch for field '<name>', expecting: <Kind> actual: <EngineKind>"
// and the cursor stays closed. Opening an open cursor changes nothing.
//
// With filtering on, only rows matching the filter expression are shown and
// counted. Changing the filter or the switch on an open cursor takes effect
// at once: the cursor then stands on the first matching row.
//
// Rows are fetched in pages of the table's own order, so a long walk holds
// no read transaction between pages.
class Table : public DataSet {
 public:
  Table(Database& database, std::string name, std::string tableName,
        const std::vector<FieldDef>& fields);
  ~Table() override;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  const std::string& name() const override { return name_; }
  const std::string& tableName() const { return tableName_; }
  DataSetState state() const override { return state_; }
  bool hasCurrentRecord() const override;
  Database& database() { return database_; }

  void open();
  void close();  // discards a row being appended or edited

  void first();
  void next();
  bool eof() const;
  // Rows shown (matching the filter when filtering is on).
  int recordCount();

  void setFilter(const std::string& expression);
  const std::string& filter() const { return filter_; }
  void setFiltered(bool on);
  bool filtered() const { return filtered_; }

  // append: a new empty row, all fields null. edit: re-reads the current row
  // from the table (inside a transaction, under its lock). post stores the
  // row (an append stands on the new row afterwards); cancel discards it.
  void append();
  void edit();
  void post();
  void cancel();

  // The identity of the current row, and opening a cursor on one row by it
  // (like a bookmark taken on another cursor of the same table).
  Value bookmark() const;
  void openAtBookmark(const Value& bookmark);

  std::size_t fieldCount() const { return fields_.size(); }
  Field& field(std::size_t index) { return *fields_[index]; }
  // By column name, case ignored; throws "<cursor>: Field '<name>' not found".
  Field& fieldByName(std::string_view fieldName);

 private:
  struct Row {
    Value rowId;
    std::vector<Value> values;
  };

  void requireActive(const char* what) const;
  void checkFields();
  std::string selectSql(bool afterRowId, bool byRowId) const;
  std::vector<Value> filterParameters() const;
  void fetchPage(bool fromStart) const;
  void ensureFetched() const;
  void loadCurrent() const;
  void restart();

  Database& database_;
  std::string name_;
  std::string tableName_;
  std::vector<std::unique_ptr<Field>> fields_;
  std::vector<FieldDef> defs_;

  DataSetState state_ = DataSetState::Inactive;
  std::string filter_;
  bool filtered_ = false;
  std::vector<FilterCondition> conditions_;  // parsed when filtering

  // Names as the database stores them, set by open().
  std::string storedTableName_;
  std::vector<std::string> storedColumns_;

  // Browsing position; mutable because it is fetched lazily.
  mutable bool fetched_ = false;
  mutable std::vector<Row> page_;
  mutable std::size_t pos_ = 0;
  mutable bool lastPage_ = false;
  mutable Value currentRowId_;
  mutable bool hasRow_ = false;
};

}  // namespace engine
