#pragma once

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

// An SQL statement held as lines, with named parameters (":name" outside
// quotes) bound as values, never pasted into the text. A prepared query
// holds the connection until it is unprepared, closed or its SQL changes.
// open() runs a SELECT and stands on its first row; fields are made from the
// result's columns and read by the field rules (no row: every field null).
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
  void close();  // keeps the preparation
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
  void bindParameters();
  void readRow();

  Database& database_;
  std::string name_;
  std::vector<std::string> sql_;
  std::map<std::string, Value> params_;  // key: lower-case name
  std::vector<std::string> paramOrder_;  // lower-case names by position

  std::unique_ptr<Statement> statement_;
  bool holdsConnection_ = false;
  bool active_ = false;
  bool hasRow_ = false;
  std::int64_t rowsAffected_ = 0;
  std::vector<std::unique_ptr<Field>> fields_;
};

}  // namespace engine
