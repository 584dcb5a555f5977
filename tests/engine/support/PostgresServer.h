#pragma once

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "engine/OdbcConnection.h"
#include "engine/support/LoopbackPort.h"

namespace testsupport {

// A PostgreSQL cluster of the tests' own in a temporary folder, listening on
// a free port of the loopback address only, its superuser "postgres" with a
// random password (checked on every TCP connection). Started on first use as
// the "postgres" user, stopped when the test program ends. It is reached
// through the ODBC data source kDataSource, written to a data-source file of
// its own that $ODBCINI names for this process. REQUIRES: root, and the
// packages postgresql and odbc-postgresql. Failing to start throws: the
// tests that need it fail.
class PostgresServer {
 public:
  static constexpr const char* kDataSource = "ajustecupons-test-pg";

  static PostgresServer& instance() {
    static PostgresServer server;
    return server;
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  const std::string& password() const { return password_; }
  int port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }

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
                                            password_,
                                        lockTimeoutSeconds);
  }

 private:
  static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";

  PostgresServer() {
    std::random_device random;
    password_ = "P" + std::to_string(random() % 1000000000u);
    root_ = std::filesystem::temp_directory_path() /
            ("ajustecupons-pg-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "password") << password_ << "\n";
    const passwd* user = getpwnam("postgres");
    if (!user)
      throw std::runtime_error("there is no 'postgres' user (is the postgresql package installed?)");
    if (std::system(("chown -R postgres:postgres '" + root_.string() + "'").c_str()) != 0)
      throw std::runtime_error("cannot hand " + root_.string() + " over to the postgres user");
    port_ = freeLoopbackPort();
    const std::string data = (root_ / "data").string();
    const std::string asPostgres = "runuser -u postgres -- ";
    if (std::system((asPostgres + kBin + "/initdb -D '" + data +
                     "' -U postgres -E UTF8 --locale=C.UTF-8 --auth-local=trust "
                     "--auth-host=scram-sha-256 --pwfile='" + (root_ / "password").string() +
                     "' >'" + (root_ / "initdb.log").string() + "' 2>&1")
                        .c_str()) != 0)
      throw std::runtime_error("initdb failed (see " + (root_ / "initdb.log").string() + ")");
    // Small and quick: the tests' data is tiny and a crash loses nothing.
    const std::string options = "-p " + std::to_string(port_) + " -k " + root_.string() +
                                " -c listen_addresses=127.0.0.1 -c fsync=off"
                                " -c synchronous_commit=off -c full_page_writes=off";
    if (std::system((asPostgres + kBin + "/pg_ctl -D '" + data + "' -l '" +
                     (root_ / "server.log").string() + "' -o '" + options + "' -w -t 30 start" +
                     " >'" + (root_ / "pg_ctl.log").string() + "' 2>&1")
                        .c_str()) != 0)
      throw std::runtime_error("the PostgreSQL server did not start (see " +
                               (root_ / "server.log").string() + ")");
    started_ = true;
    std::ofstream(root_ / "odbc.ini") << "[" << kDataSource << "]\n"
                                      << "Driver=PostgreSQL Unicode\n"
                                      << "Servername=127.0.0.1\n"
                                      << "Port=" << port_ << "\n"
                                      << "Database=postgres\n";
    setenv("ODBCINI", (root_ / "odbc.ini").c_str(), 1);
    // The drivers as the packages register them, but without the
    // communication log that would leave a file in /tmp per test program.
    std::ofstream(root_ / "odbcinst.ini") << "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\n"
                                          << "CommLog=0\nDebug=0\n"
                                          << "[SQLite3]\nDriver=libsqlite3odbc.so\n";
    setenv("ODBCSYSINI", root_.c_str(), 1);
  }

  ~PostgresServer() {
    if (started_)
      std::system(("runuser -u postgres -- " + std::string(kBin) + "/pg_ctl -D '" +
                   (root_ / "data").string() + "' -m immediate stop >/dev/null 2>&1")
                      .c_str());
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path root_;
  std::string password_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace testsupport
