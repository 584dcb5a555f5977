#include "BenchBackends.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "DemoDatabase.h"
#include "LocalServers.h"
#include "engine/Database.h"
#include "engine/Error.h"

namespace bench {

namespace fs = std::filesystem;

Measure runProcess(const std::vector<std::string>& argv, const fs::path& folder, bool quiet) {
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

std::unique_ptr<CouponStore> Backend::openCouponStore(const fs::path&, const std::string&) {
  throw std::runtime_error("no point of sale on the " + name() +
                           " backend (only on sqlite and postgres)");
}

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------------------------
// SQLite: the local tables, a file per copy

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

class SqliteBackend final : public Backend {
 public:
  std::string name() const override { return "sqlite"; }
  std::string description() const override { return "local tables (Confeccao.sqlite)"; }

  void generate(const fs::path& base, std::vector<std::string> args) override {
    fs::create_directories(base / "source");
    args.push_back((base / "source").string());
    runProcess(args, base, true);
  }

  void prepareRepeat(const fs::path& base) override {
    for (const char* side : {"program", "floor"}) {
      fs::remove_all(base / side);
      fs::create_directories(base / side);
      fs::copy_file(base / "source" / "Confeccao.sqlite", base / side / "Confeccao.sqlite");
    }
    std::ofstream(base / "program" / "Zelqora.ini")
        << "[BDados]\nTipo=Standard\nCaminho=" << (base / "program").string() << "\n";
  }

  Measure runFloor(const fs::path& base) override {
    const fs::path file = base / "floor" / "Confeccao.sqlite";
    auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("floor: cannot open " + file.string());
    try {
      gendb::exec(db, "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000;", "floor");
      gendb::exec(db, kFloorSql, "floor");
    } catch (...) {
      sqlite3_close(db);
      throw;
    }
    sqlite3_close(db);
    Measure m;
    m.seconds = since(start);
    return m;
  }

  long long count(const fs::path& base, const std::string& side,
                  const std::string& table) override {
    const fs::path file = base / side / "Confeccao.sqlite";
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  void finishCase(const fs::path&) override {}

  std::unique_ptr<CouponStore> openCouponStore(const fs::path& base,
                                               const std::string& side) override {
    return openSqliteCouponStore(base / side / "Confeccao.sqlite");
  }
};

// ---------------------------------------------------------------------------
// Servers: each copy a database of its own, reached through an alias

// Runs `statements` in one transaction through the alias `alias`,
// connecting first (the program's time includes its connecting too).
Measure runInOneTransaction(const std::string& alias, const std::vector<const char*>& statements) {
  const auto start = std::chrono::steady_clock::now();
  engine::Database database("floor");
  database.setAliasName(alias);
  engine::Connection& connection = database.connection();
  connection.begin();
  for (const char* sql : statements) {
    try {
      auto statement = connection.prepare(sql);
      statement->execute();
      statement->close();
    } catch (const engine::Error& e) {
      try {
        connection.rollback();
      } catch (const engine::Error&) {
        // The statement's error is the one to report.
      }
      throw std::runtime_error(std::string("floor: ") + e.what() + "\n" + sql);
    }
  }
  connection.commit();
  Measure m;
  m.seconds = since(start);
  return m;
}

long long countThrough(const std::string& alias, const std::string& table) {
  engine::Database database("count");
  database.setAliasName(alias);
  auto statement = database.connection().prepare("SELECT COUNT(*) FROM " + table);
  statement->execute();
  long long n = -1;
  if (statement->fetch()) {
    const engine::Value v = statement->column(0, engine::FieldKind::Integer);
    if (const auto* i = std::get_if<std::int64_t>(&v)) n = *i;
  }
  statement->close();
  return n;
}

std::string aliasOf(const std::string& side) { return side == "program" ? "BenchProgram" : "BenchFloor"; }

// The floor on Firebird. The unbilled headers are listed once, with their
// keys, in a global temporary table that the source database holds from
// the start (a definition cannot be used in the transaction that makes it);
// its rows go at commit.
const char* const kFirebirdWorkTable =
    "CREATE GLOBAL TEMPORARY TABLE BENCH_POST (ORDEM BIGINT, N INTEGER, SERIAL VARCHAR(60), "
    "DATA TIMESTAMP, MODELO VARCHAR(50), CCF INTEGER, CHAVE VARCHAR(6)) ON COMMIT DELETE ROWS";
const char* const kFirebirdWorkIndex = "CREATE INDEX IX_BENCH_POST ON BENCH_POST (N, SERIAL)";

const std::vector<const char*> kFirebirdFloor = {
    R"SQL(INSERT INTO BENCH_POST (ORDEM, N, SERIAL, DATA, MODELO, CCF, CHAVE)
  SELECT x.ordem, x.n, x.serial, x.data, x.modelo, x.ccf,
         LPAD(CAST(k.ultima + x.ordem AS VARCHAR(12)), 6, '0')
  FROM (SELECT ROW_NUMBER() OVER () AS ordem, m.N_CUPOM AS n, m.SERIAL_IMPRESSORA AS serial,
               m.DATA_MOVIMENTO AS data, m.MODELO AS modelo, m.CCF AS ccf
        FROM BR_CUPOM_MESTRE m
        WHERE NOT EXISTS (SELECT 1 FROM Faturamento f
                          WHERE f.Pedido = CAST(m.N_CUPOM AS VARCHAR(11))
                            AND f.SerialECF = SUBSTRING(m.SERIAL_IMPRESSORA FROM 1 FOR 30)
                            AND f.Chave IS NOT NULL)) x
  CROSS JOIN (SELECT FIRST 1 CAST(Chave AS INTEGER) AS ultima FROM Numeracao) k)SQL",
    R"SQL(INSERT INTO Faturamento (Chave, Data, Dinheiro, Faturador, Cartao, Cheque, Responsavel,
                         Pedido, Vendedor, Faturamento, MFAdicional, SerialECF, ModeloECF, CCF)
  SELECT p.chave, p.data,
         COALESCE((SELECT SUM(VALOR) FROM BR_CUPOM_PAGAMENTO g
                   WHERE g.N_CUPOM = p.n AND g.SERIAL_IMPRESSORA = p.serial
                     AND g.DESCRICAO = 'Dinheiro'), 0),
         '',
         COALESCE((SELECT SUM(VALOR) FROM BR_CUPOM_PAGAMENTO g
                   WHERE g.N_CUPOM = p.n AND g.SERIAL_IMPRESSORA = p.serial
                     AND g.DESCRICAO <> 'Dinheiro'), 0),
         0, SUBSTRING(p.serial FROM 1 FOR 50), CAST(p.n AS VARCHAR(6)), '', '', '1',
         SUBSTRING(p.serial FROM 1 FOR 30), SUBSTRING(p.modelo FROM 1 FOR 20),
         CAST(p.ccf AS VARCHAR(6))
  FROM BENCH_POST p ORDER BY p.ordem)SQL",
    R"SQL(INSERT INTO Estoque (Cancelado, ST, Custo, ICMS, ComissVendedor, Grupo, IPI, Chave1, Produto,
                     PCadastro, Quantidade, Documento, Data, Preco, SerialECF, Tipo, Faturado,
                     ER, Historico, Descricao)
  SELECT CASE WHEN d.CANCELADO = 'S' THEN 'T' ELSE 'F' END,
         COALESCE(pr.ST, ''), COALESCE(pr.Custo, 0),
         CASE WHEN d.ALIQUOTA IN ('II', 'FF', 'NN') THEN 0
              ELSE CAST(d.ALIQUOTA AS DOUBLE PRECISION) END,
         COALESCE(pr.Comissao, 0), COALESCE(pr.Grupo, ''), COALESCE(pr.IPI, 0),
         p.chave, d.COD_PRODUTO, d.VALOR_UNITARIO, -d.QTDE, CAST(d.N_CUPOM AS VARCHAR(11)),
         p.data, d.VALOR_UNITARIO, SUBSTRING(d.SERIAL_IMPRESSORA FROM 1 FOR 30), 'Saída', '1',
         'T', 'PDV', SUBSTRING(d.DESC_PRODUTO FROM 1 FOR 50)
  FROM BENCH_POST p
  JOIN BR_CUPOM_DETALHE d ON d.N_CUPOM = p.n AND d.SERIAL_IMPRESSORA = p.serial
  LEFT JOIN Cad_Produtos pr ON pr.Produto = d.COD_PRODUTO
  ORDER BY p.ordem, d.RDB$DB_KEY)SQL",
    R"SQL(INSERT INTO CAReceber (Chave, Cliente, Emissao, Vencimento, Documento, Valor, Valor2,
                       VLOriginal, Historico, Responsavel, Tipo, Cancelado, Criador, Origem,
                       Estado, Portador, PP)
  SELECT p.chave, SUBSTRING(g.ID_CLIENTE FROM 1 FOR 5), p.data, p.data,
         CAST(g.N_CUPOM AS VARCHAR(11)), g.VALOR, g.VALOR, g.VALOR, COALESCE(c.Nome, ''), 'PDV',
         SUBSTRING(g.COD_RETAGUARDA FROM 1 FOR 2),
         CASE WHEN g.CANCELADO = 'S' THEN 'T' ELSE 'F' END, 'P', '1', '1', '01', 'T'
  FROM BENCH_POST p
  JOIN BR_CUPOM_PAGAMENTO g ON g.N_CUPOM = p.n AND g.SERIAL_IMPRESSORA = p.serial
  LEFT JOIN Cad_Clientes c ON c.Cliente = g.ID_CLIENTE
  WHERE g.DESCRICAO IS DISTINCT FROM 'Dinheiro'
  ORDER BY p.ordem, g.RDB$DB_KEY)SQL",
    R"SQL(UPDATE Numeracao SET Chave = (SELECT MAX(CHAVE) FROM BENCH_POST)
  WHERE EXISTS (SELECT 1 FROM BENCH_POST))SQL",
};

