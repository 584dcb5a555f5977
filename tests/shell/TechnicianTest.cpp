// What a shop's technician runs: `--run` with a report, a dry run, keeping
// going past bad coupons, and stopping a run with a signal. The program
// itself, on generated files.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DemoDatabase.h"
#include "support/CaughtSignals.h"
#include "support/Child.h"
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

Outcome runProgram(const testsupport::TempDir& folder, const std::vector<std::string>& args) {
  Outcome outcome;
  outcome.status = testsupport::runChild(
      {AJUSTECUPONS_BIN_PATH, args, folder.path(), {}, folder / "out.txt", folder / "err.txt"});
  outcome.out = readAll(folder / "out.txt");
  outcome.err = readAll(folder / "err.txt");
  return outcome;
}

#ifndef _WIN32
// Starts the program in `folder` with `args`; stdout and stderr to files,
// or stderr to `errFd` when one is given.
pid_t start(const testsupport::TempDir& folder, const std::vector<std::string>& args,
            int errFd = -1) {
  const std::string program = AJUSTECUPONS_BIN_PATH;
  const std::string out = (folder / "out.txt").string(), err = (folder / "err.txt").string();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.str().c_str()) != 0) _exit(127);
    if (!std::freopen(out.c_str(), "w", stdout)) _exit(127);
    if (errFd >= 0 ? dup2(errFd, 2) < 0 : !std::freopen(err.c_str(), "w", stderr)) _exit(127);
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
#endif

class TechnicianTest : public ::testing::Test {
 protected:
  // `coupons` generated coupons, the first `billed` billed; the coupons of
  // the headers at `bad` positions get a tax rate that cannot be read.
  void make(int coupons, int billed, const std::vector<int>& bad = {}) {
    gendb::Options options;
    options.coupons = coupons;
    options.billed = billed;
    gendb::generate(file().string(), options, true);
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

// A stop at every moment of a run: it ends within a second, also while the
// run waits for another program's lock, writes nothing more, keeps its
// report, and its last line says how far it got.
TEST_F(TechnicianTest, AStopEndsTheRunAtOnceAndSaysHowFarItGot) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine sends no console control event (GenerateConsoleCtrlEvent fails), so "
                  "no Ctrl-C or Ctrl-Break reaches a run";
#else
  enum class Left { All, Some, None };  // what is left to post at the stop
  struct Case {
    const char* moment;
    int signal;
    int coupons;
    Left left;
  };
  const Case cases[] = {
      {"as it starts up", SIGTERM, 2000, Left::All},
      {"while it waits for the lock, before its first batch", SIGINT, 2000, Left::All},
      {"while it waits for the lock, after its first batch", SIGTERM, 2000, Left::Some},
      {"after its last batch", SIGTERM, 1000, Left::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    make(c.coupons, 0);
    auto posted = [this] { return std::stoi(sql("SELECT COUNT(*) FROM Faturamento")); };
    // Another program's write lock, when the moment asks for one.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 30000);
    auto lock = [other] {
      ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    };
    // After the last batch the run is held where it writes its progress, on
    // a pipe filled up beforehand, so that it is still there to be stopped.
    int pipeEnds[2] = {-1, -1};
    if (c.left == Left::None) {
      ASSERT_EQ(pipe(pipeEnds), 0);
      fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
      const std::string filler(4096, '.');
      while (write(pipeEnds[1], filler.data(), filler.size()) > 0) {
      }
      fcntl(pipeEnds[1], F_SETFL, 0);
    }
    if (c.left == Left::All && c.signal == SIGINT) lock();

    const pid_t pid = start(dir, {"--run", "--report", "stop.csv"}, pipeEnds[1]);
    if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    auto until = [&](const std::function<bool()>& ready) {
      for (int i = 0; i < 20000 && !ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    switch (c.left) {
      case Left::All:
        // Its handlers go in first thing: from then on a signal reaches the
        // run, however early.
        until([&] { return testsupport::catchesSignal(pid, AJUSTECUPONS_BIN_PATH, SIGTERM); });
        // Long enough for the waiting line, when there is a wait.
        if (c.signal == SIGINT) std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        break;
      case Left::Some:
        until([&] { return posted() > 0; });
        lock();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        break;
      case Left::None:
        until([&] { return posted() == c.coupons; });
        break;
    }
    const int atSignal = posted();
    kill(pid, c.signal);
    const auto signalled = std::chrono::steady_clock::now();
    std::string drained;
    if (pipeEnds[0] >= 0) {
      char buffer[4096];
      for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        drained.append(buffer, static_cast<std::size_t>(got));
      close(pipeEnds[0]);
    }
    Outcome o = finish(dir, pid);
    const auto took = std::chrono::steady_clock::now() - signalled;
    if (c.left == Left::None) o.err = drained.substr(drained.find_first_not_of('.'));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_EQ(o.status, 128 + c.signal) << o.err;
    if (c.left != Left::None) {
      EXPECT_LT(took, std::chrono::milliseconds(1500)) << o.err;
    }
    const int done = posted();
    EXPECT_EQ(done, atSignal) << "written after the stop";
    const std::string n = std::to_string(done);
    switch (c.left) {
      case Left::All:
        EXPECT_EQ(done, 0);
        EXPECT_EQ(lines(o.err).back(), "stopped on request before any coupon was posted; run the "
                                       "program again to post them");
        break;
      case Left::Some:
        EXPECT_GT(done, 0);
        EXPECT_LT(done, c.coupons);
        EXPECT_EQ(lines(o.err).back(), "stopped on request after " + n +
                                           " coupons posted; run the program again to post the rest");
        break;
      case Left::None:
        EXPECT_EQ(lines(o.err).back(),
                  "stopped on request after the last coupon: " + n + " coupons posted, nothing "
                  "left to post");
        break;
    }
    if (c.signal == SIGINT) {
      EXPECT_NE(o.err.find("waiting for the database's write lock, which another program holds: "
                           "1 s\n"),
                std::string::npos)
          << o.err;
    }
    // The report lists every header: the posted ones as the database holds
    // them, the others as not reached.
    const std::vector<std::string> reported = outcomes("stop.csv");
    EXPECT_EQ(runs(reported), "1 x outcome" + (done ? ", " + n + " x posted" : std::string()) +
                                  (c.coupons > done
                                       ? ", " + std::to_string(c.coupons - done) + " x not reached"
                                       : std::string()));
    if (done > 0) {
      EXPECT_EQ(sql("SELECT MAX(Chave) = (SELECT Chave FROM Numeracao) FROM Faturamento"), "1");
    }
  }
#endif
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
    // Removed first: MinGW's copy_file does not overwrite.
    std::filesystem::remove(file());
    std::filesystem::copy_file(posted, file());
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
