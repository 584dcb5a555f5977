// ajustecupons-import over Paradox tables that the tests write themselves
// through pxlib: what each field type becomes, keys, code pages, and that a
// fault in any table leaves the folder as it was.
extern "C" {
#include <paradox.h>
}

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "ParadoxWriter.h"
#include "engine/sqlite/SqliteConnection.h"
#include "import/support/Programs.h"
#include "support/RunSql.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using gendb::ParadoxFieldSpec;
using gendb::ParadoxSettings;
using gendb::ParadoxValue;
using gendb::ParadoxWriter;
using testsupport::fileBytes;
using testsupport::runImport;
using testsupport::runSql;

const std::string kNone = "NULL";

// The writer is closed before this returns, because callers go on to read, cut or patch the file
// on disk.
void writeTable(const fs::path& file, const std::vector<ParadoxFieldSpec>& fields,
                const std::vector<std::vector<ParadoxValue>>& rows,
                const ParadoxSettings& settings = {}) {
  ParadoxWriter writer(file, fields, settings);
  for (const auto& row : rows) writer.add(row);
  writer.close();
}

// A small table of two fields, `count` rows.
void writePlainTable(const fs::path& file, int count, const ParadoxSettings& settings = {}) {
  std::vector<std::vector<ParadoxValue>> rows;
  // Rows count from 1, so N equals the record number: row 2 is 2, "Linha 2".
  for (int i = 1; i <= count; ++i)
    rows.push_back({std::int64_t{i}, std::string("Linha ") + std::to_string(i)});
  writeTable(file, {{"N", pxfLong, 4}, {"TEXTO", pxfAlpha, 20}}, rows, settings);
}

// Adds whole sentences until the text has at least 300 bytes, so no accented letter is cut in two.
// One sentence is 57 bytes in UTF-8, so six of them make 342, far more than the memo fields of
// these tests are wide.
std::string memoText() {
  std::string text;
  while (text.size() < 300) text += "Observação de três linhas, com acentuação à vista. ";
  return text;
}

// Since 7 and 256 share no factor, a run of 256 bytes holds each byte value once, zero included.
// Byte 36 is 252 and byte 37 wraps round to 3, so even the 40-byte blob has values above 127 and a
// zero at its start.
std::string binaryBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  return bytes;
}

// Upper-case digits, as SQLite's hex() gives them, because the two are compared as text.
std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  // The loop variable is unsigned because plain char may be signed: 0xFF would then be -1 and
  // index outside the digits.
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// A quote inside the text is doubled, as SQL wants: D'Or becomes 'D''Or'.
std::string sqlText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// Every field type, in the order the checks below read them.
const std::vector<ParadoxFieldSpec> kEveryType = {
    {"ID", pxfAutoInc, 4},       {"NOME", pxfAlpha, 30},       {"QTD", pxfShort, 2},
    {"NUMERO", pxfLong, 4},      {"PRECO", pxfNumber, 8},      {"VALOR", pxfCurrency, 8},
    {"EXATO", pxfBCD, 17, 2},    {"DIA", pxfDate, 4},          {"HORA", pxfTime, 4},
    {"MOMENTO", pxfTimestamp, 8}, {"ATIVO", pxfLogical, 1},    {"OBS", pxfMemoBLOb, 20},
    {"FORMATADO", pxfFmtMemoBLOb, 30}, {"ARQUIVO", pxfBLOb, 10}, {"FOTO", pxfGraphic, 10},
    {"CODIGO", pxfBytes, 4},
};

// The parameter is the code page the table is written in. The expected values do not depend on it,
// so a text field read in the wrong code page fails the test.
class ImportEveryType : public ::testing::TestWithParam<int> {};

