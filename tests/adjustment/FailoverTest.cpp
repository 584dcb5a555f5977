// A run on a PostgreSQL primary with a streaming standby, through a data
// source that names both, while the primary stops (at once, or fast) and
// the standby takes over: right after a commit, in the middle of a batch's
// writes, while a commit waits, while the run reads, and while it starts.
// With the servers' synchronous_commit off or on, the run connects again,
// finds out what became of the batch in flight and ends well; the new
// primary holds every coupon it reported posted, each once and whole, its
// numbering row at the highest key; and a rerun posts nothing.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "DemoDatabase.h"
#include "PostgresPair.h"
#include "TargetDatabase.h"
#include "adjustment/AdjustmentRun.h"
#include "adjustment/RunOptions.h"
#include "adjustment/TotalsCheck.h"
#include "adjustment/support/HookedView.h"
#include "engine/Database.h"
#include "engine/odbc/OdbcConnection.h"
#include "support/OdbcDataSources.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "tables/DeclaredTables.h"

namespace {

namespace fs = std::filesystem;
using localservers::PostgresPair;
using Stop = PostgresPair::Stop;
using testsupport::HookedView;
using testsupport::reportedOutcomes;

constexpr int kCoupons = 5000;  // five batches of 1000
const char* const kSuccess = "Processo realizado com sucesso";

// The moments of the failover.
enum class Moment {
  AfterCommit,    // the first batch committed, the run goes on at once
  MidBatch,       // the second batch's rows are being written
  WhileCommitting,  // the second batch's commit is under way
  WhileReading,   // the run has counted the headers and reads on
  StartUp,        // the primary is down when the run starts; promoted 1 s later
};

struct Case {
  const char* name;
  Moment moment;
  Stop stop;
};

class FailoverTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(sample().parent_path());
    gendb::Options options;
    options.coupons = kCoupons;
    options.seed = 7;
    gendb::generate(sample().string(), options, false);
  }
  static fs::path sample() {
    static const testsupport::TempDir dir;
    return dir / "sample" / engine::Database::kLocalFileName;
  }

  // A new pair holding the sample, and the program's alias for it.
  void freshPair() {
    pair_.reset();
    PostgresPair::Options options;
    options.synchronousCommit = GetParam();
    pair_ = std::make_unique<PostgresPair>("ajustecupons-test-failover", options);
    pair_->sql("postgres", "CREATE DATABASE loja ENCODING 'UTF8' TEMPLATE template0");
    const std::string first = std::to_string(pair_->firstPort());
    const std::string second = std::to_string(pair_->secondPort());
    static int made = 0;
    source_ = "loja-" + std::to_string(++made) + "-" + first;
    std::ofstream(testsupport::dataSourceFolder() / "odbc.ini", std::ios::app)
        << "[" << source_ << "]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1,127.0.0.1\n"
        << "Port=" << first << "," << second << "\nDatabase=loja\n"
        << "pqopt=target_session_attrs=read-write\n";
    {
      auto target = engine::OdbcConnection::open(
          "DSN=" + source_ + ";UID=postgres;PWD=" + pair_->password(), 1);
      gendb::copySample(sample().string(), *target, false);
    }
    std::ofstream(dir_ / "aliases.ini") << "[Loja]\nDRIVER=ODBC\nDSN=" << source_
                                        << "\nUSER NAME=postgres\nPASSWORD=" << pair_->password()
                                        << "\nRECONNECT TIMEOUT=30\n";
    pair_->waitInSync();
  }

  // Runs the button once, as the program started with Tipo=MSSQL does.
  std::string run(HookedView& view, const adjustment::RunOptions& options) {
    testsupport::ScopedEnv aliases("AJUSTECUPONS_ALIASES", (dir_ / "aliases.ini").string());
    engine::Database database;
    database.setAliasName("Loja");
    try {
      // As the program's start-up: a failure here is tried again by the run.
      database.connect();
    } catch (const std::exception&) {
    }
    return testsupport::runButton(database, view, options, summary_);
  }

  // The totals check on whichever server is primary now: "" when clean.
  std::string totalsDifferences() {
    testsupport::ScopedEnv aliases("AJUSTECUPONS_ALIASES", (dir_ / "aliases.ini").string());
    engine::Database database;
    database.setAliasName("Loja");
    const auto result = adjustment::TotalsCheck(database).run(std::nullopt);
    return result.differences.empty() ? "" : result.differences.front();
  }

  std::string held(const std::string& query) { return pair_->sql("loja", query); }

  testsupport::TempDir dir_;
  std::unique_ptr<PostgresPair> pair_;
  std::string source_;
  adjustment::RunSummary summary_;
};

// A trigger that makes the second batch's billing rows or its commit take
// 1.5 s (once in the pair's life: a sequence counts), for a failover to
// fall in.
void slowSecondBatch(PostgresPair& pair, bool atCommit) {
  const std::string sleep =
      "CREATE SEQUENCE slept;\n"
      "CREATE FUNCTION slow_second() RETURNS trigger AS $$ BEGIN "
      "IF (SELECT COUNT(*) FROM faturamento) > 1000 AND nextval('slept') = 1 THEN "
      "PERFORM pg_sleep(1.5); END IF; RETURN NULL; END $$ LANGUAGE plpgsql;\n";
  pair.sql("loja", sleep + (atCommit ? "CREATE CONSTRAINT TRIGGER slow_second AFTER INSERT ON "
                                       "faturamento DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
                                       "EXECUTE FUNCTION slow_second()"
                                     : "CREATE TRIGGER slow_second AFTER INSERT ON faturamento "
                                       "FOR EACH STATEMENT EXECUTE FUNCTION slow_second()"));
  pair.waitInSync();
}

