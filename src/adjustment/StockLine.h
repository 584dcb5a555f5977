#pragma once

#include <string>

#include "engine/Field.h"
#include "engine/Table.h"
#include "tables/DeclaredTables.h"

namespace adjustment {

// One stock-out movement of "Estoque" for one coupon item, under the
// coupon's billing key, with the product's data from "Cad_Produtos".
class StockLine {
 public:
  explicit StockLine(tables::DeclaredTables& tables);

  // For the current records of TBrCupomMestre and TBrCupomDetalhe.
  // A row the table refuses fails the coupon with the table's reason.
  void post(const std::string& billingKey);

 private:
  // ICMS from the item's tax-rate text: 0 for the codes "II", "FF" and
  // "NN" (exact case), else the text read as a number in the user's locale.
  static double icmsRate(const std::string& aliquota);

  engine::Table& estoque_;
  engine::Table& produtos_;
  engine::Field& dataMovimento_;  // of the header
  // Of the item.
  engine::Field& cancelado_;
  engine::Field& codProduto_;
  engine::Field& aliquota_;
  engine::Field& valorUnitario_;
  engine::Field& qtde_;
  engine::Field& nCupom_;
  engine::Field& serial_;
  engine::Field& descProduto_;
  // Of the product.
  engine::Field& produtoST_;
  engine::Field& produtoCusto_;
  engine::Field& produtoComissao_;
  engine::Field& produtoGrupo_;
  engine::Field& produtoIPI_;
};

}  // namespace adjustment
