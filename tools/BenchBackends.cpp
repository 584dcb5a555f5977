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
// The floor: the same postings as the program, set-based, in one
// transaction. The unbilled headers are listed once, with consecutive keys
// in the table's own order, in a work table; then come one billing row per
// header with its totals by payment kind, one stock line per item, a
// receivable per non-cash payment, and the last key in the numbering row.
// One text for every database: what one spells its own way is a named fact
// of its FloorDialect.

struct FloorDialect {
  // The statements that fill the work table `work` (columns ORDEM, N,
  // SERIAL, DATA, MODELO, CCF, CHAVE).
  std::vector<std::string> listHeaders;
  std::string work;
  std::string rowOrder;      // the column that gives a table's own order
  std::string realType;      // a floating point number
  std::string distinctFrom;  // the "<>" that takes null for a value
  // The condition that picks the numbering row ("" where the table holds
  // nothing else).
  std::string numberingRow;
  // The first `length` characters of `text`.
  std::string (*prefix)(const std::string& text, int length);
  // A number as text; `digits` sizes the text type where it needs a size.
  std::string (*asText)(const std::string& number, int digits);
  // The join condition that takes, as `alias`, the first row of `table`
  // whose `column` equals `value`.
  std::string (*firstMatch)(const std::string& alias, const std::string& table,
                            const std::string& column, const std::string& value);
};

// substr(), as SQLite and PostgreSQL spell the first characters of a text.
std::string substrPrefix(const std::string& text, int length) {
  return "substr(" + text + ", 1, " + std::to_string(length) + ")";
}

// The postings, once `d.listHeaders` has listed the headers.
std::vector<std::string> floorStatements(const FloorDialect& d) {
  const auto cut = d.prefix;
  const auto text = d.asText;
  const std::string& work = d.work;
  std::vector<std::string> statements = d.listHeaders;
  statements.push_back(
      "INSERT INTO Faturamento (Chave, Data, Dinheiro, Faturador, Cartao, Cheque, Responsavel,\n"
      "                         Pedido, Vendedor, Faturamento, MFAdicional, SerialECF, ModeloECF,"
      " CCF)\n"
      "  SELECT p.chave, p.data,\n"
      "         COALESCE((SELECT SUM(VALOR) FROM BR_CUPOM_PAGAMENTO g\n"
      "                   WHERE g.N_CUPOM = p.n AND g.SERIAL_IMPRESSORA = p.serial\n"
      "                     AND g.DESCRICAO = 'Dinheiro'), 0),\n"
      "         '',\n"
      "         COALESCE((SELECT SUM(VALOR) FROM BR_CUPOM_PAGAMENTO g\n"
      "                   WHERE g.N_CUPOM = p.n AND g.SERIAL_IMPRESSORA = p.serial\n"
      "                     AND g.DESCRICAO <> 'Dinheiro'), 0),\n"
      "         0, " + cut("p.serial", 50) + ", " + text("p.n", 6) + ", '', '', '1',\n"
      "         " + cut("p.serial", 30) + ", " + cut("p.modelo", 20) + ", " + text("p.ccf", 6) +
      "\n"
      "  FROM " + work + " p ORDER BY p.ordem");
  statements.push_back(
      "INSERT INTO Estoque (Cancelado, ST, Custo, ICMS, ComissVendedor, Grupo, IPI, Chave1,"
      " Produto,\n"
      "                     PCadastro, Quantidade, Documento, Data, Preco, SerialECF, Tipo,"
      " Faturado,\n"
      "                     ER, Historico, Descricao)\n"
      "  SELECT CASE WHEN d.CANCELADO = 'S' THEN 'T' ELSE 'F' END,\n"
      "         COALESCE(pr.ST, ''), COALESCE(pr.Custo, 0),\n"
      "         CASE WHEN d.ALIQUOTA IN ('II', 'FF', 'NN') THEN 0\n"
      "              ELSE CAST(d.ALIQUOTA AS " + d.realType + ") END,\n"
      "         COALESCE(pr.Comissao, 0), COALESCE(pr.Grupo, ''), COALESCE(pr.IPI, 0),\n"
      "         p.chave, d.COD_PRODUTO, d.VALOR_UNITARIO, -d.QTDE, " + text("d.N_CUPOM", 11) +
      ",\n"
      "         p.data, d.VALOR_UNITARIO, " + cut("d.SERIAL_IMPRESSORA", 30) +
      ", 'Saída', '1', 'T', 'PDV',\n"
      "         " + cut("d.DESC_PRODUTO", 50) + "\n"
      "  FROM " + work + " p\n"
      "  JOIN BR_CUPOM_DETALHE d ON d.N_CUPOM = p.n AND d.SERIAL_IMPRESSORA = p.serial\n"
      "  LEFT JOIN Cad_Produtos pr ON " +
      d.firstMatch("pr", "Cad_Produtos", "Produto", "d.COD_PRODUTO") + "\n"
      "  ORDER BY p.ordem, d." + d.rowOrder);
  statements.push_back(
      "INSERT INTO CAReceber (Chave, Cliente, Emissao, Vencimento, Documento, Valor, Valor2,\n"
      "                       VLOriginal, Historico, Responsavel, Tipo, Cancelado, Criador,"
      " Origem,\n"
      "                       Estado, Portador, PP)\n"
      "  SELECT p.chave, " + cut("g.ID_CLIENTE", 5) + ", p.data, p.data, " +
      text("g.N_CUPOM", 11) + ",\n"
      "         g.VALOR, g.VALOR, g.VALOR, COALESCE(c.Nome, ''), 'PDV', " +
      cut("g.COD_RETAGUARDA", 2) + ",\n"
      "         CASE WHEN g.CANCELADO = 'S' THEN 'T' ELSE 'F' END, 'P', '1', '1', '01', 'T'\n"
      "  FROM " + work + " p\n"
      "  JOIN BR_CUPOM_PAGAMENTO g ON g.N_CUPOM = p.n AND g.SERIAL_IMPRESSORA = p.serial\n"
      "  LEFT JOIN Cad_Clientes c ON " +
      d.firstMatch("c", "Cad_Clientes", "Cliente", "g.ID_CLIENTE") + "\n"
      "  WHERE g.DESCRICAO " + d.distinctFrom + " 'Dinheiro'\n"
      "  ORDER BY p.ordem, g." + d.rowOrder);
  statements.push_back("UPDATE Numeracao SET Chave = (SELECT MAX(chave) FROM " + work + ")\n"
                       "  WHERE " + (d.numberingRow.empty() ? "" : d.numberingRow + "\n    AND ") +
                       "EXISTS (SELECT 1 FROM " + work + ")");
  return statements;
}

