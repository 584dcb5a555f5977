// Benchmark of the adjustment run against a set-based floor.
//
// For each scenario and size it generates a database, makes two copies of
// it, and alternately
//   - runs `ajustecupons --run` on one copy as a whole process (wall time and
//     peak resident memory from wait4), and
//   - posts the same rows on the other copy with a few INSERT ... SELECT
//     statements in one transaction (the floor: what the database itself
//     needs to write these rows),
// then prints the medians and their ratio. Both sides start from the same
// file and must end with the same number of rows, which is checked.
//
// Scenarios: S1 nothing billed; S2 all billed but the last 1,000; S3 as S2
// without the index on Faturamento(Pedido, SerialECF).

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  std::vector<int> sizes{10000, 100000};
  std::vector<std::string> scenarios{"S1", "S2", "S3"};
  int repeats = 3;
  std::string program;
  std::string generator;
  fs::path work = fs::temp_directory_path() / "ajustecupons-bench";
};

[[noreturn]] void usage(int status) {
  std::cout <<
      "usage: ajustecupons-bench [--sizes 10000,100000] [--scenarios S1,S2,S3]\n"
      "                          [--repeats 3] [--program PATH] [--generator PATH]\n"
      "                          [--work FOLDER]\n"
      "Times `ajustecupons --run` beside a set-based floor on the same data and\n"
      "prints medians, their ratio and the program's peak memory.\n";
  std::exit(status);
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

struct Measure {
  double seconds = 0;
  long peakKb = 0;
};

// Runs a program in `folder`, waits, and measures it. Throws on failure.
Measure runProcess(const std::vector<std::string>& argv, const fs::path& folder,
                   bool quiet) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    if (quiet) {
      std::FILE* null = std::fopen("/dev/null", "w");
      if (null) {
        dup2(fileno(null), 1);
        dup2(fileno(null), 2);
      }
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) throw std::runtime_error("wait4 failed");
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakKb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + std::string(" failed in ") + folder.string());
  return m;
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("floor: " + message);
  }
}

