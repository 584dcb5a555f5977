#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "adjustment/ProgressView.h"

namespace shell {

// Runs the adjustment on a thread of its own and shows what it reports in the
// window, on the window's thread. While the database waits for a lock another
// program holds (up to 3 tries of 5 s on SQLite, 12 on a server), the run
// cannot let the window handle its messages; on a thread of its own it need
// not, and the window repaints and reacts the whole time, and shows how long
// the wait has lasted.
//
// The run sees this object as its view. A call that changes the presentation
// (busy, idle, progress maximum, cursor, message box) waits until the window
// has made it, so that the run goes on in the state it asked for and an error
// the window raises reaches the run. The calls made once per coupon (counter,
// caption, progress step, and the waiting text, which comes from the run's
// watching thread) only leave their latest value behind, which a timer on the
// window's thread shows every kShowIntervalMs: a run of a hundred thousand
// coupons neither waits for painting nor floods the event queue.
// Whatever was left behind is shown before every waiting call, so the window
// sees the calls in the order the run made them.
//
// The window is used on its own thread only; the run (and whatever it uses,
// such as the connection) on the worker only, while run() lasts.
class WorkerRun : public adjustment::ProgressView {
 public:
  static constexpr int kShowIntervalMs = 25;

  // REQUIRES: created on the window's thread.
  explicit WorkerRun(adjustment::ProgressView& window);
  WorkerRun(const WorkerRun&) = delete;
  WorkerRun& operator=(const WorkerRun&) = delete;

  // Runs `work` on a new thread, handles this thread's events until it has
  // ended and then rethrows what it threw. Returns only after the work has
  // ended, also when the application is asked to quit meanwhile (closing the
  // window during a run lets the run finish first).
  // REQUIRES: called on the window's thread, while !busy().
  void run(const std::function<void()>& work);
  // True while run() lasts.
  bool busy() const { return busy_; }

  // adjustment::ProgressView, for the work on the worker thread.
  void IniciarProcessamento() override;
  void ConfigurarProgresso(std::int32_t count) override;
  void MostrarRegistroAtual() override;
  void FinalizarProcessamento() override;
  void stepProgress() override;
  void setButtonCaption(const std::string& caption) override;
  // Nothing to do: the window's thread handles its messages all along.
  void processMessages() override {}
  void setWaitCursor(bool wait) override;
  void showMessage(const std::string& text) override;
  void showWaiting(const std::string& text) override;

 private:
  // What the per-coupon calls left for the window since it was last shown.
  struct Pending {
    bool counter = false;
    std::int32_t total = 0;
    std::int32_t position = 0;
    bool caption = false;
    std::string captionText;
    std::int32_t steps = 0;
    bool waiting = false;
    std::string waitingText;
  };

  // Makes `call` on the window's thread, with the run's counters copied to
  // the window, and waits for it; rethrows what it threw.
  void onWindowThread(const std::function<void()>& call);
  // REQUIRES: on the window's thread.
  void showPending();

  adjustment::ProgressView& window_;
  QObject windowThread_;  // lives on the window's thread: calls are queued to it
  QTimer showTimer_;
  bool busy_ = false;

  std::mutex pendingMutex_;
  Pending pending_;  // GUARDED_BY(pendingMutex_)
};

}  // namespace shell