class FirebirdBackend final : public Backend {
 public:
  FirebirdBackend(const fs::path& work, std::optional<std::chrono::milliseconds> latency)
      : server_("ajustecupons-bench-firebird"),
        data_(server_.folder() / "data"),
        aliases_(work / "aliases.ini") {
    if (latency) proxy_ = std::make_unique<LatencyProxy>(server_.port(), *latency);
    fs::create_directories(data_);
    server_.handOver(data_);
    setenv("AJUSTECUPONS_ALIASES", aliases_.c_str(), 1);
  }

  std::string name() const override { return "firebird"; }
  std::string description() const override {
    return "Firebird server at " + server_.connectionString("...");
  }

  void generate(const fs::path& base, std::vector<std::string> args) override {
    const fs::path folder = caseFolder(base);
    fs::remove_all(folder);
    fs::create_directories(folder);
    server_.handOver(folder);
    writeAliases(folder);
    server_.createDatabase(folder / "source.fdb");
    args.insert(args.end(), {"--alias", "BenchSource"});
    fs::create_directories(base);
    runProcess(args, base, true);
    for (const char* sql : {kFirebirdWorkTable, kFirebirdWorkIndex}) {
      engine::Database database("source");
      database.setAliasName("BenchSource");
      database.connection().prepare(sql)->execute();
    }
  }

