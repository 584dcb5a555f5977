/*
 * Builds an SQLite database for a test, fills it with coupons, products and numbering rows, runs
 * the adjustment over it and reads the outcome back as text. The fixture's own connection db_
 * writes the test data and serves the later queries, while run() works through a separate
 * engine::Database on the same folder. A test therefore adds its rows first, then calls run(),
 * then checks the tables with rows() or value() and the screen calls in view.
 */
#include "adjustment/support/RunFixture.h"

#include <cstdio>
#include <stdexcept>

#include "DemoDatabase.h"
#include "adjustment/AdjustmentRun.h"
#include "adjustment/RunOptions.h"
#include "engine/Database.h"
#include "tables/DeclaredTables.h"

namespace testsupport {

void RunFixture::SetUp() {
  ASSERT_EQ(sqlite3_open(file().c_str(), &db_), SQLITE_OK);
  gendb::createSchema(db_, true);
  // The journal mode is stored in the database file, so it also holds for the run's connection;
  // with it, a reader on one connection does not block a writer on the other.
  exec("PRAGMA journal_mode=WAL");
}

void RunFixture::TearDown() { sqlite3_close(db_); }

void RunFixture::resetDatabase() {
  sqlite3_close(db_);
  db_ = nullptr;
  // The handle is closed first, and the side files go with the database so that no stale log meets
  // the new file. The result of remove is ignored because the side files may not exist.
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file() + suffix).c_str());
  SetUp();
}

void RunFixture::exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(sql + ": " + message);
  }
}

namespace {

// Binds values in order and runs one statement.
void insert(sqlite3* db, const std::string& sql, const std::vector<std::string>& texts,
            const std::vector<bool>& nulls = {}) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // SQLite counts parameters from 1, hence i + 1. Values beyond the end of nulls are bound as
    // text.
    if (i < nulls.size() && nulls[i])
      sqlite3_bind_null(st, static_cast<int>(i + 1));
    else
      sqlite3_bind_text(st, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  int rc = sqlite3_step(st);
  // Finalized before rc is tested, so the throw cannot leave a statement open, which would make
  // sqlite3_close refuse with SQLITE_BUSY.
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
}

// Fifteen significant digits keep short decimals short: 0.1 gives 0.1, where seventeen would give
// 0.10000000000000001.
std::string num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  return buffer;
}

}  // namespace

void RunFixture::addCoupon(const Coupon& c) {
  const std::string n = std::to_string(c.number);
  insert(db_,
         "INSERT INTO BR_CUPOM_MESTRE (N_CUPOM, SERIAL_IMPRESSORA, MODELO, DATA_MOVIMENTO, CCF) "
         "VALUES (CAST(?1 AS INTEGER), ?2, ?3, ?4, CAST(?5 AS INTEGER))",
         {n, c.serial, c.model, c.date, std::to_string(c.ccf)},
         {false, false, false, c.date.empty(), false});
  int itemNumber = 0;
  // Items are numbered from 1 in list order. The total reuses parameters 5 and 6, so a quantity of
  // 2 at 10 stores 20.
  for (const auto& i : c.items)
    insert(db_,
           "INSERT INTO BR_CUPOM_DETALHE (N_CUPOM, SERIAL_IMPRESSORA, N_ITEM, COD_PRODUTO, QTDE, "
           "VALOR_UNITARIO, VALOR_TOTAL, ALIQUOTA, CANCELADO, DESC_PRODUTO) VALUES "
           "(CAST(?1 AS INTEGER), ?2, CAST(?3 AS INTEGER), ?4, CAST(?5 AS REAL), CAST(?6 AS REAL), "
           "CAST(?5 AS REAL) * CAST(?6 AS REAL), ?7, ?8, ?9)",
           {n, c.serial, std::to_string(++itemNumber), i.product, num(i.qtde), num(i.unitPrice),
            i.aliquota, i.cancelado, i.description},
           {false, false, false, false, false, false, i.aliquota == "<null>", false, false});
  int paymentNumber = 0;
  for (const auto& p : c.payments)
    insert(db_,
           "INSERT INTO BR_CUPOM_PAGAMENTO (N_CUPOM, SERIAL_IMPRESSORA, ITEM, DESCRICAO, VALOR, "
           "ID_CLIENTE, COD_RETAGUARDA, CANCELADO) VALUES "
           "(CAST(?1 AS INTEGER), ?2, CAST(?3 AS INTEGER), ?4, CAST(?5 AS REAL), ?6, ?7, ?8)",
           {n, c.serial, std::to_string(++paymentNumber), p.description, num(p.value), p.customer,
            p.codRetaguarda, p.cancelado});
}

void RunFixture::addProduct(const std::string& code, const std::string& st, double custo,
                            double comissao, const std::string& grupo, const char* ipi) {
  insert(db_,
         "INSERT INTO Cad_Produtos (Produto, ST, Custo, Comissao, Grupo, IPI) VALUES "
         "(?1, ?2, CAST(?3 AS REAL), CAST(?4 AS REAL), ?5, CAST(?6 AS REAL))",
         {code, st, num(custo), num(comissao), grupo, ipi ? ipi : ""},
         {false, false, false, false, false, ipi == nullptr});
}

void RunFixture::addCustomer(const std::string& code, const std::string& name) {
  insert(db_, "INSERT INTO Cad_Clientes (Cliente, Nome) VALUES (?1, ?2)", {code, name});
}

void RunFixture::setNumbering(const char* chave) {
  exec("DELETE FROM Numeracao");
  // A std::string cannot be built from a null pointer, so a null chave travels as empty text and
  // its flag turns it into a null.
  insert(db_, "INSERT INTO Numeracao (Chave) VALUES (?1)", {chave ? chave : ""},
         {chave == nullptr});
}

std::vector<std::vector<std::string>> RunFixture::rows(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
  std::vector<std::vector<std::string>> result;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      // Money columns hold whole amounts as integers: show every number the
      // same way, whatever its storage class.
      if (sqlite3_column_type(st, i) == SQLITE_FLOAT) {
        row.push_back(num(sqlite3_column_double(st, i)));
        continue;
      }
      const unsigned char* text = sqlite3_column_text(st, i);
      // A null column reads the same as the stored text NULL.
      row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    result.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return result;
}

std::string RunFixture::value(const std::string& sql) {
  auto r = rows(sql);
  return r.empty() || r[0].empty() ? "(no row)" : r[0][0];
}

std::string RunFixture::run(const std::vector<std::string>& extraParams) {
  view = RecordingView();
  engine::Database database;
  database.params().add("PATH=" + folder());
  database.params().add("DEFAULT DRIVER=PARADOX");
  database.params().add("ENABLE BCD=FALSE");
  for (const auto& line : extraParams) database.params().add(line);
  database.setIsolation(engine::Isolation::DirtyRead);
  tables::DeclaredTables tables(database);
  adjustment::AdjustmentRun adjustmentRun(database, tables, view);
  // Cleared before the attempt, so details is empty after a success and after a plain
  // runtime_error; only a RunError fills it.
  details.clear();
  try {
    adjustmentRun.postUnbilledCoupons();
  } catch (const adjustment::RunError& e) {
    details = e.details();
    return e.what();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace testsupport
