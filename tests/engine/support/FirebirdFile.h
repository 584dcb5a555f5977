#pragma once

#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "engine/Error.h"
#include "engine/firebird/FirebirdClient.h"
#include "engine/firebird/FirebirdConnection.h"
#include "engine/support/RunStatements.h"

namespace testsupport {

// Where a test's database is: a file opened by the embedded engine, or a
// connection string through a server with the password it takes.
struct FirebirdTarget {
  FirebirdTarget(const std::filesystem::path& file) : database(file.string()) {}
  FirebirdTarget(std::string database, std::string password)
      : database(std::move(database)), password(std::move(password)) {}
  std::string database;
  std::string password;
};

// Creates an empty Firebird database file (dialect 3, its text in WIN1252
// unless told otherwise) through the embedded engine, as the back office's
// own tools would. An error fails the calling test.
inline void createFirebirdDatabase(const FirebirdTarget& target, const char* charset = "WIN1252") {
  using namespace Firebird;
  IMaster* master = engine::master();
  IStatus* raw = master->getStatus();
  ThrowStatusWrapper status(raw);
  IProvider* provider = master->getDispatcher();
  try {
    IXpbBuilder* dpb =
        master->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertInt(&status, isc_dpb_page_size, 8192);
    dpb->insertInt(&status, isc_dpb_sql_dialect, 3);
    dpb->insertString(&status, isc_dpb_user_name, "SYSDBA");
    if (!target.password.empty())
      dpb->insertString(&status, isc_dpb_password, target.password.c_str());
    dpb->insertString(&status, isc_dpb_set_db_charset, charset);
    IAttachment* attachment = provider->createDatabase(
        &status, target.database.c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    dpb->dispose();
    attachment->detach(&status);
  } catch (const FbException& e) {
    char text[1024];
    master->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
    ADD_FAILURE() << "cannot create " << target.database << ": " << text;
  }
  provider->release();
  raw->dispose();
}

// An attachment of its own to `file`, as another program sharing the
// database would have.
inline std::unique_ptr<engine::FirebirdConnection> attachFirebird(
    const FirebirdTarget& target, const std::string& charset = "UTF8") {
  engine::FirebirdConnection::Options options;
  options.database = target.database;
  options.user = "SYSDBA";
  options.password = target.password;
  options.charset = charset;
  options.lockTimeoutSeconds = 1;
  return engine::FirebirdConnection::open(options);
}

// Runs each statement of `statements` (separated by ";\n") through an
// attachment of its own, as runStatements does; returns the values of the
// last one's rows. An error fails the calling test.
inline std::string runFirebirdSql(const FirebirdTarget& target, const std::string& statements) {
  try {
    auto connection = attachFirebird(target);
    return runStatements(*connection, statements);
  } catch (const engine::Error& e) {
    ADD_FAILURE() << "SQL failed on " << target.database << ": " << e.what() << "\n" << statements;
  }
  return "";
}

}  // namespace testsupport