  void prepareRepeat(const fs::path& base) override {
    const fs::path folder = caseFolder(base);
    // The server has closed the source: a copy of its file is a database
    // of its own, once the server may write it.
    for (const char* side : {"program", "floor"}) {
      const fs::path copy = folder / (std::string(side) + ".fdb");
      fs::copy_file(folder / "source.fdb", copy, fs::copy_options::overwrite_existing);
      server_.handOver(copy);
    }
    fs::create_directories(base / "program");
    std::ofstream(base / "program" / "Zelqora.ini")
        << "[BDados]\nTipo=Interbase\nCaminho=" << measured(folder / "program.fdb")
        << "\nSenha=" << server_.password() << "\n";
  }

  Measure runFloor(const fs::path&) override {
    return runInOneTransaction("BenchFloor", kFirebirdFloor);
  }

  long long count(const fs::path&, const std::string& side, const std::string& table) override {
    return countThrough(aliasOf(side), table);
  }

  void finishCase(const fs::path& base) override { fs::remove_all(caseFolder(base)); }

  const LatencyProxy* proxy() const override { return proxy_.get(); }

 private:
  fs::path caseFolder(const fs::path& base) const {
    return data_ / base.filename();
  }

  // The connection string of a copy that the program or the floor works
  // on: through the proxy when there is one.
  std::string measured(const fs::path& file) const {
    return proxy_ ? server_.connectionString(file, proxy_->port())
                  : server_.connectionString(file);
  }

