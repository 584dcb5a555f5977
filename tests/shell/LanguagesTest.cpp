// The programs as a Brazilian shop and an English-speaking technician see
// them: each situation run under pt_BR.UTF-8 and under C.UTF-8, on the same
// generated shop folder. Our own messages follow the locale; the system's
// own Portuguese texts, which other programs and people match, do not.
#include <locale.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DemoDatabase.h"
#include "support/CaughtSignals.h"
#include "support/RunSql.h"
#include "support/TempDir.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
  std::string all() const { return out + err; }
};

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kFailurePrefix =
    "Ocorreu um problema na importação dos dados! Informe a mensagem de erro à Zelqora Sistemas: ";

// The system's own texts in `text`, in order: the success line, the
// progress lines, the conversion failures, and of a failure line its fixed
// head and its coupon tail (the cause between them may be ours, and
// translated).
std::vector<std::string> systemTexts(const std::string& text) {
  static const std::regex conversion("'[^']*' is not a valid (floating point|integer) value");
  std::vector<std::string> found;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    for (std::sregex_iterator it(line.begin(), line.end(), conversion), end; it != end; ++it)
      found.push_back(it->str());
    if (line == "Processo realizado com sucesso" || line.rfind("Registro ", 0) == 0) {
      found.push_back(line);
    } else if (const auto at = line.find(kFailurePrefix); at != std::string::npos) {
      const auto tail = line.rfind(" | N_Cupom = ");
      found.push_back(kFailurePrefix + "..." +
                      (tail == std::string::npos ? std::string("(no coupon)") : line.substr(tail)));
    }
  }
  return found;
}

enum class Program { Adjustment, Import };

// A shop folder: a generated Confeccao.sqlite of `coupons` coupons and the
// Zelqora.ini that points at it.
struct Shop {
  testsupport::TempDir dir;
  // The PDV writes the tax rates with the decimal separator of the shop's
  // regional settings, which the program reads them with.
  bool brazilian = false;
  std::filesystem::path file() const { return dir / "Confeccao.sqlite"; }
  void make(int coupons) {
    gendb::Options options;
    options.coupons = coupons;
    gendb::generate(file().string(), options, true);
    if (brazilian)
      testsupport::runSql(file(),
                          "UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = REPLACE(ALIQUOTA, '.', ',')");
    std::ofstream(dir / "Zelqora.ini") << "[BDados]\nTipo=Standard\nCaminho=" << dir.str() << "\n";
  }
  // The first item of the coupon at `position` gets a tax rate that is no
  // number.
  void spoil(int position) {
    testsupport::runSql(
        file(), "UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = 'T18' WHERE (N_CUPOM, SERIAL_IMPRESSORA) = "
                "(SELECT N_CUPOM, SERIAL_IMPRESSORA FROM BR_CUPOM_MESTRE WHERE rowid = " +
                    std::to_string(position) + ")");
  }
};

// Starts `program` in the shop's folder under `locale`, stdout and stderr
// to files there.
pid_t start(const Shop& shop, Program program, const std::vector<std::string>& args,
            const std::string& locale) {
  const std::string path =
      program == Program::Import ? AJUSTECUPONS_IMPORT_PATH : AJUSTECUPONS_BIN_PATH;
  const std::string out = (shop.dir / "out.txt").string(), err = (shop.dir / "err.txt").string();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string aliases = (shop.dir / "aliases.ini").string();
  const std::string odbc = (shop.dir / "odbc.ini").string();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(shop.dir.str().c_str()) != 0) _exit(127);
    setenv("LC_ALL", locale.c_str(), 1);
    unsetenv("LANGUAGE");
    // No alias nor data source of the machine's.
    setenv("AJUSTECUPONS_ALIASES", aliases.c_str(), 1);
    setenv("ODBCINI", odbc.c_str(), 1);
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
      _exit(127);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

Outcome finish(const Shop& shop, pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  outcome.out = readAll(shop.dir / "out.txt");
  outcome.err = readAll(shop.dir / "err.txt");
  return outcome;
}

bool ptBrInstalled() {
  locale_t loc = newlocale(LC_ALL_MASK, "pt_BR.UTF-8", nullptr);
  if (loc == nullptr) return false;
  freelocale(loc);
  return true;
}

// The payments total of a totals check line, e.g. "18765930.50", as the
// locale writes it.
std::string payments(const std::string& text, const char* pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "(none)";
}

