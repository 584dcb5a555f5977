// A connection that breaks: cut by a proxy between the program and a
// database server at chosen moments (mid-read, mid-write, after a commit
// reached the server and before its answer came back). The run connects
// again and goes on, asking what became of a commit whose answer was lost;
// when the server stays away, it ends once the time allowed runs out and
// says what is known. None of it is ever a coupon's failure; every header
// is counted once, and the report and the summary agree with what the
// database holds. A rerun afterwards posts the rest. Also: a lock given up.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include "DemoDatabase.h"
#include "LatencyProxy.h"
#include "adjustment/AdjustmentRun.h"
#include "adjustment/RunOptions.h"
#include "adjustment/support/HookedView.h"
#include "adjustment/support/SampleCopy.h"
#include "engine/Database.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "tables/DeclaredTables.h"

namespace {

namespace fs = std::filesystem;
using bench::LatencyProxy;
using testsupport::Backend;
using Moment = LatencyProxy::Moment;
using testsupport::HookedView;
using testsupport::reportedOutcomes;

const std::string kPrefix =
    "Ocorreu um problema na importação dos dados! Informe a mensagem de erro à Zelqora Sistemas: ";
constexpr int kCoupons = 1500;  // a batch of 1000, then one of 500

class ConnectionLossTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    fs::create_directories(sample_.parent_path());
    gendb::Options options;
    options.coupons = kCoupons;
    options.seed = 3;
    gendb::generate(sample_.string(), options, false);
  }

  // A new copy of the sample on the server, in `folder`, and a new proxy
  // in front of the server; the program waits `reconnectSeconds` at most
  // for a lost connection to come back.
  void freshCopy(const std::string& folder, int reconnectSeconds = 2) {
    copyFolder_ = dir_ / folder;
    try {
      copy_ = std::make_unique<testsupport::SampleCopy>(GetParam(), copyFolder_, sample_);
    } catch (const std::exception& e) {
      FAIL() << "copying the sample: " << e.what();
    }
    const bool firebird = GetParam() == Backend::FirebirdServer;
    proxy_ = std::make_unique<LatencyProxy>(
        firebird ? testsupport::FirebirdServer::instance().port()
                 : testsupport::PostgresServer::instance().port(),
        std::chrono::milliseconds(0));
    // The program reaches the server through the proxy, and gives a server
    // that went away a little time to come back.
    std::ofstream(aliases()) << copy_->server()->aliasSection()
                             << (firebird ? "" : "PORT=" + std::to_string(proxy_->port()) + "\n")
                             << "RECONNECT TIMEOUT=" << reconnectSeconds << "\n";
  }
  fs::path aliases() const { return copyFolder_ / "proxied-aliases.ini"; }

  // The first commit that stores billing rows takes the server two seconds,
  // so that a cut can fall between its arrival and its answer.
  void slowCommits() {
    if (GetParam() == Backend::PostgresOdbc) {
      copy_->sql(
          "CREATE FUNCTION slow_commit() RETURNS trigger AS $$ BEGIN "
          "IF current_setting('ajuste.slept', true) IS DISTINCT FROM 'yes' THEN "
          "PERFORM set_config('ajuste.slept', 'yes', true); PERFORM pg_sleep(2); END IF; "
          "RETURN NULL; END $$ LANGUAGE plpgsql;\n"
          "CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON faturamento DEFERRABLE "
          "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()");
    } else {
      copy_->sql(
          "CREATE TRIGGER SLOW_MARK FOR FATURAMENTO AFTER INSERT AS DECLARE I INTEGER; BEGIN "
          "I = RDB$SET_CONTEXT('USER_TRANSACTION', 'SLOW', '1'); END;\n"
          "CREATE TRIGGER SLOW_COMMIT ON TRANSACTION COMMIT AS DECLARE T0 TIMESTAMP; BEGIN "
          "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'SLOW') = '1') THEN BEGIN "
          "T0 = CAST('NOW' AS TIMESTAMP); "
          "WHILE (DATEDIFF(MILLISECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 2000) DO T0 = T0; "
          "END END");
    }
  }

  // Runs the button once; through the proxy unless `direct`. Returns the
  // message it ends with.
  std::string run(HookedView& view, const adjustment::RunOptions& options, bool direct = false) {
    testsupport::ScopedEnv aliasFile("AJUSTECUPONS_ALIASES",
                                   direct ? copy_->aliasFile().string() : aliases().string());
    engine::Database database;
    copy_->configure(database);
    if (!direct && GetParam() == Backend::FirebirdServer) {
      database.params().clear();
      database.params().add("SERVER NAME=" + testsupport::FirebirdServer::instance().connectionString(
                                                 copyFolder_ / "confeccao.fdb", proxy_->port()));
      database.params().add("USER NAME=SYSDBA");
      database.params().add("password=" + copy_->server()->password());
    }
    return testsupport::runButton(database, view, options, summary_);
  }

  int stored() { return std::stoi(copy_->sql("SELECT COUNT(*) FROM Faturamento")); }

  testsupport::TempDir dir_;
  const fs::path sample_ = dir_ / "sample" / engine::Database::kLocalFileName;
  fs::path copyFolder_;
  std::unique_ptr<testsupport::SampleCopy> copy_;
  std::unique_ptr<LatencyProxy> proxy_;
  adjustment::RunSummary summary_;
};