  // The program reaches its copy through "Pelkor" and the settings file;
  // the generator, the floor and the counts through aliases of their own.
  void writeAliases(const fs::path& folder) const {
    std::ofstream out(aliases_);
    out << "[Pelkor]\nDRIVER=FIREBIRD\n";
    using Alias = std::pair<const char*, std::string>;
    for (const auto& [alias, database] :
         {Alias{"BenchSource", server_.connectionString(folder / "source.fdb")},
          Alias{"BenchProgram", measured(folder / "program.fdb")},
          Alias{"BenchFloor", measured(folder / "floor.fdb")}}) {
      out << "[" << alias << "]\nDRIVER=FIREBIRD\nSERVER NAME=" << database
          << "\nUSER NAME=SYSDBA\nPASSWORD=" << server_.password() << "\n";
    }
  }

  localservers::FirebirdServer server_;
  fs::path data_;  // where the server keeps the cases' databases
  fs::path aliases_;
  std::unique_ptr<LatencyProxy> proxy_;
};

// The floor on PostgreSQL: as on Firebird, with a temporary table that the
// transaction makes and drops at its end.
const std::vector<const char*> kPostgresFloor = {
    R"SQL(CREATE TEMPORARY TABLE bench_post ON COMMIT DROP AS
  SELECT x.ordem, x.n, x.serial, x.data, x.modelo, x.ccf,
         lpad(CAST(k.ultima + x.ordem AS VARCHAR), 6, '0') AS chave
  FROM (SELECT ROW_NUMBER() OVER () AS ordem, m.N_CUPOM AS n, m.SERIAL_IMPRESSORA AS serial,
               m.DATA_MOVIMENTO AS data, m.MODELO AS modelo, m.CCF AS ccf
        FROM BR_CUPOM_MESTRE m
        WHERE NOT EXISTS (SELECT 1 FROM Faturamento f
                          WHERE f.Pedido = CAST(m.N_CUPOM AS VARCHAR)
                            AND f.SerialECF = substr(m.SERIAL_IMPRESSORA, 1, 30)
                            AND f.Chave IS NOT NULL)) x
  CROSS JOIN (SELECT CAST(Chave AS INTEGER) AS ultima FROM Numeracao LIMIT 1) k)SQL",
    "ANALYZE bench_post",
    R"SQL(INSERT INTO Faturamento (Chave, Data, Dinheiro, Faturador, Cartao, Cheque, Responsavel,
                         Pedido, Vendedor, Faturamento, MFAdicional, SerialECF, ModeloECF, CCF)
  SELECT p.chave, p.data,
         COALESCE((SELECT SUM(VALOR) FROM BR_CUPOM_PAGAMENTO g
                   WHERE g.N_CUPOM = p.n AND g.SERIAL_IMPRESSORA = p.serial
                     AND g.DESCRICAO = 'Dinheiro'), 0),
         '',
         COALESCE((SELECT SUM(VALOR) FROM BR_CUPOM_PAGAMENTO g
                   WHERE g.N_CUPOM = p.n AND g.SERIAL_IMPRESSORA = p.serial
                     AND g.DESCRICAO <> 'Dinheiro'), 0),
         0, substr(p.serial, 1, 50), CAST(p.n AS VARCHAR), '', '', '1', substr(p.serial, 1, 30),
         substr(p.modelo, 1, 20), CAST(p.ccf AS VARCHAR)
  FROM bench_post p ORDER BY p.ordem)SQL",
    R"SQL(INSERT INTO Estoque (Cancelado, ST, Custo, ICMS, ComissVendedor, Grupo, IPI, Chave1, Produto,
                     PCadastro, Quantidade, Documento, Data, Preco, SerialECF, Tipo, Faturado,
                     ER, Historico, Descricao)
  SELECT CASE WHEN d.CANCELADO = 'S' THEN 'T' ELSE 'F' END,
         COALESCE(pr.ST, ''), COALESCE(pr.Custo, 0),
         CASE WHEN d.ALIQUOTA IN ('II', 'FF', 'NN') THEN 0
              ELSE CAST(d.ALIQUOTA AS DOUBLE PRECISION) END,
         COALESCE(pr.Comissao, 0), COALESCE(pr.Grupo, ''), COALESCE(pr.IPI, 0),
         p.chave, d.COD_PRODUTO, d.VALOR_UNITARIO, -d.QTDE, CAST(d.N_CUPOM AS VARCHAR), p.data,
         d.VALOR_UNITARIO, substr(d.SERIAL_IMPRESSORA, 1, 30), 'Saída', '1', 'T', 'PDV',
         substr(d.DESC_PRODUTO, 1, 50)
  FROM bench_post p
  JOIN BR_CUPOM_DETALHE d ON d.N_CUPOM = p.n AND d.SERIAL_IMPRESSORA = p.serial
  LEFT JOIN Cad_Produtos pr ON pr.Produto = d.COD_PRODUTO
  ORDER BY p.ordem, d.ctid)SQL",
    R"SQL(INSERT INTO CAReceber (Chave, Cliente, Emissao, Vencimento, Documento, Valor, Valor2,
                       VLOriginal, Historico, Responsavel, Tipo, Cancelado, Criador, Origem,
                       Estado, Portador, PP)
  SELECT p.chave, substr(g.ID_CLIENTE, 1, 5), p.data, p.data, CAST(g.N_CUPOM AS VARCHAR),
         g.VALOR, g.VALOR, g.VALOR, COALESCE(c.Nome, ''), 'PDV', substr(g.COD_RETAGUARDA, 1, 2),
         CASE WHEN g.CANCELADO = 'S' THEN 'T' ELSE 'F' END, 'P', '1', '1', '01', 'T'
  FROM bench_post p
  JOIN BR_CUPOM_PAGAMENTO g ON g.N_CUPOM = p.n AND g.SERIAL_IMPRESSORA = p.serial
  LEFT JOIN Cad_Clientes c ON c.Cliente = g.ID_CLIENTE
  WHERE g.DESCRICAO IS DISTINCT FROM 'Dinheiro'
  ORDER BY p.ordem, g.ctid)SQL",
    R"SQL(UPDATE Numeracao SET Chave = (SELECT MAX(chave) FROM bench_post)
  WHERE EXISTS (SELECT 1 FROM bench_post))SQL",
};