long long count(const fs::path& file, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  long long n = -1;
  if (sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// The same postings as the program, set-based, in one transaction: the
// unbilled headers get consecutive keys in the table's own order; one stock
// line per item; totals by payment kind; a receivable per non-cash payment.
const char* const kFloorSql = R"SQL(
BEGIN IMMEDIATE;
CREATE TEMP TABLE post AS
  -- The billed pairs, materialised once: SQLite indexes them for the join,
  -- so the floor needs no index on Faturamento(Pedido, SerialECF).
  WITH billed AS MATERIALIZED (
    SELECT DISTINCT Pedido AS pedido, SerialECF AS serial FROM Faturamento
    WHERE Chave IS NOT NULL)
  SELECT m.rowid AS mrow, m.N_CUPOM AS n, m.SERIAL_IMPRESSORA AS serial,
         m.DATA_MOVIMENTO AS data, m.MODELO AS modelo, m.CCF AS ccf,
         printf('%06d', CAST((SELECT Chave FROM Numeracao ORDER BY rowid LIMIT 1) AS INTEGER)
                        + ROW_NUMBER() OVER (ORDER BY m.rowid)) AS chave
  FROM BR_CUPOM_MESTRE m
  LEFT JOIN billed b ON b.pedido = CAST(m.N_CUPOM AS TEXT)
                    AND b.serial = substr(m.SERIAL_IMPRESSORA, 1, 30)
  WHERE b.pedido IS NULL;
INSERT INTO Faturamento (Chave, Data, Dinheiro, Faturador, Cartao, Cheque, Responsavel,
                         Pedido, Vendedor, Faturamento, MFAdicional, SerialECF, ModeloECF, CCF)
  SELECT p.chave, p.data,
         coalesce((SELECT SUM(VALOR) FROM BR_CUPOM_PAGAMENTO g
                   WHERE g.N_CUPOM = p.n AND g.SERIAL_IMPRESSORA = p.serial
                     AND g.DESCRICAO = 'Dinheiro'), 0),
         '',
         coalesce((SELECT SUM(VALOR) FROM BR_CUPOM_PAGAMENTO g
                   WHERE g.N_CUPOM = p.n AND g.SERIAL_IMPRESSORA = p.serial
                     AND g.DESCRICAO <> 'Dinheiro'), 0),
         0, substr(p.serial, 1, 50), CAST(p.n AS TEXT), '', '', '1',
         substr(p.serial, 1, 30), substr(p.modelo, 1, 20), CAST(p.ccf AS TEXT)
  FROM post p ORDER BY p.mrow;
INSERT INTO Estoque (Cancelado, ST, Custo, ICMS, ComissVendedor, Grupo, IPI, Chave1, Produto,
                     PCadastro, Quantidade, Documento, Data, Preco, SerialECF, Tipo, Faturado,
                     ER, Historico, Descricao)
  SELECT CASE WHEN d.CANCELADO = 'S' THEN 'T' ELSE 'F' END,
         coalesce(pr.ST, ''), coalesce(pr.Custo, 0),
         CASE WHEN d.ALIQUOTA IN ('II', 'FF', 'NN') THEN 0 ELSE CAST(d.ALIQUOTA AS REAL) END,
         coalesce(pr.Comissao, 0), coalesce(pr.Grupo, ''), coalesce(pr.IPI, 0),
         p.chave, d.COD_PRODUTO, d.VALOR_UNITARIO, -d.QTDE, CAST(d.N_CUPOM AS TEXT), p.data,
         d.VALOR_UNITARIO, substr(d.SERIAL_IMPRESSORA, 1, 30), 'Saída', '1', 'T', 'PDV',
         substr(d.DESC_PRODUTO, 1, 50)
  FROM post p
  JOIN BR_CUPOM_DETALHE d ON d.N_CUPOM = p.n AND d.SERIAL_IMPRESSORA = p.serial
  LEFT JOIN Cad_Produtos pr ON pr.rowid = (SELECT rowid FROM Cad_Produtos x
                                           WHERE x.Produto = d.COD_PRODUTO LIMIT 1)
  ORDER BY p.mrow, d.rowid;
INSERT INTO CAReceber (Chave, Cliente, Emissao, Vencimento, Documento, Valor, Valor2, VLOriginal,
                       Historico, Responsavel, Tipo, Cancelado, Criador, Origem, Estado,
                       Portador, PP)
  SELECT p.chave, substr(g.ID_CLIENTE, 1, 5), p.data, p.data, CAST(g.N_CUPOM AS TEXT),
         g.VALOR, g.VALOR, g.VALOR, coalesce(c.Nome, ''), 'PDV', substr(g.COD_RETAGUARDA, 1, 2),
         CASE WHEN g.CANCELADO = 'S' THEN 'T' ELSE 'F' END, 'P', '1', '1', '01', 'T'
  FROM post p
  JOIN BR_CUPOM_PAGAMENTO g ON g.N_CUPOM = p.n AND g.SERIAL_IMPRESSORA = p.serial
  LEFT JOIN Cad_Clientes c ON c.rowid = (SELECT rowid FROM Cad_Clientes x
                                         WHERE x.Cliente = g.ID_CLIENTE LIMIT 1)
  WHERE g.DESCRICAO IS NOT 'Dinheiro'
  ORDER BY p.mrow, g.rowid;
UPDATE Numeracao SET Chave = (SELECT max(chave) FROM post)
  WHERE rowid = (SELECT rowid FROM Numeracao ORDER BY rowid LIMIT 1)
    AND EXISTS (SELECT 1 FROM post);
COMMIT;
)SQL";

Measure runFloor(const fs::path& file) {
  auto start = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("floor: cannot open " + file.string());
  try {
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000;");
    exec(db, kFloorSql);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return m;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

fs::path beside(const std::string& relative) {
  return fs::canonical("/proc/self/exe").parent_path() / relative;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.program = beside("../src/shell/ajustecupons").string();
  o.generator = beside("ajustecupons-gendb").string();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(2);
      return argv[++i];
    };
    if (arg == "--sizes") {
      o.sizes.clear();
      for (const auto& s : split(value())) o.sizes.push_back(std::stoi(s));
    } else if (arg == "--scenarios") {
      o.scenarios = split(value());
    } else if (arg == "--repeats") {
      o.repeats = std::stoi(value());
    } else if (arg == "--program") {
      o.program = value();
    } else if (arg == "--generator") {
      o.generator = value();
    } else if (arg == "--work") {
      o.work = value();
    } else if (arg == "--help" || arg == "-h") {
      usage(0);
    } else {
      usage(2);
    }
  }

  std::printf("%-4s %8s %12s %12s %7s %10s\n", "case", "coupons", "program (s)", "floor (s)",
              "ratio", "peak (MB)");
  try {
    for (const auto& scenario : o.scenarios) {
      for (int size : o.sizes) {
        const fs::path base = o.work / (scenario + "-" + std::to_string(size));
        fs::remove_all(base);
        fs::create_directories(base / "source");
        std::vector<std::string> gen{o.generator, "--coupons", std::to_string(size), "--seed", "7"};
        if (scenario != "S1") {
          gen.push_back("--billed");
          gen.push_back(std::to_string(std::max(0, size - 1000)));
        }
        if (scenario == "S3") gen.push_back("--no-billing-index");
        gen.push_back((base / "source").string());
        runProcess(gen, base, true);

        std::vector<double> programTimes, floorTimes;
        long peakKb = 0;
        for (int r = 0; r < o.repeats; ++r) {
          for (const char* side : {"program", "floor"}) {
            fs::remove_all(base / side);
            fs::create_directories(base / side);
            fs::copy_file(base / "source" / "Confeccao.sqlite", base / side / "Confeccao.sqlite");
          }
          std::ofstream(base / "program" / "Zelqora.ini")
              << "[BDados]\nTipo=Standard\nCaminho=" << (base / "program").string() << "\n";
          Measure p = runProcess({o.program, "--run"}, base / "program", true);
          Measure f = runFloor(base / "floor" / "Confeccao.sqlite");
          programTimes.push_back(p.seconds);
          floorTimes.push_back(f.seconds);
          peakKb = std::max(peakKb, p.peakKb);
          for (const char* table : {"Faturamento", "Estoque", "CAReceber"}) {
            auto a = count(base / "program" / "Confeccao.sqlite", table);
            auto b = count(base / "floor" / "Confeccao.sqlite", table);
            if (a != b)
              throw std::runtime_error(scenario + ": " + table + " has " + std::to_string(a) +
                                       " rows after the program but " + std::to_string(b) +
                                       " after the floor");
          }
        }
        const double pm = median(programTimes), fm = median(floorTimes);
        std::printf("%-4s %8d %12.3f %12.3f %7.2f %10.1f\n", scenario.c_str(), size, pm, fm,
                    pm / fm, peakKb / 1024.0);
        std::fflush(stdout);
        fs::remove_all(base);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ajustecupons-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
