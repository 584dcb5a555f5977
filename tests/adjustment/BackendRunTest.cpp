// The program's adjustment run, headless, over a database server holding the
// same sample as a generated local database: Firebird (embedded, and through
// a server on the loopback address), PostgreSQL and SQLite through ODBC,
// with the tables and columns named unquoted (each product's own case) and
// quoted as the program spells them. Each must end with the postings the
// local database gets, a dry run and the totals check must say what they
// say there, a second run must post nothing, and two runs at once must bill
// every coupon once.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "TargetDatabase.h"
#include "engine/Error.h"
#include "engine/support/Backends.h"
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

INSTANTIATE_TEST_SUITE_P(Servers, BackendRunTest,
                         ::testing::Combine(::testing::ValuesIn(testsupport::allServerBackends()),
                                            ::testing::Values(Spelling::Unquoted,
                                                              Spelling::Quoted)),
                         schemaName);
INSTANTIATE_TEST_SUITE_P(Servers, SharedRunTest,
                         ::testing::Combine(::testing::Values(Backend::FirebirdServer,
                                                              Backend::PostgresOdbc,
                                                              Backend::SqliteOdbc),
                                            ::testing::Values(Spelling::Unquoted)),
                         schemaName);

}  // namespace