// Writes one full row, one blank but for its number and one of small or zero values, then checks
// the import from the outside in: its messages, the declared types, the engine's view of them, the
// values, and last that the source files did not change.
TEST_P(ImportEveryType, KeepsEachValueUnderATypeTheProgramAccepts) {
  const int codePage = GetParam();
  testsupport::TempDir dir;
  const std::string memo = memoText();
  const std::string bigBlob = binaryBytes(6000);  // a block of its own in the memo file
  ParadoxSettings settings;
  settings.codePage = codePage;
  writeTable(dir / "TIPOS.DB", kEveryType,
             {
                 {std::int64_t{1}, std::string("Ação Çedilha é ü"), std::int64_t{7},
                  std::int64_t{-123456}, 3.25, 19.99, std::string("-123.45"),
                  std::string("2024-03-05 00:00:00"), std::string("1899-12-30 10:20:30.123"),
                  std::string("2024-03-05 10:20:30.500"), std::int64_t{1}, memo,
                  std::string("Negrito à esquerda"), binaryBytes(40), bigBlob,
                  std::string("\x01\x00\x02\xff", 4)},
                 {std::int64_t{2}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
                 {std::int64_t{3}, std::string("Fim"), std::int64_t{-1}, std::int64_t{0}, 0.0,
                  0.0, std::string("0.10"), std::string("1999-12-31 00:00:00"),
                  std::string("1899-12-30 23:59:59"), std::string("1900-01-01 00:00:00"),
                  std::int64_t{0}, std::string("curta"), std::string("ok"), {}, {}, {}},
             },
             settings);
  // Taken before the import runs, to be compared with the same files at the end.
  const std::string tableBytes = fileBytes(dir / "TIPOS.DB");
  const std::string memoBytes = fileBytes(dir / "TIPOS.MB");

  const auto outcome = runImport({dir.str()}, dir.path());
  // Stops the test here on failure, since what follows opens the database that the import should
  // have made.
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "TIPOS: 3 rows\n" + (dir / "Confeccao.sqlite").string() + ": 1 tables\n");
  EXPECT_EQ(outcome.err, "");

  // The declared types, and the kinds the program's open check makes of them.
  const fs::path file = dir / "Confeccao.sqlite";
  // The declared types keep what Paradox knew of the sizes: an alpha field of 30 is VARCHAR(30),
  // and a BCD field with 2 decimals is NUMERIC(32,2). Both memo types become MEMO, and the blob,
  // graphic and bytes fields all become BLOB.
  EXPECT_EQ(runSql(file, "SELECT group_concat(type, ',') FROM pragma_table_info('TIPOS')"),
            "INTEGER,VARCHAR(30),SMALLINT,INTEGER,FLOAT,MONEY,NUMERIC(32,2),DATE,TIME,DATETIME,"
            "BOOLEAN,MEMO,MEMO,BLOB,BLOB,BLOB");
  // The engine's kinds say more than the declared types in one place: ID and NUMERO are both
  // INTEGER, but ID must come back as AutoInc. They say less in another: NUMERIC(32,2) is read as
  // Float.
  std::string kinds;
  for (const auto& column :
       engine::SqliteConnection::open(file.string(), 1000)->describeTable("TIPOS", false).columns)
    kinds += (kinds.empty() ? "" : ",") + column.engineKind;
  EXPECT_EQ(kinds,
            "AutoInc,String,SmallInt,Integer,Float,Currency,Float,Date,Time,DateTime,Boolean,Memo,"
            "Memo,Blob,Blob,Blob");

  // The ?1 to ?3 are marks that the lambda below replaces in the text, not bound parameters. A
  // comparison prints 1 for equal, 0 for different and NULL where the field itself is NULL.
  const std::string columns =
      "ID, NOME, QTD, NUMERO, PRECO, VALOR, EXATO, DIA, HORA, MOMENTO, ATIVO, OBS = ?1, "
      "FORMATADO, hex(ARQUIVO) = ?2, FOTO = ?3, hex(CODIGO)";
  // The memo and the blobs are compared whole in SQL rather than printed.
  auto row = [&](int id) {
    std::string sql = "SELECT " + columns + " FROM TIPOS WHERE ID = " + std::to_string(id);
    // The marks can be replaced one after another because neither the memo nor the hex digits
    // contain a question mark, so a later search cannot stop inside text already put in.
    sql.replace(sql.find("?1"), 2, sqlText(memo));
    sql.replace(sql.find("?2"), 2, sqlText(hexOf(binaryBytes(40))));
    sql.replace(sql.find("?3"), 2, "x'" + hexOf(bigBlob) + "'");
    return runSql(file, sql);
  };
  // Times keep the day 1899-12-30 and fractions keep three digits. The last value, 010002FF, shows
  // that a zero byte inside a bytes field does not end it.
  EXPECT_EQ(row(1),
            "1|Ação Çedilha é ü|7|-123456|3.25|19.99|-123.45|2024-03-05 00:00:00|"
            "1899-12-30 10:20:30.123|2024-03-05 10:20:30.500|1|1|Negrito à esquerda|1|1|010002FF");
  // Blank fields are NULL (hex() of NULL is the empty text). MONEY has
  // SQLite's numeric affinity, so a whole amount is kept as an integer; the
  // program reads it as the same number.
  EXPECT_EQ(row(2), "2|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|NULL|");
  // OBS gives 0 because this row's memo is "curta", not the long one; the next check reads it
  // directly. ARQUIVO and FOTO are both blank, yet give 0 and NULL: hex() turns the first into
  // empty text before it is compared, while the second is compared as NULL.
  EXPECT_EQ(row(3),
            "3|Fim|-1|0|0.0|0|0.1|1999-12-31 00:00:00|1899-12-30 23:59:59|"
            "1900-01-01 00:00:00|0|0|ok|0|NULL|");
  EXPECT_EQ(runSql(file, "SELECT OBS FROM TIPOS WHERE ID = 3"), "curta");

  EXPECT_EQ(fileBytes(dir / "TIPOS.DB"), tableBytes) << "the table must only be read";
  EXPECT_EQ(fileBytes(dir / "TIPOS.MB"), memoBytes) << "the memo file must only be read";
  // SQLite records WAL mode in the database file itself, so this new connection reports what the
  // import left there.
  EXPECT_EQ(runSql(file, "PRAGMA journal_mode"), "wal");
}

