// What one run writes for unbilled coupons: the billing entry, the stock
// lines and the payments, field by field.
#include "adjustment/support/RunFixture.h"

using testsupport::Coupon;
using testsupport::Item;
using testsupport::Payment;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Each test fills the source tables through the fixture's helpers, performs a run and compares
// what it stored, as text, with literal rows. The numbering row is set before the run because the
// first key follows from it. A second run in the same test checks that coupons already billed are
// left alone. A null column reads back as NULL, so it stays distinct from an empty string.
class PostingTest : public testsupport::RunFixture {};

}  // namespace

TEST_F(PostingTest, PostsBillingEntryStockLinesAndPayments) {
  setNumbering("000041");
  addProduct("P1", "F1", 4.5, 3, "G1", "5");
  addCustomer("00007", "Maria da Silva");
  Coupon c;
  c.number = 57;
  c.serial = "AB1";
  // P1 is registered and P9 is not. The items add up to 28.25 and the payments to 50, and the
  // coupon is posted all the same.
  c.items = {{"P1", 2.5, 10, "18.00", "N", "Camisa"}, {"P9", 1, 3.25, "II", "S", "Meia"}};
  c.payments = {{"Dinheiro", 30, "00007", "01", "N"}, {"Cartao Credito", 20, "00007", "03", "N"}};
  addCoupon(c);

  ASSERT_EQ(run(), "");
  EXPECT_EQ(view.message, "Processo realizado com sucesso");

  // The row holds the last key used, so 000041 gives this coupon 000042, which is then stored
  // back.
  EXPECT_EQ(rows("SELECT Chave FROM Numeracao"), Rows{{"000042"}});
  EXPECT_EQ(rows("SELECT Chave, Data, Dinheiro, Faturador, Cartao, Cheque, Responsavel, Pedido, "
                 "Vendedor, Faturamento, MFAdicional, SerialECF, ModeloECF, CCF, "
                 "DifCartao, CCorrente, ComissVendedor, Desconto, GNF, NumeroUsuario, "
                 "Valor_Percentual, Chave2 IS NOT NULL FROM Faturamento"),
            (Rows{{"000042", "2024-03-05 10:20:30", "30", "", "20", "0", "AB1", "57", "", "",
                   "1", "AB1", "MP-4000 TH FI", "11", "NULL", "NULL", "NULL", "NULL", "NULL",
                   "NULL", "NULL", "1"}}));
  // Quantities are stored negated, 2.5 sold becoming -2.5. P9 has no product row, so its cost,
  // commission and IPI are 0 and its group and ST are empty; the S flag marks it cancelled with T.
  EXPECT_EQ(rows("SELECT Cancelado, ST, Custo, ICMS, ComissVendedor, Grupo, IPI, Chave1, Produto, "
                 "PCadastro, Quantidade, Documento, Data, Preco, SerialECF, Tipo, Faturado, ER, "
                 "Historico, Descricao, Vendedor, Cliente, Desconto FROM Estoque ORDER BY rowid"),
            (Rows{{"F", "F1", "4.5", "18", "3", "G1", "5", "000042", "P1", "10", "-2.5",
                   "57", "2024-03-05 10:20:30", "10", "AB1", "Saída", "1", "T", "PDV", "Camisa",
                   "NULL", "NULL", "NULL"},
                  {"T", "", "0", "0", "0", "", "0", "000042", "P9", "3.25", "-1", "57",
                   "2024-03-05 10:20:30", "3.25", "AB1", "Saída", "1", "T", "PDV", "Meia", "NULL",
                   "NULL", "NULL"}}));
  // Only the card payment of 20 becomes a receivable, due on its issue date; the cash 30 shows in
  // the billing entry alone.
  EXPECT_EQ(rows("SELECT Chave, Cliente, Emissao, Vencimento, Documento, Valor, Valor2, VLOriginal, "
                 "Historico, Responsavel, Tipo, Cancelado, Criador, Origem, Estado, Portador, PP, "
                 "Recebimento, Dias, Banco FROM CAReceber"),
            (Rows{{"000042", "00007", "2024-03-05 10:20:30", "2024-03-05 10:20:30", "57", "20",
                   "20", "20", "Maria da Silva", "PDV", "03", "F", "P", "1", "1", "01", "T",
                   "NULL", "NULL", "NULL"}}));
}

