/*
 * Attaches to a database and runs transactions, savepoints and catalogue queries on the
 * attachment. The state is kept in a FirebirdSession shared with every statement prepared here:
 * begin() sets its `tx`, statements look there when they execute, and commit() and rollback()
 * close the cursors open on it before they end it. Firebird calls go through a Status of their
 * own, and apart from cancel(), which swallows its failures, they come out as Errors.
 */
#include "engine/firebird/FirebirdConnection.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/Error.h"
#include "engine/firebird/FirebirdClient.h"
#include "engine/firebird/FirebirdErrors.h"
#include "engine/firebird/FirebirdSession.h"
#include "engine/firebird/FirebirdStatement.h"
#include "engine/firebird/FirebirdTypes.h"
#include "engine/Translate.h"

namespace engine {

// ---- the connection --------------------------------------------------------

std::unique_ptr<FirebirdConnection> FirebirdConnection::open(const Options& options) {
  // The transaction's parameters are built once here and kept by the session, which starts
  // begin()'s transactions and the statements' own write transactions from the same bytes.
  std::vector<unsigned char> writeTpb = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed,
                                         isc_tpb_rec_version};
  if (options.lockTimeoutSeconds > 0) {
    const auto seconds = static_cast<std::uint32_t>(options.lockTimeoutSeconds);
    // The 4 is the length of the number that follows, lowest byte first: 300 seconds (0x12C) goes
    // as 2C 01 00 00.
    writeTpb.insert(
        writeTpb.end(),
        {isc_tpb_wait, isc_tpb_lock_timeout, 4, static_cast<unsigned char>(seconds),
         static_cast<unsigned char>(seconds >> 8), static_cast<unsigned char>(seconds >> 16),
         static_cast<unsigned char>(seconds >> 24)});
  } else {
    // A timeout of zero or less does not wait at all: a row held by another transaction fails the
    // statement at once.
    writeTpb.push_back(isc_tpb_nowait);
  }

  Status statusHolder;
  ThrowStatusWrapper* status = statusHolder.get();
  Firebird::IAttachment* attachment = guarded([&] {
    Firebird::IXpbBuilder* dpb =
        util()->getXpbBuilder(status, Firebird::IXpbBuilder::DPB, nullptr, 0);
    // The builder is disposed on both ways out, and only after attachDatabase has read its buffer.
    // The exception then goes on to guarded(), which makes it an Error.
    try {
      if (!options.user.empty()) dpb->insertString(status, isc_dpb_user_name, options.user.c_str());
      if (!options.password.empty())
        dpb->insertString(status, isc_dpb_password, options.password.c_str());
      if (!options.role.empty())
        dpb->insertString(status, isc_dpb_sql_role_name, options.role.c_str());
      dpb->insertString(status, isc_dpb_lc_ctype,
                        options.charset.empty() ? "UTF8" : options.charset.c_str());
      Firebird::IAttachment* a = provider()->attachDatabase(
          status, options.database.c_str(), dpb->getBufferLength(status), dpb->getBuffer(status));
      dpb->dispose();
      return a;
    } catch (...) {
      dpb->dispose();
      throw;
    }
  });
  // From here the session owns the attachment: if the query below throws, its destructor detaches.
  auto session = std::make_shared<FirebirdSession>(attachment, std::move(writeTpb));
  // The constructor is private, so make_unique cannot call it.
  std::unique_ptr<FirebirdConnection> connection(new FirebirdConnection(session));