// The accented letters have other bytes in the two code pages: ã is 0xC6 in 850 and 0xE3 in 1252.
INSTANTIATE_TEST_SUITE_P(CodePages, ImportEveryType, ::testing::Values(850, 1252));

// Covers a key of two fields, a key on the auto-increment field, a key on another field beside an
// auto-increment one, and a table with neither key nor rows.
TEST(Import, KeepsPrimaryIndexesAndEmptyTables) {
  testsupport::TempDir dir;
  ParadoxSettings keyed;
  // Counts fields from the first one on, so the key is LOJA and ITEM together: L1 may occur twice,
  // but not with the same ITEM.
  keyed.keyFields = 2;
  writeTable(dir / "PRECOS.DB", {{"LOJA", pxfAlpha, 4}, {"ITEM", pxfLong, 4}, {"PRECO", pxfNumber, 8}},
             {{std::string("L1"), std::int64_t{1}, 2.5}, {std::string("L1"), std::int64_t{2}, 3.5},
              {std::string("L2"), std::int64_t{1}, 4.5}},
             keyed);
  // The same settings now make the first field alone the key, for both NOTAS and CLIENTES.
  keyed.keyFields = 1;
  writeTable(dir / "NOTAS.DB", {{"NUMERO", pxfAutoInc, 4}, {"TEXTO", pxfAlpha, 10}},
             {{std::int64_t{5}, std::string("a")}, {std::int64_t{9}, std::string("b")}}, keyed);
  writeTable(dir / "CLIENTES.DB", {{"CODIGO", pxfAlpha, 5}, {"LINHA", pxfAutoInc, 4}},
             {{std::string("00001"), std::int64_t{1}}, {std::string("00002"), std::int64_t{2}}},
             keyed);
  // A table without rows must still be reported and created.
  writeTable(dir / "VAZIA.DB", {{"N", pxfLong, 4}}, {});

  const auto outcome = runImport({dir.str()}, dir.path());
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Tables are reported by name, although PRECOS was written first.
  EXPECT_EQ(outcome.out, "CLIENTES: 2 rows\nNOTAS: 2 rows\nPRECOS: 3 rows\nVAZIA: 0 rows\n" +
                             (dir / "Confeccao.sqlite").string() + ": 4 tables\n");

  const fs::path file = dir / "Confeccao.sqlite";
  // A composite key is the table's primary key.
  EXPECT_EQ(runSql(file, "SELECT group_concat(name || ':' || pk, ',') FROM pragma_table_info('PRECOS')"),
            "LOJA:1,ITEM:2,PRECO:0");
  // The auto-increment field is the row's number and goes on after the last
  // one the table gave out.
  runSql(file, "INSERT INTO NOTAS (TEXTO) VALUES ('c')");
  // The gap between 5 and 9 must survive too: the import keeps the numbers and does not count the
  // rows afresh.
  EXPECT_EQ(runSql(file, "SELECT group_concat(NUMERO, ',') FROM NOTAS"), "5,9,10");
  // Keyed on another field than the auto-increment one: a unique index.
  EXPECT_EQ(runSql(file, "SELECT \"unique\" || ':' || (SELECT group_concat(name) FROM "
                         "pragma_index_info(il.name)) FROM pragma_index_list('CLIENTES') il "
                         "WHERE origin = 'c'"),
            "1:CODIGO");
  EXPECT_EQ(runSql(file, "SELECT count(*) FROM VAZIA"), "0");
}

