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
#include "engine/StatementBuilder.h"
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
  // Closes the cursor: its database is about to drop the connection.
  void releaseDatabase() override { close(); }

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
  // Opens the cursor again standing on the row after `rowId` (a bookmark
  // taken before), as if it had walked there: a walk whose connection was
  // made again goes on where it was. A null `rowId` opens at the first row.
  // Where the table's pages are not read by row id and the row is gone
  // (updated or deleted meanwhile), it fails as next() would, and the
  // cursor stays closed.
  void openAfter(const Value& rowId);

  // Fields whose columns every row read from now on brings, before they are
  // first read. A walk that knows what it reads names them before it
  // starts: a backend that reads a whole result at once then never has to
  // read the rest of it again (see next()), which another program's
  // updates could make skip or repeat rows.
  void readWith(const std::vector<std::string_view>& fields);

  // The statements of this table in its database's dialect, as bound by
  // open(): the many-rows reader and writer (TableRows) builds on them.
  // REQUIRES: open.
  const StatementBuilder& statements() const { return *builder_; }
  // Throws "<cursor>: <what>: ..." when the cursor is closed.
  // REQUIRES: `what` is an English phrase marked with N_ ("cannot append");
  // it is translated here.
  void requireActive(const char* what) const;
  // A statement on this table, prepared once per connection; a failure to
  // prepare reads "<cursor>: cannot prepare a statement on <table>: ...".
  // REQUIRES: open.
  Statement& prepared(const std::string& sql, StatementUse use = StatementUse::Plain) const;

  std::size_t fieldCount() const { return fields_.size(); }
  Field& field(std::size_t index) { return *fields_[index]; }
  // By column name, case ignored; throws "<cursor>: Field '<name>' not found".
  Field& fieldByName(std::string_view fieldName);

 private:
  // One value per declared field. Unless `whole`, only the columns of the
  // page's mask (at_.pageColumns) were fetched; the others are null stand-ins.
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
  struct PageStatements {
    Statement* firstPage = nullptr;
    Statement* nextPage = nullptr;
    Statement* count = nullptr;
    std::string columns;               // the mask fetched, as in readColumns_
    std::vector<std::size_t> fetched;  // field of each result column after the row id
  };

  static constexpr int kPageSize = 256;

  // The stored column of each declared field, in declaration order; throws
  // the open's errors for a field the table lacks or does not accept.
  std::vector<std::string> checkFields(const TableInfo& info) const;
  void bind(const TableInfo& info);
  Conditions parseConditions(const std::string& expression);
  void applyConditions(Conditions conditions);
  // Posts a row that has changes, discards one that has none.
  void checkBrowseMode();
  PageStatements& pageStatements() const;
  int bindConditions(Statement& statement) const;
  Statement& insertStatement(const std::string& setFields);
  Statement& updateStatement(const std::string& setFields);
  // Reads every declared column of the row `rowId` names; `lock` locks it
  // until the transaction ends where the backend needs a statement for that.
  bool readRowById(const Value& rowId, Row& row, bool lock = false) const;
  // The id of the newest version of the row `rowId` named, where another
  // transaction's update moves a row; `rowId` itself elsewhere, null when
  // the row is gone.
  Value latestRowId(const Value& rowId) const;
  // `startAfter`: the rows after that one, whatever the cursor stood on.
  void fetchPage(bool fromStart, const Value* startAfter = nullptr) const;
  void ensureFetched() const;
  // Reads the posted row back (see at_.rereadPending); the cursor then shows
  // no row if it is gone.
  void readBack() const;
  void loadCurrent() const;
  // Reads the current row again, under its lock inside a transaction; `what`
  // is the context of a failure, a pattern marked with N_ whose {1} is the
  // stored table's name ("cannot edit a row of {1}").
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
  std::optional<std::pair<std::string, Conditions>> lastParsed_;
  Value bookmarkRowId_;    // set by openAtBookmark until close

  // The table's names as the database stores them and the SQL text of its
  // statements, made by open() when it binds the fields.
  std::optional<StatementBuilder> builder_;
  const std::string& storedName() const { return builder_->shape().name; }
  // Its texts that depend on nothing else (see readRowById, latestRowId).
  std::string rowById_, rowByIdLocked_, latestRowId_;

  // '1' at a field's index iff the field was read on this binding; pages
  // fetch those columns only. Reset when the cursor is bound anew. Mutable:
  // a field's first read, through a const accessor, decides what later
  // pages fetch (fieldNeeded).
  mutable std::string readColumns_;

  // What open() bound the fields to: the same table description on the
  // same connection binds the same way, so it is not checked again.
  const TableInfo* boundInfo_ = nullptr;
  std::int64_t boundConnection_ = -1;

  // Prepared statements by shape / set of fields, valid for the binding.
  // Mutable: a page's shape depends on the fields read so far, and pages
  // are fetched lazily from const accessors (eof, a field's read).
  mutable std::map<std::string, PageStatements> pages_;
  std::map<std::string, Statement*> inserts_;
  std::map<std::string, Statement*> updates_;

  // Where the cursor stands and the rows fetched around it.
  struct Position {
    bool fetched = false;
    std::vector<Row> page;
    std::string pageColumns;  // readColumns_ as it was when page was fetched
    std::size_t pos = 0;
    bool lastPage = false;
    Value currentRowId;
    bool hasRow = false;
    // After a post the fields hold the row as written; it is read back from
    // the table (auto-increment numbers, defaults, what triggers changed)
    // only when a field is read before the cursor moves: the fields show it
    // as not fetched, so the first read calls fieldNeeded.
    bool rereadPending = false;
  };
  // Mutable because rows are fetched lazily: the first eof(), bookmark() or
  // field read fetches them.
  mutable Position at_;
};

}  // namespace engine
