#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FieldKind.h"
#include "engine/Value.h"

// What the engine needs of one client library (SQLite, Firebird, ODBC). Each backend keeps its own facts here in one place: catalogue
// look-ups, the engine's names for column kinds, quoting, the table's own
// order, row locks and which errors mean "locked, try again".
namespace engine {

struct ColumnInfo {
  std::string name;        // as the database stores it
  std::string engineKind;  // "String", "Integer", "BCD", "Memo", ...
};

struct TableInfo {
  std::string name;  // as the database stores it
  std::vector<ColumnInfo> columns;
  // An expression naming a row of this table, in the table's own order
  // (SQLite: rowid; a server without row ids: the table's identity column).
  // Empty when the table has nothing that names its rows.
  std::string rowId;

  // The column a field named `name` binds to: the first whose name equals
  // it without regard to ASCII letter case; null when there is none.
  const ColumnInfo* column(std::string_view name) const;
};

// What a statement is for, as far as a backend must know beyond its text.
enum class StatementUse {
  Plain,
  // An INSERT of one row that hands back the new row's id
  // (Statement::writtenRowId).
  InsertReturningRowId,
  // An UPDATE of one row by its id that hands back the row's id as it is
  // now, on a product where updating a row moves it.
  UpdateReturningRowId,
  // An INSERT of many rows at once: the backend may set the transaction up
  // for storing rows in bulk before the first one runs.
  BulkInsert,
};

// A prepared statement. Parameters are positional, 0-based, "?" in the SQL.
class Statement {
 public:
  virtual ~Statement() = default;
  virtual void bind(int index, const Value& value) = 0;
  // Runs the statement; a SELECT then stands before its first row.
  virtual void execute() = 0;
  // Moves to the next row; false at the end of the result.
  virtual bool fetch() = 0;
  virtual int columnCount() = 0;
  virtual std::string columnName(int index) = 0;
  // The engine's kind name of a result column, from its declared type where
  // the backend knows one ("" when it does not).
  virtual std::string columnKind(int index) = 0;
  // The current row's value, decoded for a field of kind `kind` (date-times
  // become day counts, text stays UTF-8).
  virtual Value column(int index, FieldKind kind) = 0;
  // Ends the current result so that the statement can run again.
  virtual void close() = 0;
  // Rows the last INSERT/UPDATE/DELETE stored or changed, as the database
  // counts them (not those a trigger or a conflict rule dropped); negative
  // when the driver cannot tell.
  virtual std::int64_t rowsAffected() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Columns of a table found without regard to case; throws Error when the
  // table does not exist. `enableBcd` false delivers decimal columns as
  // "Float" (the ENABLE BCD=FALSE parameter).
  virtual TableInfo describeTable(const std::string& table, bool enableBcd) = 0;

  virtual std::unique_ptr<Statement> prepare(const std::string& sql) = 0;

  // Begins a transaction that takes the locks a writer needs up front
  // (SQLite: BEGIN IMMEDIATE).
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  virtual void savepoint(const std::string& name) = 0;
  virtual void rollbackToSavepoint(const std::string& name) = 0;
  virtual void releaseSavepoint(const std::string& name) = 0;

  // Makes the statement this connection is running give up its wait for a
  // lock another program holds, soon (each backend ends a wait in its own
  // way), with Error::Kind::Cancelled. The one call that may come from
  // another thread than the one using the connection, at any time while the
  // connection exists. A call just before a wait begins may end nothing: a
  // caller that wants a wait ended calls it again until the wait has ended.
  // One that comes as a statement ends may still reach the next (a server
  // takes a cancel when it arrives): call it only while a wait is under way.
  virtual void cancel() = 0;