// On SQLite the billed pairs are materialised once: SQLite indexes them for
// the join, so the floor needs no index on Faturamento(Pedido, SerialECF).
FloorDialect sqliteFloor() {
  FloorDialect d;
  d.work = "post";
  d.listHeaders = {R"SQL(CREATE TEMP TABLE post AS
  WITH billed AS MATERIALIZED (
    SELECT DISTINCT Pedido AS pedido, SerialECF AS serial FROM Faturamento
    WHERE Chave IS NOT NULL)
  SELECT m.rowid AS ordem, m.N_CUPOM AS n, m.SERIAL_IMPRESSORA AS serial,
         m.DATA_MOVIMENTO AS data, m.MODELO AS modelo, m.CCF AS ccf,
         printf('%06d', CAST((SELECT Chave FROM Numeracao ORDER BY rowid LIMIT 1) AS INTEGER)
                        + ROW_NUMBER() OVER (ORDER BY m.rowid)) AS chave
  FROM BR_CUPOM_MESTRE m
  LEFT JOIN billed b ON b.pedido = CAST(m.N_CUPOM AS TEXT)
                    AND b.serial = substr(m.SERIAL_IMPRESSORA, 1, 30)
  WHERE b.pedido IS NULL)SQL"};
  d.rowOrder = "rowid";
  d.realType = "REAL";
  d.distinctFrom = "IS NOT";
  d.numberingRow = "rowid = (SELECT rowid FROM Numeracao ORDER BY rowid LIMIT 1)";
  d.prefix = substrPrefix;
  d.asText = [](const std::string& number, int) { return "CAST(" + number + " AS TEXT)"; };
  d.firstMatch = [](const std::string& alias, const std::string& table, const std::string& column,
                    const std::string& value) {
    return alias + ".rowid = (SELECT rowid FROM " + table + " x WHERE x." + column + " = " +
           value + " LIMIT 1)";
  };
  return d;
}

