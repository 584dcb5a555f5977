#pragma once

#include <firebird/Interface.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/Value.h"

// Internal to the Firebird backend.
namespace engine {

class FirebirdStatement;

// What an attachment and its statements share: the handles, the
// transactions (see FirebirdConnection.h) and the cursors open on them.
// Statements hold it too, so it outlives the last of them.
class FirebirdSession {
 public:
  FirebirdSession(Firebird::IAttachment* attachment, std::vector<unsigned char> writeTpb);
  ~FirebirdSession();
  FirebirdSession(const FirebirdSession&) = delete;
  FirebirdSession& operator=(const FirebirdSession&) = delete;
  Firebird::ITransaction* readTransaction();
  Firebird::ITransaction* startWrite();

  // Closes every cursor that runs in `transaction`, which is about to end.
  void closeCursors(Firebird::ITransaction* transaction);

  Firebird::IAttachment* attachment;
  std::vector<unsigned char> writeTpb;
  unsigned charsetId = 4;                    // UTF8 until the attachment says otherwise
  Firebird::ITransaction* readTx = nullptr;  // for SELECTs outside begin()
  Firebird::ITransaction* tx = nullptr;      // begin()'s
  std::set<FirebirdStatement*> openCursors;
  std::map<std::string, Firebird::IStatement*> control;  // SAVEPOINT etc., by SQL
};

}  // namespace engine
