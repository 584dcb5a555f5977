#include "engine/odbc/OdbcStatement.h"

#include "engine/odbc/OdbcApi.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/Convert.h"
#include "engine/Dialect.h"
#include "engine/Error.h"
#include "engine/StoredText.h"
#include "engine/odbc/OdbcErrors.h"
#include "engine/odbc/OdbcSession.h"
#include "engine/odbc/OdbcTypes.h"
#include "engine/sqlite/SqliteTypes.h"
#include "engine/Translate.h"

namespace engine {

OdbcStatement::OdbcStatement(std::shared_ptr<OdbcSession> session, const std::string& sql,
                             StatementUse use, Runs runs)
    : session_(std::move(session)), use_(use), once_(runs == Runs::Once) {
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, session_->dbc_, &stmt_)))
    session_->fail(SQL_HANDLE_DBC, session_->dbc_);
  // Windows' driver manager reads the narrow calls' text in the machine's
  // code page, never as UTF-8: there the wide call carries every product's.
#ifdef _WIN32
  utf8Text_ = false;
#else
  utf8Text_ = session_->dialect_->utf8SqlText;
#endif
  if (once_) {
    text_ = sql;
    return;
  }
  const SQLRETURN rc = submit(sql, false);
  if (!succeeded(rc)) {
    Error error = session_->error(SQL_HANDLE_STMT, stmt_);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    throw error;
  }
  // A product whose INSERTs cannot return the new row's id is asked for
  // it right after.
  const Dialect& d = *session_->dialect_;
  if (use_ == StatementUse::InsertReturningRowId && !*d.insertReturning && *d.lastInsertId)
    lastInsertId_ = std::make_unique<OdbcStatement>(session_, d.lastInsertId, StatementUse::Plain);
}

OdbcStatement::~OdbcStatement() { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }

void OdbcStatement::bind(int index, const Value& value) {
  if (index < 0)
    throw Error(format(_("parameter index {1} out of range"), {std::to_string(index)}));
  if (static_cast<std::size_t>(index) >= params_.size()) params_.resize(static_cast<std::size_t>(index) + 1);
  params_[static_cast<std::size_t>(index)] = value;
}

void OdbcStatement::execute() {
  close();
  // The buffers live in wide_ / params_ until the next execute.
  wide_.assign(params_.size(), WideText());
  indicators_.assign(params_.size(), 0);
  writtenRowId_ = Value{};
  for (std::size_t i = 0; i < params_.size(); ++i) bindParameter(i);
  // A lock wait happens here, and only here can cancel() end it.
  session_->startRunning(stmt_);
  const SQLRETURN rc = once_ ? submit(text_, true) : SQLExecute(stmt_);
  const bool cancelAsked = session_->stopRunning();
  // NO_DATA: an UPDATE or DELETE that met no row.
  if (rc != SQL_NO_DATA && !succeeded(rc))
    throw session_->error(SQL_HANDLE_STMT, stmt_, cancelAsked);
  if (cancelAsked) {
    // The cancel came as the statement ended: a driver takes SQLCancel on
    // a statement that is done for closing its result, so what it brought
    // cannot be read, and a stop was asked for anyway.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    throw Error(_("the statement was cancelled on request"), Error::Kind::Cancelled);
  }
  SQLLEN count = 0;
  if (rc == SQL_NO_DATA)
    rowsAffected_ = 0;
  else
    rowsAffected_ = succeeded(SQLRowCount(stmt_, &count)) ? count : -1;  // -1: not known
  open_ = true;
  // No data: the statement wrote no row (a trigger dropped it), so it
  // returns none either, and asking for its result is a sequence error.
  const bool returnsRowId = use_ == StatementUse::InsertReturningRowId ||
                            use_ == StatementUse::UpdateReturningRowId;
  if (rc == SQL_NO_DATA || !returnsRowId) return;
  if (lastInsertId_) {
    if (rowsAffected_ == 0) return;
    lastInsertId_->execute();
    if (lastInsertId_->fetch()) writtenRowId_ = lastInsertId_->column(0, FieldKind::Integer);
    lastInsertId_->close();
  } else {
    takeReturnedRowId();
  }
}

SQLRETURN OdbcStatement::submit(const std::string& sql, bool run) {
  if (utf8Text_) {
    std::string text = sql;
    auto* data = reinterpret_cast<SQLCHAR*>(text.data());
    const auto size = static_cast<SQLINTEGER>(text.size());
    return run ? SQLExecDirect(stmt_, data, size) : SQLPrepare(stmt_, data, size);
  }
  WideText text = widen(sql);
  const auto size = static_cast<SQLINTEGER>(text.size());
  return run ? SQLExecDirectW(stmt_, text.data(), size) : SQLPrepareW(stmt_, text.data(), size);
}

