// The demo/test database generator, run as the built program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "engine/Database.h"
#include "support/Shell.h"
#include "support/TempDir.h"
#include "tables/DeclaredTables.h"
#include "tables/support/SqliteFile.h"

namespace {

using testsupport::runGenDb;
using testsupport::SqliteFile;

// Binary mode keeps Windows from translating line ends. A file that cannot be opened gives an
// empty string, not an error, so callers that compare two files must rule that out.
std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Quoted so that a folder with spaces in its path stays one argument of the command line.
std::string quoted(const testsupport::TempDir& dir) { return testsupport::shellQuoted(dir.str()); }

// Unlike a fixture with a ready database, this one leaves the folder empty: each test picks its
// own options, and one of them checks that no file appears at all.
class GenDb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::genDbPath().empty()) {
      GTEST_SKIP() << "AJUSTECUPONS_GENDB is not set";
    }
  }

  // Generates into the test's folder; the run must succeed.
  void generate(const std::string& options) {
    // --force is not added here, so a test that generates twice into the same folder must pass it
    // among the options.
    const auto result = runGenDb(options + " " + quoted(dir_));
    ASSERT_EQ(result.exitCode, 0) << options << "\n" << result.err;
  }

  std::filesystem::path file() const {
    return dir_ / engine::Database::kLocalFileName;
  }

  testsupport::TempDir dir_;
};

