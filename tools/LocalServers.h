#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

// Database servers of this program's own, for its tests and its benchmark:
// each listens on a free port of the loopback address only, keeps
// everything in a temporary folder of its own and shares nothing with a
// server the machine may run. Each is started by its constructor, which
// throws std::runtime_error (naming the log to read) when it cannot, and is
// stopped, its folder removed, by its destructor.
// REQUIRES: root (the servers run as their packages' users).
namespace localservers {

// The address of `port` on the loopback interface.
sockaddr_in loopbackAddress(int port);

// A TCP port of the loopback address that nothing listens on now, between
// `lowest` and `highest`. The default range lies below the kernel's
// ephemeral ports (32768 and up on Linux): there a port found free cannot
// be taken by some program's outgoing connection before the server binds
// it, only by another server.
int freeLoopbackPort(int lowest = 20000, int highest = 32000);

// True iff something accepts connections on `port` of the loopback address.
bool listeningOnLoopback(int port);

// `text` quoted for the shell.
std::string shellQuoted(const std::string& text);

// Runs a shell command line, its output added to `log`; throws
// std::runtime_error naming `what` and the log when it fails.
void runShell(const std::string& command, const std::string& what,
              const std::filesystem::path& log);

// Firebird 3 (firebird3.0-server, firebird3.0-utils) as the "firebird" user,
// with a security database of its own whose SYSDBA password it sets itself.
class FirebirdServer {
 public:
  // `name` starts the name of its temporary folder, so that a folder left
  // behind by a killed process tells whose it was.
  explicit FirebirdServer(const std::string& name);
  ~FirebirdServer();
  FirebirdServer(const FirebirdServer&) = delete;
  FirebirdServer& operator=(const FirebirdServer&) = delete;

  const std::string& password() const { return password_; }
  int port() const { return port_; }
  // The server's home: its configuration, security database and logs.
  const std::filesystem::path& folder() const { return root_; }
  // Firebird's connection string of a database file through this server.
  std::string connectionString(const std::filesystem::path& file) const;
  // The same through another port of the loopback address, one that
  // forwards to the server's (a proxy's).
  std::string connectionString(const std::filesystem::path& file, int port) const;
  // Creates an empty database (dialect 3, its text in `charset`) through
  // the server, in a folder handed over to it.
  void createDatabase(const std::filesystem::path& file,
                      const std::string& charset = "WIN1252") const;
  // Lets the server create and write files in `path` (a folder and all it
  // holds, or a file).
  static void handOver(const std::filesystem::path& path);

 private:
  void stop();

  std::filesystem::path root_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// PostgreSQL 15 (postgresql-15) as the "postgres" user: a cluster made by
// initdb (UTF8) whose superuser "postgres" has a random password, checked on
// every TCP connection; connections through its socket folder are trusted.
class PostgresServer {
 public:
  // `name` as for FirebirdServer. A durable cluster syncs its commits to
  // disk as a real server does; one that is not is quicker, and a crash
  // loses nothing that matters when its data is thrown away anyway.
  PostgresServer(const std::string& name, bool durable);
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  const std::string& password() const { return password_; }
  int port() const { return port_; }
  // The cluster's folder: its data, socket and logs.
  const std::filesystem::path& folder() const { return root_; }

 private:
  void stop();

  std::filesystem::path root_;
  std::string password_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace localservers
