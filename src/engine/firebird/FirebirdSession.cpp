/*
 * Holds the handles that a connection and its statements share, and lets them go in a fixed order.
 * The read transaction is started on first need and kept, while startWrite() starts a new one at
 * each call and leaves it to the caller to end. Statements enter their open cursors in
 * openCursors, which closeCursors() goes through before a transaction ends.
 */
#include "engine/firebird/FirebirdSession.h"

#include <utility>

#include "engine/firebird/FirebirdErrors.h"
#include "engine/firebird/FirebirdStatement.h"

namespace engine {

FirebirdSession::FirebirdSession(Firebird::IAttachment* attachment,
                                 std::vector<unsigned char> writeTpb)
    : attachment(attachment), writeTpb(std::move(writeTpb)) {}

Firebird::ITransaction* FirebirdSession::readTransaction() {
  // A start that throws leaves readTx null, so the next call tries again.
  if (!readTx) {
    static const unsigned char kReadTpb[] = {isc_tpb_version3, isc_tpb_read,
                                             isc_tpb_read_committed, isc_tpb_rec_version,
                                             isc_tpb_nowait};
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    readTx =
        guarded([&] { return attachment->startTransaction(status, sizeof kReadTpb, kReadTpb); });
  }
  return readTx;
}

Firebird::ITransaction* FirebirdSession::startWrite() {
  Status statusHolder;
  ThrowStatusWrapper* status = statusHolder.get();
  return guarded([&] {
    return attachment->startTransaction(status, static_cast<unsigned>(writeTpb.size()),
                                        writeTpb.data());
  });
}

void FirebirdSession::closeCursors(Firebird::ITransaction* transaction) {
  // Works on a copy: closeCursor() erases the statement from openCursors, which would invalidate
  // an iterator over the set itself.
  const std::vector<FirebirdStatement*> open(openCursors.begin(), openCursors.end());
  for (FirebirdStatement* statement : open)
    if (statement->cursorTransaction() == transaction) statement->closeCursor();
}

FirebirdSession::~FirebirdSession() {
  // Nothing here may throw: each handle is let go even when Firebird cannot
  // end it cleanly (the attachment going ends it all the same).
  for (auto& [sql, statement] : control) statement->release();
  control.clear();
  auto end = [](Firebird::ITransaction*& transaction, bool commit) {
    if (!transaction) return;
    try {
      Status statusHolder;
      ThrowStatusWrapper* status = statusHolder.get();
      if (commit)
        transaction->commit(status);
      else
        transaction->rollback(status);
    } catch (const FbException&) {
      transaction->release();
    }
    transaction = nullptr;
  };
  // Work that was never committed is undone; the read transaction has nothing to lose and is
  // committed. Both must end before the detach below.
  end(tx, false);
  end(readTx, true);
  try {
    Status statusHolder;
    ThrowStatusWrapper* status = statusHolder.get();
    attachment->detach(status);
  } catch (const FbException&) {
    attachment->release();
  }
}

}  // namespace engine
