// The program's adjustment run against the row-by-row reference run
// (support/ReferenceRun.h) on the same data: a generated sample bent into a
// shape by a few SQL statements, copied twice, posted by each run on its own
// copy, then compared whole. Both runs must end with the same message, and
// Faturamento, Estoque, CAReceber and Numeracao must hold the same rows in the
// same order with the same values in every column, on the local file and on
// every server backend (where the servers' auto-increment numbers are
// compared by their order only: see SampleCopy::numbersRollBack). However the
// run reads, plans and writes, what it leaves behind is what the shops'
// other programs see.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "TargetDatabase.h"
#include "adjustment/AdjustmentRun.h"
#include "adjustment/support/ReferenceRun.h"
#include "adjustment/support/RunFixture.h"
#include "adjustment/support/SampleCopy.h"
#include "engine/Database.h"
#include "engine/sqlite/SqliteConnection.h"
#include "engine/support/Backends.h"
#include "support/RunSql.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "tables/DeclaredTables.h"

namespace testsupport {
// Names the backend in the parameters gtest prints.
void PrintTo(Backend backend, std::ostream* out) { *out << backendName(backend); }
}  // namespace testsupport

namespace {

namespace fs = std::filesystem;
using testsupport::Backend;
using testsupport::SampleCopy;
using testsupport::runOn;

// ---- shapes ----------------------------------------------------------------

// A generated sample and what is done to it before the runs.
struct Shape {
  std::string name;
  int coupons;
  int seed;
  int billed;
  // SQLite statements run on the generated file before it is copied.
  std::vector<std::string> sql;
  // A product whose stock rows the database refuses ("" for none): a
  // trigger of the target database's own, added after the copy.
  std::string refusedProduct;
  // Part of the reference run's outcome, so that a shape that stops doing
  // what it is meant to (a statement that no longer hits a row) is noticed.
  std::string expected;
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

constexpr const char* kSuccess = "Processo realizado com sucesso";

// The items or payments of the k-th coupon header (rowid k).
std::string ofCoupon(int k) {
  return "(N_CUPOM, SERIAL_IMPRESSORA) IN (SELECT N_CUPOM, SERIAL_IMPRESSORA FROM "
         "BR_CUPOM_MESTRE WHERE rowid = " + std::to_string(k) + ")";
}

// Gives the k-th coupon another printer serial, on its header, items and
// payments alike.
std::vector<std::string> newSerial(int k, const std::string& quotedSerial) {
  std::vector<std::string> sql;
  for (const char* table : {"BR_CUPOM_DETALHE", "BR_CUPOM_PAGAMENTO"})
    sql.push_back(std::string("UPDATE ") + table + " SET SERIAL_IMPRESSORA = " + quotedSerial +
                  " WHERE " + ofCoupon(k));
  sql.push_back("UPDATE BR_CUPOM_MESTRE SET SERIAL_IMPRESSORA = " + quotedSerial +
                " WHERE rowid = " + std::to_string(k));
  return sql;
}

// A billing row for the k-th coupon's number (Chave and SerialECF as given,
// SQL expressions over the header).
std::string billingRowFor(int k, const std::string& chave, const std::string& serial) {
  return "INSERT INTO Faturamento (Chave, Data, Dinheiro, Cartao, Cheque, Pedido, SerialECF) "
         "SELECT " + chave + ", DATA_MOVIMENTO, 0, 0, 0, CAST(N_CUPOM AS TEXT), " + serial +
         " FROM BR_CUPOM_MESTRE WHERE rowid = " + std::to_string(k);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Everything the postings tell apart, on coupons 11 to 40 and on rows
// picked by their row numbers all over the sample, so that it fits samples
// of 50 coupons and more whose first ten are billed at most.
std::vector<std::string> mixed() {
  std::vector<std::string> sql = {
      // Items: cancelled in every spelling, unknown products (one whose code
      // holds a quote), a known product whose code holds one, quantities
      // and prices that are not whole, every tax-rate form that converts,
      // descriptions longer than the stock row keeps.
      "UPDATE BR_CUPOM_DETALHE SET CANCELADO = 'S' WHERE rowid % 5 = 0",
      "UPDATE BR_CUPOM_DETALHE SET CANCELADO = 's' WHERE rowid % 23 = 0",
      "UPDATE BR_CUPOM_DETALHE SET CANCELADO = NULL WHERE rowid % 29 = 0",
      "UPDATE BR_CUPOM_DETALHE SET COD_PRODUTO = 'SEM' || rowid WHERE rowid % 11 = 0",
      "INSERT INTO Cad_Produtos (Produto, ST, Custo, Comissao, Grupo, IPI) "
      "VALUES ('AB''C', '010', 1.25, 2.5, 'G1', NULL)",
      "UPDATE BR_CUPOM_DETALHE SET COD_PRODUTO = 'AB''C' WHERE " + ofCoupon(12),
      "UPDATE BR_CUPOM_DETALHE SET COD_PRODUTO = 'X''Y' WHERE " + ofCoupon(13),
      "UPDATE BR_CUPOM_DETALHE SET QTDE = 2.5, VALOR_UNITARIO = 0.1 WHERE rowid % 7 = 0",
      "UPDATE BR_CUPOM_DETALHE SET QTDE = 0.333, VALOR_UNITARIO = 19.99 WHERE rowid % 31 = 0",
      "UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = '1800' WHERE rowid % 13 = 0",
      "UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = ' 7.15 ' WHERE rowid % 17 = 0",
      "UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = '-1.2E1' WHERE rowid % 19 = 0",
      "UPDATE BR_CUPOM_DETALHE SET DESC_PRODUTO = "
      "'CAMISETA DE ALGODÃO ORGÂNICO COM ESTAMPA EXCLUSIVA DA COLEÇÃO' WHERE rowid % 9 = 0",
      "UPDATE Cad_Produtos SET IPI = NULL WHERE rowid % 3 = 0",
      // Payments: cancelled, customers unknown or empty, cash in
      // other spellings, no description, values that do not add up exactly
      // in binary, no value, a back-office code longer than Tipo keeps.
      "UPDATE BR_CUPOM_PAGAMENTO SET CANCELADO = 'S' WHERE rowid % 6 = 0",
      "UPDATE BR_CUPOM_PAGAMENTO SET CANCELADO = NULL WHERE rowid % 31 = 0",
      "UPDATE BR_CUPOM_PAGAMENTO SET ID_CLIENTE = '99999' WHERE rowid % 7 = 0",
      "UPDATE BR_CUPOM_PAGAMENTO SET ID_CLIENTE = '' WHERE rowid % 17 = 0",
      "UPDATE BR_CUPOM_PAGAMENTO SET DESCRICAO = 'DINHEIRO' WHERE rowid % 8 = 1",
      "UPDATE BR_CUPOM_PAGAMENTO SET DESCRICAO = 'dinheiro' WHERE rowid % 8 = 2",
      "UPDATE BR_CUPOM_PAGAMENTO SET DESCRICAO = 'Dinheiro ' WHERE rowid % 8 = 3",
      "UPDATE BR_CUPOM_PAGAMENTO SET DESCRICAO = NULL WHERE rowid % 19 = 0",
      "UPDATE BR_CUPOM_PAGAMENTO SET VALOR = 0.1 WHERE rowid % 4 = 0",
      "UPDATE BR_CUPOM_PAGAMENTO SET VALOR = NULL WHERE rowid % 43 = 0",
      "UPDATE BR_CUPOM_PAGAMENTO SET COD_RETAGUARDA = '123' WHERE rowid % 10 = 3",
      "UPDATE BR_CUPOM_PAGAMENTO SET COD_RETAGUARDA = NULL WHERE rowid % 47 = 0",
      // Coupons without payments, without items, without either.
      "DELETE FROM BR_CUPOM_PAGAMENTO WHERE " + ofCoupon(14),
      "DELETE FROM BR_CUPOM_DETALHE WHERE " + ofCoupon(15),
      "DELETE FROM BR_CUPOM_PAGAMENTO WHERE " + ofCoupon(16),
      "DELETE FROM BR_CUPOM_DETALHE WHERE " + ofCoupon(16),
      // Billing rows that do not bill the coupon (another serial; no key),
      // and one that bills a coupon out of turn.
      billingRowFor(17, "'000900'", "'OUTRA-ECF'"),
      billingRowFor(18, "NULL", "SERIAL_IMPRESSORA"),
      billingRowFor(19, "'000901'", "SERIAL_IMPRESSORA"),
      // Headers: no date, a date with milliseconds, no CCF, no model, a
      // model longer than ModeloECF keeps, and the same coupon twice.
      "UPDATE BR_CUPOM_MESTRE SET DATA_MOVIMENTO = NULL WHERE rowid = 20",
      "UPDATE BR_CUPOM_MESTRE SET DATA_MOVIMENTO = '2023-05-06 07:08:09.123' WHERE rowid = 21",
      "UPDATE BR_CUPOM_MESTRE SET CCF = NULL WHERE rowid = 24",
      "UPDATE BR_CUPOM_MESTRE SET MODELO = NULL WHERE rowid = 25",
      "UPDATE BR_CUPOM_MESTRE SET MODELO = 'IMPRESSORA FISCAL DE MODELO LONGO' WHERE rowid = 26",
      "INSERT INTO BR_CUPOM_MESTRE SELECT * FROM BR_CUPOM_MESTRE WHERE rowid = 27",
  };
  // Serials longer than SerialECF keeps, and with a quote in them.
  return sql + newSerial(22, "'SERIAL-DE-QUARENTA-CARACTERES-0123456789'") +
         newSerial(23, "'BE''0907SC56'");
}

const std::vector<Shape>& localShapes() {
  static const std::vector<Shape> shapes = {
      {"Seed1", 300, 1, 0, {}, "", kSuccess},
      {"Seed2SomeBilled", 300, 2, 120, {}, "", kSuccess},
      {"Seed3Mixed", 300, 3, 5, mixed(), "", kSuccess},
      {"AllBilled", 60, 4, 60, {}, "", kSuccess},
      {"NoCoupons", 0, 4, 0, {}, "", kSuccess},
      {"NumberingFrom000041", 80, 5, 0, {"UPDATE Numeracao SET Chave = '000041'"}, "", kSuccess},
      // Nothing billed yet: with billed coupons, a null numbering row would
      // give keys Faturamento holds, which the run refuses (DataSafetyTest).
      {"NumberingNull", 80, 6, 0, {"UPDATE Numeracao SET Chave = NULL"}, "", kSuccess},
      {"NumberingShort", 80, 7, 0, {"UPDATE Numeracao SET Chave = '9'"}, "", kSuccess},
      {"NumberingEmpty", 40, 8, 0, {"DELETE FROM Numeracao"}, "", kSuccess},
      {"NumberingUsedUp", 40, 9, 0, {"UPDATE Numeracao SET Chave = '999990'"}, "",
       "the billing keys are used up"},
      {"NumberingLetters", 40, 10, 3, {"UPDATE Numeracao SET Chave = 'ABC'"}, "",
       "'ABC' is not a valid integer value"},
      {"TaxCodeT18InTheMiddle", 300, 11, 20,
       mixed() + std::vector<std::string>{"UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = 'T18' WHERE " +
                                          ofCoupon(150)}, "",
       "'T18' is not a valid floating point value"},
      {"TaxRateNull", 100, 12, 0,
       {"UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = NULL WHERE rowid IN (SELECT MAX(rowid) FROM "
        "BR_CUPOM_DETALHE WHERE " + ofCoupon(40) + ")"},
       "", "'' is not a valid floating point value"},
      {"TaxCodeLowerCase", 100, 13, 0,
       {"UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = 'ff' WHERE " + ofCoupon(70)}, "",
       "'ff' is not a valid floating point value"},
      {"CouponNumberTooLong", 100, 14, 0,
       {"UPDATE BR_CUPOM_DETALHE SET N_CUPOM = 1234567 WHERE " + ofCoupon(55),
        "UPDATE BR_CUPOM_PAGAMENTO SET N_CUPOM = 1234567 WHERE " + ofCoupon(55),
        "UPDATE BR_CUPOM_MESTRE SET N_CUPOM = 1234567 WHERE rowid = 55"},
       "", "more than 6 characters"},
      {"RefusedStockRow", 200, 15, 10,
       mixed() + std::vector<std::string>{"UPDATE BR_CUPOM_DETALHE SET COD_PRODUTO = 'RECUSADO' "
                                          "WHERE rowid IN (SELECT MAX(rowid) FROM BR_CUPOM_DETALHE "
                                          "WHERE " + ofCoupon(120) + ")"},
       "RECUSADO", "recusado"},
  };
  return shapes;
}

// The server backends get two small shapes that between them hold every
// situation: a success's worth of oddities ending in a failure, and a row
// the database itself refuses.
const std::vector<Shape>& serverShapes() {
  static const std::vector<Shape> shapes = {
      {"MixedThenTaxCodeT18", 60, 21, 5,
       mixed() + std::vector<std::string>{"UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = 'T18' WHERE " +
                                          ofCoupon(55)}, "",
       "'T18' is not a valid floating point value"},
      {"RefusedStockRow", 50, 22, 3,
       {"UPDATE BR_CUPOM_DETALHE SET COD_PRODUTO = 'RECUSADO' WHERE rowid IN (SELECT MAX(rowid) "
        "FROM BR_CUPOM_DETALHE WHERE " + ofCoupon(30) + ")"},
       "RECUSADO", "recusado"},
  };
  return shapes;
}

// The statements that make a database refuse the stock rows of `product`,
// in its own dialect, with a reason that names the product.
std::vector<std::string> refusalSql(gendb::Dialect dialect, const std::string& product) {
  const std::string reason = "Estoque: produto " + product + " recusado";
  switch (dialect) {
    case gendb::Dialect::SQLite:
      return {"CREATE TRIGGER RecusaEstoque BEFORE INSERT ON Estoque WHEN NEW.Produto = '" +
              product + "' BEGIN SELECT RAISE(ABORT, '" + reason + "'); END"};
    case gendb::Dialect::Firebird:
      return {"CREATE EXCEPTION RECUSA_ESTOQUE '" + reason + "'",
              "CREATE TRIGGER RECUSA_ESTOQUE FOR ESTOQUE BEFORE INSERT AS BEGIN "
              "IF (NEW.PRODUTO = '" + product + "') THEN EXCEPTION RECUSA_ESTOQUE; END"};
    case gendb::Dialect::PostgreSQL:
      return {"CREATE FUNCTION recusa_estoque() RETURNS trigger AS $$ BEGIN "
              "IF NEW.produto = '" + product + "' THEN RAISE EXCEPTION '" + reason +
              "'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql",
              "CREATE TRIGGER recusa_estoque BEFORE INSERT ON estoque FOR EACH ROW "
              "EXECUTE FUNCTION recusa_estoque()"};
    case gendb::Dialect::SqlServer:
      break;
  }
  ADD_FAILURE() << "no refusal for " << gendb::dialectName(dialect);
  return {};
}

// ---- copies of the sample ----------------------------------------------------

void execute(engine::Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  statement->execute();
  statement->close();
}

// ---- what a run leaves ---------------------------------------------------------

// Every declared column of a table, each row's values as text: numbers with
// every digit a double holds, date-times and text as the backend hands
// them over, NULL for null.
struct TableDump {
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};

std::string asText(const engine::Value& value) {
  if (engine::isNull(value)) return "NULL";
  if (auto text = std::get_if<std::string>(&value)) return "'" + *text + "'";
  if (auto number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", std::get<double>(value));
  return buffer;
}

// Date-times read as the text the backend gives, so that a stored value is
// compared as it is, not as a day count rounded on the way.
engine::FieldKind readKind(engine::FieldKind declared) {
  switch (declared) {
    case engine::FieldKind::String:
    case engine::FieldKind::DateTime: return engine::FieldKind::String;
    case engine::FieldKind::Integer:
    case engine::FieldKind::AutoInc: return engine::FieldKind::Integer;
    case engine::FieldKind::Float:
    case engine::FieldKind::Currency: return engine::FieldKind::Float;
  }
  return engine::FieldKind::String;
}

// `cursor`'s table in the order of `orderBy`. Names go unquoted, as the
// generator created them, so that each product folds them its own way.
// Unless `exactNumbers`, an auto-increment number is shown as the row's
// place in that order: the order must match, the gaps need not.
TableDump dump(engine::Connection& connection, const char* cursor, const std::string& orderBy,
               bool exactNumbers) {
  const tables::CursorDecl& decl = tables::cursorDecl(cursor);
  TableDump result{decl.table, {}, {}};
  std::string columns;
  for (const engine::FieldDef& field : decl.fields) {
    columns += (columns.empty() ? "" : ", ") + std::string(field.name);
    result.columns.emplace_back(field.name);
  }
  auto statement = connection.prepare("SELECT " + columns + " FROM " + decl.table +
                                      " ORDER BY " + orderBy);
  statement->execute();
  while (statement->fetch()) {
    std::vector<std::string> row;
    for (std::size_t i = 0; i < decl.fields.size(); ++i) {
      const engine::FieldKind kind = decl.fields[i].kind;
      if (kind == engine::FieldKind::AutoInc && !exactNumbers)
        row.push_back("#" + std::to_string(result.rows.size() + 1));
      else
        row.push_back(asText(statement->column(static_cast<int>(i), readKind(kind))));
    }
    result.rows.push_back(std::move(row));
  }
  statement->close();
  return result;
}

// The four tables a run writes, each in an order that does not depend on
// how the rows were read back: the auto-increment number the database gave.
std::vector<TableDump> dumpPostings(const SampleCopy& copy) {
  auto connection = copy.connect();
  const bool exact = copy.numbersRollBack();
  return {dump(*connection, "TFaturamento", "Chave2", exact),
          dump(*connection, "TEstoque", "Chave2", exact), dump(*connection, "TCAR", "Chave2", exact),
          dump(*connection, "TNumeracao", "Chave", exact)};
}

// The first difference between the reference's table and the program's,
// with the row around it; "" when they hold the same.
std::string firstDifference(const TableDump& reference, const TableDump& program) {
  std::ostringstream out;
  const auto rowText = [&](const std::vector<std::string>& row) {
    std::string text;
    for (std::size_t c = 0; c < row.size(); ++c)
      if (row[c] != "NULL") text += " " + reference.columns[c] + "=" + row[c];
    return text;
  };
  const std::size_t common = std::min(reference.rows.size(), program.rows.size());
  for (std::size_t r = 0; r < common; ++r) {
    for (std::size_t c = 0; c < reference.columns.size(); ++c) {
      if (reference.rows[r][c] == program.rows[r][c]) continue;
      out << reference.table << ", row " << r + 1 << " of " << reference.rows.size()
          << ", column " << reference.columns[c] << ": reference " << reference.rows[r][c]
          << ", program " << program.rows[r][c] << "\n  reference row:" << rowText(reference.rows[r])
          << "\n  program row:  " << rowText(program.rows[r]);
      return out.str();
    }
  }
  if (reference.rows.size() == program.rows.size()) return "";
  out << reference.table << ": the reference has " << reference.rows.size()
      << " rows, the program " << program.rows.size();
  const bool referenceLonger = reference.rows.size() > program.rows.size();
  out << "; first extra row (" << (referenceLonger ? "reference" : "program")
      << "):" << rowText((referenceLonger ? reference : program).rows[common]);
  return out.str();
}

// ---- the comparison --------------------------------------------------------------

std::string genDbPath() {
  const char* path = std::getenv("AJUSTECUPONS_GENDB");
  return path && *path ? path : AJUSTECUPONS_GENDB_PATH;
}

// Makes the shape's sample in `folder` (the generator, its statements),
// copies it to `backend` twice (the local file when none), runs the
// reference on one copy and the program on the other, and compares.
void compareRuns(const Shape& shape, std::optional<Backend> backend, const fs::path& folder) {
  const fs::path sample = folder / "sample" / engine::Database::kLocalFileName;
  const std::string command = "'" + genDbPath() + "' --coupons " + std::to_string(shape.coupons) +
                              " --seed " + std::to_string(shape.seed) + " --billed " +
                              std::to_string(shape.billed) + " '" +
                              sample.parent_path().string() + "' >'" +
                              (folder / "gendb.out").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream output(folder / "gendb.out");
    FAIL() << command << "\n" << output.rdbuf();
  }
  for (const std::string& sql : shape.sql) {
    SCOPED_TRACE(sql);
    testsupport::runSql(sample, sql);
  }
  ASSERT_FALSE(::testing::Test::HasFailure()) << "shaping the sample failed";

  std::unique_ptr<SampleCopy> reference, program;
  try {
    reference = std::make_unique<SampleCopy>(backend, folder / "reference", sample);
    program = std::make_unique<SampleCopy>(backend, folder / "program", sample);
    if (!shape.refusedProduct.empty()) {
      for (const SampleCopy* copy : {reference.get(), program.get()}) {
        auto connection = copy->connect();
        for (const auto& sql : refusalSql(gendb::dialectOf(*connection), shape.refusedProduct))
          execute(*connection, sql);
      }
    }
  } catch (const std::exception& e) {
    FAIL() << "copying the sample: " << e.what();
  }

  const std::string referenceOutcome = runOn<reference::AdjustmentRun>(*reference);
  const std::string programOutcome = runOn<adjustment::AdjustmentRun>(*program);
  EXPECT_NE(std::string::npos, referenceOutcome.find(shape.expected))
      << "the shape no longer ends as it should: " << referenceOutcome;
  EXPECT_EQ(referenceOutcome, programOutcome) << "the runs end differently";

  const std::vector<TableDump> expected = dumpPostings(*reference);
  const std::vector<TableDump> actual = dumpPostings(*program);
  for (std::size_t t = 0; t < expected.size(); ++t) {
    const std::string difference = firstDifference(expected[t], actual[t]);
    EXPECT_TRUE(difference.empty()) << difference;
  }
}

// ---- on the local file -------------------------------------------------------------

class DifferentialTest : public ::testing::TestWithParam<Shape> {
 protected:
  testsupport::TempDir dir_;
};

TEST_P(DifferentialTest, TheProgramLeavesWhatTheReferenceRunLeaves) {
  compareRuns(GetParam(), std::nullopt, dir_.path());
}

INSTANTIATE_TEST_SUITE_P(Local, DifferentialTest, ::testing::ValuesIn(localShapes()),
                         [](const ::testing::TestParamInfo<Shape>& info) { return info.param.name; });

// ---- on the servers -----------------------------------------------------------------

class ServerDifferentialTest : public ::testing::TestWithParam<std::tuple<Backend, Shape>> {
 protected:
  testsupport::TempDir dir_;
};

TEST_P(ServerDifferentialTest, TheProgramLeavesWhatTheReferenceRunLeaves) {
  compareRuns(std::get<1>(GetParam()), std::get<0>(GetParam()), dir_.path());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerDifferentialTest,
    ::testing::Combine(::testing::ValuesIn(testsupport::allServerBackends()),
                       ::testing::ValuesIn(serverShapes())),
    [](const ::testing::TestParamInfo<std::tuple<Backend, Shape>>& info) {
      return testsupport::backendName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