// A key keeps the width of the stored one, zeros included, and grows only when the digits run out:
// 099 gives 100, and 99998 gives 99999, then 100000. With no stored key, numbering starts at
// 000001.
TEST_F(PostingTest, NumberingRules) {
  struct Case {
    const char* stored;  // nullptr: Chave null; "<empty table>": no row
    const char* first;
    const char* second;
  };
  const Case cases[] = {
      {nullptr, "000001", "000002"}, {"000041", "000042", "000043"}, {"9", "10", "11"},
      {"099", "100", "101"},         {"000999", "001000", "001001"}, {"<empty table>", "000001", "000002"},
      {"99998", "99999", "100000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "null");
    // The cases share one database and reuse coupon numbers 1 and 2, so billing rows left by the
    // previous case would make these coupons count as billed.
    exec("DELETE FROM Faturamento; DELETE FROM BR_CUPOM_MESTRE;");
    // The null test must come first, since building a std::string from a null pointer is
    // undefined. A missing row and a row with a null key are separate cases.
    if (c.stored && std::string(c.stored) == "<empty table>")
      exec("DELETE FROM Numeracao");
    else
      setNumbering(c.stored);
    for (long long number : {1, 2}) {
      Coupon coupon;
      coupon.number = number;
      addCoupon(coupon);
    }
    ASSERT_EQ(run(), "");
    EXPECT_EQ(rows("SELECT Chave FROM Faturamento ORDER BY rowid"), (Rows{{c.first}, {c.second}}));
    EXPECT_EQ(rows("SELECT Chave FROM Numeracao"), Rows{{c.second}});
  }
}

TEST_F(PostingTest, StockLineValues) {
  setNumbering("000000");
  addProduct("P1", "F1", 4.5, 3, "G1", nullptr);  // IPI null gives 0
  const std::string serial40 = "S234567890123456789012345678901234567890";
  Coupon c;
  c.number = 8;
  c.serial = serial40;
  c.date = "";  // null date: the zero date
  // Only a capital S cancels, so the lower-case s gives F. FF and NN give an ICMS of 0, while "
  // 7.5 " is read despite its spaces. The 60-character description is cut to 50.
  c.items = {{"P1", 2, 5, "FF", "s", std::string(60, 'd')},
             {"P1", 1, 5, "NN", "", "x"},
             {"P1", 1, 5, " 7.5 ", "S", "y"}};
  c.payments = {{"Cartao", 9, "00001", "01", "N"}};
  addCoupon(c);
  ASSERT_EQ(run(), "");
  EXPECT_EQ(rows("SELECT Cancelado, ICMS, IPI, Data, SerialECF, length(Descricao) FROM Estoque ORDER BY rowid"),
            (Rows{{"F", "0", "0", "1899-12-30 00:00:00", serial40.substr(0, 30), "50"},
                  {"F", "0", "0", "1899-12-30 00:00:00", serial40.substr(0, 30), "1"},
                  {"T", "7.5", "0", "1899-12-30 00:00:00", serial40.substr(0, 30), "1"}}));
  // SerialECF is cut to 30 characters, but Responsavel keeps all 40.
  EXPECT_EQ(rows("SELECT Data, SerialECF, Responsavel, Cartao FROM Faturamento"),
            (Rows{{"1899-12-30 00:00:00", serial40.substr(0, 30), serial40, "9"}}));
  // The long serial is recognised as billed by its first 30 characters.
  ASSERT_EQ(run(), "");
  EXPECT_EQ(value("SELECT COUNT(*) || '/' || (SELECT COUNT(*) FROM Estoque) FROM Faturamento"), "1/3");
}

TEST_F(PostingTest, PaymentKinds) {
  setNumbering("000000");
  addCustomer("00001", "Ana");
  addCustomer("ABCDE", "Five");
  Coupon c;
  c.items = {};
  c.payments = {
      {"Dinheiro", 10, "00001", "01", "N"},       // cash
      {"Dinheiro", 5, "00001", "01", "N"},        // cash again: 15
      {"DINHEIRO", 7, "00001", "02", "N"},        // not exactly cash: card
      {"Cheque", 3, "99999", "030", "S"},         // unknown customer, cut type, cancelled
      {"Ticket", 1.5, "ZZZZZ", "04", "N"},        // a customer the register lacks
  };
  addCoupon(c);
  Coupon noPayments;
  noPayments.number = 2;
  addCoupon(noPayments);
  ASSERT_EQ(run(), "");
  // Everything that isn't exactly Dinheiro adds to Cartao, even the cancelled cheque: 7 + 3 + 1.5
  // = 11.5, and Cheque stays 0. A coupon without payments is still billed, with zeros.
  EXPECT_EQ(rows("SELECT Pedido, Dinheiro, Cartao, Cheque FROM Faturamento ORDER BY rowid"),
            (Rows{{"1", "15", "11.5", "0"}, {"2", "0", "0", "0"}}));
  EXPECT_EQ(rows("SELECT Cliente, Valor, Historico, Tipo, Cancelado FROM CAReceber ORDER BY rowid"),
            (Rows{{"00001", "7", "Ana", "02", "F"},
                  {"99999", "3", "", "03", "T"},
                  {"ZZZZZ", "1.5", "", "04", "F"}}));
}

TEST_F(PostingTest, QuotesInValuesAreJustValues) {
  setNumbering("000000");
  addProduct("P'1", "F1", 1, 0, "G'", "0");
  addCustomer("O'B", "O'Brien");
  Coupon c;
  // Pasted into a query unescaped, this serial would close the string and make the condition true
  // for every row.
  c.serial = "X' OR '1'='1";
  c.items = {{"P'1", 1, 2, "II", "N", "it's"}};
  c.payments = {{"Cartao", 2, "O'B", "01", "N"}};
  addCoupon(c);
  Coupon other;  // a coupon the injected text would match if it were SQL
  other.serial = "Y";
  addCoupon(other);
  ASSERT_EQ(run(), "");
  // Both coupons have the same number, so only the serial keeps them apart; Y must not pick up the
  // other's payment of 2.
  EXPECT_EQ(rows("SELECT SerialECF, Cartao FROM Faturamento ORDER BY rowid"),
            (Rows{{"X' OR '1'='1", "2"}, {"Y", "0"}}));
  EXPECT_EQ(rows("SELECT Produto, Grupo FROM Estoque"), (Rows{{"P'1", "G'"}}));
  EXPECT_EQ(rows("SELECT Historico FROM CAReceber"), Rows{{"O'Brien"}});
  ASSERT_EQ(run(), "");
  EXPECT_EQ(value("SELECT COUNT(*) FROM Faturamento"), "2");
}
