#pragma once

#include "engine/odbc/OdbcApi.h"

#include "engine/Error.h"

// Internal to the ODBC backend: how a failed call becomes an Error.
namespace engine {

struct Dialect;

bool succeeded(SQLRETURN rc);

// The diagnostic records of a failed call, as one text; the lock-conflict
// kind when one of them says another transaction is in the way, the
// connection-lost kind when one says the connection broke (ODBC's SQLSTATE
// class 08, on every driver) or the server ended it, the cancelled kind when
// `cancelAsked` and one of them says it was cancelled.
Error diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, const Dialect* dialect,
                  bool cancelAsked = false);

}  // namespace engine