TEST(Import, ReadsTextInTheCodePageGivenWhereTheTableRecordsAWrongOne) {
  testsupport::TempDir dir;
  ParadoxSettings settings;
  settings.codePage = 1252;      // what the header says
  settings.textCodePage = 850;   // what the text is in
  writeTable(dir / "NOMES.DB", {{"NOME", pxfAlpha, 20}}, {{std::string("Ação")}}, settings);

  // Imports the folder anew and returns the one name. The earlier database has to go first,
  // because an import without --replace refuses to run where one exists. The folder is added after
  // the options.
  auto imported = [&](std::vector<std::string> arguments) {
    fs::remove(dir / "Confeccao.sqlite");
    arguments.push_back(dir.str());
    const auto outcome = runImport(arguments, dir.path());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return runSql(dir / "Confeccao.sqlite", "SELECT NOME FROM NOMES");
  };
  // Code page 850 stores ç as 0x87 and ã as 0xC6, which 1252 reads as ‡ and Æ. The import
  // therefore succeeds with wrong text, and --codepage is what puts it right.
  EXPECT_EQ(imported({}), "A‡Æo");  // every byte is a character of 1252 too
  EXPECT_EQ(imported({"--codepage", "850"}), "Ação");

  // A byte that code page 1252 leaves undefined stops the import.
  writeTable(dir / "UMLAUT.DB", {{"NOME", pxfAlpha, 20}}, {{std::string("Müller")}}, settings);
  // NOMES.DB is still in the folder, and its database from the last call would stop the import
  // before it reached the text of UMLAUT.DB.
  fs::remove(dir / "Confeccao.sqlite");
  const auto outcome = runImport({dir.str()}, dir.path());
  EXPECT_EQ(outcome.status, 1);
  // Records and positions count from 1: ü, the second letter of Müller, is byte 0x81 in code page
  // 850.
  EXPECT_NE(outcome.err.find((dir / "UMLAUT.DB").string() + ", record 1, field NOME: not text in "
                             "code page 1252 (byte 0x81 at position 2); --codepage N reads the "
                             "tables in another code page"),
            std::string::npos)
      << outcome.err;
  // NOMES.DB alone could have been imported, but one unreadable field leaves no database at all.
  EXPECT_FALSE(fs::exists(dir / "Confeccao.sqlite"));
}

