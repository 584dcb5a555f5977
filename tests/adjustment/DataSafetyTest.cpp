// Bad and hostile data that must never be posted silently wrong: a coupon
// billed without its items, a key given twice, a receivable for another
// customer, a number that is not one. On the local file here; the faults a
// server can have too run on every server backend below.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DemoDatabase.h"
#include "adjustment/AdjustmentRun.h"
#include "adjustment/RunOptions.h"
#include "adjustment/support/RunFixture.h"
#include "adjustment/support/SampleCopy.h"
#include "engine/Database.h"
#include "support/TempDir.h"
#include "tables/DeclaredTables.h"

using testsupport::Backend;
using testsupport::Coupon;
using testsupport::SampleCopy;
using testsupport::Payment;
using Rows = std::vector<std::vector<std::string>>;

namespace {

const std::string kPrefix =
    "Ocorreu um problema na importação dos dados! Informe a mensagem de erro à Zelqora Sistemas: ";

class DataSafetyTest : public testsupport::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    setNumbering("000000");
  }
  void clear() {
    exec("DELETE FROM Faturamento; DELETE FROM Estoque; DELETE FROM CAReceber;"
         "DELETE FROM BR_CUPOM_MESTRE; DELETE FROM BR_CUPOM_DETALHE; DELETE FROM BR_CUPOM_PAGAMENTO;");
    setNumbering("000000");
  }
  // Three coupons of two items and two payments (one cash, one card).
  void addThree() {
    for (long long n : {1, 2, 3}) {
      Coupon c;
      c.number = n;
      c.items = {{"P1", 1, 2, "18.00", "N", "x"}, {"P1", 2, 3, "II", "N", "y"}};
      c.payments = {{"Dinheiro", 3, "00001", "01", "N"}, {"Cartao", 5, "00001", "02", "N"}};
      addCoupon(c);
    }
  }
  // Billing rows, stock lines and receivables per coupon number.
  std::string postedPerCoupon() {
    return value(
        "SELECT COALESCE(group_concat(p, ' '), '') FROM (SELECT Pedido || ':' || "
        "(SELECT COUNT(*) FROM Estoque e WHERE e.Chave1 = f.Chave) || '/' || "
        "(SELECT COUNT(*) FROM CAReceber r WHERE r.Chave = f.Chave) || '/' || "
        "Dinheiro || '/' || Cartao AS p FROM Faturamento f ORDER BY Chave)");
  }
  // Stock lines and receivables without their billing row, as "lines|receivables".
  std::string orphans() {
    const auto r = rows(
        "SELECT (SELECT COUNT(*) FROM Estoque WHERE Chave1 NOT IN (SELECT Chave FROM Faturamento "
        "WHERE Chave IS NOT NULL)), (SELECT COUNT(*) FROM CAReceber WHERE Chave NOT IN (SELECT "
        "Chave FROM Faturamento WHERE Chave IS NOT NULL))");
    return r.at(0).at(0) + "|" + r.at(0).at(1);
  }
};