TEST_P(ConnectionLossTest, TheOutcomesSayWhatIsKnown) {
  struct Case {
    const char* name;
    Moment moment;
    long long amount;
    bool refuseAfter;
    bool slowCommit;
    int armAt;  // 0: when the reads begin; else at that header's position
    // What the run must say: a part of its message (nothing: it rides
    // through, and ends well), and how many coupons are posted and unknown.
    const char* says;
    int posted, unknown;
  };
  const Case cases[] = {
      {"cut mid-read of the first batch", Moment::Answer, 3, false, false, 0, nullptr, kCoupons,
       0},
      {"cut mid-read of the second batch", Moment::Answer, 1, false, false, 1000, nullptr,
       kCoupons, 0},
      // The 22nd request after the first batch is the second batch's first
      // insert of billing rows, on both servers.
      {"cut mid-write of the second batch", Moment::Request, 22, false, false, 1000, nullptr,
       kCoupons, 0},
      {"commit's answer lost, asked again", Moment::UnansweredRequest, 1000, false, true, 0,
       nullptr, kCoupons, 0},
      {"cut mid-read of the first batch, server gone", Moment::Answer, 3, true, false, 0,
       "connecting again failed for", 0, 0},
      {"cut mid-read of the second batch, server gone", Moment::Answer, 1, true, false, 1000,
       "connecting again failed for", 1000, 0},
      {"commit's answer lost, server gone", Moment::UnansweredRequest, 1000, true, true, 0,
       "running the program again is safe and will tell", 0, 1000},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshCopy("copy" + std::to_string(++number));
    if (c.slowCommit) slowCommits();
    HookedView view;
    auto arm = [&] { proxy_->cutOnce(c.moment, c.amount, c.refuseAfter); };
    if (c.armAt == 0)
      view.onConfigure = arm;
    else
      view.atPosition = c.armAt, view.onPosition = arm;
    adjustment::RunOptions options;
    options.keepGoing = true;  // which changes nothing: no coupon failed
    options.reportPath = (copyFolder_ / "report.csv").string();

    const std::string message = run(view, options);
    SCOPED_TRACE(message);
    EXPECT_TRUE(proxy_->cutMade());
    if (c.says) {
      EXPECT_EQ(message.rfind(kPrefix, 0), 0u) << "a failure of the run";
      EXPECT_NE(message.find(c.says), std::string::npos);
    } else {
      EXPECT_EQ(message, "Processo realizado com sucesso");
    }
    const adjustment::RunSummary& s = summary_;
    EXPECT_EQ(s.failed, 0) << "never a coupon's failure: "
                           << (s.failures.empty() ? "" : s.failures.front().first);
    EXPECT_EQ(s.posted + s.alreadyBilled + s.failed + s.notReached + s.unknown, kCoupons);
    EXPECT_EQ(s.posted, c.posted);
    EXPECT_EQ(s.unknown, c.unknown);
    // What the run says it posted is what the database holds; what it could
    // not tell about is there or not, as a whole batch.
    const int billed = stored();
    if (s.unknown == 0) {
      EXPECT_EQ(billed, s.posted);
    } else {
      EXPECT_TRUE(billed == s.posted || billed == s.posted + s.unknown) << billed;
    }
    auto reported = reportedOutcomes(options.reportPath);
    EXPECT_EQ(reported["posted"], s.posted);
    EXPECT_EQ(reported["unknown"], s.unknown);
    EXPECT_EQ(reported["failed"], 0);
    EXPECT_LE(reported["not reached"], s.notReached);

    // A rerun, the network mended, posts the rest and finds the others.
    HookedView again;
    EXPECT_EQ(run(again, {}, true), "Processo realizado com sucesso");
    EXPECT_EQ(summary_.posted, kCoupons - billed);
    EXPECT_EQ(summary_.alreadyBilled, billed);
    EXPECT_EQ(copy_->sql("SELECT COUNT(*), COUNT(DISTINCT Chave) FROM Faturamento"), "1500|1500");
  }
}

