/*
 * Runs a private Firebird or PostgreSQL server for as long as one object lives. Each constructor
 * makes a temporary folder, picks a loopback port, prepares the server's files and brings the
 * server up under its package's user; Firebird is forked here and watched by its pid, while
 * PostgreSQL is left to pg_ctl. Setup commands go through shell(), which collects their output in
 * log files inside that folder. The destructors call stop() before they delete the folder, because
 * a running server still works in it.
 */
#include "BenchServers.h"

#include <arpa/inet.h>
#include <firebird/Interface.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace bench {

namespace fs = std::filesystem;

namespace {

// Binding to port 0 makes the kernel choose an unused port, and getsockname reads back which one
// it was. The socket is closed before returning so that the server can bind the same port.
int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(s);
    throw std::runtime_error("no free port on the loopback address");
  }
  close(s);
  return ntohs(address.sin_port);
}

// Tells whether something accepts TCP connections on the port. The connection is dropped at once,
// with no word of the database's protocol spoken.
bool listening(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return ok;
}

// getpwnam returns a record in static storage that a later call may overwrite, so a caller must
// copy the ids it wants to keep.
const passwd& systemUser(const char* name, const char* package) {
  const passwd* user = getpwnam(name);
  if (!user) {
    throw std::runtime_error(std::string("there is no '") + name + "' user (is " + package +
                             " installed?)");
  }
  return *user;
}

// mkdtemp replaces the six X's in place, which is why the pattern is a writable string, and gives
// access to the folder's owner only.
fs::path newFolder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

void chownTree(const fs::path& path, const passwd& user) {
  if (chown(path.c_str(), user.pw_uid, user.pw_gid) != 0)
    throw std::runtime_error("cannot hand " + path.string() + " over to " + user.pw_name);
  if (!fs::is_directory(path)) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    // lchown changes a link itself, not its target. Firebird's folder links into the installed
    // package, and chown would hand the package's own files over.
    if (lchown(entry.path().c_str(), user.pw_uid, user.pw_gid) != 0)
      throw std::runtime_error("cannot hand " + entry.path().string() + " over to " +
                               user.pw_name);
  }
}

}  // namespace

// Inside single quotes the shell treats every character but the quote literally. A quote therefore
// ends the string, adds an escaped quote and opens a new string: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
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

// The log is appended to, so several commands can share one. `command` goes to the shell as it
// stands: the caller quotes its arguments.
void shell(const std::string& command, const std::string& what, const fs::path& log) {
  const std::string line = command + " >>" + quoted(log.string()) + " 2>&1";
  if (std::system(line.c_str()) != 0) {
    throw std::runtime_error("cannot " + what + " (see " + log.string() + ")");
  }
}

// ---------------------------------------------------------------------------
// Firebird

namespace {
constexpr const char* kFirebirdHome = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
}

