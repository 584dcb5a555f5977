#pragma once

#include "LocalServers.h"

namespace testsupport {

// The tests' Firebird server (see localservers::FirebirdServer): one per
// test program, started on first use, stopped when the program ends.
// REQUIRES: root, and the packages firebird3.0-server (its binary and user)
// and firebird3.0-utils. Failing to start throws: the tests that need it
// fail.
class FirebirdServer : public localservers::FirebirdServer {
 public:
  static FirebirdServer& instance() {
    static FirebirdServer server;
    return server;
  }

 private:
  FirebirdServer() : localservers::FirebirdServer("ajustecupons-test-firebird") {}
};

}  // namespace testsupport