class PostgresBackend final : public Backend {
 public:
  PostgresBackend(const fs::path& work, std::optional<std::chrono::milliseconds> latency)
      : server_("ajustecupons-bench-postgres", true),
        aliases_(work / "aliases.ini"),
        dataSources_(work / "odbc.ini") {
    if (latency) proxy_ = std::make_unique<LatencyProxy>(server_.port(), *latency);
    const int measured = proxy_ ? proxy_->port() : server_.port();
    // Data sources of our own, never the machine's. The user and password
    // are the aliases' lines, as a back office's administrator keeps them.
    // The program's and the floor's copies are reached through the proxy.
    std::ofstream out(dataSources_);
    using Source = std::pair<const char*, int>;
    for (const auto& [database, port] : {Source{"bench_source", server_.port()},
                                         Source{"bench_program", measured},
                                         Source{"bench_floor", measured}}) {
      out << "[" << database << "]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort="
          << port << "\nDatabase=" << database << "\n\n";
    }
    out.close();
    std::ofstream aliases(aliases_);
    for (const auto& [alias, source] :
         {std::pair<const char*, const char*>{"BenchSource", "bench_source"},
          {"BenchProgram", "bench_program"},
          {"BenchFloor", "bench_floor"}}) {
      aliases << "[" << alias << "]\nDRIVER=ODBC\nDSN=" << source
              << "\nUSER NAME=postgres\nPASSWORD=" << server_.password() << "\n";
    }
    setenv("ODBCINI", dataSources_.c_str(), 1);
    setenv("AJUSTECUPONS_ALIASES", aliases_.c_str(), 1);
  }