// A server that stays away: the wait to connect again shows, and a stop
// ends it at once; the batch committed before stays posted.
TEST_P(ConnectionLossTest, AStopEndsTheWaitToConnectAgain) {
  freshCopy("copy", 60);
  HookedView view;
  view.stopOn = "connecting again";
  view.atPosition = 1000;
  view.onPosition = [this] { proxy_->cutOnce(Moment::Answer, 1, true); };
  adjustment::RunOptions options;
  options.stopRequested = &view.stop;
  const std::string message = run(view, options);
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(view.stop) << message;
  EXPECT_LT(ended - view.asked, std::chrono::seconds(1));
  EXPECT_EQ(message, "Processo realizado com sucesso");
  EXPECT_EQ(summary_.posted, 1000);
  EXPECT_EQ(summary_.notReached, kCoupons - 1000);
  EXPECT_EQ(stored(), 1000);
}

// The program itself, headless, when it cannot tell: its summary counts
// the unknown coupons and its last line says that a rerun is safe.
TEST_P(ConnectionLossTest, TheLastLineSaysARerunIsSafeWhenNobodyCanTell) {
  freshCopy("copy");
  slowCommits();
  std::ofstream settings(copyFolder_ / "Zelqora.ini");
  if (GetParam() == Backend::FirebirdServer)
    settings << "[BDados]\nTipo=Interbase\nCaminho="
             << testsupport::FirebirdServer::instance().connectionString(
                    copyFolder_ / "confeccao.fdb", proxy_->port())
             << "\nSenha=" << copy_->server()->password() << "\n";
  else
    settings << "[BDados]\nTipo=MSSQL\nCaminho=" << copy_->server()->aliasName() << "\n";
  settings.close();
  proxy_->cutOnce(Moment::UnansweredRequest, 1000, true);
  const fs::path err = copyFolder_ / "err.txt";
  const std::string command = "cd '" + copyFolder_.string() + "' && AJUSTECUPONS_ALIASES='" +
                              aliases().string() + "' '" + AJUSTECUPONS_BIN_PATH +
                              "' --run 2>'" + err.string() + "' >/dev/null";
  const int status = std::system(command.c_str());
  std::ifstream in(err);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(lines[lines.size() - 3],
            "posted 0, already billed 0, failed 0, not reached 500, unknown 1000");
  EXPECT_EQ(lines[lines.size() - 2].rfind(kPrefix, 0), 0u) << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(),
            "whether 1000 coupons were posted is not known: the connection was lost before the "
            "database answered their commit, and asking again failed; running the program again "
            "is safe and will tell (it posts what was not stored and finds the rest already "
            "billed)");
}

INSTANTIATE_TEST_SUITE_P(Servers, ConnectionLossTest,
                         ::testing::Values(Backend::PostgresOdbc, Backend::FirebirdServer),
                         testsupport::backendTestName);

// A lock given up, or a numbering row that refuses every update, is no
// coupon's failure either: keeping going or not, the run ends there, and
// the coupons it did not post are not reached.
class LockGivenUpTest : public testsupport::RunFixture {};

TEST_F(LockGivenUpTest, EndsTheRunKeepingGoingOrNot) {
  struct Case {
    const char* name;
    bool locked;  // else a trigger refuses the update
    const char* says;
  };
  const Case cases[] = {
      {"another program holds the lock", true, "the numbering row is locked by another program"},
      {"a trigger refuses the numbering row's update", false, "numbering frozen"},
  };
  for (const Case& c : cases) {
    resetDatabase();
    setNumbering("000000");
    for (long long n = 1; n <= 3; ++n) addCoupon(testsupport::plainCoupon(n));
    if (!c.locked)
      exec("CREATE TRIGGER frozen BEFORE UPDATE ON Numeracao "
           "BEGIN SELECT RAISE(ABORT, 'numbering frozen'); END");
    sqlite3* other = nullptr;
    sqlite3_open(file().c_str(), &other);
    if (c.locked) {
      ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    for (bool keepGoing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (keepGoing ? ", keeping going" : ""));
      adjustment::RunOptions options;
      options.keepGoing = keepGoing;
      engine::Database database;
      database.params().add("PATH=" + folder());
      database.params().add("DEFAULT DRIVER=PARADOX");
      database.params().add("BUSY TIMEOUT=50");
      tables::DeclaredTables tables(database);
      adjustment::AdjustmentRun run(database, tables, view, options);
      std::string message;
      try {
        run.postUnbilledCoupons();
      } catch (const adjustment::RunError& e) {
        message = e.what();
      }
      EXPECT_EQ(message.rfind(kPrefix, 0), 0u) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
      EXPECT_EQ(run.summary().failed, 0);
      EXPECT_EQ(run.summary().notReached, 3);
      EXPECT_EQ(value("SELECT COUNT(*) FROM Faturamento"), "0");
    }
    if (c.locked) sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
}

}  // namespace
