// The primary and streaming standby that the failover tests start
// (localservers::PostgresPair): after a failover the new primary holds what
// the old one committed and takes writes, and an ODBC data source that names
// both servers reaches whichever is primary, as a shop's would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>

#include "PostgresPair.h"
#include "engine/odbc/OdbcConnection.h"
#include "engine/support/RunStatements.h"
#include "support/OdbcDataSources.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using localservers::PostgresPair;
using Stop = PostgresPair::Stop;

struct FailoverCase {
  const char* name;
  Stop stop;
  PostgresPair::Options options;
  // Whether the test waits for the standby to replay the commit before the
  // stop; a synchronous standby or a fast stop must not need it.
  bool waitInSync;
};

void PrintTo(const FailoverCase& c, std::ostream* out) { *out << c.name; }

class PostgresPairTest : public ::testing::TestWithParam<FailoverCase> {};

TEST_P(PostgresPairTest, TheNewPrimaryHoldsWhatWasCommittedAndTakesWrites) {
  const FailoverCase& c = GetParam();
  const auto started = std::chrono::steady_clock::now();
  PostgresPair pair("ajustecupons-test-pair", c.options);
  const auto startup = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const std::string first = std::to_string(pair.firstPort());
  const std::string second = std::to_string(pair.secondPort());
  EXPECT_EQ(c.options.synchronousCommit ? "on" : "off",
            pair.sql("postgres", "SHOW synchronous_commit"));
  // The standby streams from the primary over TCP.
  EXPECT_EQ(std::string("127.0.0.1|streaming|") + (c.options.synchronousStandby ? "sync" : "async"),
            pair.sql("postgres",
                     "SELECT host(client_addr), state, sync_state FROM pg_stat_replication"));

  // Data sources that name both servers, in either order: libpq skips the
  // one that is down or only reads. The driver keeps 9 characters of Port,
  // room for two ports of four digits; longer ones go in pqopt, with Port
  // left empty (the driver refuses a port in both).
  const struct {
    std::string name;
    std::string port;
    std::string pqopt;
  } sources[] = {
      {"primary-first-" + first, first + "," + second, ""},
      {"standby-first-" + first, second + "," + first, ""},
      {"ports-in-pqopt-" + first, "", "port=" + second + "," + first + " "},
  };
  std::ofstream odbcIni(testsupport::dataSourceFolder() / "odbc.ini", std::ios::app);
  for (const auto& source : sources) {
    odbcIni << "[" << source.name << "]\nDriver=PostgreSQL Unicode\n"
            << "Servername=127.0.0.1,127.0.0.1\nPort=" << source.port << "\n"
            << "Database=postgres\npqopt=" << source.pqopt << "target_session_attrs=read-write\n";
  }
  odbcIni.close();
  auto connect = [&](const std::string& source) {
    return engine::OdbcConnection::open("DSN=" + source + ";UID=postgres;PWD=" + pair.password(),
                                        1);
  };
  auto expectEveryDataSourceReaches = [&](const std::string& port) {
    for (const auto& source : sources) {
      SCOPED_TRACE(source.name);
      EXPECT_EQ(port,
                testsupport::runStatements(*connect(source.name), "SELECT inet_server_port()"));
    }
  };
  expectEveryDataSourceReaches(first);

  pair.sql("postgres", "CREATE TABLE coupons (n integer); INSERT INTO coupons VALUES (1)");
  if (c.waitInSync) pair.waitInSync();
  const auto stopped = std::chrono::steady_clock::now();
  const auto promotion = pair.failover(c.stop);
  const auto failover = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - stopped);
  EXPECT_EQ(pair.secondPort(), pair.primaryPort());

  expectEveryDataSourceReaches(second);
  testsupport::runStatements(*connect(sources[0].name), "INSERT INTO coupons VALUES (2)");
  EXPECT_EQ("1,2",
            pair.sql("postgres", "SELECT string_agg(n::text, ',' ORDER BY n) FROM coupons"));
  EXPECT_THROW(pair.sql("postgres", "SELECT * FROM nothing_here"), std::runtime_error);

  std::printf("%s: pair started in %lld ms; failover in %lld ms, of which promotion %lld ms\n",
              c.name, static_cast<long long>(startup.count()),
              static_cast<long long>(failover.count()), static_cast<long long>(promotion.count()));
}

const FailoverCase kCases[] = {
    {"ImmediateStopAfterTheStandbyCaughtUp", Stop::Immediate, {true, false}, true},
    {"ImmediateStopWithASynchronousStandby", Stop::Immediate, {true, true}, false},
    {"FastStopWithoutSynchronousCommit", Stop::Fast, {false, false}, false},
};

INSTANTIATE_TEST_SUITE_P(Failover, PostgresPairTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
