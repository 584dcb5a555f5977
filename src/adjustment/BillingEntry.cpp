#include "adjustment/BillingEntry.h"

#include <limits>

#include "adjustment/StrZero.h"
#include "engine/Convert.h"
#include "engine/Error.h"

namespace adjustment {

BillingEntry::BillingEntry(tables::DeclaredTables& tables) : t_(tables) {}

void BillingEntry::lockNumbering() {
  engine::Table& numeracao = t_.TNumeracao;
  numeracao.open();
  if (!numeracao.hasCurrentRecord()) return;
  // Editing locks the row until the transaction ends; nothing is changed.
  numeracao.edit();
  numeracao.cancel();
}

std::string BillingEntry::takeNextKey() {
  engine::Table& numeracao = t_.TNumeracao;
  // Opened once and left on the same row for as long as the program runs.
  numeracao.open();
  // Editing re-reads the row, so the key read next is the one stored now.
  // An empty table gets its first row.
  if (numeracao.hasCurrentRecord())
    numeracao.edit();
  else
    numeracao.append();

  engine::Field& chave = numeracao.fieldByName("Chave");
  if (chave.isNull()) {
    chave.setString("000001");
  } else {
    const std::string text = chave.asString();
    const auto width = static_cast<std::int32_t>(engine::utf8Length(text));
    const std::int32_t number = engine::textToInteger(text);
    // A key longer than the field would be cut and repeat an earlier one.
    const std::string next = number == std::numeric_limits<std::int32_t>::max()
                                 ? std::string(kKeyWidth + 1, '9')
                                 : StrZero(number + 1, width);
    if (engine::utf8Length(next) > kKeyWidth)
      throw engine::Error("TNumeracao",
                          "the billing keys are used up: after '" + text +
                              "' the next key would not fit in the " +
                              std::to_string(kKeyWidth) +
                              " characters of Chave; no key was given out");
    chave.setString(next);
  }
  std::string key = chave.asString();
  numeracao.post();
  return key;
}

std::string BillingEntry::post() {
  const std::string key = takeNextKey();

  engine::Table& mestre = t_.TBrCupomMestre;
  engine::Table& faturamento = t_.TFaturamento;
  faturamento.append();
  faturamento.fieldByName("Chave").setString(key);
  faturamento.fieldByName("Data").setDateTime(mestre.fieldByName("DATA_MOVIMENTO").asDateTime());
  faturamento.fieldByName("Dinheiro").setFloat(0);
  faturamento.fieldByName("Faturador").setString("");
  faturamento.fieldByName("Cartao").setFloat(0);
  faturamento.fieldByName("Cheque").setFloat(0);
  faturamento.fieldByName("Responsavel").setString(mestre.fieldByName("SERIAL_IMPRESSORA").asString());
  faturamento.fieldByName("Pedido").setString(mestre.fieldByName("N_CUPOM").asString());
  faturamento.fieldByName("Vendedor").setString("");
  faturamento.fieldByName("Faturamento").setString("");
  faturamento.fieldByName("MFAdicional").setString("1");
  faturamento.fieldByName("SerialECF").setString(mestre.fieldByName("SERIAL_IMPRESSORA").asString());
  faturamento.fieldByName("ModeloECF").setString(mestre.fieldByName("MODELO").asString());
  faturamento.fieldByName("CCF").setString(mestre.fieldByName("CCF").asString());
  faturamento.post();
  billingRow_ = faturamento.bookmark();
  return key;
}

}  // namespace adjustment
