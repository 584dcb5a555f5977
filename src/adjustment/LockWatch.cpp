#include "adjustment/LockWatch.h"

#include <utility>

#include "engine/Translate.h"

namespace adjustment {

LockWatch::LockWatch(engine::Database& database, const std::atomic<bool>* stopRequested, Show show)
    : database_(database), stopRequested_(stopRequested), show_(std::move(show)) {}

LockWatch::~LockWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::string LockWatch::text(std::chrono::seconds waited) const {
  return engine::format(_(pattern_), {engine::countForPeople(waited.count())});
}

void LockWatch::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return waiting_ || ending_; });
    // The run may leave the wait meanwhile: it needs the lock to do so.
    wake_.wait_for(lock, kPollInterval, [this] { return !waiting_ || ending_; });
    if (ending_) return;
    if (!waiting_) continue;
    try {
      // Held while cancelling: the run cannot be on to its next statement,
      // which the cancel would end instead.
      if (stopRequested()) database_.cancel();
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::steady_clock::now() - since_);
      if (waited.count() >= 1 && waited != shown_) {
        shown_ = waited;
        if (show_) show_(text(waited));
      }
    } catch (...) {
      // Nothing on this thread can report it; the run's wait ends by its
      // timeout all the same.
    }
  }
}

LockWatch::Wait::Wait(LockWatch* watch) : watch_(watch) {
  if (!watch_) return;
  {
    std::lock_guard<std::mutex> lock(watch_->mutex_);
    watch_->waiting_ = true;
    watch_->since_ = std::chrono::steady_clock::now();
    watch_->shown_ = std::chrono::seconds(0);
    if (!watch_->thread_.joinable()) watch_->thread_ = std::thread([w = watch_] { w->watch(); });
  }
  watch_->wake_.notify_one();
}

void LockWatch::Wait::waitingFor(const char* pattern) {
  if (!watch_) return;
  std::lock_guard<std::mutex> lock(watch_->mutex_);
  watch_->pattern_ = pattern;
}

LockWatch::Wait::~Wait() {
  if (!watch_) return;
  bool shown = false;
  {
    std::lock_guard<std::mutex> lock(watch_->mutex_);
    watch_->waiting_ = false;
    shown = watch_->shown_.count() != 0;
  }
  watch_->wake_.notify_one();
  if (shown && watch_->show_) {
    try {
      watch_->show_("");
    } catch (...) {
      // The view failing to clear a line is no reason to fail the batch.
    }
  }
}

}  // namespace adjustment
