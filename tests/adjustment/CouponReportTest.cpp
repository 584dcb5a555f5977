// The report read back by a real CSV reader (Python's csv module): every
// text comes back whole, whatever bytes it holds, and the amounts are cents.
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adjustment/AdjustmentRun.h"
#include "adjustment/CouponReport.h"
#include "adjustment/RunOptions.h"
#include "adjustment/support/RunFixture.h"
#include "engine/Database.h"
#include "support/TempDir.h"
#include "tables/DeclaredTables.h"

namespace {

using adjustment::CouponBatch;
using adjustment::CouponRecord;
using adjustment::CouponStage;

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

// Python, whose csv module reads the reports back, is the Linux machine's:
// the programs built for Windows, run under Wine, cannot start it.
#ifdef _WIN32
#define SKIP_WITHOUT_CSV_READER() GTEST_SKIP() << "no Python under Wine to read the report back"
#else
#define SKIP_WITHOUT_CSV_READER() static_cast<void>(0)
#endif

// The report's rows as Python's csv module reads them, each field's \xHH
// turned back into its byte as the report's documentation says, and then
// written in hexadecimal.
std::vector<std::vector<std::string>> readBack(const testsupport::TempDir& dir,
                                               const std::string& report) {
  const std::string script = (dir / "read.py").string(), out = (dir / "read.out").string();
  std::ofstream(script) << "import csv, re, sys\n"
                           "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                           "    for row in csv.reader(f):\n"
                           "        print(','.join(re.sub(rb'\\\\x([0-9A-F]{2})',\n"
                           "            lambda m: bytes([int(m.group(1), 16)]),\n"
                           "            field.encode('utf-8')).hex() for field in row))\n";
  const std::string command = "python3 '" + script + "' '" + report + "' > '" + out + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

TEST(CouponReportTest, EveryTextComesBackWholeThroughACsvReader) {
  SKIP_WITHOUT_CSV_READER();
  using namespace std::string_literals;
  const std::vector<std::string> texts = {
      "plain",
      "",
      "a,b",
      "say \"hi\"",
      "\"",
      "line\nbreak",
      "cr\ronly",
      "crlf\r\n",
      "AB\0CD"s,
      "X\0"s,
      "\0"s,
      "Sa\xC3\xAD" "da",            // well-formed UTF-8 stays as it is
      "caf\xE9",                     // a Windows-1252 byte: not UTF-8
      "cut \xC3",                    // a sequence cut short
      "\xED\xA0\x80 surrogate",      // an encoded surrogate
      "\xEF\xBF\xBD",                // U+FFFD itself
      "C:\\Sistemas\\Dados",         // backslashes stay
      "\\x41 is not A",              // what reads as an escape is escaped
      "\\\\x00",
      "trailing \\",
  };
  testsupport::TempDir dir;
  const std::string path = (dir / "report.csv").string();
  CouponBatch headers;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    CouponRecord record;
    record.coupon = {std::to_string(i + 1), texts[i]};
    record.stage = CouponStage::Failed;
    record.failure = texts[i];
    headers.add(std::move(record));
  }
  {
    adjustment::CouponReport report(path);
    report.write(headers, 0, headers.size());
  }
  const auto rows = readBack(dir, path);
  ASSERT_EQ(rows.size(), texts.size() + 1) << "one line per header and the header line";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("text " + std::to_string(i) + ": " + hex(texts[i]));
    ASSERT_EQ(rows[i + 1].size(), 10u);
    EXPECT_EQ(rows[i + 1][0], hex(texts[i])) << "serial";
    EXPECT_EQ(rows[i + 1][1], hex(std::to_string(i + 1))) << "coupon";
    EXPECT_EQ(rows[i + 1][9], hex(texts[i])) << "reason";
  }
}

