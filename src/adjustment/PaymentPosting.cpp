/*
 * Adds one payment to a running total on the billing row and, unless it is cash, also inserts a
 * receivable for it. findBillingRow() has to come first, because post() works on whatever row
 * TFaturamento2 stands on. TClientes and TCAR are closed and reopened for a non-cash payment, so a
 * position held in them is lost.
 */
#include "adjustment/PaymentPosting.h"

#include "engine/Filter.h"

namespace adjustment {

PaymentPosting::PaymentPosting(tables::DeclaredTables& tables) : t_(tables) {}

void PaymentPosting::findBillingRow(const engine::Value& billingRow) {
  t_.TFaturamento2.close();
  t_.TFaturamento2.openAtBookmark(billingRow);
}

void PaymentPosting::post() {
  engine::Table& pagamento = t_.TBrCupomPagamento;
  engine::Table& faturamento = t_.TFaturamento2;
  engine::Table& clientes = t_.TClientes;
  engine::Table& car = t_.TCAR;

  // Without a billing row the payment is passed over silently: no total changes and no receivable
  // is made.
  if (!faturamento.hasCurrentRecord()) return;
  // Re-reads the row: each payment adds to the total the previous one stored.
  faturamento.edit();

  const double valor = pagamento.fieldByName("VALOR").asFloat();
  if (pagamento.fieldByName("DESCRICAO").asString() == "Dinheiro") {
    engine::Field& dinheiro = faturamento.fieldByName("Dinheiro");
    dinheiro.setFloat(dinheiro.asFloat() + valor);
  } else {
    clientes.close();
    // Narrows TClientes to the paying customer, whose Nome becomes the receivable's Historico
    // below.
    clientes.setFilter("Cliente = " + engine::quoted(pagamento.fieldByName("ID_CLIENTE").asString()));
    clientes.setFiltered(true);
    clientes.open();

    car.close();
    car.open();
    car.append();
    car.fieldByName("Chave").setString(faturamento.fieldByName("Chave").asString());
    car.fieldByName("Cliente").setString(pagamento.fieldByName("ID_CLIENTE").asString());
    car.fieldByName("Emissao").setDateTime(faturamento.fieldByName("Data").asDateTime());
    car.fieldByName("Vencimento").setDateTime(faturamento.fieldByName("Data").asDateTime());
    car.fieldByName("Documento").setString(pagamento.fieldByName("N_CUPOM").asString());
    car.fieldByName("Valor").setFloat(valor);
    car.fieldByName("Valor2").setFloat(valor);
    car.fieldByName("VLOriginal").setFloat(valor);
    car.fieldByName("Historico").setString(clientes.fieldByName("Nome").asString());
    car.fieldByName("Responsavel").setString("PDV");
    car.fieldByName("Tipo").setString(pagamento.fieldByName("COD_RETAGUARDA").asString());
    // Any value other than exactly "S", an empty one included, gives "F".
    car.fieldByName("Cancelado").setString(pagamento.fieldByName("CANCELADO").asString() == "S" ? "T" : "F");
    car.fieldByName("Criador").setString("P");
    car.fieldByName("Origem").setString("1");
    car.fieldByName("Estado").setString("1");
    car.fieldByName("Portador").setString("01");
    car.fieldByName("PP").setString("T");

    // With Cartao at 20 and a payment of 30, Cartao becomes 50 while the receivable carries 30. If
    // car.post() throws, faturamento.post() is not reached.
    engine::Field& cartao = faturamento.fieldByName("Cartao");
    cartao.setFloat(cartao.asFloat() + valor);
    car.post();
  }
  faturamento.post();
}

}  // namespace adjustment
