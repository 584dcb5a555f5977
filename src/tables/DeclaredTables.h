#pragma once

#include <vector>

#include "engine/Database.h"
#include "engine/FieldKind.h"
#include "engine/Table.h"

namespace tables {

// One cursor's declaration: its name, its table and its fields in order.
struct CursorDecl {
  const char* cursor;  // "TBrCupomMestre"
  const char* table;   // "BR_CUPOM_MESTRE"
  std::vector<engine::FieldDef> fields;
};

// The ten declarations, in the order the window declares its cursors:
// TBrCupomMestre, TBrCupomDetalhe, TBrCupomPagamento, TFaturamento,
// TFaturamento2, TNumeracao, TEstoque, TProdutos, TCAR, TClientes.
const std::vector<CursorDecl>& allCursors();
// The declaration of one cursor by name; throws std::out_of_range.
const CursorDecl& cursorDecl(const char* cursor);

// The ten table cursors of the window, created closed on one database.
struct DeclaredTables {
  explicit DeclaredTables(engine::Database& database);
  DeclaredTables(const DeclaredTables&) = delete;
  DeclaredTables& operator=(const DeclaredTables&) = delete;

  engine::Table TBrCupomMestre;
  engine::Table TBrCupomDetalhe;
  engine::Table TBrCupomPagamento;
  engine::Table TFaturamento;
  engine::Table TFaturamento2;
  engine::Table TNumeracao;
  engine::Table TEstoque;
  engine::Table TProdutos;
  engine::Table TCAR;
  engine::Table TClientes;
};

}  // namespace tables
