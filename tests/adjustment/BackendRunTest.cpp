// The program's adjustment run, headless, over a database server holding the
// same sample as a generated local database: Firebird (embedded, and through
// a server on the loopback address), PostgreSQL and SQLite through ODBC,
// with the tables and columns named unquoted (each product's own case) and
// quoted as the program spells them. Each must end with the postings the
// local database gets, a dry run and the totals check must say what they
// say there, a second run must post nothing, and two runs at once must bill
// every coupon once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "TargetDatabase.h"
#include "engine/Error.h"
#include "engine/support/Backends.h"
#include "support/CaughtSignals.h"
#include "support/RunSql.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using gendb::Spelling;
using testsupport::Backend;

using Schema = std::tuple<Backend, Spelling>;

std::string schemaName(const ::testing::TestParamInfo<Schema>& info) {
  return testsupport::backendName(std::get<0>(info.param)) +
         (std::get<1>(info.param) == Spelling::Quoted ? "_Quoted" : "");
}

std::string programPath() {
  const char* path = std::getenv("AJUSTECUPONS_BIN");
  return path && *path ? path : AJUSTECUPONS_BIN_PATH;
}

std::string genDbPath() {
  const char* path = std::getenv("AJUSTECUPONS_GENDB");
  return path && *path ? path : AJUSTECUPONS_GENDB_PATH;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a command line; returns its exit code and puts its output in `output`.
int run(const std::string& command, const fs::path& outputFile, std::string& output) {
  const int status = std::system((command + " >'" + outputFile.string() + "' 2>&1").c_str());
  output = readFile(outputFile);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `sql` with each "{Name}" written as the schema names its tables and
// columns.
std::string spelled(Spelling spelling, const std::string& sql) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t open; (open = sql.find('{', at)) != std::string::npos;) {
    const std::size_t close = sql.find('}', open);
    out += sql.substr(at, open - at) +
           gendb::sqlName(spelling, sql.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  return out + sql.substr(at);
}

// What a run posted, in the same words on every database (Firebird's SELECT
// needs a FROM: it reads from its one-row RDB$DATABASE).
constexpr const char* kPostedSql =
    "SELECT (SELECT COUNT(*) FROM {Faturamento}), "
    "(SELECT COUNT(DISTINCT {Chave}) FROM {Faturamento}), "
    "(SELECT COUNT(*) FROM {Estoque}), (SELECT COUNT(*) FROM {Estoque} WHERE {Tipo} = 'Saída'), "
    "(SELECT COUNT(*) FROM {CAReceber}), "
    "(SELECT CAST(ROUND(SUM({Valor}) * 100) AS BIGINT) FROM {CAReceber}), "
    "(SELECT MAX({Chave}) FROM {Numeracao})";

// The line of `output` that begins with `start`, or the last line when
// `start` is empty; "" when there is none.
std::string lineOf(const std::string& output, const std::string& start = "") {
  std::string found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, start.size(), start) == 0) found = line;
  }
  return found;
}

// A generated local database in local/ and a copy of it for the shop on the
// backend, each with the settings file that points the program at it.
class BackendRunTest : public ::testing::TestWithParam<Schema> {
 protected:
  void SetUp() override {
    fs::create_directories(shop_);
    fs::create_directories(server_);
    std::string output;
    ASSERT_EQ(0, run("'" + genDbPath() + "' --coupons 250 --seed 7 '" + local_.string() + "'",
                     dir_ / "gendb.out", output))
        << output;
    base_ = std::make_unique<testsupport::BackendDatabase>(std::get<0>(GetParam()), server_);
    try {
      auto connection = base_->connect();
      gendb::copySample((local_ / "Confeccao.sqlite").string(), *connection, false, spelling());
    } catch (const std::exception& e) {
      FAIL() << "copying the sample: " << e.what();
    }
    std::ofstream(local_ / "Zelqora.ini")
        << "[BDados]\nTipo=Standard\nCaminho=" << local_.string() << "\n";
    // The "Interbase" kind names the server and gives the password; the
    // "MSSQL" kind names the alias, which holds the rest.
    std::ofstream settings(shop_ / "Zelqora.ini");
    if (base_->firebird()) {
      const auto lines = base_->startUpLines();
      settings << "[BDados]\nTipo=Interbase\nCaminho=" << lines[0].substr(lines[0].find('=') + 1)
               << "\nSenha=" << base_->password() << "\n";
    } else {
      settings << "[BDados]\nTipo=MSSQL\nCaminho=" << base_->aliasName() << "\n";
    }
    std::ofstream(dir_ / "aliases.ini") << base_->aliasSection() << "LOCK TIMEOUT=3\n";
  }

