#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/support/LoopbackPort.h"

namespace testsupport {

// A Firebird server of the tests' own, listening on a free port of the
// loopback address only, with a security database of its own whose SYSDBA
// password it sets itself: it shares nothing with a server the machine may
// run. Started on first use (as the "firebird" user, as the package's server
// runs), stopped when the test program ends. REQUIRES: root, and the
// packages firebird3.0-server (its binary and user) and firebird3.0-utils.
// Failing to start throws: the tests that need it fail.
class FirebirdServer {
 public:
  static FirebirdServer& instance() {
    static FirebirdServer server;
    return server;
  }
  FirebirdServer(const FirebirdServer&) = delete;
  FirebirdServer& operator=(const FirebirdServer&) = delete;

  const std::string& password() const { return password_; }
  // Firebird's connection string for a database file through this server.
  std::string connectionString(const std::filesystem::path& file) const {
    // By address: a machine without /etc/hosts cannot resolve "localhost".
    return "127.0.0.1/" + std::to_string(port_) + ":" + file.string();
  }
  // Lets the server create and write files in `folder`.
  static void handOver(const std::filesystem::path& folder) {
    const passwd* user = getpwnam("firebird");
    if (!user)
      throw std::runtime_error("there is no 'firebird' user (is firebird3.0-server installed?)");
    if (chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0)
      throw std::runtime_error("cannot hand " + folder.string() + " over to the firebird user");
  }

 private:
  static constexpr const char* kHome = "/usr/lib/x86_64-linux-gnu/firebird/3.0";

  FirebirdServer() {
    std::random_device random;
    password_ = "T" + std::to_string(random() % 1000000000u);
    root_ = std::filesystem::temp_directory_path() /
            ("ajustecupons-fbserver-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "lock");
    for (const char* entry :
         {"UDF", "firebird.msg", "lib", "plugins", "plugins.conf", "databases.conf"})
      std::filesystem::create_symlink(std::string(kHome) + "/" + entry, root_ / entry);
    // The character sets' module is not found through a linked folder: copied.
    std::filesystem::create_directories(root_ / "intl");
    for (const char* entry : {"libfbintl.so", "fbintl.conf"})
      std::filesystem::copy_file(std::string(kHome) + "/intl/" + entry, root_ / "intl" / entry);
    std::filesystem::copy_file("/var/lib/firebird/3.0/system/security3.fdb",
                               root_ / "security3.fdb");
    port_ = freeLoopbackPort();
    std::ofstream(root_ / "firebird.conf")
        << "RemoteServicePort = " << port_ << "\nRemoteBindAddress = 127.0.0.1\n"
        << "SecurityDatabase = " << (root_ / "security3.fdb").string() << "\nUdfAccess = None\n";
    // The SYSDBA password is set in this server's own security database
    // through the embedded engine, before the server opens it.
    std::ofstream(root_ / "init.sql")
        << "CREATE DATABASE '" << (root_ / "init.fdb").string() << "' USER 'SYSDBA';\n"
        << "CREATE OR ALTER USER SYSDBA PASSWORD '" << password_ << "';\nCOMMIT;\n";
    const std::string environment =
        "FIREBIRD='" + root_.string() + "' FIREBIRD_LOCK='" + (root_ / "lock").string() + "' ";
    if (std::system((environment + "isql-fb -q -i '" + (root_ / "init.sql").string() + "' >'" +
                     (root_ / "init.log").string() + "' 2>&1")
                        .c_str()) != 0)
      throw std::runtime_error("cannot set up the Firebird server's security database (see " +
                               (root_ / "init.log").string() + ")");
    std::filesystem::remove(root_ / "init.fdb");
    if (std::system(("chown -R firebird:firebird '" + root_.string() + "'").c_str()) != 0)
      throw std::runtime_error("cannot hand " + root_.string() + " over to the firebird user");

    const passwd* user = getpwnam("firebird");
    if (!user)
      throw std::runtime_error("there is no 'firebird' user (is firebird3.0-server installed?)");
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    const std::string home = root_.string();
    const std::string lock = (root_ / "lock").string();
    const std::string log = (root_ / "server.log").string();
    pid_ = fork();
    if (pid_ == 0) {
      // The server itself, as the firebird user: stopping and reaping it is
      // then a matter of this one process.
      if (FILE* out = std::fopen(log.c_str(), "w")) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
      setenv("FIREBIRD", home.c_str(), 1);
      setenv("FIREBIRD_LOCK", lock.c_str(), 1);
      execl("/usr/sbin/firebird", "firebird", static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!listeningOnLoopback(port_)) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the Firebird server stopped at once (see " +
                                 (root_ / "server.log").string() + ")");
      }
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("the Firebird server does not listen on port " +
                                 std::to_string(port_));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  ~FirebirdServer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // The server may wait for clients that are still attached (this very
  // process, at exit): it gets a few seconds to stop, then it is killed.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  std::filesystem::path root_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace testsupport
