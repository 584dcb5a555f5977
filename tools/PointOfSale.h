#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// A point of sale writing into the back office's database while something
// else runs there: it stores one small coupon at a time (a header, two
// items, one cash payment), each in a transaction of its own, and notes how
// long each took from its begin to its commit. What a cashier feels is the
// longest of these waits.
namespace bench {

// One connection of a point of sale.
class CouponStore {
 public:
  virtual ~CouponStore() = default;
  // Stores coupon `number` of the serial "POS-BENCH" whole in one
  // transaction, or nothing of it: throws std::runtime_error with the
  // database's reason after rolling back.
  virtual void store(int number) = 0;
};

// SQLite, as a point of sale opens it: WAL, a busy timeout of 5 s, and
// BEGIN IMMEDIATE for each coupon.
std::unique_ptr<CouponStore> openSqliteCouponStore(const std::filesystem::path& file);
// PostgreSQL through libpq (a libpq connection string), with lock and
// statement timeouts of 5 s.
std::unique_ptr<CouponStore> openPostgresCouponStore(const std::string& connectionString);

struct PointOfSaleReport {
  int stored = 0;
  int failed = 0;
  double longestMs = 0;    // of every transaction, failed ones too
  double p99Ms = 0;
  std::string firstFailure;
};

// Stores a coupon every `interval` on a thread of its own, from
// construction until stop(). When a coupon takes longer than the interval
// the next one starts at once, and the pace is not caught up afterwards: a
// till does not sell faster after a wait.
class PointOfSale {
 public:
  PointOfSale(std::unique_ptr<CouponStore> store, std::chrono::milliseconds interval);
  // Stops the thread if stop() was not called.
  ~PointOfSale();
  PointOfSale(const PointOfSale&) = delete;
  PointOfSale& operator=(const PointOfSale&) = delete;

  // Waits for the coupon under way, stops, and reports. Call once.
  PointOfSaleReport stop();

 private:
  void sell();

  std::unique_ptr<CouponStore> store_;
  const std::chrono::milliseconds interval_;
  std::atomic<bool> stopping_{false};
  std::vector<double> waitsMs_;
  int failed_ = 0;
  std::string firstFailure_;
  std::thread thread_;
};

}  // namespace bench