TEST_P(FailoverTest, TheRunRidesThroughAndTheNewPrimaryHoldsWhatItReported) {
  const Case cases[] = {
      {"immediate stop right after a commit", Moment::AfterCommit, Stop::Immediate},
      {"fast stop right after a commit", Moment::AfterCommit, Stop::Fast},
      {"immediate stop mid-batch", Moment::MidBatch, Stop::Immediate},
      {"immediate stop while a commit is under way", Moment::WhileCommitting, Stop::Immediate},
      {"immediate stop during the read phase", Moment::WhileReading, Stop::Immediate},
      {"start-up during the failover window", Moment::StartUp, Stop::Immediate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshPair();
    if (c.moment == Moment::MidBatch || c.moment == Moment::WhileCommitting)
      slowSecondBatch(*pair_, c.moment == Moment::WhileCommitting);

    HookedView view;
    std::thread failover;
    switch (c.moment) {
      case Moment::AfterCommit:
        view.atPosition = 1000;
        view.onPosition = [&] { pair_->failover(c.stop); };
        break;
      case Moment::MidBatch:
      case Moment::WhileCommitting:
        // Into the second batch's 1.5 s.
        view.atPosition = 1000;
        view.onPosition = [&] {
          failover = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            pair_->failover(c.stop);
          });
        };
        break;
      case Moment::WhileReading:
        view.onConfigure = [&] { pair_->failover(c.stop); };
        break;
      case Moment::StartUp:
        pair_->stopPrimary(c.stop);
        failover = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          pair_->promoteStandby();
        });
        break;
    }
    adjustment::RunOptions options;
    options.reportPath = (dir_ / "report.csv").string();
    const auto started = std::chrono::steady_clock::now();
    const std::string message = run(view, options);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    if (failover.joinable()) failover.join();
    SCOPED_TRACE(message);
    EXPECT_EQ(pair_->primaryPort(), pair_->secondPort()) << "the failover happened";

    const adjustment::RunSummary s = summary_;
    EXPECT_EQ(message, kSuccess);
    EXPECT_EQ(s.posted, kCoupons);
    EXPECT_EQ(s.failed + s.unknown + s.notReached, 0);
    EXPECT_EQ(reportedOutcomes(options.reportPath)["posted"], s.posted);
    // Every coupon reported posted is on the new primary, once and whole.
    const std::string holds = held(
        "SELECT COUNT(*), COUNT(DISTINCT Chave), COUNT(DISTINCT (Pedido, SerialECF)) "
        "FROM Faturamento");
    EXPECT_EQ(holds, "5000|5000|5000");
    EXPECT_EQ(held("SELECT (SELECT MAX(Chave) FROM Numeracao) = (SELECT MAX(Chave) FROM "
                   "Faturamento)"),
              "t")
        << "the numbering row holds the highest key";
    EXPECT_EQ(totalsDifferences(), "") << "nothing half posted";

    HookedView again;
    EXPECT_EQ(run(again, {}), kSuccess);
    EXPECT_EQ(summary_.posted, 0) << "a rerun posts nothing";

    std::printf("[failover] synchronous_commit %s | %s | %lld ms | %d reconnection waits shown | "
                "said: %.80s | new primary holds (rows, keys, coupons): %s\n",
                GetParam() ? "on" : "off", c.name, static_cast<long long>(took.count()),
                static_cast<int>(view.waits.size()), message.c_str(), holds.c_str());
  }
}

// A commit that waits for a synchronous standby that is gone (the promoted
// server kept the setting): the wait shows, and a stop ends it within a
// second. The server then commits without the standby's word (it says so),
// so the batch is posted, and the run stops after it.
TEST_P(FailoverTest, AStopEndsACommitThatWaitsForAStandbyGone) {
  freshPair();
  pair_->failover(Stop::Immediate);
  pair_->sql("postgres", "ALTER SYSTEM SET synchronous_standby_names = '*'");
  pair_->sql("postgres", "SELECT pg_reload_conf()");
  HookedView view;
  view.stopOn = "confirm the commit";
  adjustment::RunOptions options;
  options.stopRequested = &view.stop;
  const std::string message = run(view, options);
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(view.stop) << "the wait was shown: " << message;
  EXPECT_LT(ended - view.asked, std::chrono::seconds(1));
  EXPECT_EQ(message, kSuccess);
  EXPECT_EQ(summary_.posted, 1000);
  EXPECT_EQ(summary_.notReached, kCoupons - 1000);
  EXPECT_EQ(held("SELECT COUNT(*) FROM Faturamento"), "1000");
}

INSTANTIATE_TEST_SUITE_P(ServersSynchronousCommit, FailoverTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

}  // namespace
