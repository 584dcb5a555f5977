#include "tables/DeclaredTables.h"

namespace tables {

namespace {

// Table is neither copyable nor movable; returning the prvalue lets each
// member be built in place from its declaration.
engine::Table makeTable(engine::Database& database, const char* cursor) {
  const CursorDecl& decl = cursorDecl(cursor);
  return engine::Table(database, decl.cursor, decl.table, decl.fields);
}

}  // namespace

DeclaredTables::DeclaredTables(engine::Database& database)
    : TBrCupomMestre(makeTable(database, "TBrCupomMestre")),
      TBrCupomDetalhe(makeTable(database, "TBrCupomDetalhe")),
      TBrCupomPagamento(makeTable(database, "TBrCupomPagamento")),
      TFaturamento(makeTable(database, "TFaturamento")),
      TFaturamento2(makeTable(database, "TFaturamento2")),
      TNumeracao(makeTable(database, "TNumeracao")),
      TEstoque(makeTable(database, "TEstoque")),
      TProdutos(makeTable(database, "TProdutos")),
      TCAR(makeTable(database, "TCAR")),
      TClientes(makeTable(database, "TClientes")) {}

}  // namespace tables
