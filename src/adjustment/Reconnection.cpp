#include "adjustment/Reconnection.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "engine/Error.h"
#include "engine/Translate.h"

namespace adjustment {

Reconnection::Reconnection(engine::Database& database, LockWatch* watch,
                           std::vector<engine::Table*> cursors, std::function<void()> check)
    : database_(database), watch_(watch), cursors_(std::move(cursors)), check_(std::move(check)) {}

bool Reconnection::reconnect(const std::string& lost) {
  using Clock = std::chrono::steady_clock;
  // Read before the dead connection goes: a setting in error ends the run
  // with what it says.
  const int allowed = database_.reconnectTimeoutSeconds();
  if (!since_) since_ = Clock::now();
  const Clock::time_point deadline = *since_ + std::chrono::seconds(allowed);
  auto stopRequested = [this] { return watch_ && watch_->stopRequested(); };

  LockWatch::Wait wait(watch_);
  wait.waitingFor(N_("the connection to the database was lost; connecting again: {1} s"));
  std::vector<engine::Table*> open;
  for (engine::Table* cursor : cursors_)
    if (cursor->active()) open.push_back(cursor);
  std::chrono::milliseconds pause = kFirstPause;
  std::string last;
  for (;;) {
    // Every cursor closes with the dead connection; nothing of its
    // transaction is left to undo (the server ended it with the connection).
    database_.disconnect();
    if (stopRequested()) return false;
    try {
      database_.connect();
      for (engine::Table* cursor : open) cursor->open();
      if (check_) check_();
      return true;
    } catch (const engine::Error& e) {
      // Only a server that is away, or not the one that writes yet, is
      // waited for: a refused password or a missing table stays refused.
      if (!e.connectionLost()) throw;
      last = e.what();
    }
    if (Clock::now() + pause > deadline) {
      const long long waited =
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *since_).count();
      throw engine::Error(engine::format(
          _("the connection to the database was lost ({1}) and connecting again failed for {2} s "
            "(RECONNECT TIMEOUT allows {3} s): {4}; run the program again once the server is "
            "back"),
          {lost, engine::countForPeople(waited), engine::countForPeople(allowed), last}));
    }
    // Waited in short steps, so that a stop asked for ends the wait soon.
    for (auto slept = std::chrono::milliseconds(0); slept < pause; slept += kPause) {
      if (stopRequested()) return false;
      std::this_thread::sleep_for(kPause);
    }
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace adjustment
