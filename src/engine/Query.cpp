/*
 * Runs one SQL statement at a time against a shared database connection. Preparing joins the SQL
 * lines, turns named parameters into positional marks and takes a hold on the connection that
 * unprepare() gives back. Opening binds the values, executes, shapes the fields after the result's
 * columns and fills a queue of rows; each move then takes one row from the queue into the fields.
 * The flags for an active result, a current row and an implicit preparation decide what closing or
 * a failure has to undo.
 */
#include "engine/Query.h"

#include <cctype>

#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/Text.h"
#include "engine/Translate.h"

namespace engine {

namespace {

// A character of a parameter's name after ':': ASCII letters, digits, '_'
// and every byte of a UTF-8 character, so that an accented name is one name.
bool isParamNameChar(char c) {
  // isalnum is undefined for negative values, which a plain char holding a UTF-8 byte may be,
  // hence the casts.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         (static_cast<unsigned char>(c) & 0x80);
}

// The field kind for a result column, from the backend's kind name.
FieldKind fieldKindFor(const std::string& engineKind) {
  // Names are compared exactly, case included; a kind not listed here is read as a String.
  static const std::pair<const char*, FieldKind> kKinds[] = {
      {"SmallInt", FieldKind::Integer}, {"Integer", FieldKind::Integer},
      {"Word", FieldKind::Integer},     {"AutoInc", FieldKind::Integer},
      {"LargeInt", FieldKind::Integer}, {"Float", FieldKind::Float},
      {"Currency", FieldKind::Float},   {"BCD", FieldKind::Float},
      {"Date", FieldKind::DateTime},    {"Time", FieldKind::DateTime},
      {"DateTime", FieldKind::DateTime},
  };
  for (const auto& [name, kind] : kKinds)
    if (engineKind == name) return kind;
  return FieldKind::String;
}

}  // namespace

// Copies the text piece by piece and changes only the parameters: "a = :Id AND b = ':x'" becomes
// "a = ? AND b = ':x'" with the name "id". A name used twice is listed twice, because each "?" is
// a position of its own to bind.
std::string rewriteParameters(const std::string& sql, std::vector<std::string>& names) {
  std::string out;
  out.reserve(sql.size());
  const std::size_t n = sql.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // Quoted text or identifier; a doubled quote stays inside.
      out += c;
      ++i;
      while (i < n) {
        out += sql[i];
        // In 'it''s' the second quote is followed by a third, so both are copied and the text goes
        // on. A quote that is never closed runs to the end of the SQL.
        if (sql[i++] == c) {
          if (i < n && sql[i] == c) {
            out += sql[i++];
          } else {
            break;
          }
        }
      }
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') out += sql[i++];
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      // An unclosed comment reaches to the end of the text and is copied as it stands.
      const std::size_t stop = end == std::string::npos ? n : end + 2;
      out.append(sql, i, stop - i);
      i = stop;
    } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
      // Both colons are consumed together; otherwise the second one in "x::text" would start a
      // parameter named text.
      out += "::";
      i += 2;
    } else if (c == ':' && i + 1 < n && isParamNameChar(sql[i + 1])) {
      std::size_t end = i + 1;
      while (end < n && isParamNameChar(sql[end])) ++end;
      names.push_back(lower(std::string_view(sql).substr(i + 1, end - i - 1)));
      out += '?';
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

Query::Query(Database& database, std::string name)
    : database_(database), name_(std::move(name)) {
  database_.registerDataSet(this);
}

Query::~Query() {
  // A destructor must not let an exception out, so a failure while ending the statement is dropped
  // and the query is still unregistered.
  try {
    unprepare();
  } catch (...) {
  }
  database_.unregisterDataSet(this);
}

DataSetState Query::state() const {
  return active_ ? DataSetState::Browse : DataSetState::Inactive;
}

void Query::clearSql() {
  unprepare();
  sql_.clear();
}

void Query::addSql(const std::string& line) {
  unprepare();
  sql_.push_back(line);
}

void Query::setParam(const std::string& name, Value value) {
  // The lower-case key matches the names that rewriteParameters() lists. Values outlast a change
  // of the SQL, and a new one reaches the statement only at the next bindParameters().
  params_[lower(name)] = std::move(value);
}

void Query::prepare() {
  // A preparation that open() made by itself becomes a lasting one here, so close() will no longer
  // drop it.
  if (prepared()) {
    implicitlyPrepared_ = false;
    return;
  }
  std::string text;
  for (const auto& line : sql_) {
    // The line break matters: it ends a "--" comment at its own line instead of letting it swallow
    // the next one.
    if (!text.empty()) text += '\n';
    text += line;
  }
  std::vector<std::string> names;
  const std::string sql = rewriteParameters(text, names);

  // Every acquire() needs one release(): from the handler below when preparing fails, otherwise
  // from unprepare(), which goes by holdsConnection_.
  database_.acquire();
  try {
    statement_ = database_.connection().prepare(sql);
  } catch (const Error& e) {
    database_.release();
    throw withContext(name_ + ": " + _("cannot prepare"), e);
  }
  holdsConnection_ = true;
  implicitlyPrepared_ = false;
  paramOrder_ = std::move(names);
}

bool Query::prepareImplicitly() {
  if (prepared()) return false;
  prepare();
  implicitlyPrepared_ = true;
  return true;
}

// Ends the result before destroying its statement, and gives the connection back last. May be
// called repeatedly, since the flag lets only the first call release.
void Query::unprepare() {
  endResult();
  statement_.reset();
  paramOrder_.clear();
  implicitlyPrepared_ = false;
  if (holdsConnection_) {
    holdsConnection_ = false;
    database_.release();
  }
}

void Query::bindParameters() {
  // Positions count from 0. A value set for a name that the SQL does not use is ignored; a name
  // without a value stops the run before execution.
  for (std::size_t i = 0; i < paramOrder_.size(); ++i) {
    auto it = params_.find(paramOrder_[i]);
    if (it == params_.end())
      throw Error(format(_("No value for parameter '{1}'"), {paramOrder_[i]}));
    statement_->bind(static_cast<int>(i), it->second);
  }
}

void Query::open() {
  // Opening an active query changes nothing, so new parameter values need a close() first.
  if (active_) return;
  const bool implicit = prepareImplicitly();
  try {
    bindParameters();
    statement_->execute();
    makeFields();
    active_ = true;
    resultDone_ = false;
    fetchAhead();
  } catch (const Error& e) {
    // The result is cleared in any case, but the preparation goes only if this call made it; one
    // made by prepare() is kept for another try.
    endResult();
    if (implicit) unprepare();
    throw withContext(name_ + ": " + _("cannot open"), e);
  }
  readRow();
}

void Query::makeFields() {
  const int count = statement_->columnCount();
  std::vector<std::pair<std::string, FieldKind>> columns;
  for (int i = 0; i < count; ++i)
    columns.emplace_back(statement_->columnName(i), fieldKindFor(statement_->columnKind(i)));
  // The same columns keep the same Field objects, so references taken
  // before a reopen stay good.
  bool same = fields_.size() == columns.size();
  // Names and kinds must agree position by position; any difference rebuilds all the fields and
  // ends the references to the old ones.
  for (std::size_t i = 0; same && i < columns.size(); ++i)
    same = fields_[i]->fieldName() == columns[i].first && fields_[i]->kind() == columns[i].second;
  if (same) return;
  fields_.clear();
  for (auto& [column, kind] : columns)
    fields_.push_back(
        std::make_unique<Field>(*this, fields_.size(), name_ + column, column, kind, 0));
}

// Of 300 rows the first call reads 256 and leaves the statement open; the next call, made once the
// queue is empty, reads the other 44, sees the end and closes the statement. Column kinds come
// from the fields, so makeFields() has to run first.
void Query::fetchAhead() {
  while (!resultDone_ && ahead_.size() < kChunk) {
    if (!statement_->fetch()) {
      resultDone_ = true;
      statement_->close();
      break;
    }
    std::vector<Value> row;
    row.reserve(fields_.size());
    for (std::size_t i = 0; i < fields_.size(); ++i)
      row.push_back(statement_->column(static_cast<int>(i), fields_[i]->kind()));
    ahead_.push_back(std::move(row));
  }
}

// Moves the front row's values into the fields and then drops that emptied row. With an empty
// queue every field becomes null and eof() turns true.
void Query::readRow() {
  hasRow_ = active_ && !ahead_.empty();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    fields_[i]->assignRaw(hasRow_ ? std::move(ahead_.front()[i]) : Value{});
    fields_[i]->setModified(false);
  }
  if (hasRow_) ahead_.pop_front();
}