// In every locale: the report is read by programs, and a Brazilian
// technician's locale writes "18.765.930,50" for people.
TEST(CouponReportTest, AmountsAreCentsWithAPoint) {
  SKIP_WITHOUT_CSV_READER();
  struct Case {
    double cash, card;
    const char* shownCash;
    const char* shownCard;
  };
  const Case cases[] = {
      {232.03000000000003, 0.1 + 0.2, "232.03", "0.30"},
      {0, 1e7, "0.00", "10000000.00"},
      {-0.5, 12, "-0.50", "12.00"},
      {18765930.5, 1234.5, "18765930.50", "1234.50"},
  };
  for (const char* locale : {"C", "pt_BR.UTF-8"}) {
    SCOPED_TRACE(locale);
    if (!std::setlocale(LC_NUMERIC, locale)) continue;  // not generated on this machine
    testsupport::TempDir dir;
    const std::string path = (dir / "report.csv").string();
    CouponBatch headers;
    for (const Case& c : cases) {
      CouponRecord record;
      record.stage = CouponStage::Written;
      record.plan.emplace();
      record.plan->billing.dinheiro = c.cash;
      record.plan->billing.cartao = c.card;
      headers.add(std::move(record));
    }
    {
      adjustment::CouponReport report(path);
      report.write(headers, 0, headers.size());
    }
    std::setlocale(LC_NUMERIC, "C");
    const auto rows = readBack(dir, path);
    ASSERT_EQ(rows.size(), headers.size() + 1);
    for (std::size_t i = 0; i < headers.size(); ++i) {
      SCOPED_TRACE(cases[i].shownCash);
      EXPECT_EQ(rows[i + 1][6], hex(cases[i].shownCash));
      EXPECT_EQ(rows[i + 1][7], hex(cases[i].shownCard));
    }
  }
}

// Serials holding a NUL byte, as a point of sale stored them: the report
// keeps a line for every coupon, each with its serial whole.
class ReportRunTest : public testsupport::RunFixture {
 protected:
  // Runs the button once on a fresh connection with `options`, shown in
  // `window`; returns the composed error's message, or "" on success.
  std::string runWith(const adjustment::RunOptions& options, testsupport::RecordingView& window,
                      adjustment::RunSummary* summary = nullptr) {
    engine::Database database;
    database.params().add("PATH=" + folder());
    database.params().add("DEFAULT DRIVER=PARADOX");
    tables::DeclaredTables tables(database);
    adjustment::AdjustmentRun run(database, tables, window, options);
    std::string failure;
    try {
      run.postUnbilledCoupons();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (summary) *summary = run.summary();
    return failure;
  }
};

TEST_F(ReportRunTest, SerialsWithANulByteKeepTheirLines) {
  SKIP_WITHOUT_CSV_READER();
  setNumbering("000000");
  const char* const serials[] = {"X'4142004344'", "X'53455231'", "X'5800'"};
  for (long long n = 1; n <= 3; ++n) {
    testsupport::Coupon coupon = testsupport::plainCoupon(n);
    coupon.serial = "S" + std::to_string(n);
    addCoupon(coupon);
    for (const char* table : {"BR_CUPOM_MESTRE", "BR_CUPOM_DETALHE", "BR_CUPOM_PAGAMENTO"})
      exec(std::string("UPDATE ") + table + " SET SERIAL_IMPRESSORA = CAST(" + serials[n - 1] +
           " AS TEXT) WHERE N_CUPOM = " + std::to_string(n));
  }
  adjustment::RunOptions options;
  options.reportPath = folder() + "/report.csv";
  ASSERT_EQ(runWith(options, view), "");
  EXPECT_EQ(value("SELECT COUNT(*) FROM Faturamento"), "3");

  testsupport::TempDir dir;
  const auto rows = readBack(dir, options.reportPath);
  ASSERT_EQ(rows.size(), 4u);
  const std::string expected[] = {std::string("AB\0CD", 5), "SER1", std::string("X\0", 2)};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i + 1][0], hex(expected[i]));
    EXPECT_EQ(rows[i + 1][2], hex("posted"));
  }
}

