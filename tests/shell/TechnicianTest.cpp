// What a shop's technician runs: `--run` with a report, a dry run, keeping
// going past bad coupons, and stopping a run with a signal. The program
// itself, on generated files.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DemoDatabase.h"
#include "support/RunSql.h"
#include "support/TempDir.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Starts the program in `folder` with `args`; stdout and stderr to files.
pid_t start(const testsupport::TempDir& folder, const std::vector<std::string>& args) {
  const std::string program = AJUSTECUPONS_BIN_PATH;
  const std::string out = (folder / "out.txt").string(), err = (folder / "err.txt").string();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.str().c_str()) != 0) _exit(127);
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(127);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

Outcome finish(const testsupport::TempDir& folder, pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  outcome.out = readAll(folder / "out.txt");
  outcome.err = readAll(folder / "err.txt");
  return outcome;
}

Outcome runProgram(const testsupport::TempDir& folder, const std::vector<std::string>& args) {
  return finish(folder, start(folder, args));
}

class TechnicianTest : public ::testing::Test {
 protected:
  // `coupons` generated coupons, the first `billed` billed; the coupons of
  // the headers at `bad` positions get a tax rate that cannot be read.
  void make(int coupons, int billed, const std::vector<int>& bad = {}) {
    gendb::Options options;
    options.coupons = coupons;
    options.billed = billed;
    gendb::generate(file().string(), options, false);
    std::ofstream(dir / "Zelqora.ini") << "[BDados]\nTipo=Standard\nCaminho=" << dir.str() << "\n";
    for (int position : bad)
      sql("UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = 'T18' WHERE (N_CUPOM, SERIAL_IMPRESSORA) = "
          "(SELECT N_CUPOM, SERIAL_IMPRESSORA FROM BR_CUPOM_MESTRE WHERE rowid = " +
          std::to_string(position) + ")");
  }
  std::filesystem::path file() const { return dir / "Confeccao.sqlite"; }
  std::string sql(const std::string& statement) { return testsupport::runSql(file(), statement); }
  // The outcome column of every line of a report.
  std::vector<std::string> outcomes(const std::string& report) {
    std::vector<std::string> result;
    for (const std::string& line : lines(readAll(dir / report))) {
      std::stringstream fields(line);
      std::string field;
      for (int i = 0; i < 3; ++i) std::getline(fields, field, ',');
      result.push_back(field);
    }
    return result;
  }
  // "<count> x <outcome>" for each run of equal outcomes.
  static std::string runs(const std::vector<std::string>& outcomes) {
    std::string text;
    for (std::size_t i = 0; i < outcomes.size();) {
      std::size_t j = i;
      while (j < outcomes.size() && outcomes[j] == outcomes[i]) ++j;
      text += (text.empty() ? "" : ", ") + std::to_string(j - i) + " x " + outcomes[i];
      i = j;
    }
    return text;
  }
  testsupport::TempDir dir;
};

TEST_F(TechnicianTest, TheReportAndKeepingGoingPastBadCoupons) {
  make(40, 10, {15, 30});

  const Outcome stopped = runProgram(dir, {"--run", "--report", "first.csv"});
  EXPECT_EQ(stopped.status, 1) << stopped.err;
  EXPECT_EQ(runs(outcomes("first.csv")),
            "1 x outcome, 10 x already billed, 4 x posted, 1 x failed, 25 x not reached");
  EXPECT_NE(stopped.err.find("posted 4, already billed 10, failed 1, not reached 25\n"),
            std::string::npos)
      << stopped.err;
  // Where the failure was: table, column, row, value.
  EXPECT_NE(stopped.err.find("  Table BR_CUPOM_DETALHE, column ALIQUOTA\n  Row: item 1 of coupon "),
            std::string::npos)
      << stopped.err;

  const Outcome kept = runProgram(dir, {"--run", "--keep-going", "--report", "second.csv"});
  EXPECT_EQ(kept.status, 1) << kept.err;
  EXPECT_EQ(runs(outcomes("second.csv")),
            "1 x outcome, 14 x already billed, 1 x failed, 14 x posted, 1 x failed, 10 x posted");
  const auto err = lines(kept.err);
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err[err.size() - 2], "posted 24, already billed 14, failed 2, not reached 0");
  EXPECT_EQ(err.back(),
            "2 coupons failed and were left unbilled (see above); the other coupons were posted");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM Faturamento"), "38");

  // Each posted line is what the database holds for its key.
  int checked = 0;
  for (const std::string& line : lines(readAll(dir / "second.csv"))) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
    if (f.size() < 9 || f[2] != "posted") continue;
    EXPECT_EQ(sql("SELECT Pedido || '|' || SerialECF || '|' || "
                  "(SELECT COUNT(*) FROM Estoque WHERE Chave1 = '" + f[3] + "') || '|' || "
                  "(SELECT COUNT(*) FROM CAReceber WHERE Chave = '" + f[3] + "') "
                  "FROM Faturamento WHERE Chave = '" + f[3] + "'"),
              f[1] + "|" + f[0] + "|" + f[4] + "|" + f[8])
        << line;
    EXPECT_EQ(sql("SELECT printf('%.2f|%.2f', Dinheiro, Cartao) FROM Faturamento WHERE Chave = '" +
                  f[3] + "'"),
              sql("SELECT printf('%.2f|%.2f', " + f[6] + ", " + f[7] + ")"))
        << "cash and card of " << line;
    ++checked;
  }
  EXPECT_EQ(checked, 24);
}