  std::string name() const override { return "postgres"; }
  std::string description() const override {
    return "PostgreSQL on 127.0.0.1:" + std::to_string(server_.port()) +
           " through ODBC (PostgreSQL Unicode)";
  }

  void generate(const fs::path& base, std::vector<std::string> args) override {
    sql("DROP DATABASE IF EXISTS bench_source");
    sql("CREATE DATABASE bench_source");
    args.insert(args.end(), {"--alias", "BenchSource"});
    fs::create_directories(base);
    runProcess(args, base, true);
    // A back office's tables have their statistics; a fresh copy would
    // have none until autovacuum came round.
    sql("ANALYZE", "bench_source");
  }

  void prepareRepeat(const fs::path& base) override {
    for (const char* database : {"bench_program", "bench_floor"}) {
      sql(std::string("DROP DATABASE IF EXISTS ") + database);
      sql(std::string("CREATE DATABASE ") + database + " TEMPLATE bench_source");
    }
    fs::create_directories(base / "program");
    std::ofstream(base / "program" / "Zelqora.ini")
        << "[BDados]\nTipo=MSSQL\nCaminho=BenchProgram\n";
  }

  Measure runFloor(const fs::path&) override {
    return runInOneTransaction("BenchFloor", kPostgresFloor);
  }

  long long count(const fs::path&, const std::string& side, const std::string& table) override {
    return countThrough(aliasOf(side), table);
  }

  void finishCase(const fs::path&) override {
    for (const char* database : {"bench_program", "bench_floor", "bench_source"})
      sql(std::string("DROP DATABASE IF EXISTS ") + database);
  }

  const LatencyProxy* proxy() const override { return proxy_.get(); }

  std::unique_ptr<CouponStore> openCouponStore(const fs::path&, const std::string& side) override {
    return openPostgresCouponStore("host=127.0.0.1 port=" + std::to_string(server_.port()) +
                                   " dbname=bench_" + side + " user=postgres password=" +
                                   server_.password());
  }

 private:
  // Runs one statement through psql on `database` (one per call: CREATE
  // DATABASE refuses to run inside a transaction).
  void sql(const std::string& statement, const std::string& database = "postgres") const {
    localservers::runShell("PGPASSWORD=" + localservers::shellQuoted(server_.password()) +
                               " psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " +
                               std::to_string(server_.port()) + " -U postgres -d " +
                               localservers::shellQuoted(database) + " -c " +
                               localservers::shellQuoted(statement),
                           "run '" + statement + "' on PostgreSQL",
                           server_.folder() / "psql.log");
  }

  localservers::PostgresServer server_;
  fs::path aliases_;
  fs::path dataSources_;
  std::unique_ptr<LatencyProxy> proxy_;
};

}  // namespace

std::unique_ptr<Backend> makeSqliteBackend() { return std::make_unique<SqliteBackend>(); }
std::unique_ptr<Backend> makeFirebirdBackend(const fs::path& work,
                                             std::optional<std::chrono::milliseconds> latency) {
  return std::make_unique<FirebirdBackend>(work, latency);
}
std::unique_ptr<Backend> makePostgresBackend(const fs::path& work,
                                             std::optional<std::chrono::milliseconds> latency) {
  return std::make_unique<PostgresBackend>(work, latency);
}

}  // namespace bench
