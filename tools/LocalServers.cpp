/*
 * Starts private Firebird and PostgreSQL servers on the loopback address and takes them down
 * again. Both constructors follow one path: look up the server's system user, make a password and
 * a temporary folder, hand the folder to that user, pick a port, start the server and wait until
 * it answers. Firebird runs as a direct child process that is watched and killed by its pid, while
 * PostgreSQL is driven through pg_ctl. Each destructor stops its server before it deletes the
 * folder, since a running server still has files open there.
 */
#include "LocalServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

// POSIX leaves the declaration of this variable to the program; the Firebird child's environment
// is built from it.
extern char** environ;

namespace localservers {

namespace fs = std::filesystem;

// Port and address go in network byte order: port 20000 is 0x4E20 and is stored as the bytes 4E 20
// whatever the machine's own order. The cast keeps 16 bits, so `port` must lie in 0 to 65535.
sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// Tries up to 200 random ports, taking one only if it can be bound and nothing answers on it. The
// probing socket is closed before the return, so the port is not reserved: PostgresServer copes
// with losing it by trying again. REQUIRES: lowest <= highest.
int freeLoopbackPort(int lowest, int highest) {
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(lowest, highest);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(random);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) break;
    sockaddr_in address = loopbackAddress(port);
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    if (free && !listeningOnLoopback(port)) return port;
  }
  throw std::runtime_error("no free port on the loopback address");
}

// Finds out by really connecting, so a listening server sees a connection that closes at once
// without sending anything. Also false when no socket can be made.
bool listeningOnLoopback(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in address = loopbackAddress(port);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return ok;
}

// Nothing is special to the shell within single quotes but the quote itself, which has to close
// the string, add an escaped quote and open it again: it's becomes 'it'\''s'. Empty text gives '',
// still one argument.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The log is appended to, so several steps can share one. The redirection is added at the end of
// the line and so binds to the last command only: pass a single command, not a list. Any status
// but 0 counts as a failure.
void runShell(const std::string& command, const std::string& what, const fs::path& log) {
  const std::string line = command + " >>" + shellQuoted(log.string()) + " 2>&1";
  if (std::system(line.c_str()) != 0)
    throw std::runtime_error("cannot " + what + " (see " + log.string() + ")");
}

