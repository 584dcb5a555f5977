#include "engine/Table.h"

#include <algorithm>
#include <set>

#include "engine/Backend.h"
#include "engine/Convert.h"
#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/FieldValue.h"
#include "engine/Text.h"

namespace engine {

namespace {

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

}  // namespace

Table::Table(Database& database, std::string name, std::string tableName,
             const std::vector<FieldDef>& fields)
    : database_(database), name_(std::move(name)), tableName_(std::move(tableName)) {
  fields_.reserve(fields.size());
  defs_.reserve(fields.size());
  for (const auto& def : fields) {
    fields_.push_back(std::make_unique<Field>(*this, fields_.size(), name_ + std::string(def.name),
                                              std::string(def.name), def.kind, def.size));
    defs_.push_back(FieldDef{fields_.back()->fieldName(), def.kind, def.size});
    byName_.emplace(fields_.back()->fieldName(), fields_.back().get());
  }
  database_.registerDataSet(this);
}

Table::~Table() {
  close();
  database_.unregisterDataSet(this);
}

RowsNotStored::RowsNotStored(const std::string& context, std::int64_t stored, std::int64_t sent)
    : Error(context, "the database stored " + std::to_string(stored) + " of the " +
                         std::to_string(sent) +
                         " rows sent; a trigger or a conflict rule dropped the others"),
      stored_(stored),
      sent_(sent) {}

void Table::rethrow(const std::string& what, const Error& e) const {
  throw withContext(name_ + ": " + what, e);
}

void Table::requireActive(const char* what) const {
  if (state_ == DataSetState::Inactive)
    throw Error(name_ + ": cannot " + what, "Cannot perform this operation on a closed dataset");
}

bool Table::hasCurrentRecord() const {
  switch (state_) {
    case DataSetState::Inactive: return false;
    case DataSetState::Edit:
    case DataSetState::Insert: return true;
    case DataSetState::Browse: break;
  }
  ensureFetched();
  return hasRow_;
}

// ---- open and close ------------------------------------------------------

void Table::checkFields(const TableInfo& info) {
  storedColumns_.clear();
  for (const auto& field : fields_) {
    const ColumnInfo* column = info.column(field->fieldName());
    if (!column) throw Error(name_, "Field '" + field->fieldName() + "' not found");
    if (!kindAccepts(field->kind(), column->engineKind))
      throw Error(name_, "Type mismatch for field '" + field->fieldName() +
                             "', expecting: " + kindName(field->kind()) +
                             " actual: " + column->engineKind);
    storedColumns_.push_back(column->name);
  }
}

void Table::open() {
  if (state_ != DataSetState::Inactive) return;
  // A bad filter fails the open before the database is touched.
  Conditions conditions;
  if (filtered_) conditions = parseConditions(filter_);

  database_.acquire();
  try {
    // Bound on this connection already: its table description still holds
    // (the database keeps descriptions for as long as the connection).
    if (!boundInfo_ || database_.connectionNumber() != boundConnection_) {
      const TableInfo* info = nullptr;
      try {
        info = &database_.tableInfo(tableName_);
      } catch (const Error& e) {
        throw withContext(name_, e);
      }
      bind(*info);
    }
  } catch (...) {
    bookmarkRowId_ = Value{};
    database_.release();
    throw;
  }
  conditions_ = std::move(conditions);
  state_ = DataSetState::Browse;
  restart();
}

void Table::bind(const TableInfo& info) {
  boundInfo_ = nullptr;
  shapes_.clear();
  inserts_.clear();
  updates_.clear();
  byRowId_ = nullptr;
  byRowIdLocked_ = nullptr;
  checkFields(info);
  Connection& connection = database_.connection();
  storedTableName_ = info.name;
  quotedTable_ = connection.quoteIdentifier(info.name);
  if (info.rowId.empty())
    throw Error(name_ + ": cannot open " + info.name,
                "the table has no identity column to name its rows by");
  rowId_ = info.rowId;
  rowIdEquals_ = rowId_ + " = " + connection.rowIdParameter();
  quotedColumns_.clear();
  selectList_ = rowId_;
  for (const auto& column : storedColumns_) {
    quotedColumns_.push_back(connection.quoteIdentifier(column));
    selectList_ += ", " + quotedColumns_.back();
  }
  readColumns_.assign(fields_.size(), '0');
  pageColumns_ = readColumns_;
  boundInfo_ = &info;
  boundConnection_ = database_.connectionNumber();
}

void Table::close() {
  if (state_ == DataSetState::Inactive) return;
  state_ = DataSetState::Inactive;
  page_.clear();
  fetched_ = false;
  hasRow_ = false;
  pos_ = 0;
  lastPage_ = false;
  currentRowId_ = Value{};
  bookmarkRowId_ = Value{};
  conditions_ = Conditions{};
  rereadPending_ = false;
  for (auto& field : fields_) {
    field->assignRaw(Value{});
    field->setModified(false);
  }
  database_.release();
}

// ---- filter ----------------------------------------------------------------

Table::Conditions Table::parseConditions(const std::string& expression) const {
  if (lastParsed_ && lastParsed_->first == expression) return lastParsed_->second;
  std::vector<FilterCondition> parsed;
  try {
    parsed = parseFilter(expression);
  } catch (const Error& e) {
    throw withContext(name_, e);
  }
  Conditions conditions;
  for (const auto& condition : parsed) {
    std::size_t index = 0;
    while (index < fields_.size() && !equalsNoCase(fields_[index]->fieldName(), condition.field))
      ++index;
    if (index == fields_.size())
      throw Error(name_, "Field '" + condition.field + "' not found");
    // The value is compared in the field's own kind, so that an integer
    // column is matched by number and a date-time by its stored text.
    Value value;
    try {
      switch (fields_[index]->kind()) {
        case FieldKind::String:
          value = condition.value;
          break;
        case FieldKind::Integer:
        case FieldKind::AutoInc:
          value = static_cast<std::int64_t>(textToInteger(condition.value));
          break;
        case FieldKind::Float:
        case FieldKind::Currency:
          value = textToFloat(condition.value);
          break;
        case FieldKind::DateTime: {
          double dayCount = 0;
          if (!textToDateTime(condition.value, dayCount))
            throw Error("'" + condition.value + "' is not a valid date and time");
          value = dateTimeToText(dayCount);
          break;
        }
      }
    } catch (const Error& e) {
      throw withContext(name_, e);
    }
    conditions.fields.push_back(index);
    conditions.values.push_back(std::move(value));
  }
  lastParsed_.emplace(expression, conditions);
  return conditions;
}

void Table::applyConditions(Conditions conditions) {
  conditions_ = std::move(conditions);
  restart();
}

void Table::setFilter(const std::string& expression) {
  if (state_ != DataSetState::Inactive && filtered_) {
    Conditions conditions = parseConditions(expression);
    checkBrowseMode();
    filter_ = expression;
    applyConditions(std::move(conditions));
  } else {
    filter_ = expression;
  }
}

void Table::setFiltered(bool on) {
  if (on == filtered_) return;
  if (state_ != DataSetState::Inactive) {
    Conditions conditions = on ? parseConditions(filter_) : Conditions{};
    checkBrowseMode();
    filtered_ = on;
    applyConditions(std::move(conditions));
  } else {
    filtered_ = on;
  }
}

// ---- statements ------------------------------------------------------------

Statement& Table::prepared(const std::string& sql) const {
  try {
    return database_.cachedStatement(sql);
  } catch (const Error& e) {
    rethrow("cannot prepare a statement on " + storedTableName_, e);
  }
}

Table::Shape& Table::shape() const {
  std::string key = readColumns_;
  key += '|';
  for (std::size_t index : conditions_.fields) key += std::to_string(index) + ',';
  if (!isNull(bookmarkRowId_)) key += 'b';
  auto it = shapes_.find(key);
  if (it != shapes_.end()) return it->second;

  Shape shape;
  shape.columns = readColumns_;
  std::string selectList = rowId_;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (readColumns_[i] != '1') continue;
    selectList += ", " + quotedColumns_[i];
    shape.fetched.push_back(i);
  }