// A batch's lines reach the file as soon as its coupons are committed,
// before its progress is shown: a run killed then has them. Keeping going
// past a bad coupon commits the batch in parts, each one's lines with it.
TEST_F(ReportRunTest, ABatchsLinesAreInTheFileBeforeItsProgressShows) {
  class PeekingView : public testsupport::RecordingView {
   public:
    void MostrarRegistroAtual() override {
      RecordingView::MostrarRegistroAtual();
      if (linesSeen < 0) {
        std::ifstream in(report);
        linesSeen = 0;
        for (std::string line; std::getline(in, line);) ++linesSeen;
      }
    }
    std::string report;
    int linesSeen = -1;
  };
  for (bool keepGoing : {false, true}) {
    SCOPED_TRACE(keepGoing ? "keeping going past coupon 2" : "three good coupons");
    resetDatabase();
    setNumbering("000000");
    for (long long n = 1; n <= 3; ++n) {
      testsupport::Coupon coupon = testsupport::plainCoupon(n);
      if (keepGoing && n == 2) coupon.items[0].aliquota = "T18";
      addCoupon(coupon);
    }
    adjustment::RunOptions options;
    options.keepGoing = keepGoing;
    options.reportPath = folder() + "/report.csv";
    PeekingView window;
    window.report = options.reportPath;
    runWith(options, window);
    EXPECT_EQ(window.linesSeen, 4) << "the header line and the batch's three";
  }
}

// The rows written together are refused for coupon 2, whose header the
// walk meets twice: written again one coupon at a time, 2 fails. Its second
// header was passed by as billed in the transaction that was refused, and
// that says nothing once it is undone: it is not reached, or (keeping going)
// fails on its own, and never shows a key that no commit kept.
TEST_F(ReportRunTest, AHeaderPassedByInARefusedTransactionIsNeverReportedBilled) {
  struct Case {
    bool keepGoing;
    std::vector<std::string> lines;  // serial, coupon, outcome, key
  };
  const Case cases[] = {
      {false, {"ECF1,1,posted,000001", "ECF1,2,failed,", "ECF1,3,not reached,",
               "ECF1,2,not reached,"}},
      {true, {"ECF1,1,posted,000001", "ECF1,2,failed,", "ECF1,3,posted,000002",
              "ECF1,2,failed,"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keepGoing ? "keeping going" : "stopping at the failure");
    resetDatabase();
    setNumbering("000000");
    for (long long n = 1; n <= 3; ++n) addCoupon(testsupport::plainCoupon(n));
    exec("INSERT INTO BR_CUPOM_MESTRE (N_CUPOM, SERIAL_IMPRESSORA, MODELO, DATA_MOVIMENTO, CCF) "
         "SELECT N_CUPOM, SERIAL_IMPRESSORA, MODELO, DATA_MOVIMENTO, CCF FROM BR_CUPOM_MESTRE "
         "WHERE N_CUPOM = 2;"
         "CREATE TRIGGER refuse BEFORE INSERT ON Estoque FOR EACH ROW WHEN NEW.Documento = '2' "
         "BEGIN SELECT RAISE(ABORT, 'coupon 2 is refused'); END");
    adjustment::RunOptions options;
    options.keepGoing = c.keepGoing;
    options.reportPath = folder() + "/report.csv";
    adjustment::RunSummary summary;
    runWith(options, view, &summary);
    std::vector<std::string> lines;
    std::ifstream in(options.reportPath);
    std::string line;
    std::getline(in, line);  // the header line
    while (std::getline(in, line)) {
      std::stringstream split(line);
      std::string field, first;
      for (int i = 0; i < 4 && std::getline(split, field, ','); ++i) first += (i ? "," : "") + field;
      lines.push_back(first);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(summary.alreadyBilled, 0);
  }
}

}  // namespace