namespace {

// The record belongs to the C library and a later lookup may overwrite it, so use it soon or copy
// what is needed.
const passwd& systemUser(const char* name, const char* package) {
  const passwd* user = getpwnam(name);
  if (!user) {
    throw std::runtime_error(std::string("there is no '") + name + "' user (is " + package +
                             " installed?)");
  }
  return *user;
}

// A folder of its own for each server: two programs that start servers at
// once never share one, and a folder that a killed run left behind is
// never taken over.
fs::path newFolder(const std::string& name) {
  // mkdtemp replaces the six X in place, hence the writable buffer. The folder it makes is open to
  // its owner alone, so a server running as another user cannot enter it before chownTree.
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

// The entries are changed with lchown, which acts on a symbolic link itself: the Firebird folder
// links to the package's files, and those must keep their owner. Changing owners takes root.
void chownTree(const fs::path& path, const passwd& user) {
  if (chown(path.c_str(), user.pw_uid, user.pw_gid) != 0)
    throw std::runtime_error("cannot hand " + path.string() + " over to " + user.pw_name);
  if (!fs::is_directory(path)) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    if (lchown(entry.path().c_str(), user.pw_uid, user.pw_gid) != 0)
      throw std::runtime_error("cannot hand " + entry.path().string() + " over to " +
                               user.pw_name);
  }
}

// A letter and up to nine digits, such as F40718, so the result needs no escaping in SQL or in a
// file.
std::string randomPassword(char first) {
  std::random_device random;
  return first + std::to_string(random() % 1000000000u);
}

// A text literal of Firebird's SQL.
std::string sqlQuoted(const std::string& text) {
  // A quote within the text is doubled: it's becomes 'it''s'.
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

// ---------------------------------------------------------------------------
// Firebird

namespace {
constexpr const char* kFirebirdHome = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
constexpr const char* kFirebirdPackage = "firebird3.0-server";
}  // namespace

// The order matters: the configuration needs the port, the password must be set before the server
// opens the security database, and the change of owner comes after root has made the files the
// server is to write.
FirebirdServer::FirebirdServer(const std::string& name) {
  const passwd& user = systemUser("firebird", kFirebirdPackage);
  password_ = randomPassword('F');
  root_ = newFolder(name);
  try {
    fs::create_directories(root_ / "lock");
    // The server's own home: the package's modules and messages, and a
    // configuration and security database of its own.
    for (const char* entry :
         {"UDF", "firebird.msg", "lib", "plugins", "plugins.conf", "databases.conf"})
      fs::create_symlink(std::string(kFirebirdHome) + "/" + entry, root_ / entry);
    // The character sets' module is not found through a linked folder.
    fs::create_directories(root_ / "intl");
    for (const char* entry : {"libfbintl.so", "fbintl.conf"})
      fs::copy_file(std::string(kFirebirdHome) + "/intl/" + entry, root_ / "intl" / entry);
    // A copy, so that setting the SYSDBA password leaves the machine's own security database as it
    // was.
    fs::copy_file("/var/lib/firebird/3.0/system/security3.fdb", root_ / "security3.fdb");
    port_ = freeLoopbackPort();
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file. The script below relies on the same, as isql-fb reads it right afterwards.
    std::ofstream(root_ / "firebird.conf")
        << "RemoteServicePort = " << port_ << "\nRemoteBindAddress = 127.0.0.1\n"
        << "SecurityDatabase = " << (root_ / "security3.fdb").string() << "\nUdfAccess = None\n";
    // The password is set in the security database through the embedded
    // engine, before the server opens it.
    std::ofstream(root_ / "init.sql")
        << "CREATE DATABASE " << sqlQuoted((root_ / "init.fdb").string()) << " USER 'SYSDBA';\n"
        << "CREATE OR ALTER USER SYSDBA PASSWORD '" << password_ << "';\nCOMMIT;\n";
    runShell("FIREBIRD=" + shellQuoted(root_.string()) +
                 " FIREBIRD_LOCK=" + shellQuoted((root_ / "lock").string()) + " isql-fb -q -b -i " +
                 shellQuoted((root_ / "init.sql").string()),
             "set up the Firebird server's security database", root_ / "init.log");
    // This database only gave the script something to be attached to while it set the password.
    fs::remove(root_ / "init.fdb");
    chownTree(root_, user);

    // All the child needs is made before it exists: a process that runs
    // threads may fork, and the child may then only call what is safe in
    // a signal handler.
    const std::string log = (root_ / "server.log").string();
    // Opened by root after the change of owner; the server writes through the inherited descriptor
    // and needs no rights to the file. O_CLOEXEC closes this descriptor at execve, but not the
    // copies dup2 makes.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("cannot write " + log);
    std::vector<std::string> settings = {"FIREBIRD=" + root_.string(),
                                         "FIREBIRD_LOCK=" + (root_ / "lock").string()};
    // Holds pointers into `settings` and `environ`, so neither may change until execve. Inherited
    // values of the two variables are left out, as a second entry of the same name could win over
    // ours.
    std::vector<char*> environment;
    for (auto& setting : settings) environment.push_back(setting.data());
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("FIREBIRD=", 0) != 0 && entry.rfind("FIREBIRD_LOCK=", 0) != 0)
        environment.push_back(*e);
    }
    environment.push_back(nullptr);
    const uid_t uid = user.pw_uid;
    const gid_t gid = user.pw_gid;
    pid_ = fork();
    if (pid_ < 0) {
      close(out);
      throw std::runtime_error("cannot start the Firebird server: fork failed");
    }
    if (pid_ == 0) {
      // The server itself, as the firebird user: stopping and reaping it is
      // then a matter of this one process.
      dup2(out, 1);
      dup2(out, 2);
      // The user id goes last: once it is given up, the process may no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
      char* const argv[] = {const_cast<char*>("firebird"), nullptr};
      execve("/usr/sbin/firebird", argv, environment.data());
      // _exit, unlike exit, runs none of the parent's exit handlers and flushes none of its
      // buffered output a second time.
      _exit(127);
    }
    close(out);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!listeningOnLoopback(port_)) {
      int status = 0;
      // A child that has ended is reaped by this call, so its pid is forgotten: the system may
      // reuse the number, and stop() must not signal a stranger. On the timeout below the pid is
      // kept, and stop() ends the process.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the Firebird server stopped at once (see " + log + ")");
      }
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error("the Firebird server does not listen on port " +
                                 std::to_string(port_) + " (see " + log + ")");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } catch (...) {
    // No destructor runs for a server that did not start: it stops here,
    // its folder kept for the log the error names.
    stop();
    throw;
  }
}