  std::string where;
  auto add = [&where](const std::string& condition) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
  };
  for (std::size_t index : conditions_.fields) add(quotedColumns_[index] + " = ?");
  if (!isNull(bookmarkRowId_)) add(rowIdEquals_);
  const std::string select = "SELECT " + selectList + " FROM " + quotedTable_;
  Connection& connection = database_.connection();
  if (connection.pagesByKeyset()) {
    const std::string order = " ORDER BY " + rowId_ + connection.limitClause(kPageSize);
    const std::string after = (where.empty() ? " WHERE " : " AND ") + rowId_ + " > " + connection.rowIdParameter();
    shape.firstPage = &prepared(select + where + order);
    shape.nextPage = &prepared(select + where + after + order);
  } else {
    // One statement brings the whole result in the table's own order; the
    // rows after a given one are found in it (see fetchPage).
    shape.firstPage = &prepared(select + where);
    shape.nextPage = shape.firstPage;
  }
  shape.count = &prepared("SELECT COUNT(*) FROM " + quotedTable_ + where);
  return shapes_.emplace(std::move(key), std::move(shape)).first->second;
}

int Table::bindConditions(Statement& statement) const {
  int position = 0;
  for (const auto& value : conditions_.values) statement.bind(position++, value);
  if (!isNull(bookmarkRowId_)) statement.bind(position++, bookmarkRowId_);
  return position;
}

