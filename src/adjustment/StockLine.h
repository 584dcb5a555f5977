#pragma once

#include <string>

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

  tables::DeclaredTables& t_;
};

}  // namespace adjustment
