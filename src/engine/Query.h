#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Backend.h"
#include "engine/DataSet.h"
#include "engine/Field.h"
#include "engine/Value.h"

namespace engine {

class Database;

// Replaces each ":name" outside quoted text and comments by "?" and lists the
// names (lower case) in order. "::" (a cast in some dialects) is left alone.
std::string rewriteParameters(const std::string& sql, std::vector<std::string>& names);

// An SQL statement held as lines, with named parameters (":name" outside
// quotes) bound as values, never pasted into the text. A prepared query
// holds the connection: one prepared by prepare() until unprepare() or an
// SQL change; one that open() or execSql() prepared by itself until it is
// closed or has run, so that an idle query does not keep the connection.
// open() runs a SELECT and stands on its first row; fields are made from the
// result's columns and read by the field rules (no row: every field null).
// A short result (up to 256 rows) is read whole by open(), ending its
// statement; a longer one keeps a live statement until it is read to its end
// or closed, so read it through before writing in the same transaction.
class Query : public DataSet {
 public:
  explicit Query(Database& database, std::string name = "Query");
  ~Query() override;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  const std::string& name() const override { return name_; }
  DataSetState state() const override;
  bool hasCurrentRecord() const override { return active_ && hasRow_; }

  // The SQL lines. Changing them closes and unprepares the query.
  const std::vector<std::string>& sql() const { return sql_; }
  void clearSql();
  void addSql(const std::string& line);
  void setParam(const std::string& name, Value value);

  void prepare();
  void unprepare();
  bool prepared() const { return statement_ != nullptr; }

  void open();   // prepares when needed
  void close();  // keeps a preparation made by prepare()
  // Closes and unprepares the query: its database is about to drop the
  // connection.
  void releaseDatabase() override {
    close();
    unprepare();
  }
  void execSql();  // a statement without a result
  std::int64_t rowsAffected() const { return rowsAffected_; }

  void next();
  bool eof() const { return !hasRow_; }

  std::size_t fieldCount() const { return fields_.size(); }
  Field& field(std::size_t index) { return *fields_[index]; }
  // By column name, case ignored. A name the result lacks throws
  // "<query>: Field '<name>' not found".
  Field& fieldByName(std::string_view fieldName);

 private:
  static constexpr std::size_t kChunk = 256;

  // Prepares unless prepared; true iff it did (the preparation is then
  // dropped again when the query closes or has run).
  bool prepareImplicitly();
  void bindParameters();
  void makeFields();
  // Reads up to kChunk rows ahead; a result read to its end ends its
  // statement at once, so no read transaction outlives a short result.
  void fetchAhead();
  void readRow();
  void endResult();

  Database& database_;
  std::string name_;
  std::vector<std::string> sql_;
  std::map<std::string, Value> params_;  // key: lower-case name
  std::vector<std::string> paramOrder_;  // lower-case names by position

  std::unique_ptr<Statement> statement_;
  bool holdsConnection_ = false;
  bool implicitlyPrepared_ = false;
  bool active_ = false;
  bool hasRow_ = false;
  bool resultDone_ = false;
  std::deque<std::vector<Value>> ahead_;  // rows read, not yet current
  std::int64_t rowsAffected_ = 0;
  std::vector<std::unique_ptr<Field>> fields_;
};

}  // namespace engine