Statement& Table::insertStatement(const std::string& setFields) {
  auto it = inserts_.find(setFields);
  if (it != inserts_.end()) return *it->second;
  std::string columns, marks;
  for (std::size_t i = 0; i < setFields.size(); ++i) {
    if (setFields[i] != '1') continue;
    if (!columns.empty()) {
      columns += ", ";
      marks += ", ";
    }
    columns += quotedColumns_[i];
    marks += "?";
  }
  const std::string sql = (columns.empty()
                               ? "INSERT INTO " + quotedTable_ + " DEFAULT VALUES"
                               : "INSERT INTO " + quotedTable_ + " (" + columns + ") VALUES (" +
                                     marks + ")") +
                          database_.connection().insertReturningClause();
  Statement& statement = prepared(sql);
  inserts_.emplace(setFields, &statement);
  return statement;
}

Statement& Table::updateStatement(const std::string& setFields) {
  auto it = updates_.find(setFields);
  if (it != updates_.end()) return *it->second;
  std::string assignments;
  for (std::size_t i = 0; i < setFields.size(); ++i) {
    if (setFields[i] != '1') continue;
    if (!assignments.empty()) assignments += ", ";
    assignments += quotedColumns_[i] + " = ?";
  }
  Statement& statement = prepared("UPDATE " + quotedTable_ + " SET " + assignments + " WHERE " +
                                  rowIdEquals_ + database_.connection().updateReturningClause());
  updates_.emplace(setFields, &statement);
  return statement;
}

bool Table::readRowById(const Value& rowId, Row& row, bool lock) const {
  Statement*& cached = lock ? byRowIdLocked_ : byRowId_;
  if (!cached) {
    Connection& connection = database_.connection();
    cached = lock ? &prepared("SELECT " + selectList_ + " FROM " + quotedTable_ +
                              connection.tableLockHint() + " WHERE " + rowIdEquals_ +
                              connection.rowLockClause())
                  : &prepared("SELECT " + selectList_ + " FROM " + quotedTable_ + " WHERE " +
                              rowIdEquals_);
  }
  Statement& statement = *cached;
  ResetGuard guard(statement);
  statement.bind(0, rowId);
  statement.execute();
  if (!statement.fetch()) return false;
  row.rowId = statement.column(0, FieldKind::Integer);
  row.values.clear();
  row.values.reserve(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i)
    row.values.push_back(statement.column(static_cast<int>(i) + 1, fields_[i]->kind()));
  row.whole = true;
  return true;
}

// ---- browsing --------------------------------------------------------------

void Table::fetchPage(bool fromStart) const {
  const Value after = fromStart || page_.empty() ? Value{} : page_.back().rowId;
  rereadPending_ = false;
  std::vector<Row> rows;
  std::string columns;
  bool keyset = true;
  try {
    Shape& s = shape();
    columns = s.columns;
    keyset = database_.connection().pagesByKeyset();
    Statement& statement = fromStart ? *s.firstPage : *s.nextPage;
    ResetGuard guard(statement);
    const int position = bindConditions(statement);
    if (!fromStart && keyset) statement.bind(position, after);
    statement.execute();
    // The whole page is read now: between pages no statement is running, so
    // no read transaction stays open while the rest of the program writes.
    while (statement.fetch()) {
      Row row;
      row.rowId = statement.column(0, FieldKind::Integer);
      row.values.resize(fields_.size());
      int column = 1;
      for (std::size_t i : s.fetched) row.values[i] = statement.column(column++, fields_[i]->kind());
      rows.push_back(std::move(row));
    }
  } catch (const Error& e) {
    rethrow("cannot read " + storedTableName_, e);
  }
  if (!keyset && !fromStart) {
    // The rows that follow `after` in the whole result. When it is not
    // there (another program updated or deleted it, and a row's id may
    // change with an update) where the rest begins is unknown: ending here
    // would skip it, so say so instead.
    std::size_t next = 0;
    while (next < rows.size() && rows[next].rowId != after) ++next;
    if (next == rows.size())
      throw Error(name_ + ": cannot read the rest of " + storedTableName_,
                  "the row it stood on was changed or deleted by another program meanwhile; "
                  "run again");
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(next + 1));
  }
  page_ = std::move(rows);
  pageColumns_ = std::move(columns);
  pos_ = 0;
  lastPage_ = !keyset || page_.size() < static_cast<std::size_t>(kPageSize);
  fetched_ = true;
  hasRow_ = !page_.empty();
  loadCurrent();
}

