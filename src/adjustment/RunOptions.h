#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace adjustment {

// What the technician asked of a run on the command line. The window's
// button runs with the defaults.
struct RunOptions {
  // Reads, checks and plans every coupon and writes nothing.
  bool dryRun = false;
  // A coupon that fails is reported and left unbilled; the run goes on.
  bool keepGoing = false;
  // Where to write one CSV line per coupon header walked; empty for none.
  std::string reportPath;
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