// Every declared column exists with the type whose kind the cursor expects,
// and the keys and indexes a back office would have are there.
TEST_F(GenDb, SchemaFollowsTheDeclarations) {
  struct Case {
    const char* options;
    bool billingIndex;
  };
  // Both cases write to the same folder, hence the --force added to each run below.
  const Case cases[] = {{"--coupons 3", true},
                        {"--coupons 3 --no-billing-index", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    generate(std::string(c.options) + " --force");
    SqliteFile db(file().string());
    for (const tables::CursorDecl& decl : tables::allCursors()) {
      for (const engine::FieldDef& field : decl.fields) {
        const std::string name(field.name);
        SCOPED_TRACE(std::string(decl.table) + "." + name);
        const auto rows = db.rows(
            "SELECT type, pk FROM pragma_table_info(?) WHERE name = ?",
            {decl.table, name});
        // Fatal, because the checks below read the first row.
        ASSERT_EQ(rows.size(), 1u) << "column missing";
        std::string expected;
        // Integer and AutoInc share a type; what sets AutoInc apart is the key, checked below. A
        // kind without a case leaves `expected` empty and so fails on a typed column.
        switch (field.kind) {
          case engine::FieldKind::String:
            expected = "VARCHAR(" + std::to_string(field.size) + ")";
            break;
          case engine::FieldKind::Integer:
          case engine::FieldKind::AutoInc: expected = "INTEGER"; break;
          case engine::FieldKind::Float: expected = "DOUBLE"; break;
          case engine::FieldKind::Currency: expected = "MONEY"; break;
          case engine::FieldKind::DateTime: expected = "DATETIME"; break;
        }
        EXPECT_EQ(rows[0][0], expected);
        // Produto and Cliente are keys only in the table that registers them. CAReceber has a
        // Cliente column as well, and there it must not be one.
        const bool key = field.kind == engine::FieldKind::AutoInc ||
                         (name == "Produto" &&
                          std::string(decl.table) == "Cad_Produtos") ||
                         (name == "Cliente" &&
                          std::string(decl.table) == "Cad_Clientes");
        EXPECT_EQ(rows[0][1] != "0", key);
      }
    }
    for (const char* table : {"Faturamento", "Estoque", "CAReceber"}) {
      EXPECT_NE(db.value("SELECT sql FROM sqlite_master WHERE name = ?",
                         {table})
                    .find("AUTOINCREMENT"),
                std::string::npos)
          << table;
    }
    // Gives one row for each index, its columns joined by commas. Origin 'c' keeps those made by
    // CREATE INDEX and leaves out the ones SQLite adds for keys and UNIQUE constraints.
    const auto indexed = [&db](const char* table) {
      return db.rows(
          "SELECT group_concat(ii.name, ',') FROM pragma_index_list(?) il, "
          "pragma_index_info(il.name) ii WHERE il.origin = 'c' "
          "GROUP BY il.name",
          {table});
    };
    for (const char* table :
         {"BR_CUPOM_MESTRE", "BR_CUPOM_DETALHE", "BR_CUPOM_PAGAMENTO"}) {
      // The whole result is compared, so an additional index fails as much as a missing one.
      EXPECT_EQ(indexed(table),
                (std::vector<std::vector<std::string>>{
                    {"N_CUPOM,SERIAL_IMPRESSORA"}}))
          << table;
    }
    EXPECT_EQ(indexed("Faturamento").size(), c.billingIndex ? 1u : 0u);
    if (c.billingIndex) {
      EXPECT_EQ(indexed("Faturamento")[0][0], "Pedido,SerialECF");
    }
  }
}

TEST_F(GenDb, SampleIsConsistentAndRealistic) {
  // A fixed seed, so the ranges below judge the same sample on every run.
  generate("--coupons 3000 --seed 11");
  SqliteFile db(file().string());

  // WAL mode is stored in the database file, so this later connection still sees it.
  EXPECT_EQ(db.value("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.value("SELECT count(*) FROM BR_CUPOM_MESTRE"), "3000");
  EXPECT_EQ(db.value("SELECT count(*) FROM Cad_Produtos"), "200");
  EXPECT_EQ(db.value("SELECT count(*) FROM Cad_Clientes"), "100");
  // Without --billed nothing has been posted: no billing rows, and a last number of zero.
  EXPECT_EQ(db.value("SELECT count(*) FROM Faturamento"), "0");
  EXPECT_EQ(db.rows("SELECT Chave FROM Numeracao"),
            (std::vector<std::vector<std::string>>{{"000000"}}));

  // A coupon is its number and printer serial: unique, six digits at most,
  // several printers, numbers that grow with time on each printer.
  EXPECT_EQ(db.value("SELECT count(*) FROM (SELECT 1 FROM BR_CUPOM_MESTRE "
                     "GROUP BY N_CUPOM, SERIAL_IMPRESSORA HAVING count(*) > 1)"),
            "0");
  EXPECT_EQ(db.value("SELECT min(N_CUPOM) >= 1 AND max(N_CUPOM) <= 999999 "
                     "FROM BR_CUPOM_MESTRE"),
            "1");
  EXPECT_GE(std::stoi(db.value("SELECT count(DISTINCT SERIAL_IMPRESSORA) "
                               "FROM BR_CUPOM_MESTRE")),
            3);
  // Pairs each coupon with the later ones of its printer, rowid giving the order. Equal numbers
  // count as a fault, equal times do not.
  EXPECT_EQ(db.value("SELECT count(*) FROM BR_CUPOM_MESTRE a, BR_CUPOM_MESTRE b "
                     "WHERE a.SERIAL_IMPRESSORA = b.SERIAL_IMPRESSORA "
                     "AND a.rowid < b.rowid AND (a.N_CUPOM >= b.N_CUPOM "
                     "OR a.DATA_MOVIMENTO > b.DATA_MOVIMENTO)"),
            "0");
  // Dates are text of the form YYYY-MM-DD HH:MM:SS, whose alphabetical order is also the order in
  // time; the comparison of dates above depends on it.
  EXPECT_EQ(db.value("SELECT count(*) FROM BR_CUPOM_MESTRE WHERE "
                     "DATA_MOVIMENTO NOT GLOB '20[0-9][0-9]-[01][0-9]-[0-3][0-9] "
                     "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]'"),
            "0");
  // The difference has a fraction of a day, and stoi keeps only the whole days: 365.9 counts as
  // 365.
  EXPECT_GE(std::stoi(db.value("SELECT julianday(max(DATA_MOVIMENTO)) - "
                               "julianday(min(DATA_MOVIMENTO)) "
                               "FROM BR_CUPOM_MESTRE")),
            365);

  // Items and payments belong to a coupon; their counts look like a shop's.
  for (const char* table : {"BR_CUPOM_DETALHE", "BR_CUPOM_PAGAMENTO"}) {
    EXPECT_EQ(db.value(std::string("SELECT count(*) FROM ") + table +
                       " c WHERE NOT EXISTS (SELECT 1 FROM BR_CUPOM_MESTRE m "
                       "WHERE m.N_CUPOM = c.N_CUPOM "
                       "AND m.SERIAL_IMPRESSORA = c.SERIAL_IMPRESSORA)"),
              "0")
        << table;
  }
  // Averages per coupon. With 3000 coupons the limits below allow 7501 to 10499 items and 4501 to
  // 7499 payments.
  const double items =
      std::stod(db.value("SELECT count(*) FROM BR_CUPOM_DETALHE")) / 3000;
  const double payments =
      std::stod(db.value("SELECT count(*) FROM BR_CUPOM_PAGAMENTO")) / 3000;
  EXPECT_GT(items, 2.5);
  EXPECT_LT(items, 3.5);
  EXPECT_GT(payments, 1.5);
  EXPECT_LT(payments, 2.5);
  EXPECT_EQ(db.value("SELECT max(n) <= 8 FROM (SELECT count(*) n FROM "
                     "BR_CUPOM_DETALHE GROUP BY N_CUPOM, SERIAL_IMPRESSORA)"),
            "1");
  EXPECT_EQ(db.value("SELECT max(n) <= 3 FROM (SELECT count(*) n FROM "
                     "BR_CUPOM_PAGAMENTO GROUP BY N_CUPOM, SERIAL_IMPRESSORA)"),
            "1");
  EXPECT_NE(db.value("SELECT count(*) FROM BR_CUPOM_DETALHE "
                     "WHERE CANCELADO = 'S'"),
            "0");

  // Tax rates must convert in the C locale the demo runs in, or be one of
  // the three codes that mean no ICMS.
  for (const auto& row :
       db.rows("SELECT DISTINCT ALIQUOTA FROM BR_CUPOM_DETALHE")) {
    const std::string& rate = row[0];
    if (rate == "II" || rate == "FF" || rate == "NN") continue;
    char* end = nullptr;
    // In the C locale the decimal mark is a point. "18,00" would stop at the comma, leaving `end`
    // there and not at the terminator.
    std::strtod(rate.c_str(), &end);
    // The empty check is needed because strtod on "" leaves `end` at the terminator too, which
    // would pass as a number.
    EXPECT_TRUE(!rate.empty() && *end == '\0') << "ALIQUOTA '" << rate << "'";
  }

  std::set<std::string> descriptions;
  for (const auto& row :
       db.rows("SELECT DISTINCT DESCRICAO FROM BR_CUPOM_PAGAMENTO")) {
    descriptions.insert(row[0]);
  }
  // Equality of the sets asks for both: each of the five appears at least once, and nothing else
  // does.
  EXPECT_EQ(descriptions,
            (std::set<std::string>{"Cartao Credito", "Cartao Debito",
                                   "Cheque", "Dinheiro", "Ticket"}));
  // Payments name registered customers, items mostly registered products.
  EXPECT_EQ(db.value("SELECT count(*) FROM BR_CUPOM_PAGAMENTO WHERE "
                     "ID_CLIENTE IS NOT NULL AND ID_CLIENTE NOT IN "
                     "(SELECT Cliente FROM Cad_Clientes)"),
            "0");
  // Keeps the check above from passing merely because no payment names a customer.
  EXPECT_NE(db.value("SELECT count(*) FROM BR_CUPOM_PAGAMENTO "
                     "WHERE ID_CLIENTE IS NOT NULL"),
            "0");
  // Fewer than one item in fifty may have an unregistered product: of 9000 items, at most 179, as
  // 180 * 50 is no longer below 9000.
  EXPECT_EQ(db.value("SELECT count(*) * 50 < (SELECT count(*) FROM "
                     "BR_CUPOM_DETALHE) FROM BR_CUPOM_DETALHE WHERE "
                     "COD_PRODUTO NOT IN (SELECT Produto FROM Cad_Produtos)"),
            "1");

  // No text longer than the field that the program reads it into.
  for (const tables::CursorDecl& decl : tables::allCursors()) {
    for (const engine::FieldDef& field : decl.fields) {
      if (field.kind != engine::FieldKind::String) continue;
      std::string column = "\"" + std::string(field.name) + "\"";
      // SQLite does not enforce the length in VARCHAR(n), so it is measured here. The size is
      // passed as a string; SQLite ranks any text above any number, so without the CAST a text
      // value could never be exceeded and the count would stay 0.
      EXPECT_EQ(db.value("SELECT count(*) FROM \"" + std::string(decl.table) +
                             "\" WHERE length(" + column + ") > CAST(? AS INTEGER)",
                         {std::to_string(field.size)}),
                "0")
          << decl.table << "." << field.name;
    }
  }
}

// --billed N writes what posting the first N coupons leaves in the billing
// and numbering tables, so a run has only the rest to post.
TEST_F(GenDb, BilledCouponsHaveTheirBillingRows) {
  generate("--coupons 50 --billed 20");
  SqliteFile db(file().string());

  EXPECT_EQ(db.value("SELECT Chave FROM Numeracao"), "000020");
  // Columns 0 to 11 are pairs, the billing value followed by what the coupon says it should be;
  // the last two stand alone. Pedido is text, so the coupon's number is cast to match. The LEFT
  // JOIN keeps a billing row without a coupon, which then fails the comparisons and does not drop
  // out unseen.
  const auto billed = db.rows(
      "SELECT f.Chave, printf('%06d', m.rowid), f.Pedido, "
      "CAST(m.N_CUPOM AS TEXT), f.SerialECF, m.SERIAL_IMPRESSORA, f.Data, "
      "m.DATA_MOVIMENTO, f.ModeloECF, m.MODELO, f.CCF, "
      "CAST(m.CCF AS TEXT), f.MFAdicional, "
      "f.Dinheiro = 0 AND f.Cartao = 0 AND f.Cheque = 0 "
      "FROM Faturamento f LEFT JOIN BR_CUPOM_MESTRE m "
      "ON f.Pedido = CAST(m.N_CUPOM AS TEXT) "
      "AND f.SerialECF = m.SERIAL_IMPRESSORA ORDER BY f.Chave2");
  ASSERT_EQ(billed.size(), 20u);
  for (const auto& row : billed) {
    SCOPED_TRACE("Chave " + row[0]);
    // The bill's number must equal the rowid of its coupon, padded to six digits: the seventh
    // coupon has "000007".
    EXPECT_EQ(row[0], row[1]) << "billed out of order";
    // Compares the pairs from Pedido at 2 and 3 up to CCF at 10 and 11.
    for (std::size_t i = 2; i < 12; i += 2) EXPECT_EQ(row[i], row[i + 1]);
    EXPECT_EQ(row[12], "1");
    EXPECT_EQ(row[13], "1") << "totals not 0";
  }
}

TEST_F(GenDb, SameSeedSameDatabase) {
  testsupport::TempDir other;
  generate("--coupons 300 --seed 42 --billed 10");
  // Called directly because generate() writes only to the fixture's own folder.
  ASSERT_EQ(runGenDb("--coupons 300 --seed 42 --billed 10 " + quoted(other))
                .exitCode,
            0);
  const std::string first = readBytes(file());
  // Two unreadable files would both come back empty and compare equal.
  EXPECT_FALSE(first.empty());
  // Compared inside EXPECT_TRUE, so a failure does not print two binary files. Equal bytes also
  // mean that nothing in the file depends on the time of the run or on its folder.
  EXPECT_TRUE(first == readBytes(other / engine::Database::kLocalFileName));

  ASSERT_EQ(runGenDb("--force --coupons 300 --seed 43 --billed 10 " +
                     quoted(other))
                .exitCode,
            0);
  // Shows that the seed is really used; a generator that ignored it would pass the first half.
  EXPECT_FALSE(first == readBytes(other / engine::Database::kLocalFileName));
}

TEST_F(GenDb, ExistingDatabaseIsReplacedOnlyWithForce) {
  generate("--coupons 5");
  const std::string before = readBytes(file());

  // Exit status 1 stands for a run that was refused, as against 2 for a faulty command line.
  const auto refused = runGenDb("--coupons 7 " + quoted(dir_));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("already exists"), std::string::npos)
      << refused.err;
  // The refusal must come before anything is written, so the old file is unchanged to the byte.
  EXPECT_TRUE(readBytes(file()) == before);

  const auto replaced = runGenDb("--force --coupons 7 " + quoted(dir_));
  EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
  EXPECT_NE(replaced.out.find("7 coupons"), std::string::npos)
      << replaced.out;
  SqliteFile db(file().string());
  EXPECT_EQ(db.value("SELECT count(*) FROM BR_CUPOM_MESTRE"), "7");
}

TEST_F(GenDb, CommandLine) {
  const auto help = runGenDb("--help");
  EXPECT_EQ(help.exitCode, 0);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // the usage line.
  EXPECT_EQ(help.out.rfind("Usage: ajustecupons-gendb", 0), 0u) << help.out;

  const std::string folder = quoted(dir_);
  // An option takes the next word as its value, so "--seed" followed by the folder uses the folder
  // up as a seed. 2000000 coupons is the highest count allowed. Billing numbers have six digits,
  // so 1000000 billed coupons is too many even when that many coupons exist, and billing 4 of 3 is
  // impossible.
  const std::string bad[] = {
      "",
      "--coupons",
      "--coupons x " + folder,
      "--coupons -1 " + folder,
      "--coupons 2000001 " + folder,
      "--coupons 12abc " + folder,
      "--seed " + folder,
      "--billed 4 --coupons 3 " + folder,
      "--billed 1000000 --coupons 2000000 " + folder,
      "--verbose " + folder,
      folder + " " + folder,
  };
  for (const std::string& arguments : bad) {
    const auto result = runGenDb(arguments);
    EXPECT_EQ(result.exitCode, 2) << "arguments: " << arguments;
    EXPECT_EQ(result.err.rfind("ajustecupons-gendb: ", 0), 0u)
        << "arguments: " << arguments << "\n" << result.err;
  }
  // Checked once after all the runs: none of them, not even those with a valid folder, may have
  // created a database.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
