#pragma once

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace adjustment {

// What the technician asked of a run on the command line. The window's
// button runs with the defaults.
struct RunOptions {
  // Reads, checks and plans every coupon and writes nothing.
  bool dryRun = false;
  // A coupon that fails is reported and left unbilled; the run goes on.
  bool keepGoing = false;
  // The totals check follows the run: keep the keys posted (RunSummary).
  bool keepPostedKeys = false;
  // A batch holds at most this many unbilled coupons, read and planned
  // before its transaction begins, so that the write lock is held only while
  // their rows are written: a few statements, not a few per coupon. Between
  // batches the point of sale and the other back-office programs get in.
  int maxCoupons = 1000;
  // Headers walked per batch at most, billed or not, so that progress shows
  // and memory stays flat on a table of coupons billed long ago.
  int maxHeaders = 4000;
  // Where to write one CSV line per coupon header walked; empty for none.
  std::string reportPath;
  // Set (by a signal handler, say) to stop the run: before its next batch,
  // after the batch being written is committed, or at once while a batch
  // waits for another program's lock (nothing of it is written). Null for a
  // run that cannot be asked to stop.
  const std::atomic<bool>* stopRequested = nullptr;
};

// How a run went, coupon by coupon. Every header is counted once, also when
// a failure ends the run: the counts add up to the headers walked, and those
// that could no longer be read are counted from the count made at the start
// (TotalRegistros).
struct RunSummary {
  int posted = 0;
  int wouldPost = 0;  // a dry run's
  int alreadyBilled = 0;
  int failed = 0;
  int notReached = 0;
  // Posted or not, nobody could tell: their commit's answer was lost with
  // the connection, and asking again failed too. A new run will tell.
  int unknown = 0;
  // The billing keys given, when RunOptions::keepPostedKeys asked for them.
  std::vector<std::string> postedKeys;
  // The coupons that failed while the run kept going: the failure's
  // message naming the coupon, and its details.
  std::vector<std::pair<std::string, std::string>> failures;
};

// The run's failure: what() is the composed message the window's error box
// shows; details() says where (table, column, row, value read, a hint) for
// a "Show Details..." part and for stderr. Empty when nothing more is known.
class RunError : public std::runtime_error {
 public:
  RunError(const std::string& message, std::string details)
      : std::runtime_error(message), details_(std::move(details)) {}
  const std::string& details() const { return details_; }

 private:
  std::string details_;
};

}  // namespace adjustment
