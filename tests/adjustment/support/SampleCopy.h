#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "TargetDatabase.h"
#include "adjustment/support/RunFixture.h"
#include "engine/Database.h"
#include "engine/sqlite/SqliteConnection.h"
#include "engine/support/Backends.h"
#include "support/RunSql.h"
#include "support/ScopedEnv.h"
#include "tables/DeclaredTables.h"

namespace testsupport {

namespace fs = std::filesystem;

// One copy of the shaped sample, on the local file or on a server, and how
// the program reaches it.
class SampleCopy {
 public:
  SampleCopy(std::optional<Backend> backend, const fs::path& folder, const fs::path& sample)
      : folder_(folder) {
    fs::create_directories(folder);
    if (!backend) {
      fs::copy_file(sample, folder / engine::Database::kLocalFileName);
      return;
    }
    server_ = std::make_unique<BackendDatabase>(*backend, folder);
    gendb::copySample(sample.string(), *connect(), false);
    std::ofstream(aliasFile()) << server_->aliasSection();
  }

  std::unique_ptr<engine::Connection> connect() const {
    if (server_) return server_->connect();
    return engine::SqliteConnection::open((folder_ / engine::Database::kLocalFileName).string(),
                                          engine::SqliteConnection::kDefaultBusyTimeoutMs);
  }

  // Sets `database` up as the program's start-up does for this copy: the
  // local tables by their folder, Firebird by the "Interbase" kind's lines,
  // ODBC by the alias alone.
  void configure(engine::Database& database) const {
    database.setIsolation(engine::Isolation::DirtyRead);
    if (!server_) {
      database.params().add("PATH=" + folder_.string());
      database.params().add("DEFAULT DRIVER=PARADOX");
      database.params().add("ENABLE BCD=FALSE");
      return;
    }
    database.setAliasName(server_->aliasName());
    for (const auto& line : server_->startUpLines()) database.params().add(line);
  }

  // The server holding the copy; null for the local file.
  const BackendDatabase* server() const { return server_.get(); }
  // Runs statements (separated by ";\n") on the copy through a connection
  // of its own; returns the last one's values as BackendDatabase::sql does.
  std::string sql(const std::string& statements) const {
    if (server_) return server_->sql(statements);
    return runSql(folder_ / engine::Database::kLocalFileName, statements);
  }

  // The alias file the program reads while it runs on this copy.
  fs::path aliasFile() const { return folder_ / "aliases.ini"; }

  // True iff a rolled-back insert gives its auto-increment number back.
  // SQLite keeps the counter in a table of the transaction; Firebird's and
  // PostgreSQL's sequences never go back, so a write that fails and is
  // undone leaves a gap that depends on how many rows it had sent.
  bool numbersRollBack() const {
    return !server_ || server_->backend() == Backend::SqliteOdbc;
  }

 private:
  fs::path folder_;
  std::unique_ptr<BackendDatabase> server_;
};

// Runs `Run` once on `copy`, as the button does, in this process, on a connection
// of its own; returns the message it ends with.
template <typename Run>
std::string runOn(const SampleCopy& copy, RecordingView& view) {
  ScopedEnv aliases("AJUSTECUPONS_ALIASES", copy.aliasFile().string());
  engine::Database database;
  copy.configure(database);
  tables::DeclaredTables tables(database);
  Run run(database, tables, view);
  try {
    run.postUnbilledCoupons();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return view.message;
}

template <typename Run>
std::string runOn(const SampleCopy& copy) {
  RecordingView view;
  return runOn<Run>(copy, view);
}

}  // namespace testsupport