bool OdbcStatement::fetch() {
  if (!open_) return false;
  SQLSMALLINT count = 0;
  check(SQLNumResultCols(stmt_, &count));
  if (count == 0) {
    close();
    return false;
  }
  describeColumns(count);
  const SQLRETURN rc = SQLFetch(stmt_);
  if (rc == SQL_NO_DATA) {
    close();
    return false;
  }
  check(rc);
  // The whole row is read now, each column once and in order, as drivers
  // that stream long columns require.
  row_.clear();
  for (std::size_t i = 0; i < columns_.size(); ++i) row_.push_back(readColumn(i));
  return true;
}

int OdbcStatement::columnCount() {
  SQLSMALLINT count = 0;
  check(SQLNumResultCols(stmt_, &count));
  describeColumns(count);
  return count;
}

std::string OdbcStatement::columnName(int index) { return columnAt(index).name; }

std::string OdbcStatement::columnKind(int index) {
  const Column& c = columnAt(index);
  if (session_->dialect_->kindsFromTypeName) {
    // The type the column was declared with, read by the product's rules.
    SQLWCHAR name[128] = {};
    SQLSMALLINT length = 0;
    check(SQLColAttributeW(stmt_, static_cast<SQLUSMALLINT>(index + 1), SQL_DESC_TYPE_NAME, name,
                           sizeof name, &length, nullptr));
    return sqliteEngineKind(
        narrow(name, std::min<std::size_t>(static_cast<std::size_t>(length) / sizeof(SQLWCHAR), 127)),
        true);
  }
  return odbcEngineKind(c.type, false, true);
}

Value OdbcStatement::column(int index, FieldKind kind) {
  if (index < 0 || static_cast<std::size_t>(index) >= row_.size())
    throw Error(format(_("column {1} is not in the row"), {std::to_string(index)}));
  const Value& value = row_[static_cast<std::size_t>(index)];
  if (auto text = std::get_if<std::string>(&value)) {
    if (kind != FieldKind::String) return decodeStoredText(*text, kind);
  } else if (auto d = std::get_if<double>(&value)) {
    if ((kind == FieldKind::Integer || kind == FieldKind::AutoInc) && isWholeInt64(*d))
      return static_cast<std::int64_t>(*d);
  } else if (auto i = std::get_if<std::int64_t>(&value)) {
    if (kind == FieldKind::Float || kind == FieldKind::Currency || kind == FieldKind::DateTime)
      return static_cast<double>(*i);
  }
  return value;
}

void OdbcStatement::close() {
  if (open_) SQLFreeStmt(stmt_, SQL_CLOSE);
  open_ = false;
  row_.clear();
}

bool OdbcStatement::autoUniqueValue(int index) {
  SQLLEN flag = SQL_FALSE;
  if (!succeeded(SQLColAttributeW(stmt_, static_cast<SQLUSMALLINT>(index + 1),
                                  SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &flag)))
    return false;
  return flag == SQL_TRUE;
}

void OdbcStatement::check(SQLRETURN rc) const { session_->check(rc, SQL_HANDLE_STMT, stmt_); }

void OdbcStatement::bindParameter(std::size_t i) {
  const Value& value = params_[i];
  const auto number = static_cast<SQLUSMALLINT>(i + 1);
  SQLLEN& indicator = indicators_[i];
  SQLRETURN rc;
  if (auto integer = std::get_if<std::int64_t>(&value)) {
    rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                          const_cast<std::int64_t*>(integer), 0, nullptr);
  } else if (auto real = std::get_if<double>(&value)) {
    rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                          const_cast<double*>(real), 0, nullptr);
  } else if (auto text = std::get_if<std::string>(&value)) {
    wide_[i] = widen(*text);
    indicator = static_cast<SQLLEN>(wide_[i].size() * sizeof(SQLWCHAR));
    // Longer text than a VARCHAR parameter takes goes as long text.
    const SQLSMALLINT type = wide_[i].size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
    rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, type,
                          std::max<SQLULEN>(wide_[i].size(), 1), 0,
                          const_cast<SQLWCHAR*>(wide_[i].data()), indicator, &indicator);
  } else {
    // A null of no particular type: the server takes it as the column's.
    indicator = SQL_NULL_DATA;
    rc = SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, nullptr,
                          0, &indicator);
  }
  check(rc);
}

