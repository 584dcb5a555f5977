/*
 * Runs the engine's Database against real files in a temporary folder: connecting and its
 * refusals, column kinds, aliases and transactions. The base fixture points one Database at that
 * folder but creates no database file, so a test starts with nothing to connect to until it or a
 * derived fixture makes one. runSql reaches the file beside the engine, both to prepare it and to
 * see what another program would see, while connectError turns a connect into a message to
 * compare. Cursors and transactions share the Database's single connection, which comes and goes
 * with its users.
 */
#include "engine/Database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "engine/Error.h"
#include "engine/Query.h"
#include "engine/Table.h"
#include "support/ErrorOf.h"
#include "support/RunSql.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using engine::Database;
using engine::FieldKind;
using engine::Table;

using testsupport::connectError;
using testsupport::runSql;

// The stream is a temporary, so the file is closed and its text written out before the caller goes
// on. An empty text still creates a file of 0 bytes, which the empty database case needs.
void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

class DatabaseTest : public ::testing::Test {
 protected:
  // Clears first, so that a parameter added by an earlier case, such as BUSY TIMEOUT, does not
  // reach the next one. Parameters can be changed only while the Database is disconnected.
  void useFolder(const std::string& folder) {
    db_.params().clear();
    db_.params().add("PATH=" + folder);
    db_.params().add("DEFAULT DRIVER=PARADOX");
    db_.params().add("ENABLE BCD=FALSE");
  }
  void SetUp() override { useFolder(dir_.str()); }
  fs::path file() const { return dir_ / Database::kLocalFileName; }
  void createDatabase() { runSql(file(), "CREATE TABLE Numeracao (Chave VARCHAR(6));"); }

  // Declared before db_ and so destroyed after it: the Database is gone before the folder object
  // that its file lives in.
  testsupport::TempDir dir_;
  Database db_;
};

// ---- connecting ------------------------------------------------------------

TEST_F(DatabaseTest, FailedConnectsSayWhatIsWrongAndCreateNothing) {
  const std::string folder = dir_.str();
  const struct {
    const char* name;
    std::function<void(Database&)> setUp;
    std::string expected;  // the whole message, or a part of it
  } cases[] = {
      {"no parameters at all",
       [](Database& db) { db.params().clear(); },
       "Database Confeccao: cannot connect: no PATH parameter given for the STANDARD driver "
       "(check Tipo in Zelqora.ini)"},
      {"missing folder",
       [&](Database& db) { db.params().set("PATH", folder + "/nao-existe"); },
       "Database Confeccao: cannot connect: the folder '" + folder + "/nao-existe' does not exist"},
      {"folder without the file", [](Database&) {},
       "Database Confeccao: cannot connect: the folder '" + folder +
           "' holds no database file Confeccao.sqlite"},
      {"Paradox tables only",
       [&](Database&) {
         // The two names differ in the case of their extension, and the message must list both.
         writeFile(dir_ / "NUMERACAO.DB", "paradox");
         writeFile(dir_ / "br_cupom_mestre.db", "paradox");
       },
       "Database Confeccao: cannot connect: the folder '" + folder +
           "' holds Paradox tables (NUMERACAO.DB, br_cupom_mestre.db) but no Confeccao.sqlite; "
           "those tables must first be brought into Confeccao.sqlite (run: ajustecupons-import '" +
           folder + "')"},
      {"unknown driver",
       [](Database& db) { db.setDriverName("PARADOX"); },
       "Database Confeccao: cannot connect: the driver 'PARADOX' is not built into this program"},
      {"bad busy timeout",
       [&](Database& db) {
         // The database file exists here, so that a missing file cannot be the reason for the
         // refusal.
         runSql(file(), "CREATE TABLE x (y);");
         db.params().add("BUSY TIMEOUT=soon");
       },
       "BUSY TIMEOUT must be a whole number of milliseconds, not 'soon'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new folder; otherwise the Paradox tables or the database file of one case
    // would change the message of the next.
    fs::remove_all(dir_.path());
    fs::create_directory(dir_.path());
    useFolder(folder);
    // useFolder resets just the parameters, so the driver left by the "unknown driver" case has to
    // be put back separately. The case's own setUp comes last, to override these settings.
    db_.setDriverName(Database::kStandardDriver);
    c.setUp(db_);
    const std::string message = connectError(db_);
    EXPECT_NE(std::string::npos, message.find(c.expected)) << message;
    EXPECT_FALSE(db_.connected());
  }
  useFolder(folder);
  db_.setDriverName(Database::kStandardDriver);
  fs::remove(file());
  // connectError answers "(connected)" on success. SQLite's plain open would create a missing file
  // on first use, so both the refusal and the absence of the file are checked.
  EXPECT_NE("(connected)", connectError(db_));
  EXPECT_FALSE(fs::exists(file())) << "the engine must never create the database file";
}

TEST_F(DatabaseTest, AFileThatIsNoDatabaseIsRefused) {
  // Opening a SQLite file does not read it yet. The message appears at connect because connecting
  // also reads from the file.
  writeFile(file(), "this is not a database, just text long enough to have a header.....");
  const std::string message = connectError(db_);
  EXPECT_EQ(0u, message.find("Database Confeccao: cannot connect to '" + file().string() + "': "))
      << message;
  EXPECT_NE(std::string::npos, message.find("not a database")) << message;
}

// Every name in `folder` (recursively, links not followed) with its size,
// to show that a refused connect changed nothing.
std::string listing(const fs::path& folder) {
  std::string text;
  std::error_code ec;
  // The error_code forms keep the walk from throwing: a folder that cannot be read ends the loop,
  // and the listing is whatever was gathered so far.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    text += it->path().lexically_relative(folder).string();
    // is_regular_file follows links, so links are excluded separately and get no size. An error
    // set by a looping link does not end the walk, because increment sets ec anew before the loop
    // tests it.
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      text += " " + std::to_string(it->file_size(ec));
    text += "\n";
  }
  return text;
}