  Spelling spelling() const { return std::get<1>(GetParam()); }

  // The command line that runs the program headless in `folder`.
  std::string runCommand(const fs::path& folder, const std::string& options = "--run") const {
    return "cd '" + folder.string() + "' && AJUSTECUPONS_ALIASES='" +
           (dir_ / "aliases.ini").string() + "' '" + programPath() + "' " + options;
  }
  int runIn(const fs::path& folder, std::string& output, const std::string& options = "--run") {
    return run(runCommand(folder, options), dir_ / "run.out", output);
  }
  // `sql` run on the backend, its names spelled as the schema spells them.
  std::string sql(const std::string& text) { return base_->sql(spelled(spelling(), text)); }
  std::string posted() {
    return sql(std::string(kPostedSql) + (base_->firebird() ? " FROM RDB$DATABASE" : ""));
  }
  std::string postedLocally() {
    return testsupport::runSql(local_ / "Confeccao.sqlite",
                               spelled(Spelling::Unquoted, kPostedSql));
  }

  testsupport::TempDir dir_;
  const fs::path local_ = dir_ / "local";
  const fs::path shop_ = dir_ / "shop";
  const fs::path server_ = dir_ / "server";
  std::unique_ptr<testsupport::BackendDatabase> base_;
};

TEST_P(BackendRunTest, TheRunPostsWhatItPostsLocallyAndNothingTheSecondTime) {
  // The local database says what each step must say: a dry run, the run
  // with the totals check of what it posted, then the check of every
  // billed coupon.
  const char* const steps[] = {"--run --dry-run", "--run --check", "--check"};
  std::vector<std::string> expected;
  for (const char* step : steps) {
    std::string output;
    ASSERT_EQ(0, runIn(local_, output, step)) << step << "\n" << output;
    expected.push_back(output);
  }
  const std::string before = posted();
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i]);
    std::string output;
    ASSERT_EQ(0, runIn(shop_, output, steps[i])) << output;
    EXPECT_EQ(lineOf(expected[i]), lineOf(output)) << output;
    EXPECT_EQ(lineOf(expected[i], "totals check of "), lineOf(output, "totals check of "))
        << output;
    if (i == 0) {
      EXPECT_EQ(before, posted()) << "a dry run writes nothing";
    }
  }
  EXPECT_NE(std::string::npos, lineOf(expected[1]).find("Processo realizado com sucesso"));
  EXPECT_NE(std::string::npos, lineOf(expected[2]).find(": no differences"));

  const std::string first = posted();
  EXPECT_EQ(postedLocally(), first);
  EXPECT_EQ("250", first.substr(0, first.find('|'))) << "every coupon billed once";

  std::string output;
  ASSERT_EQ(0, runIn(shop_, output)) << output;
  EXPECT_EQ(first, posted()) << "a second run posts nothing";
  if (base_->firebird()) {
    EXPECT_EQ("5",
              sql("SELECT FIRST 1 OCTET_LENGTH({Tipo}) FROM {Estoque} WHERE {Tipo} = 'Saída'"))
        << "the mark is stored in the database's own character set";
  }
}

// Two programs at once on one database: the numbering row's lock and the
// check made under it keep every coupon billed once under a key of its own.
// (An embedded Firebird file belongs to one process at a time.)
class SharedRunTest : public BackendRunTest {};

