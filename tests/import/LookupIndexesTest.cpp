// An imported shop's run finds each batch's items, payments and billing
// entries through indexes the importer made, instead of reading those whole
// tables once per batch.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "ParadoxSample.h"
#include "adjustment/AdjustmentRun.h"
#include "adjustment/support/RunFixture.h"
#include "engine/Database.h"
#include "import/support/Programs.h"
#include "support/TempDir.h"
#include "tables/DeclaredTables.h"

namespace {

namespace fs = std::filesystem;

// The text of every statement run on the connections this process opens
// while it is recorded, as prepared (a ? for each value).
std::mutex tracedMutex;
std::vector<std::string> traced;

int onStatement(unsigned, void*, void* statement, void*) {
  std::lock_guard<std::mutex> lock(tracedMutex);
  traced.push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
  return 0;
}

int traceConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onStatement, nullptr);
  return SQLITE_OK;
}

// Records the statements of the connections opened while it lives.
class StatementTrace {
 public:
  StatementTrace() {
    traced.clear();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
  }
  ~StatementTrace() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(traceConnection)); }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  std::vector<std::string> statements() const {
    std::lock_guard<std::mutex> lock(tracedMutex);
    return traced;
  }
};

// SQLite's plan for `sql`: one line per step.
std::vector<std::string> planOf(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> plan;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << file;
    return plan;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
  } else {
    while (sqlite3_step(statement) == SQLITE_ROW)
      plan.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return plan;
}

// A view that, once the run has committed its first batch, has another
// program write to the database: the run then asks the billing table again
// about every later batch's coupons, which it otherwise need not.
class AnotherProgramWrites : public testsupport::RecordingView {
 public:
  explicit AnotherProgramWrites(fs::path file) : file_(std::move(file)) {}
  void MostrarRegistroAtual() override {
    RecordingView::MostrarRegistroAtual();
    if (written_) return;
    written_ = true;
    sqlite3* db = nullptr;
    sqlite3_open(file_.c_str(), &db);
    char* error = nullptr;
    if (sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, &error) != SQLITE_OK)
      ADD_FAILURE() << "another program cannot write: " << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

 private:
  fs::path file_;
  bool written_ = false;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(LookupIndexes, TheRunFindsItsRowsThroughTheImportedIndexes) {
  testsupport::TempDir shop;
  gendb::Options options;
  options.coupons = 60;
  options.billed = 10;
  options.seed = 3;
  gendb::writeParadoxSample(shop.path(), options, 850);
  const auto import = testsupport::runImport({shop.str()}, shop.path());
  ASSERT_EQ(import.status, 0) << import.err;
  const fs::path file = shop / "Confeccao.sqlite";

  // A whole run over the imported file, every statement it runs recorded.
  std::vector<std::string> statements;
  {
    StatementTrace trace;
    engine::Database database("Confeccao");
    database.params().add("PATH=" + shop.str());
    tables::DeclaredTables tables(database);
    AnotherProgramWrites view(file);
    adjustment::RunOptions several;
    several.maxCoupons = 10;
    adjustment::AdjustmentRun run(database, tables, view, several);
    run.postUnbilledCoupons();
    ASSERT_EQ(view.message, adjustment::AdjustmentRun::kSuccessMessage);
    ASSERT_EQ(run.summary().posted, 50);
    statements = trace.statements();
  }

  // Each statement that looks rows of these tables up by a value of the
  // column named must search an index for them, not read the table whole.
  const struct {
    const char* table;
    const char* column;
  } lookUps[] = {
      {"BR_CUPOM_DETALHE", "N_CUPOM"},
      {"BR_CUPOM_PAGAMENTO", "N_CUPOM"},
      {"Faturamento", "Pedido"},
  };
  for (const auto& l : lookUps) {
    SCOPED_TRACE(l.table);
    const std::string from = std::string("FROM \"") + l.table + "\"";
    const std::string column = std::string("\"") + l.column + "\"";
    int found = 0;
    for (const std::string& sql : statements) {
      if (sql.find(from) == std::string::npos ||
          (sql.find(column + " = ?") == std::string::npos &&
           sql.find(column + " IN (?") == std::string::npos))
        continue;
      ++found;
      const std::vector<std::string> plan = planOf(file, sql);
      bool searched = false;
      for (const std::string& step : plan) {
        EXPECT_NE(step.rfind("SCAN", 0), 0u) << joined(plan) << sql.substr(0, 300);
        searched = searched || step.find(" USING INDEX ") != std::string::npos ||
                   step.find(" USING COVERING INDEX ") != std::string::npos;
      }
      EXPECT_TRUE(searched) << joined(plan) << sql.substr(0, 300);
    }
    EXPECT_GT(found, 0);
  }

  // A second import builds the file again, indexes included.
  const auto again = testsupport::runImport({"--replace", shop.str()}, shop.path());
  EXPECT_EQ(again.status, 0) << again.err;
}

}  // namespace
