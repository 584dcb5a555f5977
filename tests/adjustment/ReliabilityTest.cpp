// Whole runs of the program under faults: killed at random moments, and two
// runs at once on the same database. Whatever happens, every coupon ends up
// billed exactly once, whole, under keys that follow the numbering row.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DemoDatabase.h"
#include "adjustment/support/RunFixture.h"
#include "support/Child.h"
#include "support/TempDir.h"

namespace {

std::string programPath() {
  const char* path = std::getenv("AJUSTECUPONS_BIN");
  return path && *path ? path : AJUSTECUPONS_BIN_PATH;
}

// Starts `ajustecupons --run` in `folder`, its output (stdout and stderr)
// going to `log`, or thrown away. Killing it is SIGKILL on Linux,
// TerminateProcess on Windows: either ends it between any two instructions.
std::unique_ptr<testsupport::Child> startRun(const std::string& folder, const std::string& log = "") {
  const std::filesystem::path output =
      log.empty() ? std::filesystem::path(folder) / "run.log" : std::filesystem::u8path(log);
  return std::make_unique<testsupport::Child>(testsupport::ChildOptions{
      programPath(), {"--run"}, std::filesystem::u8path(folder), {}, output, output});
}

// The last `count` lines of a run's log, for a failure message.
std::string lastLines(const std::string& log, std::size_t count = 15) {
  std::ifstream in(log, std::ios::binary);
  std::deque<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
    if (lines.size() > count) lines.pop_front();
  }
  std::string text;
  for (const auto& line : lines) text += "  | " + line + "\n";
  return text;
}

class ReliabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gendb::Options options;
    options.coupons = 3000;
    options.seed = 11;
    gendb::generate(file(), options, false);
    std::ofstream(dir_ / "Zelqora.ini") << "[BDados]\nTipo=Standard\nCaminho=" << dir_.str() << "\n";
  }

  std::string file() const { return (dir_ / "Confeccao.sqlite").string(); }

  std::string scalar(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    std::string result = "(error)";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      if (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(st, 0);
        result = text ? reinterpret_cast<const char*>(text) : "NULL";
      } else {
        result = "(no row)";
      }
    } else {
      result = std::string("(error) ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
  }

  // Every billed coupon billed once, with all its stock lines, receivables
  // and totals, under the keys 000001..N in the order of the billing rows,
  // and the numbering row at N; with `all`, every coupon is billed.
  void expectPostedWhole(bool all) {
    const std::string coupons = all ? scalar("SELECT COUNT(*) FROM BR_CUPOM_MESTRE")
                                    : scalar("SELECT COUNT(*) FROM Faturamento");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Faturamento"), coupons);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM (SELECT 1 FROM Faturamento GROUP BY Pedido, SerialECF)"),
              coupons);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT Chave) FROM Faturamento"), coupons);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM (SELECT Chave, ROW_NUMBER() OVER (ORDER BY Chave2) AS n "
                     "FROM Faturamento) WHERE CAST(Chave AS INTEGER) <> n"),
              "0");
    EXPECT_EQ(scalar("SELECT CAST(Chave AS INTEGER) FROM Numeracao"), coupons);
    // Stock lines and receivables per billing entry match the coupon's rows.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Faturamento f WHERE "
                     "(SELECT COUNT(*) FROM Estoque e WHERE e.Chave1 = f.Chave) <> "
                     "(SELECT COUNT(*) FROM BR_CUPOM_DETALHE d WHERE CAST(d.N_CUPOM AS TEXT) = f.Pedido "
                     "   AND d.SERIAL_IMPRESSORA = f.SerialECF)"),
              "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Faturamento f WHERE "
                     "(SELECT COUNT(*) FROM CAReceber c WHERE c.Chave = f.Chave) <> "
                     "(SELECT COUNT(*) FROM BR_CUPOM_PAGAMENTO p WHERE CAST(p.N_CUPOM AS TEXT) = f.Pedido "
                     "   AND p.SERIAL_IMPRESSORA = f.SerialECF AND p.DESCRICAO IS NOT 'Dinheiro')"),
              "0");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM Faturamento f WHERE "
                     "abs(f.Dinheiro - coalesce((SELECT SUM(VALOR) FROM BR_CUPOM_PAGAMENTO p "
                     "  WHERE CAST(p.N_CUPOM AS TEXT) = f.Pedido AND p.SERIAL_IMPRESSORA = f.SerialECF "
                     "  AND p.DESCRICAO = 'Dinheiro'), 0)) > 0.001 OR "
                     "abs(f.Cartao - coalesce((SELECT SUM(VALOR) FROM BR_CUPOM_PAGAMENTO p "
                     "  WHERE CAST(p.N_CUPOM AS TEXT) = f.Pedido AND p.SERIAL_IMPRESSORA = f.SerialECF "
                     "  AND p.DESCRICAO IS NOT 'Dinheiro'), 0)) > 0.001"),
              "0");
  }

  testsupport::TempDir dir_;
};

}  // namespace

