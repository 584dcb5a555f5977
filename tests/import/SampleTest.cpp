// The generator's sample, once as its SQLite file and once as Paradox
// tables brought in by ajustecupons-import: the headless run posts the same
// rows over both.
#include <gtest/gtest.h>

#include <string>

#include "DemoDatabase.h"
#include "ParadoxSample.h"
#include "import/support/Programs.h"
#include "support/RunSql.h"
#include "support/TempDir.h"
#include "tables/DeclaredTables.h"

namespace {

namespace fs = std::filesystem;
using testsupport::runSql;

// Every declared column of a table, row by row in the table's own order.
// Paradox has no empty text apart from a blank field, so an empty text and
// NULL read alike here: the billed rows of the sample hold empty texts that
// come back from Paradox as NULL, and the run reads both as "".
std::string dump(const fs::path& file, const std::string& table) {
  std::string columns;
  for (const tables::CursorDecl& decl : tables::allCursors()) {
    if (decl.table != table) continue;
    for (const engine::FieldDef& field : decl.fields)
      columns += (columns.empty() ? "" : " || '|' || ") + std::string("coalesce(\"") +
                 std::string(field.name) + "\", '')";
    break;
  }
  return runSql(file, "SELECT group_concat(line, char(10)) FROM (SELECT " + columns +
                          " AS line FROM \"" + table + "\" ORDER BY rowid)");
}

TEST(ImportedSample, PostsWhatTheGeneratedSamplePosts) {
  gendb::Options options;
  options.coupons = 80;
  options.billed = 15;
  options.seed = 7;

  testsupport::TempDir generated;
  gendb::generate((generated / "Confeccao.sqlite").string(), options, false);
  testsupport::TempDir imported;
  gendb::writeParadoxSample(imported.path(), options, 850);
  const auto import = testsupport::runImport({imported.str()}, imported.path());
  ASSERT_EQ(import.status, 0) << import.err;

  // The tables came over whole.
  for (const char* table : {"BR_CUPOM_MESTRE", "BR_CUPOM_DETALHE", "BR_CUPOM_PAGAMENTO",
                            "Cad_Produtos", "Cad_Clientes", "Faturamento", "Numeracao"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(dump(imported / "Confeccao.sqlite", table), dump(generated / "Confeccao.sqlite", table));
  }

  for (const testsupport::TempDir* dir : {&generated, &imported}) {
    const auto run = testsupport::runAdjustment(dir->path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Processo realizado com sucesso\n");
  }
  for (const char* table : {"Faturamento", "Estoque", "CAReceber", "Numeracao"}) {
    SCOPED_TRACE(table);
    const std::string posted = dump(imported / "Confeccao.sqlite", table);
    EXPECT_EQ(posted, dump(generated / "Confeccao.sqlite", table));
    EXPECT_FALSE(posted.empty());
  }
  EXPECT_EQ(runSql(imported / "Confeccao.sqlite", "SELECT count(*) FROM Faturamento"), "80");
}

}  // namespace
