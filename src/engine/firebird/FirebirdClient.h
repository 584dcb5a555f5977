#pragma once

#include <firebird/Interface.h>

// Internal to the Firebird backend.
namespace engine {

// The client library's entry points, looked up once for the process. The
// dispatcher (the provider that chooses between the embedded engine and a
// remote server by the connection string) lives as long as the process.
Firebird::IMaster* master();
Firebird::IUtil* util();
Firebird::IProvider* provider();

}  // namespace engine