  // Dialect facts used to build SQL.
  // Standard SQL quoting by default: double quotes, each one inside doubled.
  virtual std::string quoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
      out += c;
      if (c == '"') out += '"';
    }
    return out + "\"";
  }
  // The database product, as the program names it in messages and picks
  // dialects by: "SQLite", "Firebird", "PostgreSQL", "Microsoft SQL Server".
  virtual std::string dbmsName() = 0;
  // Where a row id is compared with a bound value ("rowid = " + this).
  virtual std::string rowIdParameter() { return "?"; }
  // Text appended to a SELECT to return at most `count` rows.
  virtual std::string limitClause(int count) = 0;
  // Text appended to a single-row SELECT that locks the row until the end
  // of the transaction ("" where the transaction already holds it).
  virtual std::string rowLockClause() = 0;
  // Text put right after the table's name in that SELECT, for a backend
  // that locks by table hint ("" elsewhere).
  virtual std::string tableLockHint() { return ""; }
  // Row id of the row the last INSERT stored.
  virtual Value lastInsertRowId() = 0;
  // True iff rows ordered by rowIdExpression() come in the table's own
  // order, so that a table can be read page by page ("... AND rowid > ?
  // ORDER BY rowid" + limitClause). When false, Table reads a cursor's whole
  // (filtered) result in one statement without ORDER BY, whose order the
  // backend guarantees to be the table's own.
  virtual bool pagesByKeyset() { return true; }
  // Text appended to every INSERT that Table makes, for a backend that
  // learns the new row's id from the statement itself ("" where
  // lastInsertRowId() needs no help).
  virtual std::string insertReturningClause() { return ""; }
  // Text appended to every UPDATE that Table makes, and the id of the row it
  // updated: a backend whose row ids change when a row is updated
  // (PostgreSQL's ctid) learns the new one from the statement itself.
  virtual std::string updateReturningClause() { return ""; }
  virtual Value rowIdAfterUpdate(const Value& before) { return before; }
  // The id of the newest version of the row `rowId` named in `table` (as
  // stored), for a backend whose row ids change when another transaction
  // updates the row; `rowId` itself elsewhere, or when the row is gone.
  virtual Value latestRowId(const std::string& table, const Value& rowId) {
    static_cast<void>(table);
    return rowId;
  }

  // The name of the storage type that a column's value has, as an SQL
  // expression of `quotedColumn`, on a database that lets a column hold
  // values of any type (SQLite's typeof(): 'integer', 'real', 'text',
  // 'blob', 'null'); "" where every value has its column's type.
  virtual std::string storageTypeOf(const std::string& quotedColumn) {
    static_cast<void>(quotedColumn);
    return "";
  }

  // A number that changes whenever another connection commits to the
  // database; nothing when the backend cannot tell.
  virtual std::optional<std::int64_t> changeCounter() { return std::nullopt; }

  // Stores `rows` in `table`, each row's values in the order of `columns`
  // (both quoted), in as few statements as the product takes: rows go in
  // groups of a power of two, each group by one statement prepared once per
  // connection. Values are bound as Statement::bind takes them (date-times
  // as text). The rows are stored in their order; a row the table refuses
  // fails the call with the database's reason, and what the call stored
  // before it is undone only by rolling the transaction back.
  // Returns how many rows the database says it stored, from the count each
  // statement returns anyway (no extra round trip): fewer than sent when a
  // trigger or a conflict rule dropped some without an error; negative when
  // the driver cannot tell.
  [[nodiscard]] virtual std::int64_t insertRows(const std::string& table,
                                                const std::vector<std::string>& columns,
                                                const std::vector<std::vector<Value>>& rows);

 protected:
  // The most parameters one statement may bind.
  virtual int maxParameters() { return 999; }
  // The text of one statement that inserts `rowCount` rows (the default:
  // one INSERT with a VALUES list of that many rows).
  virtual std::string multiRowInsert(const std::string& table,
                                     const std::vector<std::string>& columns, int rowCount);
  // The statement of insertRows with this text, prepared once.
  Statement& insertStatement(const std::string& sql);

 private:
  // Statements of insertRows by their text, for this connection's life.
  std::map<std::string, std::unique_ptr<Statement>> insertStatements_;
};

}  // namespace engine
