// Whole runs of the program under faults: killed at random moments, and two
// runs at once on the same database. Whatever happens, every coupon ends up
// billed exactly once, whole, under keys that follow the numbering row.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DemoDatabase.h"
#include "support/TempDir.h"

namespace {

std::string programPath() {
  const char* path = std::getenv("AJUSTECUPONS_BIN");
  return path && *path ? path : AJUSTECUPONS_BIN_PATH;
}

// Starts `ajustecupons --run` in `folder`, its output thrown away.
pid_t startRun(const std::string& folder) {
  const std::string program = programPath();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::FILE* null = std::fopen("/dev/null", "w");
    if (null) {
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
    }
    execl(program.c_str(), program.c_str(), "--run", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  for (; kills < 30; ++kills) {
    pid_t pid = startRun(dir_.str());
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(delayMs * 1000 * jitter(random))));
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // it finished first
    ::kill(pid, SIGKILL);
    waitFor(pid);
    const std::string billed = scalar("SELECT COUNT(*) FROM Faturamento");
    if (billed != "0" && billed != "3000") ++partial;
    SCOPED_TRACE("after kill " + std::to_string(kills + 1) + " with " + billed + " billed");
    expectPostedWhole(false);
    delayMs *= 1.4;
  }
  EXPECT_GT(partial, 0) << "no kill struck in the middle of the posting";
  ASSERT_EQ(waitFor(startRun(dir_.str())), 0);
  expectPostedWhole(true);
  // And a further run writes nothing.
  const std::string before = scalar("SELECT COUNT(*) || '/' || max(Chave) FROM Faturamento");
  ASSERT_EQ(waitFor(startRun(dir_.str())), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) || '/' || max(Chave) FROM Faturamento"), before);
}

TEST_F(ReliabilityTest, TwoRunsAtOnce) {
  pid_t first = startRun(dir_.str());
  pid_t second = startRun(dir_.str());
  EXPECT_EQ(waitFor(first), 0);
  EXPECT_EQ(waitFor(second), 0);
  expectPostedWhole(true);
}