void OdbcStatement::takeReturnedRowId() {
  Value id;
  for (;;) {
    SQLSMALLINT count = 0;
    check(SQLNumResultCols(stmt_, &count));
    if (count > 0) {
      if (fetch()) id = row_.front();
      break;
    }
    const SQLRETURN rc = SQLMoreResults(stmt_);
    if (rc == SQL_NO_DATA) break;
    check(rc);
  }
  close();
  writtenRowId_ = id;
  if (use_ == StatementUse::UpdateReturningRowId) rowsAffected_ = isNull(id) ? 0 : 1;
}

void OdbcStatement::describeColumns(SQLSMALLINT count) {
  if (columns_.size() == static_cast<std::size_t>(count)) return;
  columns_.clear();
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    check(SQLDescribeColW(stmt_, static_cast<SQLUSMALLINT>(i), name,
                          static_cast<SQLSMALLINT>(sizeof name / sizeof *name), &nameLength, &type,
                          &size, &scale, &nullable));
    Column column;
    column.name = narrow(name, std::min<std::size_t>(static_cast<std::size_t>(nameLength), 255));
    column.type = type;
    columns_.push_back(std::move(column));
  }
}

const OdbcStatement::Column& OdbcStatement::columnAt(int index) {
  columnCount();
  if (index < 0 || static_cast<std::size_t>(index) >= columns_.size())
    throw Error(format(_("column {1} is not in the result"), {std::to_string(index)}));
  return columns_[static_cast<std::size_t>(index)];
}

Value OdbcStatement::readColumn(std::size_t i) {
  const auto number = static_cast<SQLUSMALLINT>(i + 1);
  SQLLEN indicator = 0;
  switch (columns_[i].type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
      std::int64_t value = 0;
      check(SQLGetData(stmt_, number, SQL_C_SBIGINT, &value, sizeof value, &indicator));
      if (indicator == SQL_NULL_DATA) return Value{};
      return value;
    }
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      double value = 0;
      check(SQLGetData(stmt_, number, SQL_C_DOUBLE, &value, sizeof value, &indicator));
      if (indicator == SQL_NULL_DATA) return Value{};
      return value;
    }
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT value{};
      check(SQLGetData(stmt_, number, SQL_C_TYPE_TIMESTAMP, &value, sizeof value, &indicator));
      if (indicator == SQL_NULL_DATA) return Value{};
      return dayCount(value);
    }
    case SQL_TYPE_TIME: {
      // A time alone, as text: ODBC's time structure has no fraction of a
      // second. It becomes the fraction of day 0.
      Value text = readLong(number, SQL_C_WCHAR);
      double time = 0;
      if (auto s = std::get_if<std::string>(&text);
          s && (textToDateTime(*s, time) || textToDateTime("1899-12-30 " + *s, time)))
        return time;
      return text;
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return readLong(number, SQL_C_BINARY);
    default: {
      Value text = readLong(number, SQL_C_WCHAR);
      // Fixed-width text comes padded with blanks to its width.
      if (auto s = std::get_if<std::string>(&text);
          s && (columns_[i].type == SQL_CHAR || columns_[i].type == SQL_WCHAR))
        s->erase(s->find_last_not_of(' ') + 1);
      return text;
    }
  }
}

Value OdbcStatement::readLong(SQLUSMALLINT number, SQLSMALLINT cType) {
  const bool wide = cType == SQL_C_WCHAR;
  const std::size_t unit = wide ? sizeof(SQLWCHAR) : 1;
  // One buffer for every read: made anew for each value, it cost a tenth
  // of a run's time.
  std::vector<char>& buffer = pieces_;
  if (buffer.empty()) buffer.resize(4096);
  std::string bytes;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        SQLGetData(stmt_, number, cType, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator);
    if (rc == SQL_NO_DATA) break;
    check(rc);
    if (indicator == SQL_NULL_DATA) return Value{};
    // Each piece but the last fills the buffer, less the terminator for text.
    const std::size_t room = buffer.size() - (wide ? unit : 0);
    const std::size_t got = indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room
                                ? room
                                : static_cast<std::size_t>(indicator);
    // Most values come in one piece: text straight from the buffer.
    if (rc == SQL_SUCCESS && bytes.empty() && wide)
      return narrow(reinterpret_cast<const SQLWCHAR*>(buffer.data()), got / unit);
    bytes.append(buffer.data(), got - got % unit);
    if (rc == SQL_SUCCESS) break;
  }
  if (!wide) return bytes;
  WideText text(bytes.size() / unit, 0);
  std::memcpy(text.data(), bytes.data(), text.size() * unit);
  return narrow(text);
}

}  // namespace engine
