#include "adjustment/StockLine.h"

#include "engine/Convert.h"
#include "engine/Filter.h"

namespace adjustment {

StockLine::StockLine(tables::DeclaredTables& tables) : t_(tables) {}

double StockLine::icmsRate(const std::string& aliquota) {
  if (aliquota == "II" || aliquota == "FF" || aliquota == "NN") return 0;
  return engine::textToFloat(aliquota);
}

void StockLine::post(const std::string& billingKey) {
  engine::Table& mestre = t_.TBrCupomMestre;
  engine::Table& item = t_.TBrCupomDetalhe;
  engine::Table& produto = t_.TProdutos;
  engine::Table& estoque = t_.TEstoque;

  estoque.append();
  estoque.fieldByName("Cancelado").setString(item.fieldByName("CANCELADO").asString() == "S" ? "T" : "F");

  produto.close();
  produto.open();
  produto.setFilter("Produto = " + engine::quoted(item.fieldByName("COD_PRODUTO").asString()));
  produto.setFiltered(true);

  estoque.fieldByName("ST").setString(produto.fieldByName("ST").asString());
  estoque.fieldByName("Custo").setFloat(produto.fieldByName("Custo").asFloat());
  estoque.fieldByName("ICMS").setFloat(icmsRate(item.fieldByName("ALIQUOTA").asString()));
  estoque.fieldByName("ComissVendedor").setFloat(produto.fieldByName("Comissao").asFloat());
  estoque.fieldByName("Grupo").setString(produto.fieldByName("Grupo").asString());
  engine::Field& ipi = produto.fieldByName("IPI");
  estoque.fieldByName("IPI").setFloat(ipi.isNull() ? 0 : ipi.asFloat());

  estoque.fieldByName("Chave1").setString(billingKey);
  estoque.fieldByName("Produto").setString(item.fieldByName("COD_PRODUTO").asString());
  estoque.fieldByName("PCadastro").setFloat(item.fieldByName("VALOR_UNITARIO").asFloat());
  estoque.fieldByName("Quantidade").setFloat(item.fieldByName("QTDE").asFloat() * -1);
  estoque.fieldByName("Documento").setString(item.fieldByName("N_CUPOM").asString());
  estoque.fieldByName("Data").setDateTime(mestre.fieldByName("DATA_MOVIMENTO").asDateTime());
  estoque.fieldByName("Preco").setFloat(item.fieldByName("VALOR_UNITARIO").asFloat());
  estoque.fieldByName("SerialECF").setString(item.fieldByName("SERIAL_IMPRESSORA").asString());
  estoque.fieldByName("Tipo").setString("Saída");
  estoque.fieldByName("Faturado").setString("1");
  estoque.fieldByName("ER").setString("T");
  estoque.fieldByName("Historico").setString("PDV");
  estoque.fieldByName("Descricao").setString(item.fieldByName("DESC_PRODUTO").asString());
  estoque.post();
}

}  // namespace adjustment