void Table::ensureFetched() const {
  if (!fetched_) fetchPage(true);
}

void Table::readBack() const {
  rereadPending_ = false;
  Row row;
    bool found = false;
  try {
    found = readRowById(currentRowId_, row);
  } catch (const Error& e) {
    rethrow("the row was stored in " + storedTableName_ + " but cannot be read back", e);
  }
  if (found) {
    page_.assign(1, std::move(row));
  } else {
    page_.clear();
    hasRow_ = false;
  }
  pos_ = 0;
  loadCurrent();
}

void Table::loadCurrent() const {
  const bool on = hasRow_ && pos_ < page_.size();
  if (on) {
    // A field not yet read on this binding reports its first read even when
    // the row holds its column: that read decides what later pages fetch.
    // A posted row shows what was written until a read asks for it back.
    Row& row = page_[pos_];
    const std::string& loaded = row.whole ? readColumns_ : pageColumns_;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      fields_[i]->show(&row.values[i], !rereadPending_ && loaded[i] == '1');
      fields_[i]->setModified(false);
    }
    currentRowId_ = row.rowId;
  } else {
    for (auto& field : fields_) {
      field->show(nullptr, true);
      field->setModified(false);
    }
    currentRowId_ = Value{};
  }
}

void Table::readWith(const std::vector<std::string_view>& fields) {
  for (std::string_view name : fields) readColumns_[fieldByName(name).index()] = '1';
}

void Table::fieldNeeded(std::size_t index) const {
  readColumns_[index] = '1';  // later pages bring it
  if (!hasRow_ || pos_ >= page_.size()) return;
  if (rereadPending_) {
    readBack();
    return;
  }
  Row& current = page_[pos_];
  if (current.whole) {
    fields_[index]->show(&current.values[index], true);
    return;
  }
  // Only a row of a page lacks columns, and only in browse state: edit()
  // and post() leave whole rows.
  Row row;
  bool found = false;
  try {
    found = readRowById(currentRowId_, row);
  } catch (const Error& e) {
    rethrow("cannot read " + storedTableName_, e);
  }
  // Columns already shown keep the values the page brought, so that a row
  // does not change under its reader while the cursor stays on it. Of a row
  // deleted since the page was read, the columns not fetched read null.
  if (found) {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (pageColumns_[i] != '1') current.values[i] = std::move(row.values[i]);
  }
  current.whole = true;
  loadCurrent();
}

// Forgets the position; the rows are read again when first needed, so that
// opening and then setting a filter costs a single query.
void Table::restart() {
  rereadPending_ = false;
  page_.clear();
  pos_ = 0;
  lastPage_ = false;
  fetched_ = false;
  hasRow_ = false;
  loadCurrent();
}

void Table::checkBrowseMode() {
  if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
  for (const auto& field : fields_) {
    if (field->modified()) {
      post();
      return;
    }
  }
  cancel();
}

void Table::first() {
  requireActive("move to the first row");
  checkBrowseMode();
  fetchPage(true);
}

void Table::next() {
  requireActive("move to the next row");
  checkBrowseMode();
  rereadPending_ = false;  // moving on: no need to read the posted row back
  ensureFetched();
  if (!hasRow_) return;
  if (pos_ + 1 < page_.size() && pageColumns_ != readColumns_ &&
      !database_.connection().pagesByKeyset()) {
    // The whole result was read before some of the columns now read were
    // wanted: read the rest again with them, rather than row by row.
    page_.resize(pos_ + 1);
    fetchPage(false);
  } else if (pos_ + 1 < page_.size()) {
    ++pos_;
    loadCurrent();
  } else if (lastPage_) {
    hasRow_ = false;
    loadCurrent();
  } else {
    fetchPage(false);
  }
}

