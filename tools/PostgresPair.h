#pragma once

#include <chrono>
#include <filesystem>
#include <string>

// A PostgreSQL primary and a streaming standby of it, for the tests of a
// run that rides through a failover. Started and stopped as the servers of
// LocalServers.h are: as the "postgres" user, on free ports of the loopback
// address, in a temporary folder of their own.
// REQUIRES: root, and the package postgresql-15.
namespace localservers {

// Two clusters of PostgreSQL 15: the first made by initdb (UTF8, superuser
// "postgres" with a random password checked on every TCP connection), the
// second a copy of it by pg_basebackup -R that streams the first's WAL over
// TCP (127.0.0.1) and replays it as a hot standby. Both keep their socket in
// the pair's folder, where connections are trusted.
//
// The servers run with fsync off: a test stops a server (the immediate stop
// kills its processes at once, as a crash would) but never the machine, so
// what a server wrote to the kernel stays there; what decides whether a
// commit survives a failover is whether its WAL had reached the standby,
// which fsync does not change. synchronous_commit, which decides when a
// commit is reported, is the server's own setting (Options).
//
// One thread at a time: a test that fails over from another thread while a
// program runs joins it before it calls the pair again.
class PostgresPair {
 public:
  struct Options {
    bool synchronousCommit = true;    // the servers' synchronous_commit
    bool synchronousStandby = false;  // synchronous_standby_names = '*' on the first server
  };

  // `name` starts the name of the pair's folder. Returns once the standby
  // streams from the primary; throws std::runtime_error naming the log to
  // read when a server cannot be made or started.
  PostgresPair(const std::string& name, Options options);
  // Both servers stopped at once (immediate), the folder removed.
  ~PostgresPair();
  PostgresPair(const PostgresPair&) = delete;
  PostgresPair& operator=(const PostgresPair&) = delete;

  // The password of "postgres" on both servers.
  const std::string& password() const { return password_; }
  // The port of the server that was primary at the start, and the standby's.
  // Both have four digits at most, so that an ODBC data source can name
  // both ("Port=P1,P2": the PostgreSQL driver keeps 9 characters of Port).
  int firstPort() const { return firstPort_; }
  int secondPort() const { return secondPort_; }
  // The port of the one primary: the first server's until the standby is
  // promoted, the second's from then on.
  int primaryPort() const { return promoted_ ? secondPort_ : firstPort_; }
  // The pair's folder: both clusters, their socket and logs.
  const std::filesystem::path& folder() const { return root_; }

  enum class Stop { Immediate, Fast };
  // Stops the primary, then promotes the standby and waits until it accepts
  // writes; returns how long the promotion took (from promoting to the
  // first write accepted), the stop left out.
  std::chrono::milliseconds failover(Stop how);
  // The same in two steps, for tests that act between them. Stop::Fast
  // waits until the primary's clients are gone and the standby has been sent
  // all its WAL; Stop::Immediate kills the primary's processes at once.
  void stopPrimary(Stop how);
  // Promotes the standby (pg_ctl promote -w) and waits until it accepts
  // writes. Throws std::runtime_error when there is no standby left to
  // promote, or when the promotion fails.
  void promoteStandby();

  // Runs `text` (one or more statements) through psql on the current
  // primary, by its socket, as "postgres", in `database`; returns psql's
  // unaligned output (psql -At) without its last newline. Throws
  // std::runtime_error naming the log of psql's messages when psql fails.
  std::string sql(const std::string& database, const std::string& text) const;

  // Waits until the standby has replayed everything the primary has
  // written so far (pg_current_wal_lsn on the primary against
  // pg_last_wal_replay_lsn on the standby). Throws std::runtime_error when
  // it has not within 30 seconds, or when there is no standby any more.
  void waitInSync() const;

 private:
  // Runs psql's -At with one statement on the server listening on `port`.
  std::string psql(int port, const std::string& database, const std::string& text) const;
  void stopServer(const std::filesystem::path& data, bool& running, Stop how);

  std::filesystem::path root_;
  std::string password_;
  int firstPort_ = 0;
  int secondPort_ = 0;
  bool firstRunning_ = false;
  bool secondRunning_ = false;
  bool promoted_ = false;
};

}  // namespace localservers
