#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adjustment/LockWatch.h"
#include "engine/Database.h"
#include "engine/Table.h"

namespace adjustment {

// Rides a run through a lost connection: a server that went away (a
// failover to its standby, a restart) or a network that dropped. The run
// calls reconnect() when a statement failed because the connection was
// lost; it drops the dead connection (every cursor closes with it) and
// connects again through the same settings, trying at growing intervals
// until it succeeds, the time allowed runs out (RECONNECT TIMEOUT) or a
// stop is asked for. From the first second on the watch shows the wait
// ("the connection to the database was lost; connecting again: 3 s"), and
// a stop ends it within kPause.
//
// The time allowed counts from the first loss of an episode: reconnecting
// again and again (a connection that lands on a server that cannot write
// yet) does not renew it; a batch committed, or read, since does
// (progress()).
class Reconnection {
 public:
  static constexpr std::chrono::milliseconds kFirstPause{250};
  static constexpr std::chrono::milliseconds kLongestPause{4000};
  static constexpr std::chrono::milliseconds kPause{100};  // stop checked this often

  // `watch`: shows the wait and tells whether a stop was asked for (may be
  // null: no stop, nothing shown). `cursors`: those of the run's cursors
  // that are open when the connection is lost are opened anew once
  // connected again; then `check` runs (may be empty), before reconnect()
  // returns.
  Reconnection(engine::Database& database, LockWatch* watch, std::vector<engine::Table*> cursors,
               std::function<void()> check);

  // Connected again: true. A stop asked for meanwhile: false (connected or
  // not). Throws engine::Error when the time allowed ran out or connecting
  // failed for another reason than the server being away (a password
  // refused): its message says so, with `lost` (what the lost connection
  // said) and the last failure to connect.
  bool reconnect(const std::string& lost);
  // The run got on since the last loss: the next loss has its whole time.
  void progress() { since_.reset(); }

 private:
  engine::Database& database_;
  LockWatch* watch_;
  std::vector<engine::Table*> cursors_;
  std::function<void()> check_;
  std::optional<std::chrono::steady_clock::time_point> since_;  // this episode's first loss
};

}  // namespace adjustment