// `connect` as the user nobody when this process runs as root, who may
// write anywhere: the answer travels back through a pipe from a child.
std::string asUnprivilegedUser(const std::function<std::string()>& connect) {
#ifdef _WIN32
  return connect();  // no root there: the tests' user is one like any other
#else
  // Permission bits already bind a user other than root, so no child process is needed.
  if (geteuid() != 0) return connect();
  int ends[2];
  // This text and "(no setuid)" come back in place of the connect message, so trouble with the
  // environment shows in the failed comparison.
  if (pipe(ends) != 0) return "(no pipe)";
  // Giving up root cannot be undone within a process, so a child does it. The child works on a
  // copy of the Database, and the parent's object stays as it was.
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    // The group has to change first: after setuid the process no longer has the right to change
    // it.
    std::string answer = setgid(65534) == 0 && setuid(65534) == 0 ? connect() : "(no setuid)";
    const char* p = answer.data();
    // write may take fewer bytes than it is offered, so the loop sends what is left.
    for (std::size_t left = answer.size(); left > 0;) {
      const ssize_t n = write(ends[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // Leaves without running the parent's exit handlers or flushing stdio buffers copied by fork,
    // which could print the same test output twice.
    _exit(0);
  }
  // While the parent holds a write end open, read never reports the end of the data, and the loop
  // below would wait forever.
  close(ends[1]);
  std::string answer;
  char buffer[512];
  // Reads until the child's end closes. Draining the pipe before waitpid matters: a child blocked
  // on a full pipe would not exit. The wait then collects the child, so no zombie remains.
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  close(ends[0]);
  waitpid(child, nullptr, 0);
  return answer;
#endif
}

TEST_F(DatabaseTest, EachProblemOfTheLocalFolderHasItsOwnMessageAndChangesNothing) {
  // Everything in a folder the user nobody can enter, for the cases that
  // need a user without root's rights.
  fs::permissions(dir_.path(), fs::perms(0755));
  const fs::path shop = dir_ / "loja";
  const fs::path database = shop / Database::kLocalFileName;
  const std::string context = "Database Confeccao: cannot connect: ";
  const std::string hint =
      "(Caminho in Zelqora.ini names the folder that holds Confeccao.sqlite)";
  // The two flags at the end have defaults, so rows leave them out where those fit. "false, false"
  // runs as the current user and skips Windows; "true, false" runs without root's rights and skips
  // Windows as well.
  const struct {
    const char* name;
    std::function<void()> setUp;
    std::string path;      // PATH=
    std::string expected;  // the whole message
    bool unprivileged = false;
    // Wine makes no symbolic links, and a folder's permission bits are only
    // its read-only attribute on Windows, which keeps no file out.
    bool onWindows = true;
  } cases[] = {
      {"a file instead of a folder",
       [&] { writeFile(shop / "notas.txt", "x"); },
       (shop / "notas.txt").string(),
       context + "'" + (shop / "notas.txt").string() + "' is a file, not a folder " + hint},
      {"the database file instead of its folder",
       [&] { runSql(database, "CREATE TABLE t (x);"); },
       database.string(),
       context + "'" + database.string() +
           "' is a file, not a folder (Caminho in Zelqora.ini names the folder that holds "
           "Confeccao.sqlite: name its folder '" + shop.string() + "' instead)"},
      {"a loop of symbolic links",
       [&] {
         // Each link names the other, so following a leads to b and back to a. Creating them works
         // because a link's target need not exist yet.
         fs::create_directory_symlink(shop / "b", shop / "a");
         fs::create_directory_symlink(shop / "a", shop / "b");
       },
       (shop / "a").string(),
       context + "the folder '" + (shop / "a").string() +
           "' cannot be reached: its path is a loop of symbolic links, each leading on to "
           "another and never to a folder " + hint,
       false, false},
      {"the database file a link to itself",
       [&] { fs::create_symlink(database, database); },
       shop.string(),
       context + "the database file '" + database.string() +
           "' cannot be reached: it is a loop of symbolic links, each leading on to another "
           "and never to a file",
       false, false},
      {"a folder under the database file's name",
       [&] { fs::create_directory(database); },
       shop.string(),
       context + "'" + database.string() + "' is a folder, not a database file"},
      {"an empty database file",
       [&] { writeFile(database, ""); },
       shop.string(),
       "Database Confeccao: cannot connect to '" + database.string() +
           "': file is not a database: it is empty (0 bytes) and was left as it is; put the "
           "database file in its place"},
      {"a read-only folder",
       [&] {
         // The file is made first and left writable, so the folder is what stands in the way: mode
         // 0555 allows reading and entering it but not creating the WAL files.
         runSql(database, "CREATE TABLE t (x);");
         fs::permissions(database, fs::perms(0666));
         fs::permissions(shop, fs::perms(0555));
       },
       shop.string(),
       context + "the folder '" + shop.string() +
           "' is read-only for this user (Permission denied): the database works in WAL mode, "
           "which keeps the files Confeccao.sqlite-wal and Confeccao.sqlite-shm beside "
           "Confeccao.sqlite; let this user create files in that folder",
       true, false},
      {"a read-only database file",
       [&] {
         // The reverse of the case before: anyone may create files in the folder, but the database
         // file itself has no write bit.
         runSql(database, "CREATE TABLE t (x);");
         fs::permissions(database, fs::perms(0444));
         fs::permissions(shop, fs::perms(0777));
       },
       shop.string(),
       context + "the database file '" + database.string() +
           "' is read-only for this user (Permission denied); the run writes into it, so let "
           "this user write to it",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    if (!c.onWindows) continue;
#endif
    // The read-only folder case leaves mode 0555, in which a user other than root cannot delete
    // the entries, so the mode is restored before remove_all.
    if (fs::exists(shop)) fs::permissions(shop, fs::perms(0755));
    fs::remove_all(shop);
    fs::create_directory(shop);
    c.setUp();
    useFolder(c.path);
    // Taken after setUp, so a difference in the second listing can come from the connect alone.
    const std::string before = listing(shop);
    const std::string message =
        c.unprivileged ? asUnprivilegedUser([this] { return connectError(db_); })
                       : connectError(db_);
    EXPECT_EQ(c.expected, message);
    EXPECT_FALSE(db_.connected());
    EXPECT_EQ(before, listing(shop)) << "a refused connect must change nothing";
  }
  // Leaves the folder writable whichever case ran last, so that it can be deleted.
  fs::permissions(shop, fs::perms(0755));
}

TEST_F(DatabaseTest, ANoteFollowsEveryFailureToConnect) {
  db_.setConnectionNote("Zelqora.ini was not found");
  useFolder((dir_ / "nao-existe").string());
  EXPECT_EQ("Database Confeccao: cannot connect: the folder '" + (dir_ / "nao-existe").string() +
                "' does not exist (Caminho in Zelqora.ini names the folder that holds "
                "Confeccao.sqlite); Zelqora.ini was not found",
            connectError(db_));
  // The note is still set here and must not get in the way of a connect that can succeed.
  useFolder(dir_.str());
  createDatabase();
  EXPECT_NO_THROW(db_.connect());
}

TEST_F(DatabaseTest, OpensInWalMode) {
  createDatabase();
  db_.connect();
  db_.disconnect();
  // WAL mode is recorded in the database file, so a separate connection still reads it after the
  // engine has disconnected.
  EXPECT_EQ("wal", runSql(file(), "PRAGMA journal_mode;"));
}

TEST_F(DatabaseTest, ConnectionDropsWhenNothingUsesIt) {
  createDatabase();
  // Two cursors on the same table count as two users of the connection.
  Table cursor(db_, "TNumeracao", "Numeracao", {{"Chave", FieldKind::String, 6}});
  Table other(db_, "TNumeracao2", "Numeracao", {{"Chave", FieldKind::String, 6}});
  // No connect comes before this: opening a cursor connects by itself.
  cursor.open();
  other.open();
  EXPECT_TRUE(db_.connected());
  cursor.close();
  EXPECT_TRUE(db_.connected()) << "another cursor still uses it";
  other.close();
  EXPECT_FALSE(db_.connected());
  cursor.open();
  EXPECT_TRUE(db_.connected()) << "the next open connects again with the same settings";
  cursor.close();

  // An explicit connect stays until the first user has come and gone.
  db_.connect();
  EXPECT_TRUE(db_.connected());
  cursor.open();
  cursor.close();
  // The explicit connect does not count as a user, so closing the one cursor leaves none and the
  // connection drops.
  EXPECT_FALSE(db_.connected());

  // A transaction uses the connection too.
  db_.startTransaction();
  cursor.open();
  cursor.close();
  // The cursor has closed, but the open transaction is still a user. The commit ends that last
  // use, and the connection goes with it.
  EXPECT_TRUE(db_.connected());
  db_.commit();
  EXPECT_FALSE(db_.connected());
}

TEST_F(DatabaseTest, NextOpenAfterAFailedConnectTriesAgain) {
  // Building a Table does not connect, so the missing file shows up at open.
  Table cursor(db_, "TNumeracao", "Numeracao", {{"Chave", FieldKind::String, 6}});
  EXPECT_THROW(cursor.open(), engine::Error);
  // A failed open leaves the cursor closed, so it can be opened again without a close in between.
  EXPECT_FALSE(cursor.active());
  createDatabase();  // the administrator puts the file in place
  EXPECT_NO_THROW(cursor.open());
  EXPECT_TRUE(cursor.active());
}

TEST_F(DatabaseTest, SettingsChangeOnlyWhileDisconnected) {
  createDatabase();
  db_.connect();
  // Each name is the wording the message uses for that setting. The parameters are refused by
  // clear() on the list itself, not by a setter of the Database.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"driver", [&] { db_.setDriverName("STANDARD"); }},
      {"alias", [&] { db_.setAliasName("Pelkor"); }},
      {"parameters", [&] { db_.params().clear(); }},
      {"transaction isolation", [&] { db_.setIsolation(engine::Isolation::DirtyRead); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    try {
      change();
      ADD_FAILURE() << "changed while connected";
    } catch (const engine::Error& e) {
      EXPECT_EQ("Database Confeccao: cannot change the " + std::string(name) +
                    ": the database is connected; disconnect it first",
                e.what());
    }
  }
  EXPECT_EQ(std::string(Database::kStandardDriver), db_.driverName());
  // The isolation change refused above goes through once the connection is closed.
  db_.disconnect();
  db_.setIsolation(engine::Isolation::DirtyRead);
  EXPECT_EQ(engine::Isolation::DirtyRead, db_.isolation());
}

TEST_F(DatabaseTest, DisconnectClosesEveryCursorAndQuery) {
  createDatabase();
  Table cursor(db_, "TNumeracao", "Numeracao", {{"Chave", FieldKind::String, 6}});
  engine::Query query(db_, "Query1");
  query.addSql("SELECT 1 AS Um");
  cursor.open();
  // Prepared as well as opened, so that disconnect has two states to undo. SQLite refuses a plain
  // close of a connection that still has statements, so they must be finalized first.
  query.prepare();
  query.open();
  db_.disconnect();
  EXPECT_FALSE(cursor.active());
  EXPECT_FALSE(query.active());
  EXPECT_FALSE(query.prepared());
  EXPECT_FALSE(db_.connected());
}

// ---- column kinds ------------------------------------------------------------

TEST_F(DatabaseTest, DeclaredTypesGiveTheEngineKinds) {
  // The two kinds differ only for NUMERIC and decimal, which become Float when BCD is off. The
  // mixed case, extra blanks and lengths show that none of these affect the match. An unknown type
  // is reported in upper case, a missing one as "(none)".
  const struct {
    const char* declared;
    const char* kind;
    const char* kindWithoutBcd;
  } cases[] = {
      {"VARCHAR(60)", "String", "String"},      {"nvarchar", "String", "String"},
      {"Text", "String", "String"},             {"CHARACTER VARYING(20)", "String", "String"},
      {"CHAR(1)", "FixedChar", "FixedChar"},    {"character", "FixedChar", "FixedChar"},
      {"NCHAR(2)", "FixedChar", "FixedChar"},   {"GUID", "Guid", "Guid"},
      {"uuid", "Guid", "Guid"},                 {"SMALLINT", "SmallInt", "SmallInt"},
      {"INTEGER", "Integer", "Integer"},        {"int", "Integer", "Integer"},
      {"WORD", "Word", "Word"},                 {"BIGINT", "LargeInt", "LargeInt"},
      {"FLOAT", "Float", "Float"},              {"double", "Float", "Float"},
      {"DOUBLE  PRECISION", "Float", "Float"},  {"REAL", "Float", "Float"},
      {"MONEY", "Currency", "Currency"},        {"currency", "Currency", "Currency"},
      {"NUMERIC(15,2)", "BCD", "Float"},        {"decimal (9, 3)", "BCD", "Float"},
      {"DATE", "Date", "Date"},                 {"time", "Time", "Time"},
      {"DATETIME", "DateTime", "DateTime"},     {"TIMESTAMP", "DateTime", "DateTime"},
      {"BOOLEAN", "Boolean", "Boolean"},        {"BLOB", "Blob", "Blob"},
      {"MEMO", "Memo", "Memo"},                 {"clob", "Memo", "Memo"},
      {"unsigned big int", "UNSIGNED BIG INT", "UNSIGNED BIG INT"},
      {"", "(none)", "(none)"},
  };
  // Builds one column for each case, "c0 VARCHAR(60), c1 nvarchar, ...", so that column i of the
  // table belongs to case i.
  std::string columns;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    columns += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].declared;
  runSql(file(), "CREATE TABLE Tipos (" + columns + ");"
                 "CREATE TABLE Auto (Id INTEGER PRIMARY KEY AUTOINCREMENT, Outro INTEGER);"
                 "CREATE TABLE Rowid (Id INTEGER PRIMARY KEY, Outro INTEGER);");
  for (const bool bcd : {true, false}) {
    // ENABLE BCD can change only while disconnected, and the second pass finds the connection of
    // the first still open. On the first pass there is nothing to close.
    db_.disconnect();
    db_.params().set("ENABLE BCD", bcd ? "TRUE" : "FALSE");
    EXPECT_EQ(bcd, db_.enableBcd());
    db_.connect();
    // Asked for in upper case but reported as created: the lookup ignores case and keeps the
    // table's own spelling.
    const engine::TableInfo& info = db_.tableInfo("TIPOS");
    EXPECT_EQ("Tipos", info.name);
    // ASSERT, because the loop below indexes info.columns by case number.
    ASSERT_EQ(std::size(cases), info.columns.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(std::string("'") + cases[i].declared + "'" + (bcd ? "" : " without BCD"));
      EXPECT_EQ(bcd ? cases[i].kind : cases[i].kindWithoutBcd, info.columns[i].engineKind);
    }
  }
  EXPECT_EQ("AutoInc", db_.tableInfo("auto").columns[0].engineKind);
  // The kind belongs to the key column, not to the table: its neighbour stays a plain Integer.
  EXPECT_EQ("Integer", db_.tableInfo("auto").columns[1].engineKind);
  EXPECT_EQ("Integer", db_.tableInfo("rowid").columns[0].engineKind)
      << "without AUTOINCREMENT the key is a plain integer";
}

// ---- aliases -----------------------------------------------------------------

class AliasTest : public DatabaseTest {
 protected:
  // The base SetUp runs first to point db_ at the folder. ODBCINI names a file that is not written
  // here, so data sources from the user's own file cannot define the aliases under test.
  void SetUp() override {
    DatabaseTest::SetUp();
    aliases_ = dir_ / "aliases.ini";
    aliasFile_.emplace("AJUSTECUPONS_ALIASES", aliases_.string());
    dataSources_.emplace("ODBCINI", (dir_ / "odbc.ini").string());
  }
  fs::path aliases_;
  // Optional because the values depend on the folder and are set in SetUp. As members of the
  // derived class they are destroyed before the base's Database and folder.
  std::optional<testsupport::ScopedEnv> aliasFile_, dataSources_;
};

TEST_F(AliasTest, AliasesConnectOrSayWhyNot) {
  createDatabase();
  // One section for each outcome: a file that exists, a Firebird file that does not, an unknown
  // data source, a missing DSN, a missing DATABASE and a missing SQLite file. Ninguem is left out
  // on purpose, to get the "not defined" message.
  writeFile(aliases_,
            "[Local]\nDRIVER=SQLITE\nDATABASE=" + file().string() + "\n"
            "[Pelkor]\nDRIVER=FIREBIRD\nSERVER NAME=" + (dir_ / "nada.fdb").string() + "\n"
            "[Loja]\nDRIVER=ODBC\nDSN=Loja\n"
            "[SemFonte]\nDRIVER=ODBC\nUID=caixa\n"
            "[Vazio]\nDRIVER=SQLITE\n"
            "[Sumido]\nDRIVER=SQLITE\nDATABASE=" + (dir_ / "nada.sqlite").string() + "\n");
  // "local" finds the section [Local], so alias names ignore case. The expected text for Pelkor
  // and Loja depends on which drivers the build includes.
  const struct {
    const char* alias;
    std::string expected;
  } cases[] = {
      {"local", "(connected)"},
#if AJUSTECUPONS_WITH_FIREBIRD && defined(_WIN32)
  // (Windows: no fbclient.dll where these tests run; checked after the table.)
#elif AJUSTECUPONS_WITH_FIREBIRD
      {"Pelkor", "Database Confeccao: cannot connect through alias 'Pelkor' to '" +
                     (dir_ / "nada.fdb").string() + "': I/O error during \"open\" operation for "
                     "file \"" + (dir_ / "nada.fdb").string() + "\"; Error while trying to open "
                     "file; No such file or directory"},
#else
      {"Pelkor", "Database Confeccao: cannot connect through alias 'Pelkor': the alias needs the "
                 "FIREBIRD driver, but this program was built without Firebird support; install "
                 "a build of ajustecupons made with it"},
#endif
#if AJUSTECUPONS_WITH_ODBC
      {"Loja", "Database Confeccao: cannot connect through alias 'Loja' to ODBC data source "
               "'Loja': [unixODBC][Driver Manager]Data source name not found and no default "
               "driver specified (SQLSTATE IM002)"},
      {"SemFonte", "Database Confeccao: cannot connect through alias 'SemFonte': the alias gives "
                   "no DSN parameter for the ODBC driver"},
#else
      {"Loja", "Database Confeccao: cannot connect through alias 'Loja': the alias needs the ODBC "
               "driver, but this program was built without ODBC support; install a build of "
               "ajustecupons made with it"},
#endif
      {"Vazio", "Database Confeccao: cannot connect through alias 'Vazio': the alias gives no "
                "DATABASE parameter for the SQLITE driver"},
      {"Sumido", "Database Confeccao: cannot connect through alias 'Sumido': the database file '" +
                     (dir_ / "nada.sqlite").string() + "' does not exist"},
      {"Ninguem", "Database Confeccao: cannot connect through alias 'Ninguem': Alias 'Ninguem': "
                  "not defined in " + aliases_.string() + " nor as an ODBC data source (the file "
                  "defines Local, Pelkor, Loja, SemFonte, Vazio, Sumido); to define it, put these "
                  "lines in " + aliases_.string() + ": '[Ninguem]', 'DRIVER=ODBC', "
                  "'DSN=Ninguem'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    // The first alias connects, and settings cannot be changed while connected, so each round
    // starts by disconnecting.
    db_.disconnect();
    db_.setAliasName(c.alias);
    db_.params().clear();
    db_.params().add("USER NAME=SYSDBA");
    // Given with every alias so that the check below can show that no message repeats the
    // password.
    db_.params().add("password=Segredo123");
    const std::string message = connectError(db_);
    EXPECT_EQ(c.expected, message);
    EXPECT_EQ(std::string::npos, message.find("Segredo123"));
  }
#if AJUSTECUPONS_WITH_FIREBIRD && defined(_WIN32)
  // The reason each file could not be loaded is Windows' own wording.
  db_.disconnect();
  db_.setAliasName("Pelkor");
  const std::string message = connectError(db_);
  EXPECT_EQ(0u, message.find("Database Confeccao: cannot connect through alias 'Pelkor' to '" +
                             (dir_ / "nada.fdb").string() +
                             "': the Firebird client library cannot be loaded: "))
      << message;
  EXPECT_NE(std::string::npos,
            message.find("; put fbclient.dll beside the program, or install Firebird's client"))
      << message;
#endif
  // A refused alias must not leave behind the file it names.
  EXPECT_FALSE(fs::exists(dir_ / "nada.sqlite"));
  EXPECT_FALSE(fs::exists(dir_ / "nada.fdb"));
}

// ---- transactions ------------------------------------------------------------

class TransactionTest : public DatabaseTest {
 protected:
  // The database file exists before each of these tests, but nothing is connected yet: the
  // cursor's open or startTransaction does that.
  void SetUp() override {
    DatabaseTest::SetUp();
    createDatabase();
  }
  // Needs an open cursor. The row goes through the engine's connection, so it joins a running
  // transaction; outside one it is committed by its own post.
  void appendKey(const char* key) {
    cursor_.append();
    cursor_.fieldByName("Chave").setString(key);
    cursor_.post();
  }
  // Reads through a separate connection and so sees committed rows only. group_concat over no rows
  // gives SQL NULL, which arrives as the text "NULL".
  std::string keys() { return runSql(file(), "SELECT group_concat(Chave, ',') FROM Numeracao"); }

  // Uses the base's db_, which is constructed before this member and destroyed after it.
  Table cursor_{db_, "TNumeracao", "Numeracao", {{"Chave", FieldKind::String, 6}}};
};

TEST_F(TransactionTest, SavepointsUndoPartOfATransaction) {
  cursor_.open();
  db_.startTransaction();
  EXPECT_TRUE(db_.inTransaction());
  appendKey("1");
  db_.savepoint("cupom 2");
  appendKey("2");
  // Rolling back undoes key 2 but leaves the savepoint itself in place, so it still needs the
  // release. Key 1 came before the savepoint and stays, which gives "1,3" after the commit.
  db_.rollbackToSavepoint("cupom 2");
  db_.releaseSavepoint("cupom 2");
  db_.savepoint("cupom 3");
  appendKey("3");
  db_.releaseSavepoint("cupom 3");
  EXPECT_EQ("NULL", keys()) << "nothing is visible to others before the commit";
  db_.commit();
  EXPECT_FALSE(db_.inTransaction());
  EXPECT_EQ("1,3", keys());

  db_.startTransaction();
  appendKey("4");
  db_.rollback();
  EXPECT_FALSE(db_.inTransaction());
  EXPECT_EQ("1,3", keys());
  // SQLite on its own would let SAVEPOINT open a transaction, so the engine has to refuse the call
  // itself.
  EXPECT_THROW(db_.savepoint("fora"), engine::Error) << "a savepoint needs a transaction";
}

// The transaction statements are kept prepared on the connection: each one
// must run again after it failed, and again after it succeeded.
TEST_F(TransactionTest, TransactionStatementsRunAgainAfterSuccessAndFailure) {
  cursor_.open();
  // Keys are coupon * 10 + i. In each round i = 1 is undone by its savepoint, and round 2 is
  // rolled back as a whole, so 10, 12, 30 and 32 remain.
  for (int coupon = 1; coupon <= 3; ++coupon) {
    SCOPED_TRACE(coupon);
    db_.startTransaction();
    for (int i = 0; i < 3; ++i) {
      db_.savepoint("cupom");
      appendKey(std::to_string(coupon * 10 + i).c_str());
      if (i == 1) db_.rollbackToSavepoint("cupom");
      db_.releaseSavepoint("cupom");
    }
    try {
      // Fails in each round between statements that succeed: a prepared statement not reset after
      // its error would disturb the next round.
      db_.releaseSavepoint("nenhum");
      ADD_FAILURE() << "released a savepoint never set";
    } catch (const engine::Error& e) {
      EXPECT_EQ("Database Confeccao: cannot release savepoint 'nenhum': no such savepoint: nenhum",
                std::string(e.what()));
      // A missing savepoint must not look like another program's lock.
      EXPECT_FALSE(e.lockConflict());
    }
    try {
      db_.rollbackToSavepoint("nenhum");
      ADD_FAILURE() << "rolled back to a savepoint never set";
    } catch (const engine::Error& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find("no such savepoint")) << e.what();
    }
    EXPECT_TRUE(db_.inTransaction()) << "a failed savepoint statement keeps the transaction";
    if (coupon == 2) {
      db_.rollback();
    } else {
      db_.commit();
    }
  }
  EXPECT_EQ("10,12,30,32", keys());
}

TEST_F(TransactionTest, CommitAfterTheDatabaseRolledBackFailsAndEndsTheTransaction) {
  // RAISE(ROLLBACK) ends SQLite's transaction from inside the insert, while the engine still
  // counts itself as being in one.
  runSql(file(), "CREATE TRIGGER Desfaz BEFORE INSERT ON Numeracao WHEN NEW.Chave = 'X' "
                 "BEGIN SELECT RAISE(ROLLBACK, 'desfeito'); END;");
  cursor_.open();
  db_.startTransaction();
  appendKey("1");
  cursor_.append();
  cursor_.fieldByName("Chave").setString("X");
  EXPECT_THROW(cursor_.post(), engine::Error);
  // The refused row is still being edited after the failed post; cancelling it frees the cursor
  // for the later append.
  cursor_.cancel();
  try {
    db_.commit();
    ADD_FAILURE() << "committed";
  } catch (const engine::Error& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("cannot commit")) << e.what();
  }
  // A commit that fails still ends the transaction on the engine's side. Key 1 was posted without
  // error but went with the trigger's rollback, so the table is empty.
  EXPECT_FALSE(db_.inTransaction());
  EXPECT_EQ("NULL", keys());
  db_.startTransaction();  // the next transaction starts cleanly
  appendKey("2");
  db_.commit();
  EXPECT_EQ("2", keys());
}

TEST_F(TransactionTest, AnotherProgramsWriteLockIsALockConflict) {
  db_.disconnect();
  // Short, so that the two waits for the lock that follow take about a tenth of a second each.
  db_.params().add("BUSY TIMEOUT=100");
  db_.connect();  // WAL mode is set before the other program comes
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(file().string().c_str(), &other));
  // IMMEDIATE takes the write lock at once, without a write. startTransaction below fails on it,
  // so it too asks for the write lock at the start and not at the first post.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));

  const auto start = std::chrono::steady_clock::now();
  try {
    db_.startTransaction();
    ADD_FAILURE() << "started";
  } catch (const engine::Error& e) {
    EXPECT_TRUE(e.lockConflict());
    EXPECT_EQ(0u, std::string(e.what()).find("Database Confeccao: cannot start a transaction: "
                                              "the database is locked by another program"))
        << e.what();
  }
  // The limit is 10 ms below the timeout, to leave room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90))
      << "waits for the busy timeout first";
  EXPECT_FALSE(db_.inTransaction());

  // Outside a transaction a single post meets the same lock.
  cursor_.open();
  // Opening and appending work under the other program's lock, because in WAL mode a writer does
  // not block readers. The lock is met when the row is stored.
  cursor_.append();
  cursor_.fieldByName("Chave").setString("1");
  try {
    cursor_.post();
    ADD_FAILURE() << "stored";
  } catch (const engine::Error& e) {
    EXPECT_TRUE(e.lockConflict());
    EXPECT_EQ(0u, std::string(e.what()).find("TNumeracao: cannot store row in Numeracao: "
                                              "the database is locked by another program"))
        << e.what();
  }
  cursor_.cancel();
  // Ends the other program's transaction and releases its lock, so the same start that failed
  // above now succeeds.
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  EXPECT_NO_THROW(db_.startTransaction());
  db_.commit();

  // The same statements meet the lock again, and work again after it.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  try {
    db_.startTransaction();
    ADD_FAILURE() << "started under another program's lock";
  } catch (const engine::Error& e) {
    EXPECT_TRUE(e.lockConflict()) << e.what();
  }
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_NO_THROW(db_.startTransaction());
  db_.rollback();
}