  // Text parameters are sent in the attachment's character set: ask which
  // one Firebird settled on (CHARSET may name an alias of it).
  auto charset = connection->prepare(
      "SELECT MON$CHARACTER_SET_ID FROM MON$ATTACHMENTS "
      "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
  // No transaction has been begun, so this runs in the session's read transaction. Without a row
  // or an integer, charsetId keeps its default, UTF8.
  charset->execute();
  if (charset->fetch()) {
    const Value id = charset->column(0, FieldKind::Integer);
    if (auto n = std::get_if<std::int64_t>(&id)) session->charsetId = static_cast<unsigned>(*n);
  }
  charset->close();
  return connection;
}

FirebirdConnection::FirebirdConnection(std::shared_ptr<FirebirdSession> session)
    : session_(std::move(session)) {}

// Gives up only this object's share of the session. A statement that is still alive keeps the
// attachment, and a transaction left open on it, until it goes too.
FirebirdConnection::~FirebirdConnection() = default;

bool FirebirdConnection::inTransaction() const { return session_->tx != nullptr; }

// Firebird needs a transaction to prepare in, and outside begin() the read transaction serves even
// for an INSERT: execute() picks the one it runs in afresh.
std::unique_ptr<Statement> FirebirdConnection::prepareStatement(const std::string& sql,
                                                                StatementUse use) {
  FirebirdSession& s = *session_;
  Firebird::ITransaction* transaction = s.tx ? s.tx : s.readTransaction();
  Status statusHolder;
  ThrowStatusWrapper* status = statusHolder.get();
  Firebird::IStatement* statement = guarded([&] {
    return s.attachment->prepare(status, transaction, static_cast<unsigned>(sql.size()),
                                 sql.c_str(), SQL_DIALECT_V6,
                                 Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  });
  // The new object owns `statement` only once its constructor has finished; until then it is
  // released here.
  try {
    return std::make_unique<FirebirdStatement>(session_, statement, use);
  } catch (...) {
    statement->release();
    throw;
  }
}

TableInfo FirebirdConnection::describeTable(const std::string& table, bool enableBcd) {
  // Unquoted names are stored in upper case; the exact spelling wins over
  // another that differs only in case.
  auto found = prepare(
      "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
      "WHERE UPPER(TRIM(RDB$RELATION_NAME)) = UPPER(CAST(? AS VARCHAR(252)))");
  found->bind(0, Value{table});
  found->execute();
  TableInfo info;
  info.rowId = "RDB$DB_KEY";
  bool any = false;
  while (found->fetch()) {
    const std::string name = std::get<std::string>(found->column(0, FieldKind::String));
    // The first match is taken, and only an exact one replaces it. Asked for "orders" where ORDERS
    // and "orders" both exist, this ends with "orders" whichever comes first; with ORDERS alone it
    // ends with that.
    if (!any || name == table) info.name = name;
    any = true;
  }
  found->close();
  if (!any) throw Error(table, _("table not found"));

  auto columns = prepare(
      "SELECT TRIM(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_SCALE "
      "FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
      "WHERE rf.RDB$RELATION_NAME = ? ORDER BY rf.RDB$FIELD_POSITION");
  // Looks up the spelling found above, not the caller's: this query compares case.
  columns->bind(0, Value{info.name});
  columns->execute();
  // A null in the catalogue, such as a missing subtype, reads as 0.
  auto number = [&columns](int index) {
    const Value v = columns->column(index, FieldKind::Integer);
    const auto* n = std::get_if<std::int64_t>(&v);
    return n ? static_cast<int>(*n) : 0;
  };
  while (columns->fetch()) {
    ColumnInfo column;
    column.name = std::get<std::string>(columns->column(0, FieldKind::String));
    column.engineKind = firebirdEngineKind(number(1), number(2), number(3), enableBcd);
    info.columns.push_back(std::move(column));
  }
  columns->close();
  return info;
}

// If the start fails, `tx` stays null and begin() may be called again.
void FirebirdConnection::begin() {
  if (session_->tx) throw Error(_("a transaction is already active"));
  session_->tx = session_->startWrite();
}

void FirebirdConnection::commit() {
  FirebirdSession& s = *session_;
  if (!s.tx) throw Error(_("no transaction is active"));
  s.closeCursors(s.tx);
  Status statusHolder;
  ThrowStatusWrapper* status = statusHolder.get();
  guarded([&] { s.tx->commit(status); });  // releases it; on failure it stays for rollback()
  // Reached only on success: after a failed commit inTransaction() is still true, and the caller
  // has to call rollback().
  s.tx = nullptr;
}

// Does nothing without a transaction, so it can be called after any failure. Unlike commit(), it
// clears `tx` before the call: even when the rollback fails, the connection no longer counts as
// being in a transaction.
void FirebirdConnection::rollback() {
  FirebirdSession& s = *session_;
  if (!s.tx) return;
  s.closeCursors(s.tx);
  Firebird::ITransaction* transaction = s.tx;
  s.tx = nullptr;
  try {
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    transaction->rollback(status);
  } catch (const FbException& e) {
    Error error = toError(e.getStatus());
    transaction->release();  // the server ends it when the attachment goes
    throw error;
  }
}

// Meant to interrupt a call that is waiting, so it takes a Status of its own and shares only the
// attachment with that call. The interrupted call fails with isc_cancelled, which toError reports
// as Kind::Cancelled.
void FirebirdConnection::cancel() {
  try {
    Status statusHolder;
    session_->attachment->cancelOperation(statusHolder.get(), fb_cancel_raise);
  } catch (const FbException&) {
    // Nothing running to cancel, or the attachment is gone: nothing waits.
  }
}

// Savepoint statements recur, so each is prepared once per SQL text and kept in `control`, where
// the session's destructor releases it. The entry is added only after the prepare succeeds, so a
// failed text is prepared again next time.
void FirebirdConnection::runControl(const std::string& sql) {
  FirebirdSession& s = *session_;
  if (!s.tx) throw Error(_("no transaction is active"));
  Status statusHolder;
  ThrowStatusWrapper* status = statusHolder.get();
  guarded([&] {
    auto it = s.control.find(sql);
    if (it == s.control.end()) {
      Firebird::IStatement* statement = s.attachment->prepare(
          status, s.tx, static_cast<unsigned>(sql.size()), sql.c_str(), SQL_DIALECT_V6, 0);
      it = s.control.emplace(sql, statement).first;
    }
    it->second->execute(status, s.tx, nullptr, nullptr, nullptr, nullptr);
  });
}

void FirebirdConnection::savepoint(const std::string& name) {
  runControl("SAVEPOINT " + dialect().quoteIdentifier(name));
}

void FirebirdConnection::rollbackToSavepoint(const std::string& name) {
  runControl("ROLLBACK TO SAVEPOINT " + dialect().quoteIdentifier(name));
}

void FirebirdConnection::releaseSavepoint(const std::string& name) {
  runControl("RELEASE SAVEPOINT " + dialect().quoteIdentifier(name));
}

}  // namespace engine
