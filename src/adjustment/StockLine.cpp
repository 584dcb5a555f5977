/*
 * Writes one stock movement by copying fields between the current records of several tables. The
 * constructor looks up the source fields once, and post() reads them afresh for whichever header
 * and item records are current. It moves the product table to the item's product before reading
 * the product fields, then stores the new row.
 */
#include "adjustment/StockLine.h"

#include "engine/Convert.h"
#include "engine/Filter.h"

namespace adjustment {

// Only references are kept, so the tables and their Field objects must outlive this object, and
// must stay the same objects when post() closes and reopens the product table.
StockLine::StockLine(tables::DeclaredTables& t)
    : estoque_(t.TEstoque),
      produtos_(t.TProdutos),
      dataMovimento_(t.TBrCupomMestre.fieldByName("DATA_MOVIMENTO")),
      cancelado_(t.TBrCupomDetalhe.fieldByName("CANCELADO")),
      codProduto_(t.TBrCupomDetalhe.fieldByName("COD_PRODUTO")),
      aliquota_(t.TBrCupomDetalhe.fieldByName("ALIQUOTA")),
      valorUnitario_(t.TBrCupomDetalhe.fieldByName("VALOR_UNITARIO")),
      qtde_(t.TBrCupomDetalhe.fieldByName("QTDE")),
      nCupom_(t.TBrCupomDetalhe.fieldByName("N_CUPOM")),
      serial_(t.TBrCupomDetalhe.fieldByName("SERIAL_IMPRESSORA")),
      descProduto_(t.TBrCupomDetalhe.fieldByName("DESC_PRODUTO")),
      produtoST_(t.TProdutos.fieldByName("ST")),
      produtoCusto_(t.TProdutos.fieldByName("Custo")),
      produtoComissao_(t.TProdutos.fieldByName("Comissao")),
      produtoGrupo_(t.TProdutos.fieldByName("Grupo")),
      produtoIPI_(t.TProdutos.fieldByName("IPI")) {}

// "II" gives 0 without being parsed, while "18" gives 18.
double StockLine::icmsRate(const std::string& aliquota) {
  if (aliquota == "II" || aliquota == "FF" || aliquota == "NN") return 0;
  return engine::textToFloat(aliquota);
}

// The caller positions the header and item tables first; this method moves only the product table.
void StockLine::post(const std::string& billingKey) {
  estoque_.append();
  estoque_.fieldByName("Cancelado").setString(cancelado_.asString() == "S" ? "T" : "F");

  produtos_.close();
  produtos_.open();
  // The filter selects the product whose code the item carries, so it has to be in place before
  // the product fields below are read.
  produtos_.setFilter("Produto = " + engine::quoted(codProduto_.asString()));
  produtos_.setFiltered(true);

  estoque_.fieldByName("ST").setString(produtoST_.asString());
  estoque_.fieldByName("Custo").setFloat(produtoCusto_.asFloat());
  estoque_.fieldByName("ICMS").setFloat(icmsRate(aliquota_.asString()));
  estoque_.fieldByName("ComissVendedor").setFloat(produtoComissao_.asFloat());
  estoque_.fieldByName("Grupo").setString(produtoGrupo_.asString());
  // A null IPI is stored as 0.
  estoque_.fieldByName("IPI").setFloat(produtoIPI_.isNull() ? 0 : produtoIPI_.asFloat());

  estoque_.fieldByName("Chave1").setString(billingKey);
  estoque_.fieldByName("Produto").setString(codProduto_.asString());
  // PCadastro and Preco both take the item's unit price, not a price from the product record.
  estoque_.fieldByName("PCadastro").setFloat(valorUnitario_.asFloat());
  // Stock leaves, so the sign is reversed: 3 sold is stored as -3.
  estoque_.fieldByName("Quantidade").setFloat(qtde_.asFloat() * -1);
  estoque_.fieldByName("Documento").setString(nCupom_.asString());
  estoque_.fieldByName("Data").setDateTime(dataMovimento_.asDateTime());
  estoque_.fieldByName("Preco").setFloat(valorUnitario_.asFloat());
  estoque_.fieldByName("SerialECF").setString(serial_.asString());
  estoque_.fieldByName("Tipo").setString("Saída");
  estoque_.fieldByName("Faturado").setString("1");
  estoque_.fieldByName("ER").setString("T");
  estoque_.fieldByName("Historico").setString("PDV");
  estoque_.fieldByName("Descricao").setString(descProduto_.asString());
  estoque_.post();
}

}  // namespace adjustment
