/*
 * Checks the cursor declarations in two ways: as plain data compared with lists of expected names,
 * kinds and sizes, and in use, by opening the engine's cursors on a SQLite file that the generator
 * program writes. The data tests need no file. The fixture tests generate a database into a
 * temporary folder, may rebuild a table with one column changed, then point a Database at the
 * folder and open a cursor. Each outcome comes back as text, with "" for a cursor that opened, so
 * accepted and refused tables are checked through the same helper.
 */
#include "tables/DeclaredTables.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "engine/Database.h"
#include "engine/Error.h"
#include "engine/Text.h"
#include "support/Shell.h"
#include "support/TempDir.h"
#include "tables/support/SqliteFile.h"

namespace {

using engine::FieldKind;
using tables::CursorDecl;
using tables::allCursors;
using tables::cursorDecl;

// ---------------------------------------------------------------------------
// The declarations as data

TEST(CursorDeclarations, CursorsTablesAndFieldCounts) {
  struct Expected {
    const char* cursor;
    const char* table;
    std::size_t fields;
  };
  // The order counts: row i is compared with allCursors()[i], so a new cursor needs its row at the
  // same position here. Table names may repeat, as the two cursors on Faturamento show.
  const Expected expected[] = {
      {"TBrCupomMestre", "BR_CUPOM_MESTRE", 39},
      {"TBrCupomDetalhe", "BR_CUPOM_DETALHE", 39},
      {"TBrCupomPagamento", "BR_CUPOM_PAGAMENTO", 26},
      {"TFaturamento", "Faturamento", 22},
      {"TFaturamento2", "Faturamento", 22},
      {"TNumeracao", "Numeracao", 14},
      {"TEstoque", "Estoque", 61},
      {"TProdutos", "Cad_Produtos", 90},
      {"TCAR", "CAReceber", 48},
      {"TClientes", "Cad_Clientes", 51},
  };
  const auto& cursors = allCursors();
  // Fatal, because the loop indexes `expected` by the number of cursors: a longer list would read
  // past the array's end.
  ASSERT_EQ(cursors.size(), std::size(expected));
  for (std::size_t i = 0; i < cursors.size(); ++i) {
    SCOPED_TRACE(expected[i].cursor);
    EXPECT_STREQ(cursors[i].cursor, expected[i].cursor);
    EXPECT_STREQ(cursors[i].table, expected[i].table);
    EXPECT_EQ(cursors[i].fields.size(), expected[i].fields);
    // Addresses are compared, not contents: the lookup by name must hand out the list's own
    // element, never a copy.
    EXPECT_EQ(&cursorDecl(expected[i].cursor), &cursors[i]);
  }
  // An undeclared name throws; there is no empty or default declaration to fall back on.
  EXPECT_THROW(cursorDecl("TCupom"), std::out_of_range);
}

// Names and kinds where a slip is easy: look-alike spellings, the two
// different Chave2, the price tables that change kind half way.
TEST(CursorDeclarations, SpotChecks) {
  struct Case {
    const char* cursor;
    std::size_t position;  // 1-based, as the lists are read
    const char* name;
    FieldKind kind;
    int size;
  };
  // The last number is the length of a String field and 0 for the other kinds. Chave2 is AutoInc
  // in Faturamento but a five-character String in Numeracao; PrecoTabela06 is Currency but
  // PrecoTabela07 is Float.
  const Case cases[] = {
      {"TBrCupomMestre", 1, "N_CUPOM", FieldKind::Integer, 0},
      {"TBrCupomMestre", 2, "SERIAL_IMPRESSORA", FieldKind::String, 60},
      {"TBrCupomMestre", 4, "ACRESCIMOS", FieldKind::Float, 0},
      {"TBrCupomMestre", 15, "DATA_MOVIMENTO", FieldKind::DateTime, 0},
      {"TBrCupomMestre", 20, "CCF", FieldKind::Integer, 0},
      {"TBrCupomMestre", 36, "CLICODIGO", FieldKind::String, 20},
      {"TBrCupomMestre", 39, "DTHORA_INCLUSAO", FieldKind::DateTime, 0},
      {"TBrCupomDetalhe", 5, "VALOR_UNITARIO", FieldKind::Currency, 0},
      {"TBrCupomDetalhe", 8, "ACRECIMO", FieldKind::Float, 0},
      {"TBrCupomDetalhe", 10, "SERIAL_IMPRESSORA", FieldKind::String, 60},
      {"TBrCupomDetalhe", 25, "DESC_PRODUTO", FieldKind::String, 100},
      {"TBrCupomDetalhe", 39, "PRVNDESCONTOPENOTA", FieldKind::Float, 0},
      {"TBrCupomPagamento", 14, "FORMA_TROCO2", FieldKind::String, 40},
      {"TBrCupomPagamento", 16, "FORMA_TROCA3", FieldKind::String, 40},
      {"TBrCupomPagamento", 26, "ID_CLIENTE", FieldKind::String, 20},
      {"TFaturamento", 1, "Chave", FieldKind::String, 6},
      {"TFaturamento", 2, "Chave2", FieldKind::AutoInc, 0},
      {"TFaturamento2", 11, "Pedido", FieldKind::String, 6},
      {"TFaturamento2", 16, "SerialECF", FieldKind::String, 30},
      {"TFaturamento2", 22, "Valor_Percentual", FieldKind::String, 1},
      {"TNumeracao", 1, "Chave", FieldKind::String, 6},
      {"TNumeracao", 2, "Chave2", FieldKind::String, 5},
      {"TNumeracao", 14, "DAV", FieldKind::String, 10},
      {"TEstoque", 2, "Chave2", FieldKind::AutoInc, 0},
      {"TEstoque", 30, "Descricao", FieldKind::String, 50},
      {"TEstoque", 57, "SerialECF", FieldKind::String, 30},
      {"TEstoque", 61, "CSTPisCofins", FieldKind::String, 3},
      {"TProdutos", 62, "PrecoTabela06", FieldKind::Currency, 0},
      {"TProdutos", 67, "PrecoTabela07", FieldKind::Float, 0},
      {"TProdutos", 90, "CodigoBarras", FieldKind::String, 20},
      {"TCAR", 2, "Chave2", FieldKind::AutoInc, 0},
      {"TCAR", 3, "Cliente", FieldKind::String, 5},
      {"TCAR", 48, "NossoNumero", FieldKind::String, 20},
      {"TClientes", 2, "Nome", FieldKind::String, 50},
      {"TClientes", 51, "Observacoes2", FieldKind::String, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cursor) + " #" + std::to_string(c.position));
    const auto& fields = cursorDecl(c.cursor).fields;
    // Stops before the index below can leave the list. Positions start at 1, since 0 - 1 would
    // wrap round to the largest size_t.
    ASSERT_LE(c.position, fields.size());
    const engine::FieldDef& field = fields[c.position - 1];
    EXPECT_EQ(field.name, c.name);
    EXPECT_EQ(field.kind, c.kind);
    EXPECT_EQ(field.size, c.size);
  }
}