void Query::next() {
  if (!active_)
    throw Error(name_ + ": " + _("cannot move to the next row"),
                _("Cannot perform this operation on a closed dataset"));
  if (!hasRow_) return;
  // After the last row fetchAhead() returns at once because resultDone_ is set, and readRow() then
  // finds nothing and marks the end.
  if (ahead_.empty()) {
    try {
      fetchAhead();
    } catch (const Error& e) {
      throw withContext(name_ + ": " + _("cannot read the next row"), e);
    }
  }
  readRow();
}

// Keeps the prepared statement for another run, and keeps the Field objects, now null, so that
// references to them survive a close.
void Query::endResult() {
  active_ = false;
  hasRow_ = false;
  resultDone_ = false;
  ahead_.clear();
  if (statement_) statement_->close();
  for (auto& field : fields_) field->assignRaw(Value{});
}

void Query::close() {
  // Noted first because endResult() clears active_.
  const bool wasActive = active_;
  endResult();
  if (wasActive && implicitlyPrepared_) unprepare();
}

void Query::execSql() {
  // An open result is ended first, as the same statement is about to be executed again.
  close();
  const bool implicit = prepareImplicitly();
  try {
    bindParameters();
    statement_->execute();
    // The count is taken while the statement is still open, and it stays readable after an
    // implicit preparation is dropped.
    rowsAffected_ = statement_->rowsAffected();
    statement_->close();
  } catch (const Error& e) {
    statement_->close();
    if (implicit) unprepare();
    throw withContext(name_ + ": " + _("cannot execute"), e);
  }
  if (implicit) unprepare();
}

Field& Query::fieldByName(std::string_view fieldName) {
  // When two columns share a name, the first one is found. The fields exist from the first
  // successful open and remain after close().
  for (auto& field : fields_)
    if (equalsNoCase(field->fieldName(), fieldName)) return *field;
  throw Error(name_, "Field '" + std::string(fieldName) + "' not found");
}

}  // namespace engine
