/*
 * Times small sales against a live database. PointOfSale runs sell() on its own thread, which
 * stores coupon after coupon through a CouponStore, and stop() turns the noted times into a
 * report. Both stores run the same three INSERT texts inside one transaction and roll back on
 * failure. The times and failure details are written by the thread without a lock and read only
 * after it is joined; stopping_ is the one member both threads use meanwhile, hence atomic.
 */
#include "PointOfSale.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// A coupon of two items of 14.90 paid in cash, the parameters being the
// coupon's number ($1) and the item's number ($2). The serial is one that no
// generated sample uses, so its numbers never clash with the sample's.
const char* const kHeaderSql =
    "INSERT INTO BR_CUPOM_MESTRE (N_CUPOM, SERIAL_IMPRESSORA, DESCONTOS, ACRESCIMOS, CANCELADO, "
    "TOTAL_BRUTO, TOTAL_LIQUIDO, MODELO, DATA_MOVIMENTO, CCF, N_CAIXA, FLAG_ACEITO, FLAG_SIS) "
    "VALUES ($1, 'POS-BENCH', 0, 0, 'N', 29.8, 29.8, 'POS BENCH', '2024-06-03 10:00:00', $1, "
    "'009', 'S', 'N')";
const char* const kItemSql =
    "INSERT INTO BR_CUPOM_DETALHE (N_CUPOM, COD_PRODUTO, N_ITEM, QTDE, VALOR_UNITARIO, "
    "VALOR_TOTAL, DESCONTO, ACRECIMO, CANCELADO, SERIAL_IMPRESSORA, N_CAIXA, ALIQUOTA, UNIDADE, "
    "DESC_PRODUTO) "
    "VALUES ($1, '001001', $2, 1, 14.9, 14.9, 0, 0, 'N', 'POS-BENCH', '009', 'FF', 'UN', "
    "'ITEM DE BALCAO')";
const char* const kPaymentSql =
    "INSERT INTO BR_CUPOM_PAGAMENTO (N_CUPOM, COD_FORMA_PAG, SERIAL_IMPRESSORA, ITEM, VALOR, "
    "DESCRICAO, VINCULO, CANCELADO, FLAG_ACEITO, FLAG_SIS, COD_RETAGUARDA) "
    "VALUES ($1, '01', 'POS-BENCH', 1, 29.8, 'Dinheiro', 'N', 'N', 'S', 'N', '01')";
// Tied to the amounts written out in the SQL: 2 items of 14.9 make the 29.8 of the header and the
// payment, so these change together.
constexpr int kItems = 2;

// ---------------------------------------------------------------------------
// SQLite

class SqliteCouponStore final : public CouponStore {
 public:
  explicit SqliteCouponStore(const std::filesystem::path& file) {
    // Without SQLITE_OPEN_CREATE a wrong path is an error instead of a new empty database. A
    // failed open can still leave a handle, which is closed after its message has been copied.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      const std::string reason = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      throw std::runtime_error("point of sale: cannot open " + file.string() + ": " + reason);
    }
    // Set before the journal mode, since switching to WAL may itself have to wait for a lock.
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    for (const char* sql : {kHeaderSql, kItemSql, kPaymentSql}) {
      std::string text = sql;
      // Turns $1 into ?1, which SQLite binds by its number; it would take $1 as a name, numbered
      // by order of appearance. The texts hold no other dollar sign.
      std::replace(text.begin(), text.end(), '$', '?');
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error("point of sale: " + std::string(sqlite3_errmsg(db_)));
      // The order of the list above is what store() indexes: 0 header, 1 item, 2 payment.
      statements_.push_back(statement);
    }
  }

  ~SqliteCouponStore() override {
    // Statements go first: sqlite3_close refuses to close a connection that still has some.
    for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  void store(int number) override {
    try {
      // Takes the write lock at the start, so the wait for another writer falls here, under the
      // busy timeout, and not at the first INSERT.
      exec("BEGIN IMMEDIATE");
      step(statements_[0], number, 0);
      for (int item = 1; item <= kItems; ++item) step(statements_[1], number, item);
      step(statements_[2], number, 0);
      exec("COMMIT");
    } catch (const std::runtime_error&) {
      // Autocommit is on again when BEGIN failed or SQLite has already rolled back by itself; a
      // ROLLBACK would then have no transaction to end. Its result is ignored so that the caller
      // gets the first error.
      if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db_));
  }

  // Runs one prepared INSERT; an item of 0 means the statement has no second parameter. The reset
  // comes first because SQLite rejects binding to a statement that has been stepped and not reset.
  void step(sqlite3_stmt* statement, int number, int item) {
    sqlite3_reset(statement);
    sqlite3_bind_int(statement, 1, number);
    if (item > 0) sqlite3_bind_int(statement, 2, item);
    if (sqlite3_step(statement) != SQLITE_DONE) {
      // Copied before the reset, as a further call on the connection may replace the message.
      const std::string reason = sqlite3_errmsg(db_);
      sqlite3_reset(statement);
      throw std::runtime_error(reason);
    }
  }

  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// ---------------------------------------------------------------------------