TEST(CursorDeclarations, WellFormed) {
  for (const CursorDecl& decl : allCursors()) {
    std::set<std::string> names;
    for (const engine::FieldDef& field : decl.fields) {
      SCOPED_TRACE(std::string(decl.cursor) + "." + std::string(field.name));
      // Columns are matched without regard to case, so names that differ
      // only in case would bind to one column.
      EXPECT_TRUE(names.insert(engine::lower(field.name)).second) << "duplicate";
      // A String without a length, or a length on another kind, is a slip in the declaration. The
      // kind decides which of the two rules applies.
      if (field.kind == FieldKind::String) {
        EXPECT_GT(field.size, 0);
      } else {
        EXPECT_EQ(field.size, 0);
      }
    }
  }
  // Both cursors on the billing table bind the same columns, so a fault in
  // that table shows when the first of them opens.
  const auto& first = cursorDecl("TFaturamento").fields;
  const auto& second = cursorDecl("TFaturamento2").fields;
  // Equal lengths first, because the loop reads both lists with one index.
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].name, second[i].name);
    EXPECT_EQ(first[i].kind, second[i].kind);
    EXPECT_EQ(first[i].size, second[i].size);
  }
}

// ---------------------------------------------------------------------------
// Opening the cursors against a generated database

constexpr int kCoupons = 40;
// Passed to the generator as --billed, so it fixes both the number of Faturamento rows and the
// last number used, "000005", that the opening test expects.
constexpr int kBilled = 5;

