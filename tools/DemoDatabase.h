#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

// The demo/test database: the only code of the project that creates tables.
// The columns come from the cursors' own declarations (tables/), so a
// generated database always opens every cursor.
namespace gendb {

struct Options {
  int coupons = 1000;
  std::uint64_t seed = 1;
  // The first `billed` coupons get their billing row, and the numbering row
  // holds the last key handed out for them, so a run posts only the rest.
  int billed = 0;
  // An index on Faturamento(Pedido, SerialECF), which the billed-coupon
  // lookup uses; leaving it out shows what a back office without it costs.
  bool billingIndex = true;
};

struct Summary {
  int coupons = 0;
  int items = 0;
  int payments = 0;
  int products = 0;
  int customers = 0;
  int billed = 0;
};

// Upper bounds of the options: coupon numbers must stay within six digits
// per printer, and billing keys within the six characters of their field.
constexpr int kMaxCoupons = 2000000;
constexpr int kMaxBilled = 999999;

// Runs `sql` (one statement or more) on `db`. Throws std::runtime_error
// "context: cause", the context being `sql` itself unless one is given.
void exec(sqlite3* db, const std::string& sql, const std::string& context = "");

// Creates the ten tables with every declared column, their keys and indexes.
// REQUIRES: `db` holds none of these tables. Throws std::runtime_error.
void createSchema(sqlite3* db, bool billingIndex);

// Fills the tables created by createSchema with a sample drawn from a
// generator seeded by options.seed: the same options give the same rows.
// REQUIRES: 0 <= billed <= coupons <= kMaxCoupons, billed <= kMaxBilled.
// Throws std::runtime_error.
Summary fillSample(sqlite3* db, const Options& options);

// Creates `file` as a complete demo database in WAL mode: schema and sample
// in one transaction. An existing file is an error unless `replace` is set.
// On failure no file is left behind. Throws std::runtime_error.
Summary generate(const std::string& file, const Options& options,
                 bool replace);

}  // namespace gendb