bool Table::eof() const {
  switch (state_) {
    case DataSetState::Inactive: return true;
    case DataSetState::Edit:
    case DataSetState::Insert: return false;
    case DataSetState::Browse: break;
  }
  ensureFetched();
  return !hasRow_;
}

int Table::recordCount() {
  requireActive("count rows");
  std::int64_t count = 0;
  try {
    Statement& statement = *shape().count;
    ResetGuard guard(statement);
    bindConditions(statement);
    statement.execute();
    if (statement.fetch()) {
      const Value value = statement.column(0, FieldKind::Integer);
      if (auto n = std::get_if<std::int64_t>(&value)) count = *n;
    }
  } catch (const Error& e) {
    rethrow("cannot count the rows of " + storedTableName_, e);
  }
  return static_cast<int>(count);
}

// ---- changes ---------------------------------------------------------------

void Table::append() {
  requireActive("append");
  checkBrowseMode();
  state_ = DataSetState::Insert;
  for (auto& field : fields_) {
    field->assignRaw(Value{});
    field->setModified(false);
  }
}

void Table::edit() {
  requireActive("edit");
  if (state_ != DataSetState::Browse) return;
  ensureFetched();
  if (!hasRow_) {
    // Editing a cursor that shows no row at all starts a new row instead.
    if (recordCount() == 0) {
      append();
      return;
    }
    throw Error(name_ + ": cannot edit", "there is no current row (the end of the table)");
  }
  // Re-read: the value edited is the one stored now, not the one read with
  // the page (another program may have changed it since). Inside a
  // transaction it is read under the row's lock, so that it cannot change
  // before the post and no other program can edit it meanwhile.
  rereadCurrent("cannot edit a row of ");
  state_ = DataSetState::Edit;
}

void Table::lockCurrentRow() {
  requireActive("lock a row");
  if (!database_.inTransaction())
    throw Error(name_ + ": cannot lock a row of " + storedTableName_, "no transaction is active");
  if (state_ != DataSetState::Browse) return;
  ensureFetched();
  if (!hasRow_)
    throw Error(name_ + ": cannot lock a row", "there is no current row (the end of the table)");
  rereadCurrent("cannot lock a row of ");
}

void Table::rereadCurrent(const char* what) {
  rereadPending_ = false;  // read just below
  Row row;
  bool found = false;
  try {
    // The lock needs a statement of its own where the transaction does not
    // hold it already (SQLite's holds the whole database).
    Connection& connection = database_.connection();
    const bool lock = database_.inTransaction() &&
                      !(connection.rowLockClause().empty() && connection.tableLockHint().empty());
    // Where another program's update gives a row a new id, the row is
    // followed to its newest version (a few times, should it move again).
    Value rowId = currentRowId_;
    for (int hop = 0;; ++hop) {
      found = readRowById(rowId, row, lock);
      if (found || hop == 3) break;
      const Value newer = connection.latestRowId(storedTableName_, rowId);
      if (isNull(newer) || newer == rowId) break;
      rowId = newer;
    }
  } catch (const Error& e) {
    rethrow(what + storedTableName_, e);
  }
  if (!found)
    throw Error(name_ + ": " + what + storedTableName_, "the row was deleted by another program");
  page_[pos_] = std::move(row);
  loadCurrent();
}