TEST_F(ReliabilityTest, KilledAtRandomMomentsThenRunToTheEnd) {
  // Kills come later and later (with some jitter) until a run gets to its
  // end by itself; after each one what is stored must be whole.
  std::mt19937 random(20261216);
  std::uniform_real_distribution<double> jitter(0.7, 1.3);
  double delayMs = 40;
  int kills = 0, partial = 0;
  {
    // One kill sure to strike between two batches, however fast or slow
    // the machine: once the first batch is committed, another program
    // takes the write lock, so the run waits for it with its next batch.
    const auto run = startRun(dir_.str());
    for (int i = 0; i < 3000 && scalar("SELECT COUNT(*) FROM Faturamento") == "0"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    sqlite3* db = nullptr;
    sqlite3_open((dir_ / "Confeccao.sqlite").u8string().c_str(), &db);
    sqlite3_busy_timeout(db, 30000);
    const bool locked = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    run->kill();
    run->wait();
    if (locked) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const std::string billed = scalar("SELECT COUNT(*) FROM Faturamento");
    if (billed != "0" && billed != "3000") ++partial;
    SCOPED_TRACE("after the kill between batches, with " + billed + " billed");
    expectPostedWhole(false);
  }
  for (; kills < 30; ++kills) {
    const auto run = startRun(dir_.str());
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(delayMs * 1000 * jitter(random))));
    if (run->finished()) break;  // it finished first
    run->kill();
    run->wait();
    const std::string billed = scalar("SELECT COUNT(*) FROM Faturamento");
    if (billed != "0" && billed != "3000") ++partial;
    SCOPED_TRACE("after kill " + std::to_string(kills + 1) + " with " + billed + " billed");
    expectPostedWhole(false);
    delayMs *= 1.4;
  }
  EXPECT_GT(partial, 0) << "no kill struck in the middle of the posting";
  ASSERT_EQ(startRun(dir_.str())->wait(), 0);
  expectPostedWhole(true);
  // And a further run writes nothing.
  const std::string before = scalar("SELECT COUNT(*) || '/' || max(Chave) FROM Faturamento");
  ASSERT_EQ(startRun(dir_.str())->wait(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) || '/' || max(Chave) FROM Faturamento"), before);
}

TEST_F(ReliabilityTest, TwoRunsAtOnce) {
  const std::string logs[] = {(dir_ / "first.log").string(), (dir_ / "second.log").string()};
  const auto start = std::chrono::steady_clock::now();
  const auto first = startRun(dir_.str(), logs[0]);
  const auto second = startRun(dir_.str(), logs[1]);
  const int statuses[] = {first->wait(), second->wait()};
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  for (int run = 0; run < 2; ++run)
    EXPECT_EQ(statuses[run], 0) << (run == 0 ? "first" : "second") << " run, both done after "
                                << seconds.count() << " s; its last lines:\n"
                                << lastLines(logs[run]);
  expectPostedWhole(true);
}

// Another program that holds the write lock nearly all the time but commits
// every few milliseconds (another run writing batch after batch on a loaded
// machine) is getting on: the run waits for it however many of its own tries
// time out, and posts once the lock is free. A holder that never commits
// still makes the run give up after three tries (RunTest).
class LockWaitTest : public testsupport::RunFixture {};

TEST_F(LockWaitTest, AnotherProgramThatKeepsCommittingIsWaitedFor) {
  setNumbering("000000");
  addCoupon(testsupport::plainCoupon());
  exec("CREATE TABLE OutroPrograma (n INTEGER)");

  std::atomic<bool> holding{false};
  std::thread other([this, &holding] {
    sqlite3* db = nullptr;
    sqlite3_open(file().c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
      sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO OutroPrograma VALUES (1)", nullptr, nullptr,
                   nullptr);
      holding = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      // Let go and take it again at once: no waiter sees it free.
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  });
  while (!holding) std::this_thread::yield();
  // Tries of 100 ms: about fifteen of them time out while the other program
  // works.
  const std::string error = run({"BUSY TIMEOUT=100"});
  other.join();
  EXPECT_EQ("", error);
  EXPECT_EQ("1", value("SELECT COUNT(*) FROM Faturamento"));
}