// googletest builds a new fixture object for each test, so every test has its own folder and its
// own generated file, and a table rebuilt in one test is not seen by another.
class DeclaredTablesOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the generator there is nothing to open. The skip leaves SetUp at once, and the
    // test's body is then not run.
    if (testsupport::genDbPath().empty()) {
      GTEST_SKIP() << "AJUSTECUPONS_GENDB is not set";
    }
    // A fatal failure in generate() only returns from generate() itself, but as it happens within
    // SetUp, googletest does not go on to the test's body.
    generate();
  }

  // (Re)creates the generated database in the test's folder.
  void generate() {
    // --force is needed because the tests with many cases call this again on a folder that already
    // holds a database.
    const auto result = testsupport::runGenDb(
        "--force --coupons " + std::to_string(kCoupons) + " --billed " +
        std::to_string(kBilled) + " " + testsupport::shellQuoted(dir_.str()));
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }

  // Changes one column of one table of the generated database.
  void rebuild(const char* table, const char* column, const char* definition) {
    // The connection is local to this call, so it is gone before the test connects a cursor. The
    // transaction makes the whole rebuild one change to the file.
    testsupport::SqliteFile db(file());
    db.exec("BEGIN");
    testsupport::rebuildTable(db, table, column, definition);
    db.exec("COMMIT");
  }

  // A connection component on the test's folder, as the program sets it up.
  void configure(engine::Database& database) const {
    // The component is given the folder, not the file; the file's name within it is the engine's
    // own constant, which file() uses too.
    database.params().add("PATH=" + dir_.str());
    database.params().add("ENABLE BCD=FALSE");
  }

  // The path for direct changes through SQLite, built from the engine's constant so that a rebuild
  // reaches the same file the cursors open.
  std::string file() const {
    return (dir_ / engine::Database::kLocalFileName).string();
  }

  // Opens `cursor` and returns the error message, or "" when it opened.
  // A failed open must leave the cursor closed.
  static std::string openError(engine::Table& cursor) {
    // No test connects the database beforehand; opening the cursor is the whole step under test.
    // An exception that is not an engine::Error passes through and fails the test.
    try {
      cursor.open();
    } catch (const engine::Error& e) {
      EXPECT_EQ(cursor.state(), engine::DataSetState::Inactive);
      return e.what();
    }
    // After the state is checked the cursor is closed again, so the caller gets it back inactive
    // either way and can open it once more.
    EXPECT_EQ(cursor.state(), engine::DataSetState::Browse);
    cursor.close();
    return "";
  }

  // Turns a name from a case list into the matching member of `t` by asking each cursor for its
  // own name. The reference points into `t`, so it is valid only as long as `t` is.
  static engine::Table& cursorNamed(tables::DeclaredTables& t,
                                    const std::string& name) {
    engine::Table* all[] = {&t.TBrCupomMestre, &t.TBrCupomDetalhe,
                            &t.TBrCupomPagamento, &t.TFaturamento,
                            &t.TFaturamento2, &t.TNumeracao, &t.TEstoque,
                            &t.TProdutos, &t.TCAR, &t.TClientes};
    for (engine::Table* table : all) {
      if (table->name() == name) return *table;
    }
    // A misspelt name in a case list ends the test here and does not open some other cursor.
    throw std::out_of_range(name);
  }

  // A member of the fixture, so it outlives the databases and cursors, which are locals of the
  // test bodies.
  testsupport::TempDir dir_;
};

