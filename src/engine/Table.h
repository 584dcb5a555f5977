#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/DataSet.h"
#include "engine/Error.h"
#include "engine/Field.h"
#include "engine/FieldKind.h"
#include "engine/Filter.h"
#include "engine/Value.h"

namespace engine {

class Database;
class Statement;
struct TableInfo;

// Rows the database took without an error but did not store: a trigger or
// a conflict rule dropped them (SQLite's RAISE(IGNORE) or ON CONFLICT
// IGNORE, a PostgreSQL BEFORE trigger that returns NULL). Firebird has no
// such thing: a trigger there can only refuse a row with an exception.
class RowsNotStored : public Error {
 public:
  RowsNotStored(const std::string& context, std::int64_t stored, std::int64_t sent);
  std::int64_t stored() const { return stored_; }
  std::int64_t sent() const { return sent_; }

 private:
  std::int64_t stored_, sent_;
};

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
// no read transaction between pages. Opening reads no row yet: the first
// read, eof(), next() or first() does, so "open, then set a filter" costs
// one query.
//
// A page holds only the columns of the fields read on this cursor so far
// (remembered while it stays bound the same way, across close and open):
// the other declared columns are checked by open() but cost nothing to walk
// past. Reading a field whose column the current row lacks fetches that row
// whole by its row id, and every later page includes the column.
//
// Moving (first, next) or changing the filter while a row is being edited or
// appended posts it when a field was set, and discards it otherwise. edit()
// on a cursor that shows no row at all starts a new row (append) instead.
// Date-time fields are stored as text "YYYY-MM-DD HH:MM:SS[.SSS]".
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
  void fieldNeeded(std::size_t index) const override;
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
  // A post that the database takes without an error but that stores or
  // changes no row (a trigger or a conflict rule dropped it, or another
  // program deleted the row edited) fails, the row still being edited.
  void append();
  void edit();
  // Re-reads the current row under a lock that lasts until the transaction
  // ends, so that no other program changes it meanwhile; the cursor keeps
  // browsing, showing the row as stored now. REQUIRES: a transaction, and a
  // current row.
  void lockCurrentRow();
  void post();
  void cancel();

  // The identity of the current row, and opening a cursor on one row by it
  // (like a bookmark taken on another cursor of the same table).
  Value bookmark() const;
  void openAtBookmark(const Value& bookmark);

  // Fields whose columns every row read from now on brings, before they are
  // first read. A walk that knows what it reads names them before it
  // starts: a backend that reads a whole result at once then never has to
  // read the rest of it again (see next()), which another program's
  // updates could make skip or repeat rows.
  void readWith(const std::vector<std::string_view>& fields);

  // Reading and writing many rows at once, beside the cursor (its position
  // and filter are neither used nor changed). REQUIRES: open.
  //
  // The rows whose `keyFields` equal, together, the values of one of `keys`
  // (SQL equality, each value bound as its field's kind binds it), each as
  // the values of `fields` in that order, decoded as the fields decode them.
  // The rows of one key come in the table's own order.
  std::vector<std::vector<Value>> rowsWhere(const std::vector<std::string_view>& keyFields,
                                            const std::vector<std::vector<Value>>& keys,
                                            const std::vector<std::string_view>& fields);
  // The same with one key field.
  std::vector<std::vector<Value>> rowsWhereIn(std::string_view keyField,
                                              const std::vector<Value>& keys,
                                              const std::vector<std::string_view>& fields);
  // On a database that lets a column hold values of any type (SQLite): the
  // rows whose `keyFields` are not null but one of them is not stored as
  // its kind stores it (an integer kept as text, a real or a blob; text kept
  // as a blob), which SQL equality with a bound value of the field's kind
  // never finds. As rowsWhere, in the table's own order; one scan of the
  // table. None elsewhere.
  std::vector<std::vector<Value>> rowsStoredOtherwise(
      const std::vector<std::string_view>& keyFields, const std::vector<std::string_view>& fields);
  // Stores `rows`, each the values of `fields` in that order as the fields
  // hold them once set (see FieldValue.h), in a few multi-row statements.
  // A row the table refuses fails with "<cursor>: cannot store row in
  // <table>: <reason>"; rows stored before it stay in the transaction.
  // Fewer rows stored than sent, by the database's own count, fail with
  // RowsNotStored (unchecked only where the driver cannot count them).
  void appendRows(const std::vector<std::string_view>& fields,
                  std::vector<std::vector<Value>> rows);

  std::size_t fieldCount() const { return fields_.size(); }
  Field& field(std::size_t index) { return *fields_[index]; }
  // By column name, case ignored; throws "<cursor>: Field '<name>' not found".
  Field& fieldByName(std::string_view fieldName);

 private:
  static constexpr std::size_t kKeyValuesPerStatement = 256;