// PostgreSQL

class PostgresCouponStore final : public CouponStore {
 public:
  explicit PostgresCouponStore(const std::string& connectionString)
      : connection_(PQconnectdb(connectionString.c_str())) {
    // PQconnectdb hands back a connection object even on failure. It is finished here because the
    // destructor does not run when the constructor throws.
    if (PQstatus(connection_) != CONNECTION_OK) {
      const std::string reason = PQerrorMessage(connection_);
      PQfinish(connection_);
      throw std::runtime_error("point of sale: cannot connect to PostgreSQL: " + reason);
    }
    // Session settings, so once per connection is enough. They limit each statement, not the whole
    // coupon, which takes six from BEGIN to COMMIT.
    run("SET lock_timeout = '5s'", {});
    run("SET statement_timeout = '5s'", {});
  }

  ~PostgresCouponStore() override { PQfinish(connection_); }

  void store(int number) override {
    const std::string n = std::to_string(number);
    try {
      run("BEGIN", {});
      run(kHeaderSql, {n.c_str()});
      for (int item = 1; item <= kItems; ++item) {
        // Must outlive the call to run(), which is given only a pointer to its characters.
        const std::string i = std::to_string(item);
        run(kItemSql, {n.c_str(), i.c_str()});
      }
      run(kPaymentSql, {n.c_str()});
      run("COMMIT", {});
    } catch (const std::runtime_error&) {
      // Sent directly and not through run(), which could throw and replace the error being
      // reported.
      PQclear(PQexec(connection_, "ROLLBACK"));
      throw;
    }
  }

 private:
  void run(const char* sql, std::vector<const char*> values) {
    // Parameters travel as text with no types given, so the server infers them from the columns
    // they go into.
    PGresult* result = PQexecParams(connection_, sql, static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      // The text belongs to the connection, so it is still there after the result is cleared.
      // libpq ends it with a newline, which is dropped.
      std::string reason = PQerrorMessage(connection_);
      while (!reason.empty() && reason.back() == '\n') reason.pop_back();
      throw std::runtime_error(reason);
    }
  }

  PGconn* connection_;
};

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

std::unique_ptr<CouponStore> openSqliteCouponStore(const std::filesystem::path& file) {
  return std::make_unique<SqliteCouponStore>(file);
}

std::unique_ptr<CouponStore> openPostgresCouponStore(const std::string& connectionString) {
  return std::make_unique<PostgresCouponStore>(connectionString);
}

// thread_ is the last member declared, so sell() starts only once the store, the interval and the
// counters it uses are initialised. Keep it last.
PointOfSale::PointOfSale(std::unique_ptr<CouponStore> store, std::chrono::milliseconds interval)
    : store_(std::move(store)), interval_(interval), thread_([this] { sell(); }) {}

PointOfSale::~PointOfSale() {
  stopping_ = true;
  // After stop() the thread is no longer joinable and this is skipped. Otherwise the join is
  // needed, as destroying a running std::thread ends the program.
  if (thread_.joinable()) thread_.join();
}

void PointOfSale::sell() {
  auto next = Clock::now();
  for (int number = 1; !stopping_; ++number) {
    const auto start = Clock::now();
    try {
      store_->store(number);
    } catch (const std::runtime_error& e) {
      // Keeps the first reason only. The failed number is not tried again; the loop goes on with
      // the next.
      if (failed_++ == 0) firstFailure_ = e.what();
    }
    const auto end = Clock::now();
    waitsMs_.push_back(milliseconds(end - start));
    // With an interval of 100 ms, a coupon begun at 0 that takes 30 is followed by one at 100. If
    // that one takes 250, the next starts at 350, not 200, and the one after is due at 450.
    next = std::max(next + interval_, end);
    std::this_thread::sleep_until(next);
  }
}

// The join may last for the coupon under way plus the rest of an interval, since the sleep is not
// interrupted. Nothing the thread wrote is read before it.
PointOfSaleReport PointOfSale::stop() {
  stopping_ = true;
  thread_.join();
  PointOfSaleReport report;
  report.failed = failed_;
  // There is one time per attempt, failed ones included: 40 times with 2 failures make 38 stored.
  report.stored = static_cast<int>(waitsMs_.size()) - failed_;
  report.firstFailure = firstFailure_;
  std::vector<double> waits = waitsMs_;
  std::sort(waits.begin(), waits.end());
  if (!waits.empty()) {
    report.longestMs = waits.back();
    // Nearest rank, counted from 1: 150 waits give 148.5, rounded up to 149, so index 148 of the
    // sorted list. With 50 waits the rank is 50 and the result equals the longest. With none, both
    // figures stay 0.
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * waits.size()));
    report.p99Ms = waits[std::max<std::size_t>(rank, 1) - 1];
  }
  return report;
}

}  // namespace bench
