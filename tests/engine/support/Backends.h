#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/Backend.h"
#include "engine/Error.h"
#include "engine/odbc/OdbcConnection.h"
#include "engine/support/FirebirdFile.h"
#include "engine/support/FirebirdServer.h"
#include "engine/support/PostgresServer.h"
#include "engine/support/RunStatements.h"

// The database servers the engine's tests run on besides local SQLite: one
// test body, every backend.
namespace testsupport {

enum class Backend { FirebirdEmbedded, FirebirdServer, PostgresOdbc, SqliteOdbc };

inline const std::vector<Backend>& allServerBackends() {
  static const std::vector<Backend> all = {Backend::FirebirdEmbedded, Backend::FirebirdServer,
                                           Backend::PostgresOdbc, Backend::SqliteOdbc};
  return all;
}

inline std::string backendName(Backend backend) {
  switch (backend) {
    case Backend::FirebirdEmbedded: return "FirebirdEmbedded";
    case Backend::FirebirdServer: return "FirebirdServer";
    case Backend::PostgresOdbc: return "PostgresOdbc";
    case Backend::SqliteOdbc: return "SqliteOdbc";
  }
  return "?";
}

inline std::string backendTestName(const ::testing::TestParamInfo<Backend>& info) {
  return backendName(info.param);
}

// A new, empty database of one backend for one test, and what the program
// needs to reach it through an alias: Firebird as the "Interbase" kind does
// (alias "Pelkor" and start-up lines), ODBC as the "MSSQL" kind does (an
// alias that names the data source, no start-up lines).
class BackendDatabase {
 public:
  BackendDatabase(Backend backend, const std::filesystem::path& folder)
      : backend_(backend), file_(folder / "confeccao.fdb"), target_(file_) {
    switch (backend) {
      case Backend::FirebirdServer: {
        auto& server = FirebirdServer::instance();
        FirebirdServer::handOver(folder);
        target_ = FirebirdTarget(server.connectionString(file_), server.password());
        [[fallthrough]];
      }
      case Backend::FirebirdEmbedded:
        createFirebirdDatabase(target_);
        break;
      case Backend::PostgresOdbc:
        database_ = PostgresServer::instance().createDatabase();
        break;
      case Backend::SqliteOdbc: {
        file_ = folder / "confeccao.sqlite";
        sqlite3* db = nullptr;
        sqlite3_open(file_.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        break;
      }
    }
  }

  Backend backend() const { return backend_; }
  bool firebird() const {
    return backend_ == Backend::FirebirdEmbedded || backend_ == Backend::FirebirdServer;
  }

  // The alias the program connects through, and its section of the alias file.
  std::string aliasName() const { return firebird() ? "Pelkor" : "Loja"; }
  std::string aliasSection() const {
    switch (backend_) {
      case Backend::FirebirdEmbedded:
      case Backend::FirebirdServer:
        return "[Pelkor]\nDRIVER=FIREBIRD\nSERVER NAME=nowhere.fdb\n";
      case Backend::PostgresOdbc:
        return std::string("[Loja]\nDRIVER=ODBC\nDSN=") + PostgresServer::kDataSource +
               "\nDATABASE=" + database_ + "\nUID=postgres\nPWD=" + password() + "\n";
      case Backend::SqliteOdbc:
        return "[Loja]\nDRIVER=ODBC\nODBC DRIVER=SQLite3\nDATABASE=" + file_.string() +
               "\nNoCreat=1\n";
    }
    return "";
  }
  // The parameter lines the program gives at start-up.
  std::vector<std::string> startUpLines() const {
    if (!firebird()) return {};
    return {"SERVER NAME=" + target_.database, "USER NAME=SYSDBA", "password=" + password()};
  }
  // The name of PostgreSQL's database on its server.
  const std::string& postgresDatabase() const { return database_; }
  // The password that guards the database ("" where none does).
  std::string password() const {
    switch (backend_) {
      case Backend::FirebirdServer: return FirebirdServer::instance().password();
      case Backend::PostgresOdbc: return PostgresServer::instance().password();
      default: return "";
    }
  }

  // A connection of its own, as another program sharing the database has.
  std::unique_ptr<engine::Connection> connect() const {
    switch (backend_) {
      case Backend::FirebirdEmbedded:
      case Backend::FirebirdServer:
        return attachFirebird(target_);
      case Backend::PostgresOdbc:
        return PostgresServer::instance().connect(database_);
      case Backend::SqliteOdbc:
        return engine::OdbcConnection::open("DRIVER={SQLite3};DATABASE=" + file_.string() +
                                                ";NoCreat=1",
                                            1);
    }
    return nullptr;
  }

  // Runs each statement of `statements` (separated by ";\n") through a
  // connection of its own, as runStatements does; returns the values of the
  // last one's rows. An error fails the calling test.
  std::string sql(const std::string& statements) const {
    try {
      auto connection = connect();
      return runStatements(*connection, statements);
    } catch (const engine::Error& e) {
      ADD_FAILURE() << "SQL failed on " << backendName(backend_) << ": " << e.what() << "\n"
                    << statements;
    }
    return "";
  }

  // Adds `count` rows to `table` by one prepared statement: row i (from 1)
  // gets the values `values(i)`.
  template <typename Values>
  void insertRows(const std::string& table, int count, Values values) const {
    auto connection = connect();
    std::unique_ptr<engine::Statement> insert;
    connection->begin();
    for (int i = 1; i <= count; ++i) {
      const std::vector<engine::Value> row = values(i);
      if (!insert) {
        std::string marks;
        for (std::size_t c = 0; c < row.size(); ++c) marks += c ? ", ?" : "?";
        insert = connection->prepare("INSERT INTO " + table + " VALUES (" + marks + ")");
      }
      for (std::size_t c = 0; c < row.size(); ++c) insert->bind(static_cast<int>(c), row[c]);
      insert->execute();
    }
    connection->commit();
  }

  // The column type this product spells for: "MEMO" (long text), "BLOB"
  // (bytes); any other name is spelled as given.
  std::string type(const std::string& generic) const {
    if (generic == "MEMO")
      return firebird() ? "BLOB SUB_TYPE 1" : backend_ == Backend::PostgresOdbc ? "TEXT" : "MEMO";
    if (generic == "BLOB") return backend_ == Backend::PostgresOdbc ? "BYTEA" : "BLOB";
    return generic;
  }

  // The name the product stores for an identifier written without quotes.
  std::string storedName(std::string unquoted) const {
    for (auto& c : unquoted) {
      if (firebird()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (backend_ == Backend::PostgresOdbc)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return unquoted;
  }

 private:
  Backend backend_;
  std::filesystem::path file_;
  FirebirdTarget target_;
  std::string database_;  // PostgreSQL's
};

}  // namespace testsupport