void Table::post() {
  requireActive("post");
  if (state_ == DataSetState::Browse) return;
  const bool inserting = state_ == DataSetState::Insert;
  std::string setFields(fields_.size(), '0');
  bool any = false;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i]->modified()) {
      setFields[i] = '1';
      any = true;
    }
  }
  if (!inserting && !any) {
    cancel();
    return;
  }

  Value rowId;
  try {
    Statement& statement = inserting ? insertStatement(setFields) : updateStatement(setFields);
    ResetGuard guard(statement);
    int position = 0;
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (setFields[i] == '1') statement.bind(position++, boundValue(fields_[i]->value(), fields_[i]->kind()));
    if (!inserting) statement.bind(position, currentRowId_);
    statement.execute();
    // The count comes with the statement's own answer. Without a row the
    // new row's id would be an earlier one's.
    if (statement.rowsAffected() == 0)
      throw Error(inserting ? "the database stored no row; a trigger or a conflict rule dropped it"
                            : "the database changed no row; another program deleted it, or a "
                              "trigger or a conflict rule dropped the change");
    if (inserting)
      rowId = database_.connection().lastInsertRowId();
    else
      rowId = database_.connection().rowIdAfterUpdate(currentRowId_);
  } catch (const Error& e) {
    // The row stays in edit or insert state, so the caller may cancel it.
    rethrow("cannot store row in " + storedTableName_, e);
  }

  // Stored. The cursor stands on the row; it is read back from the table
  // when a field is read (see rereadPending_).
  state_ = DataSetState::Browse;
  if (inserting) {
    page_.clear();
    lastPage_ = false;  // rows after the new one are fetched on next()
  }
  Row written;
  written.rowId = rowId;
  written.whole = true;
  written.values.reserve(fields_.size());
  for (auto& field : fields_) written.values.push_back(field->rawValue());
  if (page_.empty()) {
    page_.push_back(std::move(written));
    pos_ = 0;
  } else {
    page_[pos_] = std::move(written);
  }
  fetched_ = true;
  hasRow_ = true;
  rereadPending_ = true;
  loadCurrent();
}

void Table::cancel() {
  if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
  state_ = DataSetState::Browse;
  loadCurrent();
}

// ---- many rows at once -------------------------------------------------------

std::vector<const Field*> Table::fieldsNamed(const std::vector<std::string_view>& names,
                                            std::string& selectList) {
  std::vector<const Field*> named;
  for (std::string_view name : names) {
    named.push_back(&fieldByName(name));
    selectList += (selectList.empty() ? "" : ", ") + quotedColumns_[named.back()->index()];
  }
  return named;
}

void Table::fetchRows(Statement& statement, const std::vector<const Field*>& read,
                      std::vector<std::vector<Value>>& rows) {
  while (statement.fetch()) {
    std::vector<Value> row;
    row.reserve(read.size());
    for (std::size_t c = 0; c < read.size(); ++c)
      row.push_back(statement.column(static_cast<int>(c), read[c]->kind()));
    rows.push_back(std::move(row));
  }
}

std::vector<std::vector<Value>> Table::rowsWhereIn(std::string_view keyField,
                                                   const std::vector<Value>& keys,
                                                   const std::vector<std::string_view>& fields) {
  std::vector<std::vector<Value>> tuples;
  tuples.reserve(keys.size());
  for (const Value& key : keys) tuples.push_back({key});
  return rowsWhere({keyField}, tuples, fields);
}

std::vector<std::vector<Value>> Table::rowsWhere(const std::vector<std::string_view>& keyFields,
                                                 const std::vector<std::vector<Value>>& keys,
                                                 const std::vector<std::string_view>& fields) {
  requireActive("read rows");
  std::vector<const Field*> keyed;
  for (std::string_view name : keyFields) keyed.push_back(&fieldByName(name));
  std::string selectList;
  const std::vector<const Field*> read = fieldsNamed(fields, selectList);
  std::vector<std::vector<Value>> rows;
  // Each key once: a key in two statements would bring its rows twice.
  std::vector<std::vector<Value>> distinct;
  std::set<std::vector<Value>> seen;
  for (const auto& k : keys) {
    if (seen.insert(k).second) distinct.push_back(k);
  }
  if (distinct.empty()) return rows;

  // One statement for every call: a short list of keys is padded with its
  // last key, which matches no row twice.
  const std::size_t perStatement = std::max<std::size_t>(1, kKeyValuesPerStatement / keyed.size());
  // One column: an IN list, which a database without an index on it still
  // checks quickly. Several: one comparison of each per key, OR-ed.
  std::string where;
  if (keyed.size() == 1) {
    for (std::size_t i = 0; i < perStatement; ++i) where += i ? ", ?" : "?";
    where = quotedColumns_[keyed[0]->index()] + " IN (" + where + ")";
  } else {
    std::string match;
    for (const Field* field : keyed)
      match += (match.empty() ? "(" : " AND ") + quotedColumns_[field->index()] + " = ?";
    match += ")";
    for (std::size_t i = 0; i < perStatement; ++i) where += (i ? " OR " : "") + match;
  }
  Connection& connection = database_.connection();
  std::string sql = "SELECT " + selectList + " FROM " + quotedTable_ + " WHERE " + where;
  if (connection.pagesByKeyset()) sql += " ORDER BY " + rowId_;
  try {
    Statement& statement = prepared(sql);
    for (std::size_t start = 0; start < distinct.size(); start += perStatement) {
      ResetGuard guard(statement);
      int position = 0;
      for (std::size_t i = 0; i < perStatement; ++i) {
        const auto& key = distinct[std::min(start + i, distinct.size() - 1)];
        for (std::size_t f = 0; f < keyed.size(); ++f)
          statement.bind(position++, boundValue(key.at(f), keyed[f]->kind()));
      }
      statement.execute();
      fetchRows(statement, read, rows);
    }
  } catch (const Error& e) {
    rethrow("cannot read " + storedTableName_, e);
  }
  return rows;
}

