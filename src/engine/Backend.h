#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Dialect.h"
#include "engine/FieldKind.h"
#include "engine/Value.h"

// What the engine needs of one client library (SQLite, Firebird, ODBC): a
// connection that talks to the database (statements, transactions, the
// catalogue), and the Dialect of the product it reaches. The SQL text itself
// is made by StatementBuilder from the dialect's facts.
namespace engine {

struct ColumnInfo {
  std::string name;        // as the database stores it
  std::string engineKind;  // "String", "Integer", "BCD", "Memo", ...
  // The type as SQL names it, where the dialect binds arrays (see
  // Dialect::columnTypes); "" elsewhere.
  std::string sqlType;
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
  // An INSERT of many rows at once. Where it hands back a row (Firebird's
  // block, its count of rows stored), that one row comes with the answer to
  // execute(), without a cursor.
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
  // The id of the row the last execution wrote, for a statement prepared
  // for StatementUse::InsertReturningRowId or UpdateReturningRowId; null
  // when it wrote none, or for any other statement.
  virtual Value writtenRowId() { return Value{}; }
};

// Leaves a shared (cached) statement reset whatever happens, so that no
// statement keeps a read transaction open between two calls.
class ResetGuard {
 public:
  explicit ResetGuard(Statement& statement) : statement_(statement) { statement_.close(); }
  ~ResetGuard() { statement_.close(); }
  ResetGuard(const ResetGuard&) = delete;
  ResetGuard& operator=(const ResetGuard&) = delete;

 private:
  Statement& statement_;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Columns of a table found without regard to case; throws Error when the
  // table does not exist. `enableBcd` false delivers decimal columns as
  // "Float" (the ENABLE BCD=FALSE parameter).
  virtual TableInfo describeTable(const std::string& table, bool enableBcd) = 0;

  // Prepares `sql`, which is for `use`: a statement that hands back a row's
  // id is told so here, never guessed from its text.
  std::unique_ptr<Statement> prepare(const std::string& sql,
                                     StatementUse use = StatementUse::Plain) {
    return prepareStatement(sql, use);
  }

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

  // The facts of the product this connection talks to.
  virtual const Dialect& dialect() const = 0;

  // A number that changes whenever another connection commits to the
  // database; nothing when the backend cannot tell.
  virtual std::optional<std::int64_t> changeCounter() { return std::nullopt; }

 protected:
  virtual std::unique_ptr<Statement> prepareStatement(const std::string& sql, StatementUse use) = 0;
};

}  // namespace engine
