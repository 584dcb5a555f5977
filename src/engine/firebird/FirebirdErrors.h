#pragma once

#include <firebird/Interface.h>

#include "engine/Error.h"
#include "engine/firebird/FirebirdClient.h"

// Internal to the Firebird backend: status vectors, and how Firebird's
// failures become Errors.
namespace engine {

using Firebird::FbException;
using Firebird::IStatus;
using Firebird::ThrowStatusWrapper;

// A status vector for one call or a few, disposed when it goes. Calls made
// through it throw FbException on failure; translate() turns that into Error.
class Status {
 public:
  Status() : raw_(master()->getStatus()), wrapper_(raw_) {}
  ~Status() { raw_->dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;
  ThrowStatusWrapper* get() { return &wrapper_; }

 private:
  IStatus* raw_;
  ThrowStatusWrapper wrapper_;
};

// The Error for a failed call: Firebird's text, its parts on one line, and
// the kind its error codes say (Cancelled, ConnectionLost, LockConflict or
// General).
Error toError(IStatus* status);

// Runs `call` and returns what it returns; the FbException that a call made
// through Status throws comes out as toError's Error.
template <typename Call>
auto guarded(Call call) -> decltype(call()) {
  try {
    return call();
  } catch (const FbException& e) {
    throw toError(e.getStatus());
  }
}

}  // namespace engine