TEST_F(DeclaredTablesOpen, EveryCursorOpensOnTheGeneratedDatabase) {
  // Declared before the cursors that are built on it, so it is destroyed after them.
  engine::Database database;
  configure(database);
  tables::DeclaredTables t(database);
  for (const CursorDecl& decl : allCursors()) {
    SCOPED_TRACE(decl.cursor);
    engine::Table& cursor = cursorNamed(t, decl.cursor);
    EXPECT_EQ(cursor.tableName(), decl.table);
    EXPECT_EQ(cursor.state(), engine::DataSetState::Inactive)
        << "created open";
    // Fatal, since the loop below asks the cursor for a field at every declared position.
    ASSERT_EQ(cursor.fieldCount(), decl.fields.size());
    for (std::size_t i = 0; i < decl.fields.size(); ++i) {
      EXPECT_EQ(cursor.field(i).fieldName(), decl.fields[i].name);
      // A field's component name is the cursor's name followed by the field's: Chave in
      // TFaturamento becomes TFaturamentoChave.
      EXPECT_EQ(cursor.field(i).componentName(),
                std::string(decl.cursor) + std::string(decl.fields[i].name));
    }
    EXPECT_EQ(openError(cursor), "");
  }

  // openError() closed every cursor in the loop, so these are opened afresh, and the values read
  // below come from the first row.
  t.TBrCupomMestre.open();
  EXPECT_EQ(t.TBrCupomMestre.recordCount(), kCoupons);
  EXPECT_EQ(t.TBrCupomMestre.fieldByName("N_CUPOM").asInteger(), 1);
  t.TFaturamento.open();
  EXPECT_EQ(t.TFaturamento.recordCount(), kBilled);
  t.TNumeracao.open();
  // Five billed coupons leave 5 as the last number used, padded with zeros to the six characters
  // of Chave.
  EXPECT_EQ(t.TNumeracao.fieldByName("Chave").asString(), "000005");
  t.TProdutos.open();
  // The product and customer counts are the generator's own and do not follow --coupons or
  // --billed.
  EXPECT_EQ(t.TProdutos.recordCount(), 200);
  t.TClientes.open();
  EXPECT_EQ(t.TClientes.recordCount(), 100);
}

