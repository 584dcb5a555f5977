// The walk over the coupon headers: what is skipped, what the window shows,
// and what a failure leaves behind.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>

#include "adjustment/support/RunFixture.h"

using testsupport::Coupon;
using testsupport::Item;
using testsupport::Payment;
using Rows = std::vector<std::vector<std::string>>;

namespace {

const std::string kPrefix =
    "Ocorreu um problema na importação dos dados! Informe a mensagem de erro à Zelqora Sistemas: ";

class RunTest : public testsupport::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    setNumbering("000000");
  }
  // Rows of the three tables the run writes, for comparing before and after.
  std::string written() {
    return value("SELECT (SELECT COUNT(*) FROM Faturamento) || '/' || (SELECT COUNT(*) FROM Estoque)"
                 " || '/' || (SELECT COUNT(*) FROM CAReceber) || '/' || (SELECT Chave FROM Numeracao)");
  }
  static Coupon coupon(long long number, const std::string& aliquota = "18.00") {
    Coupon c;
    c.number = number;
    c.items = {{"P1", 1, 2, aliquota, "N", "x"}, {"P1", 1, 2, "II", "N", "y"}};
    c.payments = {{"Cartao", 4, "00001", "01", "N"}};
    return c;
  }
};

}  // namespace

TEST_F(RunTest, BilledCouponsAreSkipped) {
  // Billing rows already there: (Pedido, SerialECF, Chave).
  exec("INSERT INTO Faturamento (Chave, Pedido, SerialECF) VALUES "
       "('900001', '1', 'ECF1'),"  // same number and serial: billed
       "('900002', '2', 'OTHER'),"  // another serial: does not count
       "(NULL, '3', 'ECF1')");      // null key: does not count
  for (long long n : {1, 2, 3}) addCoupon(coupon(n));
  ASSERT_EQ(run(), "");
  EXPECT_EQ(rows("SELECT Pedido, SerialECF, Chave FROM Faturamento WHERE Chave < '9' ORDER BY rowid"),
            (Rows{{"2", "ECF1", "000001"}, {"3", "ECF1", "000002"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM Estoque"), "4");
  // Skipped coupons advance the count like the others.
  EXPECT_EQ(view.shown, 3);
  EXPECT_EQ(view.position, 3);
  EXPECT_EQ(view.label, "Registro 3/3");
  EXPECT_EQ(view.captions, (std::vector<std::string>{" Cupom = 1", " Cupom = 2", " Cupom = 3",
                                                      " Ajustar Cupons "}));

  const std::string before = written();
  ASSERT_EQ(run(), "");
  EXPECT_EQ(written(), before);
  EXPECT_EQ(view.message, "Processo realizado com sucesso");
}

TEST_F(RunTest, ViewSequenceAndEmptyTable) {
  ASSERT_EQ(run(), "");
  EXPECT_EQ(view.calls, (std::vector<std::string>{"wait cursor", "Iniciar", "Configurar 0",
                                                   "Finalizar", "default cursor",
                                                   "message Processo realizado com sucesso"}));
  EXPECT_EQ(view.TotalRegistros, 0);
  EXPECT_EQ(view.maximum, 0);
  EXPECT_EQ(view.caption, " Ajustar Cupons ");
  EXPECT_FALSE(view.busy);
}

TEST_F(RunTest, FailureRollsBackTheCouponAndKeepsEarlierOnes) {
  // Bad tax-rate texts stop the run at their coupon; nothing of that coupon
  // is stored, the coupons before it are, and fixing the data lets the next
  // run post it under the next key.
  struct Case { const char* aliquota; const char* reason; };
  const Case cases[] = {
      {"ff", "'ff' is not a valid floating point value"},
      {"", "'' is not a valid floating point value"},
      {"<null>", "'' is not a valid floating point value"},
      {"T18", "'T18' is not a valid floating point value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aliquota);
    exec("DELETE FROM Faturamento; DELETE FROM Estoque; DELETE FROM CAReceber;"
         "DELETE FROM BR_CUPOM_MESTRE; DELETE FROM BR_CUPOM_DETALHE; DELETE FROM BR_CUPOM_PAGAMENTO;");
    setNumbering("000000");
    for (long long n = 1; n <= 4; ++n) addCoupon(coupon(n));
    addCoupon(coupon(5, c.aliquota));
    addCoupon(coupon(6));

    EXPECT_EQ(run(), kPrefix + c.reason + " | N_Cupom = 5");
    EXPECT_EQ(view.label, "Registro 5/6");
    EXPECT_EQ(written(), "4/8/4/000004");
    EXPECT_EQ(view.caption, " Ajustar Cupons ");
    EXPECT_FALSE(view.busy);
    EXPECT_TRUE(view.message.empty());

    exec("UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = '12.00' WHERE N_CUPOM = 5");
    ASSERT_EQ(run(), "");
    EXPECT_EQ(rows("SELECT Pedido, Chave FROM Faturamento WHERE Pedido IN ('5', '6') ORDER BY rowid"),
              (Rows{{"5", "000005"}, {"6", "000006"}}));
    EXPECT_EQ(written(), "6/12/6/000006");
  }
}

TEST_F(RunTest, RefusedStockLineFailsItsCoupon) {
  exec("CREATE TRIGGER refuse BEFORE INSERT ON Estoque WHEN NEW.Produto = 'BAD' "
       "BEGIN SELECT RAISE(ABORT, 'product BAD is blocked'); END");
  addCoupon(coupon(1));
  Coupon bad = coupon(2);
  bad.items.push_back({"BAD", 1, 1, "II", "N", "z"});
  addCoupon(bad);
  std::string error = run();
  EXPECT_EQ(error.rfind(kPrefix, 0), 0u) << error;
  EXPECT_NE(error.find("product BAD is blocked"), std::string::npos) << error;
  EXPECT_EQ(error.substr(error.size() - 14), " | N_Cupom = 2");
  EXPECT_EQ(written(), "1/2/1/000001");
}

TEST_F(RunTest, ADatabaseThatEndsTheTransactionItselfKeepsEveryEarlierCoupon) {
  exec("CREATE TRIGGER roll BEFORE INSERT ON Estoque WHEN NEW.Produto = 'ROLL' "
       "BEGIN SELECT RAISE(ROLLBACK, 'estoque bloqueado'); END");
  for (long long n = 1; n <= 8; ++n) {
    Coupon c = coupon(n);
    if (n == 5) c.items.push_back({"ROLL", 1, 1, "II", "N", "z"});
    addCoupon(c);
  }
  const std::string error = run();
  EXPECT_EQ(kPrefix + "TEstoque: cannot store row in Estoque: estoque bloqueado | N_Cupom = 5", error);
  EXPECT_EQ("4/8/4/000004", written()) << "the four coupons before it, whole; no key used up";
  EXPECT_EQ(view.label, "Registro 5/8");

  exec("DROP TRIGGER roll");
  ASSERT_EQ("", run());
  EXPECT_EQ("8/17/8/000008", written());
}

TEST_F(RunTest, AFullDiskKeepsEveryEarlierCouponAndSaysWhy) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no limit on a file's size to make the disk look full";
#else
  for (long long n = 1; n <= 300; ++n) addCoupon(coupon(n));
  exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // No file may grow past 128 KB: the database file does not grow during a
  // run, but its write-ahead log fills up long before the batch is written,
  // and after a few coupons written one at a time.
  rlimit old{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 128 * 1024;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  const std::string error = run();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(0u, error.rfind(kPrefix, 0)) << error;
  EXPECT_TRUE(error.find("disk") != std::string::npos) << "the database's own reason: " << error;
  const int posted = std::stoi(value("SELECT COUNT(*) FROM Faturamento"));
  EXPECT_GT(posted, 0) << error;
  EXPECT_LT(posted, 300);
  EXPECT_EQ(" | N_Cupom = " + std::to_string(posted + 1),
            error.substr(error.rfind(" | N_Cupom = "))) << "the first coupon not posted";
  EXPECT_EQ(std::to_string(posted) + "/" + std::to_string(2 * posted) + "/" + std::to_string(posted),
            written().substr(0, written().rfind('/')));

  ASSERT_EQ("", run());
  EXPECT_EQ("300/600/300/000300", written());
#endif
}

TEST_F(RunTest, BadNumberingAndCouponNumbersStopBeforeAnythingIsWritten) {
  struct Case {
    const char* numbering;
    long long number;
    const char* fragment;
  };
  const Case cases[] = {
      {"AB", 7, "'AB' is not a valid integer value | N_Cupom = 7"},
      {"999999", 7, "the billing keys are used up"},
      {"0000041", 7, "the billing keys are used up"},  // a wider column: would be cut to 000004
      {"000000", 1234567, "coupon number 1234567 has more than 6 characters"},
      {"000000", -123456, "coupon number -123456 has more than 6 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.numbering + std::string(" ") + std::to_string(c.number));
    exec("DELETE FROM Faturamento; DELETE FROM Estoque; DELETE FROM CAReceber;"
         "DELETE FROM BR_CUPOM_MESTRE; DELETE FROM BR_CUPOM_DETALHE; DELETE FROM BR_CUPOM_PAGAMENTO;");
    setNumbering(c.numbering);
    addCoupon(coupon(c.number));
    std::string error = run();
    EXPECT_EQ(error.rfind(kPrefix, 0), 0u) << error;
    EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
    EXPECT_EQ(written(), std::string("0/0/0/") + c.numbering);
  }
}

TEST_F(RunTest, MissingColumnsFailAtTheRightMoment) {
  // Each table without one declared column: where the run stops and what it
  // says. Tables met only for unbilled coupons do not disturb a run that
  // has nothing to post.
  struct Case {
    const char* table;
    const char* column;
    const char* message;  // with nothing to post ("" = success)
    const char* withCoupon;
  };
  const Case cases[] = {
      {"BR_CUPOM_DETALHE", "PRVNDESCONTOPENOTA",
       "TBrCupomDetalhe: Field 'PRVNDESCONTOPENOTA' not found | N_Cupom = ",
       "TBrCupomDetalhe: Field 'PRVNDESCONTOPENOTA' not found | N_Cupom = "},
      {"BR_CUPOM_MESTRE", "CLICODIGO", "TBrCupomMestre: Field 'CLICODIGO' not found | N_Cupom = ",
       "TBrCupomMestre: Field 'CLICODIGO' not found | N_Cupom = "},
      // The header cursor is open by then: it names the first coupon.
      {"Faturamento", "GNF", "TFaturamento: Field 'GNF' not found | N_Cupom = 9",
       "TFaturamento: Field 'GNF' not found | N_Cupom = 9"},
      {"Estoque", "CSTPisCofins", "TEstoque: Field 'CSTPisCofins' not found | N_Cupom = 9",
       "TEstoque: Field 'CSTPisCofins' not found | N_Cupom = 9"},
      {"Numeracao", "DAV", "", "TNumeracao: Field 'DAV' not found | N_Cupom = 1"},
      {"Cad_Produtos", "CodigoBarras", "", "TProdutos: Field 'CodigoBarras' not found | N_Cupom = 1"},
      {"BR_CUPOM_PAGAMENTO", "FORMA_TROCA3", "", "TBrCupomPagamento: Field 'FORMA_TROCA3' not found | N_Cupom = 1"},
      {"Cad_Clientes", "Observacoes2", "", "TClientes: Field 'Observacoes2' not found | N_Cupom = 1"},
      {"CAReceber", "NossoNumero", "", "TCAR: Field 'NossoNumero' not found | N_Cupom = 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // A fresh database per case: drop the column, run with every coupon
    // billed, then with one unbilled coupon.
    resetDatabase();
    setNumbering("000000");
    exec(std::string("ALTER TABLE ") + c.table + " DROP COLUMN " + c.column);
    exec("INSERT INTO Faturamento (Chave, Pedido, SerialECF) VALUES ('000000', '9', 'ECF1')");
    addCoupon(coupon(9));
    std::string error = run();
    EXPECT_EQ(error, *c.message ? kPrefix + c.message : "");
    addCoupon(coupon(1));
    error = run();
    EXPECT_EQ(error, kPrefix + c.withCoupon);
    EXPECT_EQ(written(), "1/0/0/000000");
  }
}

TEST_F(RunTest, NumberingLockedByAnotherProgram) {
  addCoupon(coupon(1));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  const auto started = std::chrono::steady_clock::now();
  const std::string error = run({"BUSY TIMEOUT=100"});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(error.rfind(kPrefix + "Numeracao: the numbering row is locked by another program", 0), 0u)
      << error;
  EXPECT_EQ(error.substr(error.size() - 14), " | N_Cupom = 1");
  EXPECT_GE(waited, std::chrono::milliseconds(300));  // three tries
  EXPECT_EQ(written(), "0/0/0/000000");

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_EQ(run(), "");
  EXPECT_EQ(written(), "1/2/1/000001");
}
