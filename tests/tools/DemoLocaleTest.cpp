// The demo as tools/demo.sh runs it (the generator, then `ajustecupons --run`
// twice) in the locale of a Brazilian shop, where the decimal separator of
// numbers written as text is ','.
#include <sqlite3.h>

#include <clocale>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Child.h"
#include "support/TempDir.h"

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // stdout and stderr
};

// Runs `argv` in `folder` under LC_ALL=`locale`.
Outcome run(const testsupport::TempDir& folder, const std::string& locale,
            std::vector<std::string> argv) {
  const auto out = folder / "output.txt", err = folder / "errors.txt";
  const std::string program = argv.front();
  argv.erase(argv.begin());
  const int status = testsupport::runChild({program, argv, folder.path(), {{"LC_ALL", locale}}, out, err});
  std::string text;
  for (const auto& file : {out, err}) {
    std::ifstream in(file, std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return {status, text};
}

std::string query(const testsupport::TempDir& folder, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((folder / "Confeccao.sqlite").u8string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::string value = "(error)";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

TEST(DemoLocale, TheDemosSamplePostsInTheLocaleItIsMadeAndRunIn) {
#ifdef _WIN32
  // The Windows build runs in the C locale whatever LC_ALL says.
  for (const std::string locale : {"C.UTF-8"}) {
    SCOPED_TRACE(locale);
#else
  for (const std::string locale : {"pt_BR.UTF-8", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    locale_t available = newlocale(LC_ALL_MASK, locale.c_str(), nullptr);
    ASSERT_TRUE(available) << locale << " is not installed: run tools/install-packages.sh";
    freelocale(available);
#endif

    testsupport::TempDir dir;
    const Outcome made = run(dir, locale, {AJUSTECUPONS_GENDB_PATH, "--coupons", "200", "--seed",
                                           "1", dir.str()});
    ASSERT_EQ(0, made.status) << made.output;
    const std::string separator = locale == "pt_BR.UTF-8" ? "," : ".";
    EXPECT_EQ("18" + separator + "00",
              query(dir, "SELECT ALIQUOTA FROM BR_CUPOM_DETALHE WHERE ALIQUOTA LIKE '18%' LIMIT 1"));
    std::ofstream(dir / "Zelqora.ini") << "[BDados]\nTipo=Standard\nCaminho=" << dir.str() << "\n";

    const Outcome first = run(dir, locale, {AJUSTECUPONS_BIN_PATH, "--run"});
    EXPECT_EQ(0, first.status) << first.output;
    EXPECT_NE(std::string::npos, first.output.find("Processo realizado com sucesso"))
        << first.output;
    EXPECT_NE("0", query(dir, "SELECT COUNT(*) FROM Estoque WHERE ICMS = 18"))
        << "the rate read as the number written";
    const std::string billed = query(dir, "SELECT COUNT(*) FROM Faturamento");
    EXPECT_NE("0", billed);

    const Outcome second = run(dir, locale, {AJUSTECUPONS_BIN_PATH, "--run"});
    EXPECT_EQ(0, second.status) << second.output;
    EXPECT_EQ(billed, query(dir, "SELECT COUNT(*) FROM Faturamento")) << "nothing posted twice";
  }
}

}  // namespace