TEST(Import, ATableWithoutACodePageNeedsOneOnlyForAccentedText) {
  testsupport::TempDir dir;
  ParadoxSettings settings;
  settings.codePage = 850;
  // Tables of the oldest Paradox versions record no code page: its place in
  // the header (2 bytes at 0x6A) holds 0.
  auto recordNoCodePage = [](const fs::path& file) {
    // Opened for both reading and writing so that the rest of the table stays; opening for output
    // alone would empty the file.
    std::fstream header(file, std::ios::in | std::ios::out | std::ios::binary);
    header.seekp(0x6A);
    // The length is given because the text consists of zero bytes, which would otherwise end it at
    // once.
    header.write("\0\0", 2);
  };
  writeTable(dir / "SIMPLES.DB", {{"NOME", pxfAlpha, 20}}, {{std::string("Joao")}}, settings);
  recordNoCodePage(dir / "SIMPLES.DB");
  // Plain ASCII letters are the same in these code pages, so the import has no need to ask which
  // one it is.
  auto plain = runImport({dir.str()}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(runSql(dir / "Confeccao.sqlite", "SELECT NOME FROM SIMPLES"), "Joao");

  // The database of the first import goes, but SIMPLES.DB stays, so the refusal below must come
  // from ACENTOS.DB.
  fs::remove(dir / "Confeccao.sqlite");
  writeTable(dir / "ACENTOS.DB", {{"NOME", pxfAlpha, 20}}, {{std::string("João")}}, settings);
  recordNoCodePage(dir / "ACENTOS.DB");
  auto refused = runImport({dir.str()}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find((dir / "ACENTOS.DB").string() +
                             ", record 1, field NOME: the table records no code page for its "
                             "text; give it with --codepage N"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(dir / "Confeccao.sqlite"));
  // Nothing has to be removed before this run, since the refused import left no database behind.
  auto given = runImport({"--codepage", "850", dir.str()}, dir.path());
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(runSql(dir / "Confeccao.sqlite", "SELECT NOME FROM ACENTOS"), "João");
}

// Each fault: what is done to a folder holding a sound table beside the
// faulty one, and what the error must say after naming the file (to the end
// of its line where `expected` ends with a line break).
struct Fault {
  const char* name;
  const char* file;  // the file the error names
  // Called with a folder that already holds the sound table BOA.DB; it adds the faulty one, or
  // does nothing where the options are the fault.
  std::function<void(const fs::path&)> make;
  std::string expected;
  // Put before the folder on the command line; empty for the faults that lie in a file.
  std::vector<std::string> options = {};
};

// Runs the import once per fault, each time in a new folder, and checks both the message and that
// the folder is left exactly as it was.
TEST(Import, AFaultyTableStopsTheImportWithNothingWritten) {
  const std::vector<Fault> faults = {
      {"truncated file", "CORTADA.DB",
       [](const fs::path& dir) {
         // At 24 bytes a row, 3000 rows make 72,000 bytes of data, so halving the file cuts deep
         // into the rows.
         writePlainTable(dir / "CORTADA.DB", 3000);
         fs::resize_file(dir / "CORTADA.DB", fs::file_size(dir / "CORTADA.DB") / 2);
       },
       ": is damaged: it is "},
      {"header cut short", "CORTADA.DB",
       [](const fs::path& dir) {
         writePlainTable(dir / "CORTADA.DB", 10);
         fs::resize_file(dir / "CORTADA.DB", 1000);
       },
       ": is damaged"},
      {"password", "SECRETA.DB",
       [](const fs::path& dir) {
         ParadoxSettings settings;
         settings.password = "segredo";
         writePlainTable(dir / "SECRETA.DB", 3, settings);
       },
       ": is password-protected; remove its password in Paradox"},
      {"not a table", "LIXO.DB",
       [](const fs::path& dir) { std::ofstream(dir / "LIXO.DB") << std::string(5000, 'x'); },
       ": is damaged"},
      {"memo file missing", "MEMOS.DB",
       [](const fs::path& dir) {
         // The text is much longer than its 15-byte field and so needs MEMOS.MB; removing that
         // file leaves the table itself whole.
         writeTable(dir / "MEMOS.DB", {{"OBS", pxfMemoBLOb, 15}}, {{memoText()}});
         fs::remove(dir / "MEMOS.MB");
       },
       ", record 1, field OBS: its memo file MEMOS.MB is missing; copy MEMOS.MB from where "
       "MEMOS.DB came from into the same folder and import again\n"},
      {"record count of the header not what the blocks hold", "CONTADA.DB",
       [](const fs::path& dir) {
         // Ten rows are written and the header is then made to say nine. An import that went by
         // the header alone would lose the last row without a word.
         writePlainTable(dir / "CONTADA.DB", 10);
         std::fstream header(dir / "CONTADA.DB", std::ios::in | std::ios::out | std::ios::binary);
         header.seekp(6);  // the record count, 4 bytes little-endian
         header.write("\x09\0\0\0", 4);
       },
       ": is damaged: its data blocks do not agree with its header ("},
      {"two tables whose names differ only in letter case", "CLI.DB",
       [](const fs::path& dir) {
         // Needs a file system that tells the two names apart; on one that ignores case, the
         // second table would overwrite the first.
         writePlainTable(dir / "CLI.DB", 2);
         writePlainTable(dir / "cli.db", 3);
       },
       ": has the same name as cli.db but for letter case, which table names in the database "
       "ignore; rename or move away one of the two (with its .MB memo file) and import again\n"},
      {"duplicate keys", "DUPLA.DB",
       [](const fs::path& dir) {
         ParadoxSettings settings;
         // The table file itself can hold the key A twice. The fault shows only when SQLite stores
         // record 2, after record 1 has been accepted, so this case also proves that rows already
         // stored are given up.
         settings.keyFields = 1;
         writeTable(dir / "DUPLA.DB", {{"K", pxfAlpha, 5}},
                    {{std::string("A")}, {std::string("A")}}, settings);
       },
       ", record 2: cannot be stored: UNIQUE constraint failed"},
      {"unknown code page", "BOA.DB", [](const fs::path&) {},
       ": code page 9999 is not one this system can read", {"--codepage", "9999"}},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    testsupport::TempDir dir;
    writePlainTable(dir / "BOA.DB", 5);
    fault.make(dir.path());
    // Taken after the fault is made and before the import, so it lists the damaged files as the
    // import finds them.
    std::vector<std::pair<fs::path, std::string>> before;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      before.emplace_back(entry.path(), fileBytes(entry.path()));

    std::vector<std::string> arguments = fault.options;
    arguments.push_back(dir.str());
    const auto outcome = runImport(arguments, dir.path());
    EXPECT_EQ(outcome.status, 1);
    // The program's own message and nothing else: no line of pxlib's.
    const std::string message = "ajustecupons-import: " + (dir / fault.file).string() + fault.expected;
    // Searching backwards from position 0 can match only at the start, so the message must open
    // the error output.
    EXPECT_EQ(outcome.err.rfind(message, 0), 0u) << outcome.err;
    // What follows the first line break must be exactly this line, so the error proper takes a
    // single line.
    EXPECT_EQ(outcome.err.substr(outcome.err.find('\n') + 1), "Nothing was written.\n")
        << outcome.err;

    // The folder holds what it held, byte for byte, and nothing else.
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      ++count;
      // A file passes if one with the same path and the same bytes was there before, so new and
      // altered files both fail.
      EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const auto& b) {
        return b.first == entry.path() && b.second == fileBytes(entry.path());
      })) << entry.path();
    }
    // With the check above, equal counts also rule out a file that has vanished.
    EXPECT_EQ(count, before.size());
  }
}