// Without a report the headers after the failing batch are never read:
// they are counted from the count made at the start.
TEST_F(TechnicianTest, WithoutAReportTheHeadersNotReachedAreCountedPastTheFailingBatch) {
  make(1100, 0, {500});
  const Outcome run = runProgram(dir, {"--run"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("posted 499, already billed 0, failed 1, not reached 600\n"),
            std::string::npos)
      << run.err;
}

TEST_F(TechnicianTest, ADryRunWritesNothingAndFindsWhatTheRunWouldFind) {
  make(30, 5, {20});
  sql("PRAGMA wal_checkpoint(TRUNCATE)");
  const std::string before = readAll(file());

  const Outcome dry = runProgram(dir, {"--run", "--dry-run", "--report", "dry.csv"});
  EXPECT_EQ(readAll(file()), before) << "a dry run changed the file";
  EXPECT_EQ(dry.status, 1) << dry.err;
  EXPECT_EQ(lines(dry.err).back(), "dry run: nothing was written");
  EXPECT_EQ(runs(outcomes("dry.csv")),
            "1 x outcome, 5 x already billed, 14 x would post, 1 x failed, 10 x not reached");

  const Outcome real = runProgram(dir, {"--run", "--report", "real.csv"});
  EXPECT_EQ(real.status, 1);
  // The same failure, and the same keys.
  const auto dryErr = lines(dry.err), realErr = lines(real.err);
  EXPECT_EQ(dryErr[dryErr.size() - 2], realErr.back());
  auto keys = [&](const std::string& report) {
    std::string text;
    for (const std::string& line : lines(readAll(dir / report)))
      text += line.substr(0, line.find(",,")) + "\n";
    return text;
  };
  std::string dryKeys = keys("dry.csv"), realKeys = keys("real.csv");
  for (std::string* k : {&dryKeys}) {
    for (std::size_t at; (at = k->find("would post")) != std::string::npos;)
      k->replace(at, 10, "posted");
  }
  EXPECT_EQ(dryKeys, realKeys);

  // Nothing to post: the last line says what would be done.
  sql("UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = '18.00' WHERE ALIQUOTA = 'T18'");
  const Outcome clean = runProgram(dir, {"--run", "--dry-run"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "dry run: nothing was written; 11 coupons would be posted\n");
}

TEST_F(TechnicianTest, ASignalStopsTheRunAfterACommittedBatch) {
  make(5000, 0);
  const int delays[] = {0, 150};
  for (int delay : delays) {
    for (int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::to_string(delay) + " ms, signal " + std::to_string(signal));
      const int before = std::stoi(sql("SELECT COUNT(*) FROM Faturamento"));
      std::filesystem::remove(dir / "stop.csv");
      const pid_t pid = start(dir, {"--run", "--report", "stop.csv"});
      // The run has begun once its report is there.
      for (int i = 0; i < 500 && !std::filesystem::exists(dir / "stop.csv"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      kill(pid, signal);
      const Outcome o = finish(dir, pid);
      const int posted = std::stoi(sql("SELECT COUNT(*) FROM Faturamento")) - before;
      int reported = 0;
      for (const std::string& outcome : outcomes("stop.csv")) reported += outcome == "posted";
      // Whole coupons only, the numbering row at the last key, and the
      // report saying what was stored.
      EXPECT_EQ(reported, posted);
      EXPECT_EQ(sql("SELECT (SELECT COUNT(*) FROM Estoque) = (SELECT SUM((SELECT COUNT(*) FROM "
                    "BR_CUPOM_DETALHE d WHERE d.N_CUPOM = CAST(f.Pedido AS INTEGER) AND "
                    "d.SERIAL_IMPRESSORA = f.SerialECF)) FROM Faturamento f)"),
                posted + before ? "1" : "");
      EXPECT_EQ(sql("SELECT COALESCE(MAX(Chave), '') = COALESCE((SELECT Chave FROM Numeracao), '') "
                    "FROM Faturamento"),
                "1");
      if (o.status == 0) continue;  // the run was done before the signal came
      EXPECT_EQ(o.status, 128 + signal) << o.err;
      EXPECT_EQ(lines(o.err).back(), "stopped on request after " + std::to_string(posted) +
                                         " coupons posted; run the program again to post the rest");
    }
  }
  // What is left is posted by the next run.
  const Outcome rest = runProgram(dir, {"--run"});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(sql("SELECT COUNT(*), COUNT(DISTINCT Chave) FROM Faturamento"), "5000|5000");
}

TEST_F(TechnicianTest, TheTotalsCheckFlagsWhatWasChangedByHand) {
  make(30, 0);
  const Outcome run = runProgram(dir, {"--run", "--check"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("totals check of 30 coupons: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("): no differences\n"), std::string::npos) << run.err;

  struct Case {
    const char* change;
    const char* difference;
  };
  const Case cases[] = {
      {"UPDATE Faturamento SET Cartao = Cartao + 1 WHERE Chave = '000007'",
       "key 000007): other payments "},
      {"UPDATE Faturamento SET Dinheiro = Dinheiro - 0.01 WHERE Chave = '000008'",
       "key 000008): cash payments "},
      {"DELETE FROM Estoque WHERE rowid = (SELECT MIN(rowid) FROM Estoque WHERE Chave1 = '000009')",
       " items but "},
      {"DELETE FROM CAReceber WHERE rowid = (SELECT MIN(rowid) FROM CAReceber)",
       "1 payment that is not cash ("},
      {"UPDATE CAReceber SET Valor = Valor + 1 WHERE rowid = (SELECT MIN(rowid) FROM CAReceber)",
       "1 payment that is not cash ("},
  };
  sql("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto posted = dir / "posted.sqlite";
  std::filesystem::copy_file(file(), posted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    sql(c.change);
    const Outcome check = runProgram(dir, {"--check"});
    sql("PRAGMA wal_checkpoint(TRUNCATE)");
    std::filesystem::copy_file(posted, file(), std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(check.status, 1) << check.err;
    EXPECT_NE(check.err.find(c.difference), std::string::npos) << check.err;
    EXPECT_NE(check.out.find("): 1 coupon differs\n"), std::string::npos) << check.out;
  }
  const Outcome clean = runProgram(dir, {"--check"});
  EXPECT_EQ(clean.status, 0) << clean.err;
}

// A posted coupon whose billing row the database took away again without a
// word (a trigger that deletes it once stored) is flagged by the check of
// that run, and the next run, the trigger gone, posts it.
TEST_F(TechnicianTest, TheTotalsCheckFlagsAPostedKeyThatNoBillingRowHolds) {
  make(30, 0);
  const std::string number = sql("SELECT N_CUPOM FROM BR_CUPOM_MESTRE WHERE rowid = 7");
  const std::string serial = sql("SELECT SERIAL_IMPRESSORA FROM BR_CUPOM_MESTRE WHERE rowid = 7");
  // Stored, so the insert's count is right, then taken away again: only the
  // check can see it.
  sql("CREATE TRIGGER DropOne AFTER INSERT ON Faturamento WHEN NEW.Pedido = '" + number +
      "' AND NEW.SerialECF = '" + serial +
      "' BEGIN DELETE FROM Faturamento WHERE rowid = NEW.rowid; END");
  const Outcome dropped = runProgram(dir, {"--run", "--check"});
  EXPECT_EQ(dropped.status, 1) << dropped.err;
  EXPECT_NE(dropped.err.find("coupon " + number + " (printer serial " + serial + ", key "),
            std::string::npos)
      << dropped.err;
  EXPECT_NE(dropped.err.find("): no billing row holds the key\n"), std::string::npos)
      << dropped.err;
  EXPECT_NE(dropped.err.find("totals check of 30 coupons: "), std::string::npos) << dropped.err;
  EXPECT_NE(dropped.err.find("): 1 coupon differs\n"), std::string::npos) << dropped.err;

  sql("DROP TRIGGER DropOne");
  const Outcome rest = runProgram(dir, {"--run", "--check"});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_NE(rest.err.find("totals check of 1 coupon: "), std::string::npos) << rest.err;
  EXPECT_NE(rest.err.find("): no differences\n"), std::string::npos) << rest.err;
}

}  // namespace