TEST_F(DataSafetyTest, ItemsAndPaymentsAreTheCouponsWhateverTypeTheyAreStoredWith) {
  // A header and its rows that are equal as text but not by SQL equality:
  // every coupon keeps its items and payments.
  const char* const cases[] = {
      "UPDATE BR_CUPOM_MESTRE SET N_CUPOM = '2 ' WHERE N_CUPOM = 2",
      "UPDATE BR_CUPOM_DETALHE SET N_CUPOM = CAST('2' AS BLOB) WHERE N_CUPOM = 2",
      "UPDATE BR_CUPOM_DETALHE SET N_CUPOM = CAST(' 2 ' AS BLOB) WHERE N_CUPOM = 2",
      "UPDATE BR_CUPOM_PAGAMENTO SET SERIAL_IMPRESSORA = CAST('ECF1' AS BLOB) WHERE N_CUPOM = 2",
      "UPDATE BR_CUPOM_MESTRE SET SERIAL_IMPRESSORA = CAST('ECF1' AS BLOB) WHERE N_CUPOM = 2",
      "UPDATE BR_CUPOM_MESTRE SET N_CUPOM = CAST(' 2 ' AS BLOB) WHERE N_CUPOM = 2",
      "UPDATE BR_CUPOM_DETALHE SET N_CUPOM = CAST(' 2 ' AS BLOB) WHERE N_CUPOM = 2;"
      "UPDATE BR_CUPOM_PAGAMENTO SET N_CUPOM = CAST('2.0' AS BLOB) WHERE N_CUPOM = 2",
      // Its header walked twice in one batch: its rows still count once.
      "UPDATE BR_CUPOM_DETALHE SET N_CUPOM = CAST('2' AS BLOB) WHERE N_CUPOM = 2;"
      "UPDATE BR_CUPOM_PAGAMENTO SET N_CUPOM = CAST('2' AS BLOB) WHERE N_CUPOM = 2;"
      "INSERT INTO BR_CUPOM_MESTRE (N_CUPOM, SERIAL_IMPRESSORA, MODELO, DATA_MOVIMENTO, CCF) "
      "SELECT N_CUPOM, SERIAL_IMPRESSORA, MODELO, DATA_MOVIMENTO, CCF FROM BR_CUPOM_MESTRE "
      "WHERE N_CUPOM = 2",
  };
  for (const char* change : cases) {
    SCOPED_TRACE(change);
    clear();
    addThree();
    exec(change);
    ASSERT_EQ(run(), "");
    EXPECT_EQ(postedPerCoupon(), "1:2/1/3/5 2:2/1/3/5 3:2/1/3/5");
  }
}

// A fourth coupon, a copy of coupon 2 whose header, items and payments carry
// `number` (an SQL expression) as N_CUPOM.
std::string copyOfCoupon2As(const std::string& number) {
  return "INSERT INTO BR_CUPOM_MESTRE (N_CUPOM, SERIAL_IMPRESSORA, MODELO, DATA_MOVIMENTO, CCF) "
         "SELECT " + number + ", SERIAL_IMPRESSORA, MODELO, DATA_MOVIMENTO, CCF FROM "
         "BR_CUPOM_MESTRE WHERE N_CUPOM = 2;"
         "INSERT INTO BR_CUPOM_DETALHE (N_CUPOM, SERIAL_IMPRESSORA, N_ITEM, COD_PRODUTO, QTDE, "
         "VALOR_UNITARIO, ALIQUOTA, CANCELADO, DESC_PRODUTO) SELECT " + number + ", "
         "SERIAL_IMPRESSORA, N_ITEM, COD_PRODUTO, QTDE, VALOR_UNITARIO, ALIQUOTA, CANCELADO, "
         "DESC_PRODUTO FROM BR_CUPOM_DETALHE WHERE N_CUPOM = 2;"
         "INSERT INTO BR_CUPOM_PAGAMENTO (N_CUPOM, SERIAL_IMPRESSORA, ITEM, DESCRICAO, VALOR, "
         "ID_CLIENTE, COD_RETAGUARDA, CANCELADO) SELECT " + number + ", SERIAL_IMPRESSORA, ITEM, "
         "DESCRICAO, VALOR, ID_CLIENTE, COD_RETAGUARDA, CANCELADO FROM BR_CUPOM_PAGAMENTO "
         "WHERE N_CUPOM = 2";
}

