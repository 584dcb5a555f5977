// The cursor's changes: appending, editing, locking and posting a row (the
// rest of Table is in Table.cpp).
#include "engine/Table.h"

#include "engine/Backend.h"
#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/FieldValue.h"
#include "engine/Translate.h"

namespace engine {

namespace {

// The indexes of the '1's in `setFields`.
std::vector<std::size_t> setColumns(const std::string& setFields) {
  std::vector<std::size_t> set;
  for (std::size_t i = 0; i < setFields.size(); ++i)
    if (setFields[i] == '1') set.push_back(i);
  return set;
}

}  // namespace

Statement& Table::insertStatement(const std::string& setFields) {
  auto it = inserts_.find(setFields);
  if (it != inserts_.end()) return *it->second;
  const StatementText text = builder_->insert(setColumns(setFields));
  Statement& statement = prepared(text.sql, text.use);
  inserts_.emplace(setFields, &statement);
  return statement;
}

Statement& Table::updateStatement(const std::string& setFields) {
  auto it = updates_.find(setFields);
  if (it != updates_.end()) return *it->second;
  const StatementText text = builder_->update(setColumns(setFields));
  Statement& statement = prepared(text.sql, text.use);
  updates_.emplace(setFields, &statement);
  return statement;
}

Value Table::latestRowId(const Value& rowId) const {
  if (latestRowId_.empty()) return rowId;
  Statement& query = prepared(latestRowId_);
  ResetGuard guard(query);
  query.bind(0, builder_->quotedTable());
  query.bind(1, rowId);
  query.execute();
  return query.fetch() ? query.column(0, FieldKind::String) : Value{};
}

void Table::append() {
  requireActive(N_("cannot append"));
  checkBrowseMode();
  state_ = DataSetState::Insert;
  for (auto& field : fields_) {
    field->assignRaw(Value{});
    field->setModified(false);
  }
}

void Table::edit() {
  requireActive(N_("cannot edit"));
  if (state_ != DataSetState::Browse) return;
  ensureFetched();
  if (!at_.hasRow) {
    // Editing a cursor that shows no row at all starts a new row instead.
    if (recordCount() == 0) {
      append();
      return;
    }
    throw Error(name_ + ": " + _("cannot edit"),
                _("there is no current row (the end of the table)"));
  }
  // Re-read: the value edited is the one stored now, not the one read with
  // the page (another program may have changed it since). Inside a
  // transaction it is read under the row's lock, so that it cannot change
  // before the post and no other program can edit it meanwhile.
  rereadCurrent(N_("cannot edit a row of {1}"));
  state_ = DataSetState::Edit;
}

void Table::lockCurrentRow() {
  requireActive(N_("cannot lock a row"));
  if (!database_.inTransaction())
    throw Error(name_ + ": " + format(_("cannot lock a row of {1}"), {storedName()}),
                _("no transaction is active"));
  if (state_ != DataSetState::Browse) return;
  ensureFetched();
  if (!at_.hasRow)
    throw Error(name_ + ": " + _("cannot lock a row"),
                _("there is no current row (the end of the table)"));
  rereadCurrent(N_("cannot lock a row of {1}"));
}

void Table::rereadCurrent(const char* what) {
  at_.rereadPending = false;  // read just below
  Row row;
  bool found = false;
  try {
    // The lock needs a statement of its own where the transaction does not
    // hold it already (SQLite's holds the whole database).
    const bool lock = database_.inTransaction() && builder_->rowLocks();
    // Where another program's update gives a row a new id, the row is
    // followed to its newest version (a few times, should it move again).
    Value rowId = at_.currentRowId;
    for (int hop = 0;; ++hop) {
      found = readRowById(rowId, row, lock);
      if (found || hop == 3) break;
      const Value newer = latestRowId(rowId);
      if (isNull(newer) || newer == rowId) break;
      rowId = newer;
    }
  } catch (const Error& e) {
    rethrow(format(_(what), {storedName()}), e);
  }
  if (!found)
    throw Error(name_ + ": " + format(_(what), {storedName()}),
                _("the row was deleted by another program"));
  at_.page[at_.pos] = std::move(row);
  loadCurrent();
}

void Table::post() {
  requireActive(N_("cannot post"));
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
    if (!inserting) statement.bind(position, at_.currentRowId);
    statement.execute();
    // The count comes with the statement's own answer. Without a row the
    // new row's id would be an earlier one's.
    if (statement.rowsAffected() == 0)
      throw Error(inserting ? _("the database stored no row; a trigger or a conflict rule "
                                "dropped it")
                            : _("the database changed no row; another program deleted it, or a "
                                "trigger or a conflict rule dropped the change"));
    // The statement hands the row's id back where it is new or moved.
    if (inserting || builder_->dialect().rowIdMovesOnUpdate)
      rowId = statement.writtenRowId();
    else
      rowId = at_.currentRowId;
  } catch (const Error& e) {
    // The row stays in edit or insert state, so the caller may cancel it.
    rethrow(format(_("cannot store row in {1}"), {storedName()}), e);
  }

  // Stored. The cursor stands on the row; it is read back from the table
  // when a field is read (see at_.rereadPending).
  state_ = DataSetState::Browse;
  if (inserting) {
    at_.page.clear();
    at_.lastPage = false;  // rows after the new one are fetched on next()
  }
  Row written;
  written.rowId = rowId;
  written.whole = true;
  written.values.reserve(fields_.size());
  for (auto& field : fields_) written.values.push_back(field->rawValue());
  if (at_.page.empty()) {
    at_.page.push_back(std::move(written));
    at_.pos = 0;
  } else {
    at_.page[at_.pos] = std::move(written);
  }
  at_.fetched = true;
  at_.hasRow = true;
  at_.rereadPending = true;
  loadCurrent();
}

void Table::cancel() {
  if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
  state_ = DataSetState::Browse;
  loadCurrent();
}

}  // namespace engine
