#include "engine/Table.h"

#include "engine/Backend.h"
#include "engine/Convert.h"
#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/Text.h"
#include "engine/Translate.h"

namespace engine {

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

void Table::rethrow(const std::string& what, const Error& e) const {
  throw withContext(name_ + ": " + what, e);
}

void Table::requireActive(const char* what) const {
  if (state_ == DataSetState::Inactive)
    throw Error(name_ + ": " + _(what), _("Cannot perform this operation on a closed dataset"));
}

bool Table::hasCurrentRecord() const {
  switch (state_) {
    case DataSetState::Inactive: return false;
    case DataSetState::Edit:
    case DataSetState::Insert: return true;
    case DataSetState::Browse: break;
  }
  ensureFetched();
  return at_.hasRow;
}

// ---- open and close ------------------------------------------------------

std::vector<std::string> Table::checkFields(const TableInfo& info) const {
  // Both failures are the system's own texts, matched by people and other
  // programs: they read the same in every language.
  std::vector<std::string> storedColumns;
  for (const auto& field : fields_) {
    const ColumnInfo* column = info.column(field->fieldName());
    if (!column) throw Error(name_, "Field '" + field->fieldName() + "' not found");
    if (!kindAccepts(field->kind(), column->engineKind))
      throw Error(name_, "Type mismatch for field '" + field->fieldName() +
                             "', expecting: " + kindName(field->kind()) +
                             " actual: " + column->engineKind);
    storedColumns.push_back(column->name);
  }
  return storedColumns;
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
  pages_.clear();
  inserts_.clear();
  updates_.clear();
  std::vector<std::string> storedColumns = checkFields(info);
  if (info.rowId.empty())
    throw Error(name_ + ": " + format(_("cannot open {1}"), {info.name}),
                _("the table has no identity column to name its rows by"));
  std::vector<std::string> columnTypes;
  if (*database_.connection().dialect().columnTypes) {
    for (const auto& field : fields_) columnTypes.push_back(info.column(field->fieldName())->sqlType);
  }
  builder_.emplace(database_.connection().dialect(),
                   TableShape{info.name, std::move(storedColumns), info.rowId, std::move(columnTypes)});
  rowById_ = builder_->rowById(false);
  rowByIdLocked_ = builder_->rowLocks() ? builder_->rowById(true) : rowById_;
  latestRowId_ = builder_->latestRowId();
  readColumns_.assign(fields_.size(), '0');
  at_.pageColumns = readColumns_;
  boundInfo_ = &info;
  boundConnection_ = database_.connectionNumber();
}

void Table::close() {
  if (state_ == DataSetState::Inactive) return;
  state_ = DataSetState::Inactive;
  at_.page.clear();
  at_.fetched = false;
  at_.hasRow = false;
  at_.pos = 0;
  at_.lastPage = false;
  at_.currentRowId = Value{};
  bookmarkRowId_ = Value{};
  conditions_ = Conditions{};
  at_.rereadPending = false;
  for (auto& field : fields_) {
    field->assignRaw(Value{});
    field->setModified(false);
  }
  database_.release();
}

// ---- filter ----------------------------------------------------------------

Table::Conditions Table::parseConditions(const std::string& expression) {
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
            throw Error(format(_("'{1}' is not a valid date and time"), {condition.value}));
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

Statement& Table::prepared(const std::string& sql, StatementUse use) const {
  try {
    return database_.cachedStatement(sql, use);
  } catch (const Error& e) {
    rethrow(format(_("cannot prepare a statement on {1}"), {storedName()}), e);
  }
}

Table::PageStatements& Table::pageStatements() const {
  std::string key = readColumns_;
  key += '|';
  for (std::size_t index : conditions_.fields) key += std::to_string(index) + ',';
  const bool oneRow = !isNull(bookmarkRowId_);
  if (oneRow) key += 'b';
  auto it = pages_.find(key);
  if (it != pages_.end()) return it->second;

  PageStatements statements;
  statements.columns = readColumns_;
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (readColumns_[i] == '1') statements.fetched.push_back(i);
  const StatementBuilder::Pages pages =
      builder_->pages(statements.fetched, conditions_.fields, oneRow, kPageSize);
  statements.firstPage = &prepared(pages.first);
  // Without keyset pages both are one statement, which brings the whole
  // result in the table's own order; the rows after a given one are found
  // in it (see fetchPage).
  statements.nextPage = &prepared(pages.next);
  statements.count = &prepared(builder_->count(conditions_.fields, oneRow));
  return pages_.emplace(std::move(key), std::move(statements)).first->second;
}

int Table::bindConditions(Statement& statement) const {
  int position = 0;
  for (const auto& value : conditions_.values) statement.bind(position++, value);
  if (!isNull(bookmarkRowId_)) statement.bind(position++, bookmarkRowId_);
  return position;
}

bool Table::readRowById(const Value& rowId, Row& row, bool lock) const {
  Statement& statement = prepared(lock ? rowByIdLocked_ : rowById_);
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

void Table::fetchPage(bool fromStart, const Value* startAfter) const {
  const Value after = startAfter                       ? *startAfter
                      : fromStart || at_.page.empty() ? Value{}
                                                      : at_.page.back().rowId;
  if (startAfter) fromStart = false;
  at_.rereadPending = false;
  std::vector<Row> rows;
  std::string columns;
  bool keyset = true;
  try {
    PageStatements& s = pageStatements();
    columns = s.columns;
    keyset = builder_->dialect().pagesByKeyset;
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
    rethrow(format(_("cannot read {1}"), {storedName()}), e);
  }
  if (!keyset && !fromStart) {
    // The rows that follow `after` in the whole result. When it is not
    // there (another program updated or deleted it, and a row's id may
    // change with an update) where the rest begins is unknown: ending here
    // would skip it, so say so instead.
    std::size_t next = 0;
    while (next < rows.size() && rows[next].rowId != after) ++next;
    if (next == rows.size())
      throw Error(name_ + ": " + format(_("cannot read the rest of {1}"), {storedName()}),
                  _("the row it stood on was changed or deleted by another program meanwhile; "
                    "run again"));
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(next + 1));
  }
  at_.page = std::move(rows);
  at_.pageColumns = std::move(columns);
  at_.pos = 0;
  at_.lastPage = !keyset || at_.page.size() < static_cast<std::size_t>(kPageSize);
  at_.fetched = true;
  at_.hasRow = !at_.page.empty();
  loadCurrent();
}

void Table::ensureFetched() const {
  if (!at_.fetched) fetchPage(true);
}

void Table::readBack() const {
  at_.rereadPending = false;
  Row row;
    bool found = false;
  try {
    found = readRowById(at_.currentRowId, row);
  } catch (const Error& e) {
    rethrow(format(_("the row was stored in {1} but cannot be read back"), {storedName()}), e);
  }
  if (found) {
    at_.page.assign(1, std::move(row));
  } else {
    at_.page.clear();
    at_.hasRow = false;
  }
  at_.pos = 0;
  loadCurrent();
}

void Table::loadCurrent() const {
  const bool on = at_.hasRow && at_.pos < at_.page.size();
  if (on) {
    // A field not yet read on this binding reports its first read even when
    // the row holds its column: that read decides what later pages fetch.
    // A posted row shows what was written until a read asks for it back.
    Row& row = at_.page[at_.pos];
    const std::string& loaded = row.whole ? readColumns_ : at_.pageColumns;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      fields_[i]->show(&row.values[i], !at_.rereadPending && loaded[i] == '1');
      fields_[i]->setModified(false);
    }
    at_.currentRowId = row.rowId;
  } else {
    for (auto& field : fields_) {
      field->show(nullptr, true);
      field->setModified(false);
    }
    at_.currentRowId = Value{};
  }
}

void Table::readWith(const std::vector<std::string_view>& fields) {
  for (std::string_view name : fields) readColumns_[fieldByName(name).index()] = '1';
}

void Table::fieldNeeded(std::size_t index) const {
  readColumns_[index] = '1';  // later pages bring it
  if (!at_.hasRow || at_.pos >= at_.page.size()) return;
  if (at_.rereadPending) {
    readBack();
    return;
  }
  Row& current = at_.page[at_.pos];
  if (current.whole) {
    fields_[index]->show(&current.values[index], true);
    return;
  }
  // Only a row of a page lacks columns, and only in browse state: edit()
  // and post() leave whole rows.
  Row row;
  bool found = false;
  try {
    found = readRowById(at_.currentRowId, row);
  } catch (const Error& e) {
    rethrow(format(_("cannot read {1}"), {storedName()}), e);
  }
  // Columns already shown keep the values the page brought, so that a row
  // does not change under its reader while the cursor stays on it. Of a row
  // deleted since the page was read, the columns not fetched read null.
  if (found) {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (at_.pageColumns[i] != '1') current.values[i] = std::move(row.values[i]);
  }
  current.whole = true;
  loadCurrent();
}

// Forgets the position; the rows are read again when first needed, so that
// opening and then setting a filter costs a single query.
void Table::restart() {
  at_.rereadPending = false;
  at_.page.clear();
  at_.pos = 0;
  at_.lastPage = false;
  at_.fetched = false;
  at_.hasRow = false;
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
  requireActive(N_("cannot move to the first row"));
  checkBrowseMode();
  fetchPage(true);
}

void Table::next() {
  requireActive(N_("cannot move to the next row"));
  checkBrowseMode();
  at_.rereadPending = false;  // moving on: no need to read the posted row back
  ensureFetched();
  if (!at_.hasRow) return;
  if (at_.pos + 1 < at_.page.size() && at_.pageColumns != readColumns_ &&
      !builder_->dialect().pagesByKeyset) {
    // The whole result was read before some of the columns now read were
    // wanted: read the rest again with them, rather than row by row.
    at_.page.resize(at_.pos + 1);
    fetchPage(false);
  } else if (at_.pos + 1 < at_.page.size()) {
    ++at_.pos;
    loadCurrent();
  } else if (at_.lastPage) {
    at_.hasRow = false;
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
  return !at_.hasRow;
}

int Table::recordCount() {
  requireActive(N_("cannot count rows"));
  std::int64_t count = 0;
  try {
    Statement& statement = *pageStatements().count;
    ResetGuard guard(statement);
    bindConditions(statement);
    statement.execute();
    if (statement.fetch()) {
      const Value value = statement.column(0, FieldKind::Integer);
      if (auto n = std::get_if<std::int64_t>(&value)) count = *n;
    }
  } catch (const Error& e) {
    rethrow(format(_("cannot count the rows of {1}"), {storedName()}), e);
  }
  return static_cast<int>(count);
}

// ---- bookmarks and fields --------------------------------------------------

Value Table::bookmark() const {
  if (state_ == DataSetState::Inactive || state_ == DataSetState::Insert) return Value{};
  if (at_.fetched && at_.hasRow) return at_.currentRowId;
  ensureFetched();
  return at_.hasRow ? at_.currentRowId : Value{};
}

void Table::openAfter(const Value& rowId) {
  close();
  open();
  if (isNull(rowId)) return;
  try {
    fetchPage(false, &rowId);
  } catch (...) {
    close();
    throw;
  }
}

void Table::openAtBookmark(const Value& bookmark) {
  if (isNull(bookmark))
    throw Error(name_ + ": " + _("cannot open at a bookmark"), _("the bookmark is empty"));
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