TEST_F(DataSafetyTest, ACouponNumberIsReadAsTheIntegerItIsNeverRoundedOrSpelled) {
  struct Case {
    std::string change;
    std::string shown;   // the header's number in the failure; "" when the run succeeds
    const char* posted;  // per coupon, as postedPerCoupon gives it
  };
  const char* const all = "1:2/1/3/5 2:2/1/3/5 3:2/1/3/5";
  const Case cases[] = {
      // A header whose number is no integer fails, whatever it is stored as:
      // rounded it took coupon 2's rows and found coupon 2 billed; as text it
      // found its rows twice (by SQL and as stored otherwise).
      {copyOfCoupon2As("1.5"), "1.5", all},
      {copyOfCoupon2As("2.0000000000000004"), "2.0000000000000004", all},
      {copyOfCoupon2As("'abc'"), "abc", all},
      {copyOfCoupon2As("CAST('2.5' AS BLOB)"), "2.5", all},
      {copyOfCoupon2As("CAST('abc' AS BLOB)"), "abc", all},
      // Items and payments whose number is no integer belong to no header
      // (2.5 once went to coupon 3, 1.5 to coupon 2).
      {"UPDATE BR_CUPOM_DETALHE SET N_CUPOM = 1.5 WHERE N_CUPOM = 2 AND N_ITEM = 2", "",
       "1:2/1/3/5 2:1/1/3/5 3:2/1/3/5"},
      {"UPDATE BR_CUPOM_PAGAMENTO SET N_CUPOM = 2.5 WHERE N_CUPOM = 2 AND ITEM = 2", "",
       "1:2/1/3/5 2:2/0/3/0 3:2/1/3/5"},
      {"UPDATE BR_CUPOM_PAGAMENTO SET N_CUPOM = CAST('2.5' AS BLOB) WHERE N_CUPOM = 2 AND ITEM = 2",
       "", "1:2/1/3/5 2:2/0/3/0 3:2/1/3/5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    clear();
    addThree();
    exec(c.change);
    if (c.shown.empty()) {
      EXPECT_EQ(run(), "");
    } else {
      EXPECT_EQ(run(), kPrefix + "coupon header 4 (N_CUPOM '" + c.shown +
                           "', SERIAL_IMPRESSORA 'ECF1') has a coupon number that is not an "
                           "integer, so its items and payments cannot be found; this coupon "
                           "cannot be billed | N_Cupom = " + c.shown);
      EXPECT_EQ(details.rfind("Table BR_CUPOM_MESTRE, column N_CUPOM\nRow: header 4\n", 0), 0u)
          << details;
    }
    EXPECT_EQ(postedPerCoupon(), c.posted);
    EXPECT_EQ(orphans(), "0|0");
  }
}

TEST_F(DataSafetyTest, AHeaderWithoutNumberOrSerialFailsInsteadOfBeingBilledEmpty) {
  struct Case {
    const char* change;
    const char* message;
  };
  const Case cases[] = {
      {"UPDATE BR_CUPOM_MESTRE SET SERIAL_IMPRESSORA = NULL WHERE N_CUPOM = 2",
       "coupon header 2 (N_CUPOM '2', SERIAL_IMPRESSORA null) has no printer serial, so its items "
       "and payments cannot be found; this coupon cannot be billed | N_Cupom = 2"},
      {"UPDATE BR_CUPOM_MESTRE SET SERIAL_IMPRESSORA = '' WHERE N_CUPOM = 2",
       "coupon header 2 (N_CUPOM '2', SERIAL_IMPRESSORA '') has no printer serial, so its items "
       "and payments cannot be found; this coupon cannot be billed | N_Cupom = 2"},
      {"UPDATE BR_CUPOM_MESTRE SET N_CUPOM = NULL WHERE N_CUPOM = 2",
       "coupon header 2 (N_CUPOM null, SERIAL_IMPRESSORA 'ECF1') has no coupon number, so its "
       "items and payments cannot be found; this coupon cannot be billed | N_Cupom = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    clear();
    addThree();
    exec(c.change);
    EXPECT_EQ(run(), kPrefix + c.message);
    EXPECT_EQ(postedPerCoupon(), "1:2/1/3/5");
    EXPECT_NE(details.find("Table BR_CUPOM_MESTRE"), std::string::npos) << details;
  }
}

TEST_F(DataSafetyTest, RowsTheDatabaseDropsFailTheirCouponInsteadOfPostingItHalf) {
  struct Case {
    const char* name;
    std::string sql;      // run after the coupons are added
    std::string failure;  // of coupon 2 unless it names another
    const char* posted;
    const char* numbering;  // Chave of Numeracao after the runs; "none": no row
  };
  // The table re-created with a table constraint added to it.
  const auto withConstraint = [this](const char* table, const std::string& constraint) {
    std::string create = value(std::string("SELECT sql FROM sqlite_master WHERE name = '") + table + "'");
    create.insert(create.rfind(')'), ", " + constraint);
    return std::string("DROP TABLE ") + table + "; " + create;
  };
  const std::string dropIf = " FOR EACH ROW WHEN ";
  const Case cases[] = {
      {"billing row, trigger",
       "CREATE TRIGGER t BEFORE INSERT ON Faturamento" + dropIf +
           "NEW.Pedido = '2' BEGIN SELECT RAISE(IGNORE); END",
       "the database stored no billing row for it (a trigger or a conflict rule dropped it) "
       "| N_Cupom = 2",
       "1:2/1/3/5", "000001"},
      // An old billing row without a key does not bill the coupon, but its
      // rule keeps the new one out.
      {"billing row, conflict rule",
       withConstraint("Faturamento", "UNIQUE (Pedido, SerialECF) ON CONFLICT IGNORE") +
           "; INSERT INTO Faturamento (Pedido, SerialECF) VALUES ('2', 'ECF1')",
       "the database stored no billing row for it (a trigger or a conflict rule dropped it) "
       "| N_Cupom = 2",
       "1:2/1/3/5", "000001"},
      {"every stock line",
       "CREATE TRIGGER t BEFORE INSERT ON Estoque" + dropIf +
           "NEW.Documento = '2' BEGIN SELECT RAISE(IGNORE); END",
       "the database stored no stock line for it (a trigger or a conflict rule dropped them) "
       "| N_Cupom = 2",
       "1:2/1/3/5", "000001"},
      // Both items of a coupon are of one product.
      {"one stock line, conflict rule",
       withConstraint("Estoque", "UNIQUE (Chave1, Produto) ON CONFLICT IGNORE"),
       "the database stored 1 of 2 stock lines for it (a trigger or a conflict rule dropped the "
       "rest) | N_Cupom = 1",
       "", "000000"},
      {"receivable",
       "CREATE TRIGGER t BEFORE INSERT ON CAReceber" + dropIf +
           "NEW.Documento = '2' BEGIN SELECT RAISE(IGNORE); END",
       "the database stored no receivable for it (a trigger or a conflict rule dropped it) "
       "| N_Cupom = 2",
       "1:2/1/3/5", "000001"},
      // The numbering row is no coupon's: its refusal ends the run at the
      // batch's first coupon, with nothing of the batch stored.
      {"numbering row, update",
       "CREATE TRIGGER t BEFORE UPDATE ON Numeracao" + dropIf +
           "NEW.Chave >= '000002' BEGIN SELECT RAISE(IGNORE); END",
       "TNumeracao: cannot store row in Numeracao: the database changed no row; another program "
       "deleted it, or a trigger or a conflict rule dropped the change | N_Cupom = 1",
       "", "000000"},
      {"numbering row, first one",
       "DELETE FROM Numeracao; CREATE TRIGGER t BEFORE INSERT ON Numeracao BEGIN "
       "SELECT RAISE(IGNORE); END",
       "TNumeracao: cannot store row in Numeracao: the database stored no row; a trigger or a "
       "conflict rule dropped it | N_Cupom = 1",
       "", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetDatabase();
    setNumbering("000000");
    addThree();
    exec(c.sql);
    // The coupon fails again on the next run: it is never posted half.
    for (int pass = 1; pass <= 2; ++pass) {
      SCOPED_TRACE(pass);
      EXPECT_EQ(run(), kPrefix + c.failure);
      EXPECT_EQ(postedPerCoupon(), c.posted);
      EXPECT_EQ(orphans(), "0|0");
    }
    // Only the coupons posted used up a key.
    EXPECT_EQ(value("SELECT COALESCE(MAX(Chave), 'none') FROM Numeracao"), c.numbering);
  }
}

TEST_F(DataSafetyTest, AKeyThatFaturamentoHoldsIsNeverGivenAgain) {
  struct Case {
    const char* numbering;  // nullptr: Chave null
    const char* posted;     // Pedido:Chave of the run's rows
    const char* message;
  };
  // Faturamento holds 000001 and 000004 for other coupons.
  const Case cases[] = {
      {nullptr, "", "Numeracao gives the key 000001 next, but"},
      {"000000", "", "Numeracao gives the key 000001 next, but"},
      {"000002", "1:000003", "Numeracao gives the key 000004 next, but"},
      {"000004", "1:000005 2:000006 3:000007", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numbering ? c.numbering : "null");
    clear();
    setNumbering(c.numbering);
    exec("INSERT INTO Faturamento (Chave, Pedido, SerialECF) VALUES ('000001', '90', 'X'),"
         "('000004', '91', 'X')");
    addThree();
    const std::string outcome = run();
    if (c.message) {
      EXPECT_EQ(outcome.rfind(kPrefix + c.message, 0), 0u) << outcome;
      EXPECT_NE(outcome.find("(the highest key in use is 000004); set Chave of the numbering row "
                             "in Numeracao to 000004 and run again"),
                std::string::npos)
          << outcome;
    } else {
      EXPECT_EQ(outcome, "");
    }
    EXPECT_EQ(value("SELECT COALESCE(group_concat(Pedido || ':' || Chave, ' '), '') FROM "
                    "(SELECT * FROM Faturamento WHERE SerialECF = 'ECF1' ORDER BY Chave)"),
              c.posted);
    EXPECT_EQ(value("SELECT COUNT(*) - COUNT(DISTINCT Chave) FROM Faturamento"), "0");
  }
}

TEST_F(DataSafetyTest, ValuesThatCannotBeStoredOrAreNotNumbersFailTheirCoupon) {
  struct Case {
    const char* change;
    const char* reason;
    const char* details;
  };
  const Case cases[] = {
      {"UPDATE BR_CUPOM_PAGAMENTO SET ID_CLIENTE = '000123' WHERE N_CUPOM = 2 AND ITEM = 2",
       "customer code '000123' of payment 2 of coupon 2, printer serial ECF1 has more than 5 "
       "characters and cannot be stored in CAReceber.Cliente; this coupon cannot be billed",
       "Table BR_CUPOM_PAGAMENTO, column ID_CLIENTE\nRow: payment 2 of coupon 2, printer serial "
       "ECF1\nValue read: '000123'"},
      {"UPDATE BR_CUPOM_DETALHE SET QTDE = 9e999 WHERE N_CUPOM = 2 AND N_ITEM = 2",
       "QTDE of item 2 of coupon 2, printer serial ECF1 in BR_CUPOM_DETALHE is not a finite "
       "number (Infinity)",
       "Table BR_CUPOM_DETALHE, column QTDE\nRow: item 2 of coupon 2, printer serial ECF1\n"
       "Value read: Infinity"},
      {"UPDATE BR_CUPOM_PAGAMENTO SET VALOR = -9e999 WHERE N_CUPOM = 2 AND ITEM = 1",
       "VALOR of payment 1 of coupon 2, printer serial ECF1 in BR_CUPOM_PAGAMENTO is not a finite "
       "number (-Infinity)",
       "Table BR_CUPOM_PAGAMENTO, column VALOR"},
      {"UPDATE BR_CUPOM_DETALHE SET VALOR_UNITARIO = 9e999 WHERE N_CUPOM = 2 AND N_ITEM = 1",
       "VALOR_UNITARIO of item 1 of coupon 2, printer serial ECF1 in BR_CUPOM_DETALHE is not a "
       "finite number (Infinity)",
       "Table BR_CUPOM_DETALHE, column VALOR_UNITARIO"},
      {"UPDATE Cad_Produtos SET Custo = 9e999",
       "Custo of product 'P1' (item 1 of coupon 1, printer serial ECF1) in Cad_Produtos is not a "
       "finite number (Infinity)",
       "Table Cad_Produtos, column Custo"},
      {"UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = '18,00' WHERE N_CUPOM = 2 AND N_ITEM = 1",
       "'18,00' is not a valid floating point value",
       "Hint: numbers stored as text are read with the decimal separator '.' (LC_NUMERIC C); this "
       "value uses ','"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    clear();
    exec("DELETE FROM Cad_Produtos");
    addProduct("P1", "T", 1, 2, "G", "0");
    addThree();
    exec(c.change);
    const std::string failed = std::string(c.change).find("Cad_Produtos") != std::string::npos ? "1" : "2";
    EXPECT_EQ(run(), kPrefix + c.reason + " | N_Cupom = " + failed);
    EXPECT_NE(details.find(c.details), std::string::npos) << details;
    // Nothing of the coupon is stored; those before it are.
    EXPECT_EQ(postedPerCoupon(), failed == "1" ? "" : "1:2/1/3/5");
  }
}

// A view whose steps can be made to fail, to see what the run's clean-up
// does then.
class FailingView : public testsupport::RecordingView {
 public:
  void ConfigurarProgresso(std::int32_t count) override {
    RecordingView::ConfigurarProgresso(count);
    if (onConfigure) onConfigure();
  }
  void FinalizarProcessamento() override {
    RecordingView::FinalizarProcessamento();
    if (failFinalizar) throw std::runtime_error("the window is gone");
  }
  std::function<void()> onConfigure;
  bool failFinalizar = false;
};

TEST_F(DataSafetyTest, TheCleanUpAlwaysRunsAndNeverHidesTheCause) {
  addThree();
  struct Case {
    const char* name;
    bool dropHeaders;  // the headers' table goes away before the walk reads it
    bool failFinalizar;
    std::string message;  // "" for the success message
  };
  const Case cases[] = {
      {"clean-up fails after a good walk", false, true, "the window is gone"},
      {"walk and the header read in the error fail", true, false,
       kPrefix + "TBrCupomMestre: cannot read BR_CUPOM_MESTRE: "},
      {"walk and clean-up fail", true, true, kPrefix + "TBrCupomMestre: cannot read BR_CUPOM_MESTRE: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetDatabase();
    setNumbering("000000");
    addThree();
    FailingView window;
    window.failFinalizar = c.failFinalizar;
    if (c.dropHeaders)
      window.onConfigure = [this] { exec("DROP TABLE BR_CUPOM_MESTRE"); };
    engine::Database database;
    database.params().add("PATH=" + folder());
    database.params().add("DEFAULT DRIVER=PARADOX");
    tables::DeclaredTables tables(database);
    adjustment::AdjustmentRun run(database, tables, window);
    std::string message;
    try {
      run.postUnbilledCoupons();
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    if (c.dropHeaders && c.failFinalizar) {
      EXPECT_NE(message.find(". The clean-up failed too: the window is gone"), std::string::npos)
          << message;
    }
    // The window came back: idle, default cursor, idle caption.
    EXPECT_FALSE(window.busy);
    EXPECT_EQ(window.calls.back(), "default cursor");
    EXPECT_EQ(window.caption, " Ajustar Cupons ");
  }
}

// ---- on the servers ------------------------------------------------------------

class ServerDataSafetyTest : public ::testing::TestWithParam<Backend> {
 protected:
  // A generated sample of `coupons` coupons, the first `billed` of them
  // billed, copied to the backend under test.
  std::unique_ptr<SampleCopy> sample(int coupons, int billed) {
    const auto file = dir_ / "sample" / engine::Database::kLocalFileName;
    std::filesystem::create_directories(file.parent_path());
    gendb::Options options;
    options.coupons = coupons;
    options.billed = billed;
    options.seed = 5;
    gendb::generate(file.string(), options, false);
    return std::make_unique<SampleCopy>(GetParam(), dir_ / "copy", file);
  }
  testsupport::TempDir dir_;
};

TEST_P(ServerDataSafetyTest, KeysInUseLongCustomerCodesAndHeadersWithoutSerial) {
  std::unique_ptr<SampleCopy> copy;
  try {
    copy = sample(30, 10);
  } catch (const std::exception& e) {
    FAIL() << "making the sample: " << e.what();
  }
  const std::string duplicateKeys = std::string("SELECT COUNT(*) - COUNT(DISTINCT Chave) FROM Faturamento");
  struct Step {
    std::string change;
    std::string outcome;  // a part of the run's message
  };
  const std::vector<Step> steps = {
      {"UPDATE Numeracao SET Chave = NULL", "Numeracao gives the key 000001 next, but Faturamento "
                                            "already holds it (the highest key in use is 000010)"},
      {"UPDATE Numeracao SET Chave = '000010';\n"
       "UPDATE BR_CUPOM_PAGAMENTO SET ID_CLIENTE = '000123' WHERE DESCRICAO <> 'Dinheiro'",
       "has more than 5 characters and cannot be stored in CAReceber.Cliente"},
      {"UPDATE BR_CUPOM_PAGAMENTO SET ID_CLIENTE = '00001';\n"
       "UPDATE BR_CUPOM_MESTRE SET SERIAL_IMPRESSORA = NULL WHERE N_CUPOM = 25",
       "SERIAL_IMPRESSORA null) has no printer serial"},
      {"DELETE FROM BR_CUPOM_MESTRE WHERE SERIAL_IMPRESSORA IS NULL", "Processo realizado com sucesso"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    copy->sql(step.change);
    const std::string outcome = testsupport::runOn<adjustment::AdjustmentRun>(*copy);
    EXPECT_NE(outcome.find(step.outcome), std::string::npos) << outcome;
    EXPECT_EQ(copy->sql(duplicateKeys), "0");
  }
  // Every customer code stored whole: none cut to another customer's.
  EXPECT_EQ(copy->sql("SELECT COUNT(*) FROM CAReceber WHERE Cliente <> '00001' AND Chave > '000010'"),
            "0");
}

// A trigger that drops, without an error, every row written to `table` by
// `event` ("INSERT", "UPDATE"), and the statement that removes it again.
// Firebird has none: a trigger there can only refuse a row with an
// exception, which the run reports with the database's own reason.
std::pair<std::string, std::string> droppingTrigger(Backend backend, const std::string& table,
                                                    const std::string& event) {
  const std::string name = "drop_" + table;
  if (backend == Backend::PostgresOdbc)
    return {"CREATE OR REPLACE FUNCTION drop_row() RETURNS trigger AS $$ BEGIN RETURN NULL; END $$ "
            "LANGUAGE plpgsql;\nCREATE TRIGGER " + name + " BEFORE " + event + " ON " + table +
                " FOR EACH ROW EXECUTE FUNCTION drop_row()",
            "DROP TRIGGER " + name + " ON " + table};
  return {"CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table +
              " BEGIN SELECT RAISE(IGNORE); END",
          "DROP TRIGGER " + name};
}

TEST_P(ServerDataSafetyTest, RowsTheDatabaseDropsFailTheirCoupon) {
  if (GetParam() == Backend::FirebirdEmbedded || GetParam() == Backend::FirebirdServer)
    GTEST_SKIP() << "Firebird cannot drop a row without an error";
  std::unique_ptr<SampleCopy> copy;
  try {
    copy = sample(30, 10);
  } catch (const std::exception& e) {
    FAIL() << "making the sample: " << e.what();
  }
  struct Case {
    const char* table;
    const char* event;
    const char* failure;
  };
  const Case cases[] = {
      {"Faturamento", "INSERT", "the database stored no billing row for it (a trigger or a "
                                "conflict rule dropped it) | N_Cupom = "},
      {"Estoque", "INSERT", "the database stored no stock line for it"},
      {"CAReceber", "INSERT", "the database stored no receivable for it"},
      {"Numeracao", "UPDATE", "the database changed no row; another program deleted it, or a "
                              "trigger or a conflict rule dropped the change"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const auto trigger = droppingTrigger(GetParam(), c.table, c.event);
    copy->sql(trigger.first);
    // Twice: the coupon is refused each time, never posted without its rows.
    for (int pass = 1; pass <= 2; ++pass) {
      SCOPED_TRACE(pass);
      const std::string outcome = testsupport::runOn<adjustment::AdjustmentRun>(*copy);
      EXPECT_NE(outcome.find(c.failure), std::string::npos) << outcome;
      EXPECT_EQ(copy->sql("SELECT (SELECT COUNT(*) FROM Estoque WHERE Chave1 NOT IN (SELECT Chave "
                          "FROM Faturamento WHERE Chave IS NOT NULL)), (SELECT COUNT(*) FROM "
                          "CAReceber WHERE Chave NOT IN (SELECT Chave FROM Faturamento WHERE "
                          "Chave IS NOT NULL))"),
                "0|0");
      const std::string keys =
          copy->sql("SELECT (SELECT MAX(Chave) FROM Numeracao), (SELECT MAX(Chave) FROM Faturamento)");
      EXPECT_EQ(keys.substr(0, keys.find('|')), keys.substr(keys.find('|') + 1));
    }
    copy->sql(trigger.second);
  }
  EXPECT_EQ(testsupport::runOn<adjustment::AdjustmentRun>(*copy), "Processo realizado com sucesso");
  EXPECT_EQ(copy->sql("SELECT COUNT(*), COUNT(DISTINCT Chave), MAX(Chave) FROM Faturamento"),
            "30|30|000030");
}

// The header cursor reads its whole result at once on these backends; rows
// that another program updates meanwhile (PostgreSQL moves an updated row
// to a new ctid) must neither end the walk early nor lose their values.
TEST_P(ServerDataSafetyTest, AnotherProgramUpdatingHeadersDuringTheWalk) {
  if (GetParam() != Backend::PostgresOdbc) GTEST_SKIP() << "row ids change on update on PostgreSQL";
  std::unique_ptr<SampleCopy> copy;
  try {
    // A first batch of billed headers only, then coupons to post.
    copy = sample(4100, 4000);
  } catch (const std::exception& e) {
    FAIL() << "making the sample: " << e.what();
  }
  class UpdatingView : public testsupport::RecordingView {
   public:
    explicit UpdatingView(const SampleCopy& copy) : copy_(copy) {}
    void MostrarRegistroAtual() override {
      RecordingView::MostrarRegistroAtual();
      if (!updated_ && PosicaoAtual >= 4000) {
        updated_ = true;
        // The header the cursor stands on and one further on: both move
        // to the end of the table, out of the walk's order.
        for (const char* offset : {"4000", "4050"})
          copy_.sql(std::string("UPDATE BR_CUPOM_MESTRE SET MARCA = 'outro programa' WHERE ctid = "
                                "(SELECT ctid FROM BR_CUPOM_MESTRE OFFSET ") + offset + " LIMIT 1)");
      }
    }

   private:
    const SampleCopy& copy_;
    bool updated_ = false;
  } view(*copy);
  EXPECT_EQ(testsupport::runOn<adjustment::AdjustmentRun>(*copy, view),
            "Processo realizado com sucesso");
  EXPECT_EQ(copy->sql("SELECT COUNT(*), COUNT(DISTINCT Chave), COUNT(Data) FROM Faturamento"),
            "4100|4100|4100");
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerDataSafetyTest,
                         ::testing::ValuesIn(testsupport::allServerBackends()),
                         testsupport::backendTestName);

}  // namespace