// A stop asked for during the busy wait is carried out from another thread:
// the wait ends within milliseconds, as Cancelled and not as a lock conflict,
// and the next wait is a plain one again.
TEST_F(TransactionTest, ABusyWaitCancelledFromAnotherThreadEndsAtOnce) {
  db_.disconnect();
  // Twenty seconds, so far above the upper limit checked below that an early end can come only
  // from the cancel and not from the timeout.
  db_.params().add("BUSY TIMEOUT=20000");
  db_.connect();
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(file().string().c_str(), &other));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  // If these calls were remembered, the wait below would end at once instead of after the
  // canceller's first 200 ms.
  for (int i = 0; i < 3; ++i) db_.cancel();  // before any wait: meant for none

  // Shared with the canceller thread, hence atomic.
  std::atomic<bool> ended{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Repeats every 20 ms, because a single cancel that came before the wait began would be lost,
    // as the three above are.
    for (; !ended; std::this_thread::sleep_for(std::chrono::milliseconds(20))) db_.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    db_.startTransaction();
    ADD_FAILURE() << "started";
  } catch (const engine::Error& e) {
    EXPECT_TRUE(e.cancelled()) << e.what();
    EXPECT_NE(std::string::npos, std::string(e.what()).find("was cancelled")) << e.what();
  }
  // Set before the join, or the canceller's loop would not end. The thread must be joined before
  // it goes out of scope, since destroying a joinable std::thread terminates the program.
  ended = true;
  canceller.join();
  const auto waited = std::chrono::steady_clock::now() - start;
  // The first cancel comes 200 ms after the thread starts, and the clock starts slightly later, so
  // 190 ms allows for that gap.
  EXPECT_GE(waited, std::chrono::milliseconds(190)) << "the stale cancels ended the wait";
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  EXPECT_FALSE(db_.inTransaction());

  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // A cancel may also arrive after the wait has ended and before the flag is set; it must not
  // spoil this start either.
  EXPECT_NO_THROW(db_.startTransaction());
  db_.rollback();
}

TEST_F(TransactionTest, ChangeCounterMovesOnlyWithOtherProgramsCommits) {
  cursor_.open();
  // The cursor keeps the connection open, so there is a counter to read. The ASSERT stops the test
  // if there is none, since the later comparisons would then mean little.
  const auto before = db_.changeCounter();
  ASSERT_TRUE(before.has_value());
  appendKey("1");  // our own write
  EXPECT_EQ(before, db_.changeCounter());
  // runSql has its own connection, so to the engine this insert is another program's commit.
  runSql(file(), "INSERT INTO Numeracao VALUES ('2');");
  const auto after = db_.changeCounter();
  EXPECT_NE(before, after);
  // The cursor was the last user, so closing it drops the connection.
  cursor_.close();
  EXPECT_FALSE(db_.changeCounter().has_value()) << "no connection, no counter";
  cursor_.open();
  // The file did not change in between, yet the value must differ: a caller that kept the old
  // value then treats its data as stale and does not miss what others wrote while it was
  // disconnected.
  EXPECT_NE(after, db_.changeCounter()) << "a new connection never repeats an old value";
}

}  // namespace