FirebirdServer::~FirebirdServer() {
  stop();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// The server may wait for clients still attached (the very process that
// started it, at its exit): it gets a few seconds, then it is killed.
void FirebirdServer::stop() {
  // Besides making a second call harmless, this keeps kill() from getting 0 or -1, which mean a
  // whole process group and every process it may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      // SIGKILL cannot be ignored, so this waits without a limit; it also reaps the child, which
      // would otherwise stay a zombie.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

std::string FirebirdServer::connectionString(const fs::path& file) const {
  return connectionString(file, port_);
}

std::string FirebirdServer::connectionString(const fs::path& file, int port) const {
  // By address: a machine without /etc/hosts cannot resolve "localhost".
  return "127.0.0.1/" + std::to_string(port) + ":" + file.string();
}

// The script is rewritten by each call, so calls on one server must not overlap. `charset` goes in
// unquoted, as the name it is in SQL.
void FirebirdServer::createDatabase(const fs::path& file, const std::string& charset) const {
  const fs::path script = root_ / "create.sql";
  std::ofstream(script) << "CREATE DATABASE " << sqlQuoted(connectionString(file))
                        << " USER 'SYSDBA' PASSWORD " << sqlQuoted(password_)
                        << " PAGE_SIZE 8192 DEFAULT CHARACTER SET " << charset << ";\n";
  runShell("isql-fb -q -b -sqldialect 3 -i " + shellQuoted(script.string()),
           "create " + file.string() + " through the Firebird server", root_ / "create.log");
}

// Covers what `path` holds now; files that root adds later need another call.
void FirebirdServer::handOver(const fs::path& path) {
  chownTree(path, systemUser("firebird", kFirebirdPackage));
}

// ---------------------------------------------------------------------------
// PostgreSQL

namespace {
constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";
constexpr const char* kAsPostgres = "runuser -u postgres -- ";
}  // namespace

PostgresServer::PostgresServer(const std::string& name, bool durable) {
  const passwd& user = systemUser("postgres", "postgresql-15");
  password_ = randomPassword('P');
  root_ = newFolder(name);
  std::ofstream(root_ / "password") << password_ << "\n";
  // Before initdb, which runs as postgres and has to read the password file and create the data
  // folder here.
  chownTree(root_, user);
  port_ = freeLoopbackPort();
  const std::string data = shellQuoted((root_ / "data").string());
  const fs::path log = root_ / "setup.log";
  runShell(std::string(kAsPostgres) + kPostgresBin + "/initdb -D " + data +
               " -U postgres -E UTF8 --locale=C.UTF-8 --auth-local=trust"
               " --auth-host=scram-sha-256 --pwfile=" +
               shellQuoted((root_ / "password").string()),
           "make the PostgreSQL cluster", log);
  // Another server may take the port first: then another one is tried.
  for (int attempt = 1;; ++attempt) {
    // -k puts the socket in the server's own folder, away from the one a packaged server uses.
    std::string options = "-p " + std::to_string(port_) + " -k " + root_.string() +
                          " -c listen_addresses=127.0.0.1";
    if (!durable) options += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
    try {
      runShell(std::string(kAsPostgres) + kPostgresBin + "/pg_ctl start -w -t 30 -D " + data +
                   " -l " + shellQuoted((root_ / "server.log").string()) + " -o " +
                   shellQuoted(options),
               "start the PostgreSQL server", log);
      break;
    } catch (const std::exception&) {
      std::ifstream serverLog(root_ / "server.log");
      const std::string text((std::istreambuf_iterator<char>(serverLog)),
                             std::istreambuf_iterator<char>());
      // Only a port that was taken is worth another attempt, and the third failure is final. Any
      // other error goes straight to the caller.
      if (attempt == 3 || text.find("could not bind") == std::string::npos) throw;
      port_ = freeLoopbackPort();
    }
  }
  started_ = true;
}

PostgresServer::~PostgresServer() {
  stop();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// Immediately: the cluster goes with its folder, so nothing needs writing
// out first.
void PostgresServer::stop() {
  if (!started_) return;
  // Cleared first, so the stop is tried once only. A failure is printed, not thrown, because the
  // destructor calls this.
  started_ = false;
  const std::string line = std::string(kAsPostgres) + kPostgresBin +
                           "/pg_ctl stop -w -m immediate -D " +
                           shellQuoted((root_ / "data").string()) + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0)
    std::fprintf(stderr, "the PostgreSQL server in %s did not stop\n", root_.c_str());
}

}  // namespace localservers