std::vector<std::vector<Value>> Table::rowsStoredOtherwise(
    const std::vector<std::string_view>& keyFields, const std::vector<std::string_view>& fields) {
  requireActive("read rows");
  Connection& connection = database_.connection();
  std::string present, otherwise;
  for (std::string_view name : keyFields) {
    const Field& field = fieldByName(name);
    const std::string& column = quotedColumns_[field.index()];
    const std::string storageType = connection.storageTypeOf(column);
    if (storageType.empty()) return {};
    const char* expected = "text";
    switch (field.kind()) {
      case FieldKind::Integer:
      case FieldKind::AutoInc: expected = "integer"; break;
      case FieldKind::Float:
      case FieldKind::Currency: expected = "real"; break;
      case FieldKind::String:
      case FieldKind::DateTime: break;
    }
    present += (present.empty() ? "" : " AND ") + column + " IS NOT NULL";
    otherwise += (otherwise.empty() ? "" : " OR ") + storageType + " <> '" + expected + "'";
  }
  std::string selectList;
  const std::vector<const Field*> read = fieldsNamed(fields, selectList);
  std::string sql = "SELECT " + selectList + " FROM " + quotedTable_ + " WHERE " + present +
                    " AND (" + otherwise + ")";
  if (connection.pagesByKeyset()) sql += " ORDER BY " + rowId_;
  std::vector<std::vector<Value>> rows;
  try {
    Statement& statement = prepared(sql);
    ResetGuard guard(statement);
    statement.execute();
    fetchRows(statement, read, rows);
  } catch (const Error& e) {
    rethrow("cannot read " + storedTableName_, e);
  }
  return rows;
}

void Table::appendRows(const std::vector<std::string_view>& fields,
                       std::vector<std::vector<Value>> rows) {
  requireActive("append rows");
  std::vector<FieldKind> kinds;
  std::vector<std::string> columns;
  for (std::string_view name : fields) {
    const Field& field = fieldByName(name);
    kinds.push_back(field.kind());
    columns.push_back(quotedColumns_[field.index()]);
  }
  for (auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (kinds[c] == FieldKind::DateTime) row[c] = boundValue(row[c], kinds[c]);
    }
  }
  std::int64_t stored = 0;
  try {
    stored = database_.connection().insertRows(quotedTable_, columns, rows);
  } catch (const Error& e) {
    rethrow("cannot store row in " + storedTableName_, e);
  }
  const auto sent = static_cast<std::int64_t>(rows.size());
  if (stored >= 0 && stored < sent)
    throw RowsNotStored(name_ + ": cannot store rows in " + storedTableName_, stored, sent);
}

// ---- bookmarks and fields --------------------------------------------------

Value Table::bookmark() const {
  if (state_ == DataSetState::Inactive || state_ == DataSetState::Insert) return Value{};
  if (fetched_ && hasRow_) return currentRowId_;
  ensureFetched();
  return hasRow_ ? currentRowId_ : Value{};
}

void Table::openAtBookmark(const Value& bookmark) {
  if (isNull(bookmark)) throw Error(name_ + ": cannot open at a bookmark", "the bookmark is empty");
  close();
  bookmarkRowId_ = bookmark;
  open();  // clears the bookmark again when it fails
}

Field& Table::fieldByName(std::string_view fieldName) {
  // Names are mostly written as declared: look that up first, it is cheaper.
  auto it = byName_.find(fieldName);
  if (it != byName_.end()) return *it->second;
  for (auto& field : fields_)
    if (equalsNoCase(field->fieldName(), fieldName)) return *field;
  throw Error(name_, "Field '" + std::string(fieldName) + "' not found");
}

}  // namespace engine