  // One value per declared field. Unless `whole`, only the columns of the
  // page's mask (pageColumns_) were fetched; the others are null stand-ins.
  struct Row {
    Value rowId;
    std::vector<Value> values;
    bool whole = false;
  };
  // A filter checked against the declared fields: which fields it compares
  // and the values to bind, already in each field's kind.
  struct Conditions {
    std::vector<std::size_t> fields;
    std::vector<Value> values;
  };
  // The statements of one shape of page query: the columns fetched, the
  // compared columns, and whether the cursor is held on one bookmarked row.
  // Statements are owned by the database's statement cache; valid while
  // this cursor is open.
  struct Shape {
    Statement* firstPage = nullptr;
    Statement* nextPage = nullptr;
    Statement* count = nullptr;
    std::string columns;               // the mask fetched, as in readColumns_
    std::vector<std::size_t> fetched;  // field of each result column after the row id
  };

  static constexpr int kPageSize = 256;

  void requireActive(const char* what) const;
  void checkFields(const TableInfo& info);
  void bind(const TableInfo& info);
  Conditions parseConditions(const std::string& expression) const;
  void applyConditions(Conditions conditions);
  // Posts a row that has changes, discards one that has none.
  void checkBrowseMode();
  Shape& shape() const;
  int bindConditions(Statement& statement) const;
  Statement& prepared(const std::string& sql) const;
  Statement& insertStatement(const std::string& setFields);
  Statement& updateStatement(const std::string& setFields);
  // Reads every declared column of the row `rowId` names; `lock` locks it
  // until the transaction ends where the backend needs a statement for that.
  bool readRowById(const Value& rowId, Row& row, bool lock = false) const;
  void fetchPage(bool fromStart) const;
  void ensureFetched() const;
  // Reads the posted row back (see rereadPending_); the cursor then shows
  // no row if it is gone.
  void readBack() const;
  void loadCurrent() const;
  // Reads the current row again, under its lock inside a transaction; `what`
  // begins the message of a failure ("cannot edit a row of ").
  void rereadCurrent(const char* what);
  void restart();
  [[noreturn]] void rethrow(const std::string& what, const Error& e) const;

  Database& database_;
  std::string name_;
  std::string tableName_;
  std::vector<std::unique_ptr<Field>> fields_;
  std::vector<FieldDef> defs_;  // names point into fields_
  // Fields by their name exactly as declared (the first of equal names).
  std::unordered_map<std::string_view, Field*> byName_;

  DataSetState state_ = DataSetState::Inactive;
  std::string filter_;
  bool filtered_ = false;
  Conditions conditions_;  // in force: empty unless open and filtering
  // The last expression parsed and what it gave: a cursor reopened with its
  // filter, or given one and then switched to it, parses it once.
  mutable std::optional<std::pair<std::string, Conditions>> lastParsed_;
  Value bookmarkRowId_;    // set by openAtBookmark until close

  // Names as the database stores them, and SQL pieces, set by open().
  std::string storedTableName_;
  std::vector<std::string> storedColumns_;
  std::string quotedTable_;
  std::vector<std::string> quotedColumns_;
  std::string selectList_;  // "rowid, "a", "b", ...": every declared column
  // The fields named, their quoted columns added to `selectList`.
  std::vector<const Field*> fieldsNamed(const std::vector<std::string_view>& names,
                                        std::string& selectList);
  // Appends the rows an executed statement brings, each the values of `read`.
  static void fetchRows(Statement& statement, const std::vector<const Field*>& read,
                        std::vector<std::vector<Value>>& rows);

  std::string rowId_;       // the backend's row id expression
  std::string rowIdEquals_;  // rowId_ compared with a bound value

  // '1' at a field's index iff the field was read on this binding; pages
  // fetch those columns only. Reset when the cursor is bound anew.
  mutable std::string readColumns_;

  // What open() bound the fields to: the same table description on the
  // same connection binds the same way, so it is not checked again.
  const TableInfo* boundInfo_ = nullptr;
  std::int64_t boundConnection_ = -1;

  // Prepared statements by shape / set of fields, valid for the binding.
  mutable std::map<std::string, Shape> shapes_;
  std::map<std::string, Statement*> inserts_;
  std::map<std::string, Statement*> updates_;
  mutable Statement* byRowId_ = nullptr;
  mutable Statement* byRowIdLocked_ = nullptr;

  // Browsing position; mutable because it is fetched lazily.
  mutable bool fetched_ = false;
  mutable std::vector<Row> page_;
  mutable std::string pageColumns_;  // readColumns_ as it was when page_ was fetched
  mutable std::size_t pos_ = 0;
  mutable bool lastPage_ = false;
  mutable Value currentRowId_;
  mutable bool hasRow_ = false;
  // After a post the fields hold the row as written; it is read back from
  // the table (auto-increment numbers, defaults, what triggers changed)
  // only when a field is read before the cursor moves: the fields show it
  // as not fetched, so the first read calls fieldNeeded.
  mutable bool rereadPending_ = false;
};

}  // namespace engine
