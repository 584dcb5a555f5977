#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/Database.h"

namespace adjustment {

// Watches the run's waits for a lock another program holds. The run's own
// thread is inside the database call while it waits, so a thread of this
// object's looks on: from the first second on it tells, about once a
// second, what the run waits for and for how long; and once a stop has been
// asked for it cancels the wait (engine::Database::cancel), every
// kPollInterval until the wait has ended.
//
// The thread starts with the first wait and ends with this object.
class LockWatch {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{100};

  // The waiting text, translated ("waiting for the numbering row, which
  // another program holds: 12 s"), or "" once a wait that was shown is over.
  using Show = std::function<void(const std::string&)>;

  // `stopRequested`: null for a run that cannot be asked to stop. `show`
  // is called on the watching thread while a wait lasts, and on the run's
  // thread as it ends, never on both at once.
  LockWatch(engine::Database& database, const std::atomic<bool>* stopRequested, Show show);
  ~LockWatch();
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;

  bool stopRequested() const { return stopRequested_ && stopRequested_->load(); }

  // A wait in progress, as long as it lives; a null watch watches nothing.
  // REQUIRES: one at a time, on the run's thread.
  class Wait {
   public:
    explicit Wait(LockWatch* watch);
    ~Wait();
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    // What the run waits for from now on: the waiting text's pattern, marked
    // with N_() and translated as it is shown, {1} the seconds waited
    // ("waiting for the numbering row, which another program holds: {1} s").
    // REQUIRES: `pattern` lives as long as the watch (a literal).
    void waitingFor(const char* pattern);

   private:
    LockWatch* watch_;
  };

 private:
  void watch();
  std::string text(std::chrono::seconds waited) const;  // REQUIRES: mutex_ held

  engine::Database& database_;
  const std::atomic<bool>* stopRequested_;
  Show show_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool waiting_ = false;                            // GUARDED_BY(mutex_)
  bool ending_ = false;                             // GUARDED_BY(mutex_)
  const char* pattern_ = "";                        // GUARDED_BY(mutex_)
  std::chrono::steady_clock::time_point since_;     // GUARDED_BY(mutex_)
  std::chrono::seconds shown_{0};                   // GUARDED_BY(mutex_): 0 for nothing shown
  std::thread thread_;
};

}  // namespace adjustment
