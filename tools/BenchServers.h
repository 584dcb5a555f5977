#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

// Database servers of the benchmark's own: each listens on a free port of
// the loopback address only, keeps everything in a temporary folder and
// shares nothing with a server the machine may run. Each is started by its
// constructor and stopped, its folder removed, by its destructor.
// REQUIRES: root (the servers run as their packages' users).
namespace bench {

// Runs a shell command line; throws std::runtime_error naming `what` and
// the log file when it fails.
void shell(const std::string& command, const std::string& what, const std::filesystem::path& log);

// A path quoted for the shell.
std::string quoted(const std::string& text);

// Firebird 3 (firebird3.0-server, firebird3.0-utils) as the "firebird" user,
// with a security database of its own whose SYSDBA password it sets itself.
class FirebirdServer {
 public:
  FirebirdServer();
  ~FirebirdServer();
  FirebirdServer(const FirebirdServer&) = delete;
  FirebirdServer& operator=(const FirebirdServer&) = delete;

  const std::string& password() const { return password_; }
  // A folder the server may create and write databases in.
  std::filesystem::path dataFolder() const { return root_ / "data"; }
  // Firebird's connection string of a database file through this server.
  std::string connectionString(const std::filesystem::path& file) const;
  // Creates an empty database (dialect 3, WIN1252 text) through the server.
  void createDatabase(const std::filesystem::path& file) const;
  // Copies a database the server has closed, for the server to open.
  void copyDatabase(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Lets the server create and write files in `path` (a folder or a file).
  void handOver(const std::filesystem::path& path) const;

 private:
  void stop();

  std::filesystem::path root_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// PostgreSQL 15 (postgresql-15) as the "postgres" user: a cluster made by
// initdb with trust authentication, reached on 127.0.0.1 by the user
// "postgres" without a password.
class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& folder() const { return root_; }
  // Runs one statement through psql on `database` (one per call: CREATE
  // DATABASE refuses to run inside a transaction).
  void sql(const std::string& statement, const std::string& database = "postgres") const;

 private:
  void stop();

  std::filesystem::path root_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace bench
