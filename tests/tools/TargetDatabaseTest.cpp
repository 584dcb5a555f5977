// The generated sample copied into a database reached through an alias:
// every cursor opens on it and finds the rows of the local sample.
#include "TargetDatabase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/support/FirebirdFile.h"
#include "support/RunSql.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "tables/DeclaredTables.h"

namespace {

namespace fs = std::filesystem;

// The kind of database behind the alias; each test runs once per value.
enum class Target { FirebirdEmbedded, SqliteAlias };

// Holds a generated local sample and an empty target database. Member order matters: dir_ comes
// first because the alias file path and sample_ are built from it, and the environment variable is
// set before SetUp writes the file it names.
class TargetDatabaseTest : public ::testing::TestWithParam<Target> {
 protected:
  // Generates the sample, creates the empty target for the current parameter, then describes that
  // target in the alias file under the name the target database is given.
  void SetUp() override {
    gendb::Options options;
    options.coupons = 60;
    options.billed = 20;
    // A fixed seed keeps the sample from varying between runs.
    options.seed = 5;
    gendb::generate(sample_.string(), options, false);

    std::ofstream aliases(dir_ / "aliases.ini");
    if (GetParam() == Target::FirebirdEmbedded) {
      const fs::path file = dir_ / "shop.fdb";
      testsupport::createFirebirdDatabase(testsupport::FirebirdTarget(file));
      aliases << "[Loja]\nDRIVER=FIREBIRD\nSERVER NAME=" << file.string()
              << "\nUSER NAME=SYSDBA\n";
    } else {
      const fs::path file = dir_ / "shop.sqlite";
      // An empty database: a header and no tables (an empty file is no
      // database at all).
      testsupport::runSql(file, "PRAGMA user_version = 1;");
      aliases << "[Loja]\nDRIVER=SQLITE\nDATABASE=" << file.string() << "\n";
    }
    // Flushes the entry to disk before anything looks the alias up; the stream would otherwise
    // hold it until SetUp returns.
    aliases.close();
    target_.setAliasName("Loja");
    // Points the local database at the folder that holds the sample, so the expected rows come
    // from the file that is copied.
    local_.params().add("PATH=" + dir_.str());
  }
  testsupport::TempDir dir_;
  testsupport::ScopedEnv aliasFile_{"AJUSTECUPONS_ALIASES", (dir_ / "aliases.ini").string()};
  const fs::path sample_ = dir_ / engine::Database::kLocalFileName;
  engine::Database local_{"Local"};
  engine::Database target_{"Shop"};
};

TEST_P(TargetDatabaseTest, EveryCursorOpensOnTheCopyWithTheSampleRows) {
  // Stops the test when nothing was copied, since the comparisons below would have no copy to
  // check.
  ASSERT_GT(gendb::copySample(sample_.string(), target_, false), 0);

  tables::DeclaredTables expected(local_);
  tables::DeclaredTables actual(target_);
  // Pairs the same cursor on both databases. The pointers refer to members of `expected` and
  // `actual`, which outlive the loop.
  engine::Table* const pairs[][2] = {
      {&expected.TBrCupomMestre, &actual.TBrCupomMestre},
      {&expected.TBrCupomDetalhe, &actual.TBrCupomDetalhe},
      {&expected.TBrCupomPagamento, &actual.TBrCupomPagamento},
      {&expected.TFaturamento, &actual.TFaturamento},
      {&expected.TFaturamento2, &actual.TFaturamento2},
      {&expected.TNumeracao, &actual.TNumeracao},
      {&expected.TEstoque, &actual.TEstoque},
      {&expected.TProdutos, &actual.TProdutos},
      {&expected.TCAR, &actual.TCAR},
      {&expected.TClientes, &actual.TClientes},
  };
  for (auto& [local, copy] : pairs) {
    SCOPED_TRACE(local->name());
    local->open();
    // A cursor that cannot open on the copy is recorded as a failure and skipped, so one run
    // reports every such cursor instead of stopping at the first.
    try {
      copy->open();
    } catch (const engine::Error& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    // Row counts are compared for the whole table, but values only for the first row.
    EXPECT_EQ(local->recordCount(), copy->recordCount());
    // The first row, field by field: each kind survives its column type.
    if (local->eof()) continue;
    // Fields of an empty copy have no row to compare, so this ends the test instead of moving on
    // to the next pair.
    ASSERT_FALSE(copy->eof());
    for (std::size_t i = 0; i < local->fieldCount(); ++i) {
      // Comparing as text lets the two databases use different column types as long as the value
      // reads the same.
      EXPECT_EQ(local->field(i).asString(), copy->field(i).asString())
          << local->field(i).fieldName();
    }
    local->close();
    copy->close();
  }
}

// Copies three times: the first fills the target, the second must throw, and the third replaces
// what is there.
TEST_P(TargetDatabaseTest, ExistingTablesAreRefusedUnlessReplaced) {
  const auto rows = gendb::copySample(sample_.string(), target_, false);
  try {
    gendb::copySample(sample_.string(), target_, false);
    // Reached only if the second copy returns normally. The failure is recorded without leaving
    // the test, so the replacing copy is still exercised.
    ADD_FAILURE() << "a second copy was not refused";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    // The message must name the cause and the option that overrides it, not merely be some error.
    EXPECT_NE(std::string::npos, message.find("already holds the tables")) << message;
    EXPECT_NE(std::string::npos, message.find("--force")) << message;
  }
  // Replacing must report the same result as the first copy into the empty target.
  EXPECT_EQ(rows, gendb::copySample(sample_.string(), target_, true));
  tables::DeclaredTables actual(target_);
  actual.TBrCupomMestre.open();
  // The sample was generated with 60 coupons; rows appended to the old ones instead of replacing
  // them would give 120.
  EXPECT_EQ(60, actual.TBrCupomMestre.recordCount()) << "the replaced tables hold one copy";
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetDatabaseTest,
                         ::testing::Values(Target::FirebirdEmbedded, Target::SqliteAlias),
                         [](const ::testing::TestParamInfo<Target>& info) {
                           // Names each instance after its target, so a failure shows which
                           // database it came from instead of an index.
                           return info.param == Target::FirebirdEmbedded ? "FirebirdEmbedded"
                                                                         : "SqliteAlias";
                         });

}  // namespace