// Tables that differ from the generated ones in ways the cursors accept.
TEST_F(DeclaredTablesOpen, AcceptedTableVariants) {
  struct Case {
    const char* table;
    const char* column;  // "" adds a column
    const char* definition;
    const char* cursor;
  };
  // Binding goes by kind, not by exact SQL type. SERIAL_IMPRESSORA is declared with 60 characters,
  // yet a column of 20 or of 100 will do; an AutoInc field takes a plain INTEGER, and the Float
  // PrecoTabela07 takes MONEY. A column that no field names is ignored.
  const Case cases[] = {
      {"BR_CUPOM_MESTRE", "N_CUPOM", "n_cupom INTEGER", "TBrCupomMestre"},
      {"BR_CUPOM_MESTRE", "N_CUPOM", "N_CUPOM SMALLINT", "TBrCupomMestre"},
      {"BR_CUPOM_MESTRE", "N_CUPOM", "N_CUPOM INTEGER PRIMARY KEY AUTOINCREMENT",
       "TBrCupomMestre"},
      {"BR_CUPOM_MESTRE", "SERIAL_IMPRESSORA", "SERIAL_IMPRESSORA VARCHAR(20)",
       "TBrCupomMestre"},
      {"BR_CUPOM_DETALHE", "SERIAL_IMPRESSORA",
       "SERIAL_IMPRESSORA VARCHAR(100)", "TBrCupomDetalhe"},
      {"BR_CUPOM_PAGAMENTO", "", "OBSERVACAO VARCHAR(200)", "TBrCupomPagamento"},
      {"Faturamento", "Chave2", "Chave2 INTEGER", "TFaturamento"},
      {"Faturamento", "Pedido", "Pedido VARCHAR(10)", "TFaturamento2"},
      {"Estoque", "Chave2", "Chave2 INTEGER", "TEstoque"},
      {"Estoque", "Quantidade", "Quantidade DECIMAL(15,4)", "TEstoque"},
      {"Cad_Produtos", "PrecoTabela07", "PrecoTabela07 MONEY", "TProdutos"},
      {"Cad_Produtos", "PrecoTabela01", "PrecoTabela01 DOUBLE", "TProdutos"},
      {"CAReceber", "Chave2", "Chave2 INTEGER", "TCAR"},
      {"Cad_Clientes", "Cliente", "Cliente VARCHAR(20)", "TClientes"},
      {"Cad_Clientes", "Nascimento", "Nascimento DATE", "TClientes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + ": " + c.definition);
    // Every case starts from an unchanged schema. Without this the changes would pile up, and a
    // failure could stem from an earlier case.
    generate();
    rebuild(c.table, c.column, c.definition);
    // Database and cursors live for one pass of the loop, so they are gone before the next case
    // replaces the file under them.
    engine::Database database;
    configure(database);
    tables::DeclaredTables t(database);
    EXPECT_EQ(openError(cursorNamed(t, c.cursor)), "");
  }
}

// A table the cursor cannot bind: the first field in declaration order that
// fails names the cursor and the field.
TEST_F(DeclaredTablesOpen, RefusedTables) {
  struct Case {
    const char* table;
    const char* column;
    const char* definition;  // "" leaves the column out
    const char* cursor;
    const char* message;
  };
  // The first word of a definition is the new column's name, so a definition can also rename:
  // ACRECIMO replaced by ACRESCIMO counts as missing, because the field is looked up by its
  // declared spelling. In a mismatch the declared kind comes first and the table's kind second.
  // GNF is listed twice to show that the message names the cursor being opened, not just the
  // table.
  const Case cases[] = {
      {"BR_CUPOM_MESTRE", "CLICODIGO", "", "TBrCupomMestre",
       "TBrCupomMestre: Field 'CLICODIGO' not found"},
      {"BR_CUPOM_MESTRE", "N_CUPOM", "N_CUPOM DOUBLE", "TBrCupomMestre",
       "TBrCupomMestre: Type mismatch for field 'N_CUPOM', expecting: "
       "Integer actual: Float"},
      {"BR_CUPOM_DETALHE", "ACRECIMO", "ACRESCIMO DOUBLE", "TBrCupomDetalhe",
       "TBrCupomDetalhe: Field 'ACRECIMO' not found"},
      {"BR_CUPOM_DETALHE", "DESC_PRODUTO", "DESC_PRODUTO MEMO",
       "TBrCupomDetalhe",
       "TBrCupomDetalhe: Type mismatch for field 'DESC_PRODUTO', expecting: "
       "String actual: Memo"},
      {"BR_CUPOM_PAGAMENTO", "FORMA_TROCA3", "FORMA_TROCO3 VARCHAR(40)",
       "TBrCupomPagamento", "TBrCupomPagamento: Field 'FORMA_TROCA3' not found"},
      {"Faturamento", "GNF", "", "TFaturamento",
       "TFaturamento: Field 'GNF' not found"},
      {"Faturamento", "GNF", "", "TFaturamento2",
       "TFaturamento2: Field 'GNF' not found"},
      {"Faturamento", "Data", "Data VARCHAR(20)", "TFaturamento",
       "TFaturamento: Type mismatch for field 'Data', expecting: DateTime "
       "actual: String"},
      {"Numeracao", "DAV", "", "TNumeracao", "TNumeracao: Field 'DAV' not found"},
      {"Numeracao", "Chave2", "Chave2 INTEGER", "TNumeracao",
       "TNumeracao: Type mismatch for field 'Chave2', expecting: String "
       "actual: Integer"},
      {"Estoque", "CSTPisCofins", "", "TEstoque",
       "TEstoque: Field 'CSTPisCofins' not found"},
      {"Estoque", "Chave2", "Chave2 DOUBLE", "TEstoque",
       "TEstoque: Type mismatch for field 'Chave2', expecting: AutoInc "
       "actual: Float"},
      {"Cad_Produtos", "Custo", "Custo DATETIME", "TProdutos",
       "TProdutos: Type mismatch for field 'Custo', expecting: Currency "
       "actual: DateTime"},
      {"CAReceber", "NossoNumero", "", "TCAR",
       "TCAR: Field 'NossoNumero' not found"},
      {"Cad_Clientes", "Nome", "", "TClientes",
       "TClientes: Field 'Nome' not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column + " -> '" +
                 c.definition + "'");
    generate();
    rebuild(c.table, c.column, c.definition);
    engine::Database database;
    configure(database);
    tables::DeclaredTables t(database);
    // The full text is compared, so a cursor that opens after all, giving "", fails the case too.
    EXPECT_EQ(openError(cursorNamed(t, c.cursor)), c.message);
  }
}

// Fields are checked in declaration order: of two faults the earlier
// field's is reported, wherever the columns stand in the table.
TEST_F(DeclaredTablesOpen, FirstFaultInDeclarationOrderIsReported) {
  // Both changes are meant to add up here, so the file from SetUp is used without generating
  // again. CLICODIGO is only the 36th field; MODELO is declared before it, so it has to be the one
  // reported although it was removed second.
  rebuild("BR_CUPOM_MESTRE", "CLICODIGO", "");
  rebuild("BR_CUPOM_MESTRE", "MODELO", "");
  engine::Database database;
  configure(database);
  tables::DeclaredTables t(database);
  EXPECT_EQ(openError(t.TBrCupomMestre),
            "TBrCupomMestre: Field 'MODELO' not found");
}

}  // namespace
