#pragma once

#include "engine/odbc/OdbcApi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Backend.h"
#include "engine/odbc/OdbcText.h"

// Internal to the ODBC backend.
namespace engine {

class OdbcSession;

// A statement prepared on an ODBC connection, with its own statement
// handle; `use` says whether it hands back the id of the row it writes.
// Not copyable; frees its handle when it goes.
class OdbcStatement final : public Statement {
 public:
  // Prepared, for a statement run many times; Once: its text goes with its
  // one execution, a round trip where preparing it (and freeing what the
  // server prepared) takes three more on some drivers (PostgreSQL's).
  enum class Runs { Many, Once };
  OdbcStatement(std::shared_ptr<OdbcSession> session, const std::string& sql, StatementUse use,
                Runs runs = Runs::Many);
  ~OdbcStatement() override;
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;
  void bind(int index, const Value& value) override;
  void execute() override;
  bool fetch() override;
  int columnCount() override;
  std::string columnName(int index) override;
  std::string columnKind(int index) override;
  Value column(int index, FieldKind kind) override;
  void close() override;

  std::int64_t rowsAffected() override { return rowsAffected_; }
  Value writtenRowId() override { return writtenRowId_; }

  // True iff the driver says the result's column is numbered by the
  // database itself (identity, serial, autoincrement).
  bool autoUniqueValue(int index);

 private:
  struct Column {
    std::string name;
    SQLSMALLINT type = 0;
  };

  void check(SQLRETURN rc) const;
  // Prepares `sql`, or runs it at once (`run`), its text in the form the
  // driver reads.
  SQLRETURN submit(const std::string& sql, bool run);
  void bindParameter(std::size_t i);

  // The id of the row the INSERT or UPDATE wrote, from the result it returns
  // (a batch's later result where the product answers in a second one).
  void takeReturnedRowId();
  void describeColumns(SQLSMALLINT count);
  const Column& columnAt(int index);
  Value readColumn(std::size_t i);

  // Text or bytes of any length, in pieces.
  Value readLong(SQLUSMALLINT number, SQLSMALLINT cType);

  std::shared_ptr<OdbcSession> session_;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  StatementUse use_;
  bool once_ = false;     // Runs::Once: text_ is run at execute()
  bool utf8Text_ = false;  // the text goes to the driver as UTF-8
  std::string text_;
  std::unique_ptr<OdbcStatement> lastInsertId_;  // see the constructor
  Value writtenRowId_;
  std::vector<Value> params_;
  std::vector<WideText> wide_;
  std::vector<SQLLEN> indicators_;
  std::vector<Column> columns_;
  std::vector<Value> row_;
  std::vector<char> pieces_;  // readLong's
  bool open_ = false;
  std::int64_t rowsAffected_ = 0;
};

}  // namespace engine