TEST_P(SharedRunTest, TwoRunsAtOnceBillEveryCouponOnce) {
  std::string output;
  ASSERT_EQ(0, runIn(local_, output)) << output;
  const std::string both = "(" + runCommand(shop_) + " >'" + (dir_ / "a.out").string() +
                           "' 2>&1; echo $? >'" + (dir_ / "a.rc").string() + "') & (" +
                           runCommand(shop_) + " >'" + (dir_ / "b.out").string() +
                           "' 2>&1; echo $? >'" + (dir_ / "b.rc").string() + "') & wait";
  ASSERT_EQ(0, std::system(both.c_str()));
  for (const char* name : {"a", "b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ("0\n", readFile(dir_ / (std::string(name) + ".rc")))
        << readFile(dir_ / (std::string(name) + ".out"));
  }
  EXPECT_EQ(postedLocally(), posted());
  EXPECT_EQ("250|250", sql("SELECT COUNT(DISTINCT {Chave}), COUNT(DISTINCT {SerialECF} || '/' || "
                           "{Pedido}) FROM {Faturamento}"));
}

// A stop while the run waits for the numbering row, which another program
// holds: the wait is cancelled and the run ends within a second, having
// written nothing, with the stop's last line; the wait shows meanwhile.
// (SQLite's ODBC driver cannot cancel a wait: there the stop comes at the
// end of the driver's try, which lasts twice LOCK TIMEOUT, 6 s here; and
// what it waits for is the database's write lock.) The moments: early in
// the wait, once it shows, and in the second try.
class StopTest : public BackendRunTest {
 protected:
  // Starts the program's run in the shop's folder, its output to `log`.
  pid_t startRun(const std::string& log) const {
    const std::string program = programPath(), aliases = (dir_ / "aliases.ini").string();
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(shop_.c_str()) != 0) _exit(127);
      setenv("AJUSTECUPONS_ALIASES", aliases.c_str(), 1);
      if (!std::freopen(log.c_str(), "w", stdout) || dup2(1, 2) < 0) _exit(127);
      execl(program.c_str(), program.c_str(), "--run", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }
};

// A stop 300 ms after the start comes as the wait begins (or before it); the
// others come once the run has said it waits (1 s into the wait), and 2 s
// after that. Waiting for the line, not for a time, keeps a slow start-up
// (a loaded machine, a sanitizer) from moving a stop before the wait.
TEST_P(StopTest, AStopDuringTheLockWaitEndsTheRunAtOnce) {
  const struct {
    int afterMs;
    bool onceWaitShown;
    int signal;
  } moments[] = {{300, false, SIGTERM}, {0, true, SIGINT}, {2000, true, SIGTERM}};
  const bool sqlite = std::get<0>(GetParam()) == Backend::SqliteOdbc;
  const auto allowed = std::chrono::milliseconds(sqlite ? 7000 : 1500);
  const std::string waiting = std::string("waiting for ") +
                              (sqlite ? "the database's write lock" : "the numbering row") +
                              ", which another program holds: 1 s";
  const std::string log = (dir_ / "stop.out").string();
  for (const auto& moment : moments) {
    SCOPED_TRACE("signal " + std::to_string(moment.signal) + " " +
                 std::to_string(moment.afterMs) + " ms after " +
                 (moment.onceWaitShown ? "the wait is shown" : "the start"));
    auto holder = base_->connect();
    holder->begin();
    holder->prepare("UPDATE Numeracao SET Chave = Chave")->execute();

    fs::remove(log);  // the last moment's lines are not this run's
    const pid_t pid = startRun(log);
    if (moment.onceWaitShown) {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (readFile(log).find(waiting) == std::string::npos &&
             std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(moment.afterMs));
    kill(pid, moment.signal);
    const auto signalled = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(pid, &status, 0);
    const auto took = std::chrono::steady_clock::now() - signalled;
    holder->rollback();
    const std::string output = readFile(log);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + moment.signal) << output;
    EXPECT_LT(took, allowed) << output;
    EXPECT_EQ("0", posted().substr(0, posted().find('|'))) << "nothing is written";
    EXPECT_NE(output.find("\nstopped on request before any coupon was posted; run the program "
                          "again to post them\n"),
              std::string::npos)
        << output;
    if (moment.onceWaitShown) {
      EXPECT_NE(output.find(waiting), std::string::npos) << output;
    }
  }
}

// Stops at random moments around a lock wait, the other program letting go
// of the row at a random moment too, many times: a stop may come before the
// wait, during it, as it ends or while the batch is written. Every run ends
// by itself (never by a signal or a sanitizer's finding), with its batch
// posted whole or not at all, and says so. Run under AddressSanitizer, this
// is where a client library used from two threads at once would show.
TEST_P(StopTest, StopsAtRandomMomentsAroundALockWaitLeaveEverythingWhole) {
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> moment(0, 1500);
  const std::string log = (dir_ / "stress.out").string();
  int stopped = 0;
  for (int run = 0; run < 25; ++run) {
    const int stopAfter = moment(random), releaseAfter = moment(random);
    const int signal = run % 2 ? SIGINT : SIGTERM;
    SCOPED_TRACE("run " + std::to_string(run) + ": stop after " + std::to_string(stopAfter) +
                 " ms, lock let go after " + std::to_string(releaseAfter) + " ms");
    base_->sql("DELETE FROM Estoque;\nDELETE FROM CAReceber;\nDELETE FROM Faturamento;\n"
               "UPDATE Numeracao SET Chave = '000000'");
    auto holder = base_->connect();
    holder->begin();
    holder->prepare("UPDATE Numeracao SET Chave = Chave")->execute();
    const pid_t pid = startRun(log);
    // Moments count from when the program catches signals (first thing it
    // does); before that a signal meets the test's own child.
    for (int i = 0; i < 5000 && !testsupport::catchesSignal(pid, programPath(), signal); ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto started = std::chrono::steady_clock::now();
    bool released = false;
    for (const int at : {std::min(stopAfter, releaseAfter), std::max(stopAfter, releaseAfter)}) {
      std::this_thread::sleep_until(started + std::chrono::milliseconds(at));
      if (at == releaseAfter && !released) {
        holder->rollback();
        released = true;
      } else {
        kill(pid, signal);
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!released) holder->rollback();
    const std::string output = readFile(log);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << output;
    const int code = WEXITSTATUS(status);
    const std::string counts = posted();
    const std::string billed = counts.substr(0, counts.find('|'));
    EXPECT_TRUE(code == 0 || code == 128 + signal) << output;
    EXPECT_TRUE(billed == "0" || billed == "250") << counts << "\n" << output;
    EXPECT_EQ(output.find("Error reading data"), std::string::npos) << output;
    if (code == 0) continue;
    ++stopped;
    EXPECT_NE(output.find(billed == "0" ? "\nstopped on request before any coupon was posted"
                                        : "\nstopped on request after the last coupon: 250"),
              std::string::npos)
        << output;
  }
  EXPECT_GT(stopped, 5) << "the stops came too late to test anything";
}

INSTANTIATE_TEST_SUITE_P(Servers, BackendRunTest,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allServerBackends()),
                                            ::testing::Values(Spelling::Unquoted,
                                                              Spelling::Quoted)),
                         schemaName);
INSTANTIATE_TEST_SUITE_P(Servers, StopTest,
                         ::testing::Combine(::testing::Values(Backend::FirebirdServer,
                                                              Backend::PostgresOdbc,
                                                              Backend::SqliteOdbc),
                                            ::testing::Values(Spelling::Unquoted)),
                         schemaName);
INSTANTIATE_TEST_SUITE_P(Servers, SharedRunTest,
                         ::testing::Combine(::testing::Values(Backend::FirebirdServer,
                                                              Backend::PostgresOdbc,
                                                              Backend::SqliteOdbc),
                                            ::testing::Values(Spelling::Unquoted)),
                         schemaName);

}  // namespace