FirebirdServer::FirebirdServer() {
  const passwd& user = systemUser("firebird", "firebird3.0-server");
  std::random_device random;
  // A letter and at most nine digits, so the password fits between the quotes of the SQL script
  // below without escaping.
  password_ = "B" + std::to_string(random() % 1000000000u);
  root_ = newFolder("ajustecupons-bench-firebird");
  fs::create_directories(root_ / "lock");
  fs::create_directories(root_ / "data");
  // The server's own home: the package's modules and messages, and a
  // configuration and security database of its own.
  for (const char* entry : {"UDF", "firebird.msg", "lib", "plugins", "plugins.conf",
                            "databases.conf"})
    fs::create_symlink(std::string(kFirebirdHome) + "/" + entry, root_ / entry);
  // The character sets' module is not found through a linked folder.
  fs::create_directories(root_ / "intl");
  for (const char* entry : {"libfbintl.so", "fbintl.conf"})
    fs::copy_file(std::string(kFirebirdHome) + "/intl/" + entry, root_ / "intl" / entry);
  // A private copy, so that setting the SYSDBA password leaves the installed server's accounts as
  // they are.
  fs::copy_file("/var/lib/firebird/3.0/system/security3.fdb", root_ / "security3.fdb");
  port_ = freePort();
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the server reads it. The same holds for init.sql below.
  std::ofstream(root_ / "firebird.conf")
      << "RemoteServicePort = " << port_ << "\nRemoteBindAddress = 127.0.0.1\n"
      << "SecurityDatabase = " << (root_ / "security3.fdb").string() << "\nUdfAccess = None\n";
  // The password is set in the security database through the embedded
  // engine, before the server opens it.
  std::ofstream(root_ / "init.sql")
      << "CREATE DATABASE '" << (root_ / "init.fdb").string() << "' USER 'SYSDBA';\n"
      << "CREATE OR ALTER USER SYSDBA PASSWORD '" << password_ << "';\nCOMMIT;\n";
  // The variables stand before the command and so apply to isql-fb alone, pointing its embedded
  // engine at this folder. The script creates init.fdb just to have a connection for CREATE USER,
  // and it is removed afterwards.
  shell("FIREBIRD=" + quoted(root_.string()) + " FIREBIRD_LOCK=" +
            quoted((root_ / "lock").string()) + " isql-fb -q -i " +
            quoted((root_ / "init.sql").string()),
        "set up the Firebird server's security database", root_ / "init.log");
  fs::remove(root_ / "init.fdb");
  // Comes after the last file is written: whatever setup created belongs to the calling user until
  // now, and the server runs as another one.
  chownTree(root_, user);

  const std::string home = root_.string();
  const std::string lock = (root_ / "lock").string();
  const std::string log = (root_ / "server.log").string();
  const uid_t uid = user.pw_uid;
  const gid_t gid = user.pw_gid;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot start the Firebird server: fork failed");
  if (pid_ == 0) {
    if (std::FILE* out = std::fopen(log.c_str(), "w")) {
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. _exit leaves without running the parent's exit handlers or flushing its copied
    // buffers.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
    setenv("FIREBIRD", home.c_str(), 1);
    setenv("FIREBIRD_LOCK", lock.c_str(), 1);
    execl("/usr/sbin/firebird", "firebird", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!listening(port_)) {
    int status = 0;
    // Collects a child that has already ended, for example with 127 after a failed execl, rather
    // than waiting out the 15 seconds. Clearing pid_ records that no process is left to signal.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the Firebird server stopped at once (see " + log + ")");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // Has to be called here, as no destructor runs for an object whose constructor throws.
      stop();
      throw std::runtime_error("the Firebird server does not listen on port " +
                               std::to_string(port_));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

FirebirdServer::~FirebirdServer() {
  stop();
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// The server may wait for clients still attached: it gets a few seconds,
// then it is killed.
void FirebirdServer::stop() {
  // Also guards kill(): a pid of -1 would signal every process the caller may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      // SIGKILL cannot be ignored, so this wait may block; it also collects the child so that no
      // zombie stays behind.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

std::string FirebirdServer::connectionString(const fs::path& file) const {
  // By address: a machine without /etc/hosts cannot resolve "localhost".
  return "127.0.0.1/" + std::to_string(port_) + ":" + file.string();
}

void FirebirdServer::handOver(const fs::path& path) const {
  chownTree(path, systemUser("firebird", "firebird3.0-server"));
}

void FirebirdServer::createDatabase(const fs::path& file) const {
  using namespace Firebird;
  IMaster* master = fb_get_master_interface();
  IStatus* raw = master->getStatus();
  // Turns an error reported by a call into an FbException. The wrapper does not own `raw`, which
  // is disposed of by hand below.
  ThrowStatusWrapper status(raw);
  IProvider* provider = master->getDispatcher();
  std::string failure;
  try {
    IXpbBuilder* dpb =
        master->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertInt(&status, isc_dpb_page_size, 8192);
    dpb->insertInt(&status, isc_dpb_sql_dialect, 3);
    dpb->insertString(&status, isc_dpb_user_name, "SYSDBA");
    dpb->insertString(&status, isc_dpb_password, password_.c_str());
    dpb->insertString(&status, isc_dpb_set_db_charset, "WIN1252");
    const std::string where = connectionString(file);
    IAttachment* attachment = provider->createDatabase(
        &status, where.c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    dpb->dispose();
    attachment->detach(&status);
  } catch (const FbException& e) {
    char text[1024];
    master->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
    // The text is kept and thrown only after the provider and the status are released, so both
    // paths share that clean-up.
    failure = text;
  }
  provider->release();
  raw->dispose();
  if (!failure.empty()) throw std::runtime_error("cannot create " + file.string() + ": " + failure);
}

void FirebirdServer::copyDatabase(const fs::path& from, const fs::path& to) const {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  // A newly made copy belongs to the calling user, and the server could not open it for writing.
  handOver(to);
}

// ---------------------------------------------------------------------------
// PostgreSQL

namespace {
constexpr const char* kPostgresBin = "/usr/lib/postgresql/15/bin";
}

PostgresServer::PostgresServer() {
  const passwd& user = systemUser("postgres", "postgresql-15");
  root_ = newFolder("ajustecupons-bench-postgres");
  // Must precede initdb, which runs as "postgres" and has to create the data folder inside this
  // one.
  chownTree(root_, user);
  port_ = freePort();
  // Both initdb and the server refuse to run as root.
  const std::string as = "runuser -u postgres -- ";
  const fs::path log = root_ / "setup.log";
  shell(as + kPostgresBin + "/initdb -A trust -U postgres -D " + quoted((root_ / "data").string()),
        "make the PostgreSQL cluster", log);
  // With -w pg_ctl returns once the server is ready, so no polling is needed here. The server
  // options are quoted as one argument for -o, and -k puts the Unix socket into the private
  // folder.
  shell(as + kPostgresBin + "/pg_ctl start -w -D " + quoted((root_ / "data").string()) + " -l " +
            quoted((root_ / "server.log").string()) + " -o " +
            quoted("-p " + std::to_string(port_) + " -k " + root_.string() +
                   " -c listen_addresses=127.0.0.1"),
        "start the PostgreSQL server", log);
  started_ = true;
}

PostgresServer::~PostgresServer() {
  stop();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void PostgresServer::stop() {
  if (!started_) return;
  // Cleared first, so a second call does nothing. A failure is printed and not thrown, since the
  // destructor calls this; that is also why shell() is not used.
  started_ = false;
  const std::string line = std::string("runuser -u postgres -- ") + kPostgresBin +
                           "/pg_ctl stop -w -m fast -D " + quoted((root_ / "data").string()) +
                           " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0) {
    std::fprintf(stderr, "ajustecupons-bench: the PostgreSQL server in %s did not stop\n",
                 root_.c_str());
  }
}

void PostgresServer::sql(const std::string& statement, const std::string& database) const {
  // -X skips the user's psqlrc, which could change how the statement runs. The statement is
  // quoted, so its own quotes reach psql unchanged.
  shell("psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + std::to_string(port_) +
            " -U postgres -d " + quoted(database) + " -c " + quoted(statement),
        "run '" + statement + "' on PostgreSQL", root_ / "psql.log");
}

}  // namespace bench