// On the servers the headers are numbered as they come; `into` starts the
// statement that keeps them, `numberingKey` selects the numbering row's key.
std::string listHeadersOnServer(const FloorDialect& d, const std::string& into,
                                const std::string& numberingKey) {
  return into + "\n"
         "  SELECT x.ordem, x.n, x.serial, x.data, x.modelo, x.ccf,\n"
         "         LPAD(" + d.asText("k.ultima + x.ordem", 12) + ", 6, '0') AS chave\n"
         "  FROM (SELECT ROW_NUMBER() OVER () AS ordem, m.N_CUPOM AS n,"
         " m.SERIAL_IMPRESSORA AS serial,\n"
         "               m.DATA_MOVIMENTO AS data, m.MODELO AS modelo, m.CCF AS ccf\n"
         "        FROM BR_CUPOM_MESTRE m\n"
         "        WHERE NOT EXISTS (SELECT 1 FROM Faturamento f\n"
         "                          WHERE f.Pedido = " + d.asText("m.N_CUPOM", 11) + "\n"
         "                            AND f.SerialECF = " + d.prefix("m.SERIAL_IMPRESSORA", 30) +
         "\n"
         "                            AND f.Chave IS NOT NULL)) x\n"
         "  CROSS JOIN (" + numberingKey + ") k";
}

// The servers take a customer's or a product's row by its code alone.
std::string joinByCode(const std::string& alias, const std::string&, const std::string& column,
                       const std::string& value) {
  return alias + "." + column + " = " + value;
}

// On Firebird the work table is a global temporary table that the source
// database holds from the start (a definition cannot be used in the
// transaction that makes it); its rows go at commit.
const char* const kFirebirdWorkTable =
    "CREATE GLOBAL TEMPORARY TABLE BENCH_POST (ORDEM BIGINT, N INTEGER, SERIAL VARCHAR(60), "
    "DATA TIMESTAMP, MODELO VARCHAR(50), CCF INTEGER, CHAVE VARCHAR(6)) ON COMMIT DELETE ROWS";
const char* const kFirebirdWorkIndex = "CREATE INDEX IX_BENCH_POST ON BENCH_POST (N, SERIAL)";

FloorDialect firebirdFloor() {
  FloorDialect d;
  d.work = "BENCH_POST";
  d.rowOrder = "RDB$DB_KEY";
  d.realType = "DOUBLE PRECISION";
  d.distinctFrom = "IS DISTINCT FROM";
  d.prefix = [](const std::string& text, int length) {
    return "SUBSTRING(" + text + " FROM 1 FOR " + std::to_string(length) + ")";
  };
  d.asText = [](const std::string& number, int digits) {
    return "CAST(" + number + " AS VARCHAR(" + std::to_string(digits) + "))";
  };
  d.firstMatch = joinByCode;
  d.listHeaders = {listHeadersOnServer(
      d, "INSERT INTO BENCH_POST (ORDEM, N, SERIAL, DATA, MODELO, CCF, CHAVE)",
      "SELECT FIRST 1 CAST(Chave AS INTEGER) AS ultima FROM Numeracao")};
  return d;
}

// On PostgreSQL the transaction makes the work table and drops it at its
// end; its statistics are gathered before the postings read it.
FloorDialect postgresFloor() {
  FloorDialect d;
  d.work = "bench_post";
  d.rowOrder = "ctid";
  d.realType = "DOUBLE PRECISION";
  d.distinctFrom = "IS DISTINCT FROM";
  d.prefix = substrPrefix;
  d.asText = [](const std::string& number, int) { return "CAST(" + number + " AS VARCHAR)"; };
  d.firstMatch = joinByCode;
  d.listHeaders = {
      listHeadersOnServer(d, "CREATE TEMPORARY TABLE bench_post ON COMMIT DROP AS",
                          "SELECT CAST(Chave AS INTEGER) AS ultima FROM Numeracao LIMIT 1"),
      "ANALYZE bench_post"};
  return d;
}

// ---------------------------------------------------------------------------
// SQLite: the local tables, a file per copy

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
      std::string script = "BEGIN IMMEDIATE;\n";
      for (const std::string& statement : floorStatements(sqliteFloor()))
        script += statement + ";\n";
      gendb::exec(db, script + "COMMIT;", "floor");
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
Measure runInOneTransaction(const std::string& alias, const std::vector<std::string>& statements) {
  const auto start = std::chrono::steady_clock::now();
  engine::Database database("floor");
  database.setAliasName(alias);
  engine::Connection& connection = database.connection();
  connection.begin();
  for (const std::string& sql : statements) {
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
    return runInOneTransaction("BenchFloor", floorStatements(firebirdFloor()));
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
    return runInOneTransaction("BenchFloor", floorStatements(postgresFloor()));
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
