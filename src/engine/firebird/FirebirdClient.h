#pragma once

#include <firebird/Interface.h>

#include <string>
#include <vector>

// Internal to the Firebird backend.
namespace engine {

// The client library is not linked: it is loaded when the first Firebird
// database is opened, so the program starts and works on the other kinds of
// database on a machine without it.

// The files tried for the client library, in order: on Windows fbclient.dll
// beside the program, then fbclient.dll by the system's search; elsewhere
// libfbclient.so.2, then libfbclient.so, by the system's search.
std::vector<std::string> firebirdClientFiles();

// The client library's entry points, from the first of `files` that loads
// and exports them. Throws Error naming every file tried and the system's
// reason for each when none does. The library stays loaded for the life of
// the process.
struct FirebirdClientLibrary {
  decltype(&Firebird::fb_get_master_interface) getMasterInterface = nullptr;
  decltype(&fb_shutdown_callback) shutdownCallback = nullptr;
};
FirebirdClientLibrary loadFirebirdClient(const std::vector<std::string>& files);

// The client library's entry points, looked up once for the process (from
// firebirdClientFiles()); each throws loadFirebirdClient's Error while the
// library cannot be loaded. The dispatcher (the provider that chooses
// between the embedded engine and a remote server by the connection string)
// lives as long as the process.
Firebird::IMaster* master();
Firebird::IUtil* util();
Firebird::IProvider* provider();

}  // namespace engine
