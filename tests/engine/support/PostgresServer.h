#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "LocalServers.h"
#include "engine/odbc/OdbcConnection.h"

namespace testsupport {

// The tests' PostgreSQL cluster (see localservers::PostgresServer), one per
// test program, started on first use and stopped when the program ends; its
// superuser "postgres" has a password, so that a wrong one can be tried. It
// is reached through the ODBC data source kDataSource, written to a
// data-source file of its own that $ODBCINI names for this process.
// REQUIRES: root, and the packages postgresql and odbc-postgresql. Failing
// to start throws: the tests that need it fail.
class PostgresServer : public localservers::PostgresServer {
 public:
  static constexpr const char* kDataSource = "ajustecupons-test-pg";

  static PostgresServer& instance() {
    static PostgresServer server;
    return server;
  }

  // A new, empty database (UTF8) of its own; returns its name.
  std::string createDatabase() {
    static std::atomic<int> counter{0};
    const std::string name = "confeccao_" + std::to_string(++counter);
    auto admin = connect("postgres");
    auto statement = admin->prepare("CREATE DATABASE " + name + " ENCODING 'UTF8' TEMPLATE template0");
    statement->execute();
    return name;
  }

  // A connection of its own to `database`, as another program would have.
  std::unique_ptr<engine::OdbcConnection> connect(const std::string& database,
                                                  int lockTimeoutSeconds = 1) const {
    return engine::OdbcConnection::open(std::string("DSN=") + kDataSource +
                                            ";DATABASE=" + database + ";UID=postgres;PWD=" +
                                            password(),
                                        lockTimeoutSeconds);
  }

 private:
  PostgresServer() : localservers::PostgresServer("ajustecupons-test-postgres", false) {
    const std::filesystem::path& root = folder();
    std::ofstream(root / "odbc.ini") << "[" << kDataSource << "]\n"
                                     << "Driver=PostgreSQL Unicode\n"
                                     << "Servername=127.0.0.1\n"
                                     << "Port=" << port() << "\n"
                                     << "Database=postgres\n";
    setenv("ODBCINI", (root / "odbc.ini").c_str(), 1);
    // The drivers as the packages register them, but without the
    // communication log that would leave a file in /tmp per test program.
    std::ofstream(root / "odbcinst.ini") << "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n"
                                         << "CommLog=0\nDebug=0\n"
                                         << "[SQLite3]\nDriver=libsqlite3odbc.so\n";
    setenv("ODBCSYSINI", root.c_str(), 1);
  }
};

}  // namespace testsupport
