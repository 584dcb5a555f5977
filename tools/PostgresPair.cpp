#include "PostgresPair.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "LocalServers.h"

namespace localservers {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";
constexpr const char* kAsPostgres = "runuser -u postgres -- ";
constexpr std::chrono::seconds kWaitLimit{30};

std::string command(const std::string& program) {
  return std::string(kAsPostgres) + kPostgresBin + "/" + program;
}

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Calls `ready` until it returns true, for at most kWaitLimit; a call that
// throws counts as not ready. Returns whether it became ready.
bool waitUntil(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  for (;;) {
    try {
      if (ready()) return true;
    } catch (const std::exception&) {
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A free port of the loopback address with four digits at most. The ODBC
// driver for PostgreSQL keeps no more than 9 characters of a data source's
// Port, so a data source that names both servers ("Port=P1,P2") needs
// ports this short.
int freeShortPort() { return freeLoopbackPort(4000, 9999); }

// Settings of both servers (the standby gets them with its copy of the
// primary's data). The standby notices a lost primary at once when its
// processes die (the connection closes); the timeouts are for a primary
// that stops answering without closing it.
std::string pairSettings(bool synchronousCommit) {
  return std::string("\n# The pair's own settings.\n") +
         "fsync = off\n"
         "wal_level = replica\n"
         "max_wal_senders = 4\n"
         "max_replication_slots = 4\n"
         "hot_standby = on\n"
         "synchronous_commit = " + (synchronousCommit ? "on" : "off") + "\n" +
         "wal_sender_timeout = 5s\n"
         "wal_receiver_timeout = 5s\n"
         "wal_receiver_status_interval = 1s\n"
         "wal_retrieve_retry_interval = 100ms\n";
}

// Who may connect: anyone through the socket (the folder is the postgres
// user's alone); by TCP only from 127.0.0.1 and with the password, for
// sessions and for replication alike.
constexpr const char* kHostRules =
    "local all all trust\n"
    "local replication all trust\n"
    "host all all 127.0.0.1/32 scram-sha-256\n"
    "host replication all 127.0.0.1/32 scram-sha-256\n";

}  // namespace

PostgresPair::PostgresPair(const std::string& name, Options options) {
  const passwd* user = getpwnam("postgres");
  if (!user) throw std::runtime_error("there is no 'postgres' user (is postgresql-15 installed?)");
  password_ = "P" + std::to_string(std::random_device{}() % 1000000000u);
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;

  const fs::path log = root_ / "setup.log";
  const fs::path first = root_ / "first";
  const fs::path second = root_ / "second";
  // The password for initdb, and for the standby's connections to the
  // primary (libpq's password file: the postgres user's alone).
  std::ofstream(root_ / "password") << password_ << "\n";
  std::ofstream(root_ / "pgpass") << "*:*:*:postgres:" << password_ << "\n";
  for (const fs::path& path : {root_, root_ / "password", root_ / "pgpass"}) {
    if (chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
      throw std::runtime_error("cannot hand " + path.string() + " over to postgres");
  }
  chmod((root_ / "pgpass").c_str(), 0600);

  // Starts the server of `data` on `port`, or on another free port when
  // another server took that one first.
  auto start = [&](const fs::path& data, int& port, const std::string& serverLog) {
    for (int attempt = 1;; ++attempt) {
      const std::string serverOptions = "-p " + std::to_string(port) + " -k " + root_.string() +
                                        " -c listen_addresses=127.0.0.1";
      try {
        runShell(command("pg_ctl") + " start -w -t 30 -D " + shellQuoted(data.string()) + " -l " +
                     shellQuoted((root_ / serverLog).string()) + " -o " +
                     shellQuoted(serverOptions),
                 "start the PostgreSQL server in " + data.string(), log);
        return;
      } catch (const std::exception&) {
        if (attempt == 3 || fileText(root_ / serverLog).find("could not bind") == std::string::npos)
          throw;
        port = freeShortPort();
      }
    }
  };

  try {
    runShell(command("initdb") + " -D " + shellQuoted(first.string()) +
                 " -U postgres -E UTF8 --locale=C.UTF-8 --auth-local=trust"
                 " --auth-host=scram-sha-256 --pwfile=" +
                 shellQuoted((root_ / "password").string()),
             "make the PostgreSQL cluster", log);
    // The files keep their owner (postgres) when root rewrites them.
    std::ofstream(first / "postgresql.conf", std::ios::app)
        << pairSettings(options.synchronousCommit);
    std::ofstream(first / "pg_hba.conf") << kHostRules;
    firstPort_ = freeShortPort();
    start(first, firstPort_, "first.log");
    firstRunning_ = true;

    // The standby: a copy of the primary with a replication slot of its
    // own, so the primary keeps the WAL it has not received yet, and -R's
    // standby.signal and primary_conninfo (host=127.0.0.1 port=...).
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(firstPort_) +
                                 " user=postgres passfile=" + (root_ / "pgpass").string();
    runShell(command("pg_basebackup") + " -D " + shellQuoted(second.string()) +
                 " -R -X stream -C -S standby -c fast -d " + shellQuoted(conninfo),
             "copy the primary for the standby", log);
    secondPort_ = freeShortPort();
    while (secondPort_ == firstPort_) secondPort_ = freeShortPort();
    start(second, secondPort_, "second.log");
    secondRunning_ = true;

    // The primary alone waits for the standby: the copy above took none of
    // this (the promoted standby is not to wait for a standby it has not).
    if (options.synchronousStandby) {
      psql(firstPort_, "postgres", "ALTER SYSTEM SET synchronous_standby_names = '*'");
      psql(firstPort_, "postgres", "SELECT pg_reload_conf()");
    }
    const std::string state = options.synchronousStandby ? "sync" : "async";
    const bool streaming = waitUntil([&] {
      return psql(firstPort_, "postgres",
                  "SELECT count(*) FROM pg_stat_replication"
                  " WHERE state = 'streaming' AND sync_state = '" + state + "'") == "1";
    });
    if (!streaming) {
      throw std::runtime_error("the standby does not stream from the primary (see " +
                               (root_ / "second.log").string() + ")");
    }
  } catch (...) {
    // No destructor runs for a pair that did not start: its servers stop
    // here, its folder kept for the logs the error names.
    stopServer(first, firstRunning_, Stop::Immediate);
    stopServer(second, secondRunning_, Stop::Immediate);
    throw;
  }
}

PostgresPair::~PostgresPair() {
  stopServer(root_ / "first", firstRunning_, Stop::Immediate);
  stopServer(root_ / "second", secondRunning_, Stop::Immediate);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void PostgresPair::stopServer(const fs::path& data, bool& running, Stop how) {
  if (!running) return;
  running = false;
  const std::string mode = how == Stop::Immediate ? "immediate" : "fast";
  const std::string line = command("pg_ctl") + " stop -w -t 60 -m " + mode + " -D " +
                           shellQuoted(data.string()) + " >>" +
                           shellQuoted((root_ / "setup.log").string()) + " 2>&1";
  if (std::system(line.c_str()) != 0)
    std::fprintf(stderr, "the PostgreSQL server in %s did not stop\n", data.c_str());
}

std::chrono::milliseconds PostgresPair::failover(Stop how) {
  stopPrimary(how);
  const auto started = std::chrono::steady_clock::now();
  promoteStandby();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started);
}

void PostgresPair::stopPrimary(Stop how) {
  bool& running = promoted_ ? secondRunning_ : firstRunning_;
  if (!running) throw std::runtime_error("the primary is not running");
  stopServer(root_ / (promoted_ ? "second" : "first"), running, how);
}

void PostgresPair::promoteStandby() {
  if (promoted_ || !secondRunning_) throw std::runtime_error("there is no standby to promote");
  const fs::path serverLog = root_ / "second.log";
  runShell(command("pg_ctl") + " promote -w -t 30 -D " + shellQuoted((root_ / "second").string()),
           "promote the standby (see also " + serverLog.string() + ")", root_ / "setup.log");
  promoted_ = true;
  // pg_ctl returns once the cluster's control file says it is in
  // production, a moment before its sessions may write.
  const bool writable = waitUntil(
      [&] { return psql(secondPort_, "postgres", "SELECT pg_is_in_recovery()") == "f"; });
  if (!writable)
    throw std::runtime_error("the promoted standby does not accept writes (see " +
                             serverLog.string() + ")");
  psql(secondPort_, "postgres", "SELECT pg_current_xact_id()");
}

std::string PostgresPair::sql(const std::string& database, const std::string& text) const {
  return psql(primaryPort(), database, text);
}

void PostgresPair::waitInSync() const {
  if (promoted_ || !secondRunning_) throw std::runtime_error("there is no standby to wait for");
  const std::string written = psql(primaryPort(), "postgres", "SELECT pg_current_wal_lsn()");
  const bool replayed = waitUntil([&] {
    return psql(secondPort_, "postgres",
                "SELECT pg_last_wal_replay_lsn() >= '" + written + "'::pg_lsn") == "t";
  });
  if (!replayed) {
    throw std::runtime_error("the standby has not replayed the primary's WAL up to " + written +
                             " (see " + (root_ / "second.log").string() + ")");
  }
}

std::string PostgresPair::psql(int port, const std::string& database,
                               const std::string& text) const {
  const fs::path log = root_ / "psql.log";
  const std::string line = command("psql") + " -X -q -At -v ON_ERROR_STOP=1 -h " +
                           shellQuoted(root_.string()) + " -p " + std::to_string(port) + " -d " +
                           shellQuoted(database) + " -c " + shellQuoted(text) + " 2>>" +
                           shellQuoted(log.string());
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run psql");
  std::string output;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  if (pclose(pipe) != 0) {
    throw std::runtime_error("psql failed on the server at port " + std::to_string(port) +
                             " (see " + log.string() + ")");
  }
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace localservers