// Goes through four imports over the same earlier database: without --replace, with it but beside
// a bad table, with it while the database is open elsewhere, and at last with nothing in the way.
// The order matters, since each step relies on the one before having left the database usable.
TEST(Import, AnExistingDatabaseIsReplacedOnlyWhenAskedAndIsKept) {
  testsupport::TempDir dir;
  writePlainTable(dir / "TABELA.DB", 2);
  const fs::path file = dir / "Confeccao.sqlite";
  // Takes the very name the import gives its own database, with a table the import would not make.
  runSql(file, "CREATE TABLE anterior (x); INSERT INTO anterior VALUES ('dados de antes')");
  const std::string earlier = fileBytes(file);

  auto refused = runImport({dir.str()}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(file.string() + ": already exists; nothing was changed (--replace"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(fileBytes(file), earlier);

  // A replacement that fails leaves the earlier file alone.
  std::ofstream(dir / "RUIM.DB") << "not a table";
  auto failed = runImport({"--replace", dir.str()}, dir.path());
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(fileBytes(file), earlier);
  // The earlier file must not have been set aside either, as it still stands under its own name.
  EXPECT_FALSE(fs::exists(dir / "Confeccao.sqlite.old"));
  // Otherwise the imports below would fail because of this table and not for the reason they test.
  fs::remove(dir / "RUIM.DB");

  // Nor is a file replaced while another program has it open in WAL mode
  // with changes not yet folded into it.
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &other), SQLITE_OK);
    // While this connection stays open, the new row can lie in the -wal file beside the database.
    // Moving the database file alone would part it from that row.
    sqlite3_exec(other, "PRAGMA journal_mode=WAL; INSERT INTO anterior VALUES ('mais')", nullptr,
                 nullptr, nullptr);
    auto inUse = runImport({"--replace", dir.str()}, dir.path());
    EXPECT_EQ(inUse.status, 1);
    EXPECT_NE(inUse.err.find(file.string() + ": is in use by another program"), std::string::npos)
        << inUse.err;
    // Closing the last connection folds the -wal file into the database, and it also frees the
    // file for the replacement below.
    sqlite3_close(other);
    EXPECT_EQ(runSql(file, "SELECT group_concat(x) FROM anterior"), "dados de antes,mais");
    EXPECT_FALSE(fs::exists(dir / "Confeccao.sqlite.old"));
  }

  auto replaced = runImport({"--replace", dir.str()}, dir.path());
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_NE(replaced.out.find("The earlier Confeccao.sqlite is kept as Confeccao.sqlite.old"),
            std::string::npos)
      << replaced.out;
  EXPECT_EQ(runSql(file, "SELECT group_concat(TEXTO) FROM TABELA"), "Linha 1,Linha 2");
  // The kept copy must include "mais", the row that was first written in WAL mode.
  EXPECT_EQ(runSql(dir / "Confeccao.sqlite.old", "SELECT group_concat(x) FROM anterior"),
            "dados de antes,mais");
}