TEST(Languages, OurMessagesFollowTheLocaleAndTheSystemsTextsDoNot) {
  if (!ptBrInstalled()) GTEST_SKIP() << "the locale pt_BR.UTF-8 is not installed on this machine";

  struct Situation {
    const char* name;
    Program program;
    std::function<void(Shop&)> prepare;
    std::vector<std::string> args;
    int status;
    std::string english, portuguese;  // a phrase of ours in each language
    std::vector<std::string> system;  // the system's texts expected in both
    bool stop = false;                // SIGTERM as soon as the run can take it
    bool amounts = false;             // amounts for people, and the report
  };
  const std::string keyOf = " | N_Cupom = ";
  const Situation situations[] = {
      {"a usage error", Program::Adjustment, [](Shop&) {}, {"--frobnicate"}, 2,
       "unknown option '--frobnicate'", "opção desconhecida '--frobnicate'", {}},
      {"no Zelqora.ini", Program::Adjustment, [](Shop&) {}, {"--run"}, 1,
       "Zelqora.ini was not found in the current folder",
       "Zelqora.ini não foi encontrado na pasta atual",
       {kFailurePrefix + "..." + keyOf}},
      {"an alias nobody defined", Program::Adjustment,
       [](Shop& shop) {
         std::ofstream(shop.dir / "Zelqora.ini") << "[BDados]\nTipo=MSSQL\nCaminho=Loja\n";
       },
       {"--run"}, 1, "not defined: the alias file", "não está definido: o arquivo de aliases",
       {kFailurePrefix + "..." + keyOf}},
      {"a tax rate that is no number", Program::Adjustment,
       [](Shop& shop) { shop.make(20); shop.spoil(8); }, {"--run"}, 1,
       "Table BR_CUPOM_DETALHE, column ALIQUOTA\n  Row: item 1 of coupon ",
       "Tabela BR_CUPOM_DETALHE, coluna ALIQUOTA\n  Linha: item 1 do cupom ",
       {"'T18' is not a valid floating point value", "Registro 8/20"}},
      {"keeping going past it", Program::Adjustment,
       [](Shop& shop) { shop.make(20); shop.spoil(8); }, {"--run", "--keep-going"}, 1,
       "1 coupon failed and was left unbilled", "1 cupom falhou e ficou sem faturamento",
       {"Registro 20/20"}},
      {"a dry run", Program::Adjustment, [](Shop& shop) { shop.make(20); },
       {"--run", "--dry-run"}, 0, "dry run: nothing was written; 20 coupons would be posted",
       "simulação: nada foi gravado", {}},
      {"a stop request", Program::Adjustment, [](Shop& shop) { shop.make(2000); },
       {"--run"}, 128 + SIGTERM, "stopped on request before any coupon was posted",
       "parado a pedido antes de lançar qualquer cupom", {}, true},
      {"the totals check", Program::Adjustment, [](Shop& shop) { shop.make(30); },
       {"--run", "--check", "--report", "report.csv"}, 0, "totals check of 30 coupons: items ",
       "conferência dos totais de 30 cupons: itens ",
       {"Registro 30/30", "Processo realizado com sucesso"}, false, true},
      {"an import from a folder without tables", Program::Import, [](Shop&) {}, {"."}, 1,
       "holds no Paradox tables (.DB files)\nNothing was written.\n",
       "não tem tabelas Paradox (arquivos .DB)\nNada foi gravado.\n", {}},
  };
  for (const Situation& s : situations) {
    SCOPED_TRACE(s.name);
    Shop pt, c;
    std::vector<std::pair<Shop*, const char*>> runs = {{&pt, "pt_BR.UTF-8"}, {&c, "C.UTF-8"}};
    std::vector<Outcome> outcomes;
    pt.brazilian = true;
    for (auto& [shop, locale] : runs) {
      s.prepare(*shop);
      const pid_t pid = start(*shop, s.program, s.args, locale);
      if (s.stop) {
        // Its handlers go in first thing: from then on the signal reaches
        // the run.
        for (int i = 0; i < 20000; ++i) {
          if (testsupport::catchesSignal(pid, AJUSTECUPONS_BIN_PATH, SIGTERM)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(pid, SIGTERM);
      }
      outcomes.push_back(finish(*shop, pid));
    }
    const Outcome& inPt = outcomes[0];
    const Outcome& inC = outcomes[1];
    EXPECT_EQ(inPt.status, s.status) << inPt.all();
    EXPECT_EQ(inC.status, s.status) << inC.all();
    EXPECT_NE(inPt.all().find(s.portuguese), std::string::npos) << inPt.all();
    EXPECT_EQ(inPt.all().find(s.english), std::string::npos) << inPt.all();
    EXPECT_NE(inC.all().find(s.english), std::string::npos) << inC.all();
    EXPECT_EQ(inC.all().find(s.portuguese), std::string::npos) << inC.all();

    // The system's texts: the same in both, and those the situation shows.
    const auto system = systemTexts(inC.all());
    EXPECT_EQ(systemTexts(inPt.all()), system) << inPt.all() << "\n----\n" << inC.all();
    for (const std::string& text : s.system) {
      bool shown = false;
      for (const std::string& line : system) shown = shown || line.rfind(text, 0) == 0;
      EXPECT_TRUE(shown) << text << "\n----\n" << inC.all();
    }

    if (s.amounts) {
      // Amounts for people in each locale's way, the same amount; the
      // report for programs the same in both.
      std::string asC = payments(inPt.err, R"(pagamentos (\d{1,3}(?:\.\d{3})+,\d\d) = )");
      asC.erase(std::remove(asC.begin(), asC.end(), '.'), asC.end());
      std::replace(asC.begin(), asC.end(), ',', '.');
      EXPECT_EQ(asC, payments(inC.err, R"(payments (\d+\.\d\d) = )")) << inPt.err << inC.err;
      const std::string report = readAll(c.dir / "report.csv");
      EXPECT_NE(report.find("posted"), std::string::npos) << report;
      EXPECT_EQ(readAll(pt.dir / "report.csv"), report);
    }
  }
}

}  // namespace