TEST(Import, TellsWhatItNeedsOnTheCommandLine) {
  // Stays empty throughout, because one case needs a folder that exists but holds no tables.
  testsupport::TempDir dir;
  // A wrong command line is exit status 2, a folder it cannot import 1.
  const std::vector<std::tuple<std::vector<std::string>, int, std::string>> cases = {
      {{}, 2, "no folder given"},
      {{"--codepage"}, 2, "--codepage needs a number"},
      {{"--codepage", "cp850", dir.str()}, 2, "--codepage: 'cp850' is not a code page number"},
      {{"--force", dir.str()}, 2, "unknown option '--force'"},
      {{dir.str(), dir.str()}, 2, "one folder only"},
      {{dir.str()}, 1, dir.str() + ": holds no Paradox tables (.DB files)"},
      {{(dir / "nao-existe").string()}, 1, (dir / "nao-existe").string() + ": is not a folder"},
  };
  for (const auto& [arguments, status, expected] : cases) {
    SCOPED_TRACE(expected);
    const auto outcome = runImport(arguments, dir.path());
    EXPECT_EQ(outcome.status, status);
    // Looks for the text anywhere in the error output, so what surrounds it is left open.
    EXPECT_NE(outcome.err.find(expected), std::string::npos) << outcome.err;
  }
  // Asking for help is not an error: the text goes to standard output and the status is 0, though
  // no folder is given.
  const auto help = runImport({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: ajustecupons-import [options] FOLDER"), std::string::npos);
}

}  // namespace
