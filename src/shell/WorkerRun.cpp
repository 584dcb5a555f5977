/*
 * Runs work on a second thread while the calling thread pumps events until it ends. Reports reach
 * the window by two routes: blocking calls are queued to an object on the window's thread, while
 * frequent ones are merged into a mutex-guarded record. That record is emptied by a timer, before
 * each blocking call and once after the join. Exceptions cross threads as exception_ptr and are
 * rethrown on the side that waited.
 */
#include "shell/WorkerRun.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <exception>
#include <thread>
#include <utility>

namespace shell {

WorkerRun::WorkerRun(adjustment::ProgressView& window) : window_(window) {
  showTimer_.setInterval(kShowIntervalMs);
  QObject::connect(&showTimer_, &QTimer::timeout, &windowThread_, [this] { showPending(); });
}

void WorkerRun::run(const std::function<void()>& work) {
  busy_ = true;
  bool finished = false;
  std::exception_ptr failure;
  showTimer_.start();
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    // Queued, so the flag is written and read on the window's thread alone and needs no atomic;
    // the event also wakes the loop below from its wait.
    QMetaObject::invokeMethod(&windowThread_, [&finished] { finished = true; },
                              Qt::QueuedConnection);
  });
  // Not a QEventLoop: closing the window asks the application to quit, which
  // ends every event loop of this thread at once (and any started later),
  // while the run must still be waited for.
  while (!finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  // Joining makes the worker's write to failure visible before it is read here.
  worker.join();
  showTimer_.stop();
  showPending();
  busy_ = false;
  if (failure) std::rethrow_exception(failure);
}

void WorkerRun::onWindowThread(const std::function<void()>& call) {
  // Copied on the calling thread, so the window gets the counters as they stood at this call.
  const std::int32_t total = TotalRegistros;
  const std::int32_t position = PosicaoAtual;
  std::exception_ptr failure;
  auto onWindow = [&] {
    try {
      showPending();
      window_.TotalRegistros = total;
      window_.PosicaoAtual = position;
      call();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  // A blocking call to its own thread would wait for itself.
  if (QThread::currentThread() == windowThread_.thread())
    onWindow();
  else
    QMetaObject::invokeMethod(&windowThread_, onWindow, Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

void WorkerRun::showPending() {
  Pending shown;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // Taking the record and leaving an empty one keeps the lock short: the worker can go on
    // reporting while the window is updated.
    shown = std::exchange(pending_, Pending{});
  }
  if (shown.counter) {
    window_.TotalRegistros = shown.total;
    window_.PosicaoAtual = shown.position;
    window_.MostrarRegistroAtual();
  }
  if (shown.caption) window_.setButtonCaption(shown.captionText);
  // Steps add up instead of replacing each other: three reported between two ticks move the bar
  // three times here.
  for (; shown.steps > 0; --shown.steps) window_.stepProgress();
  // Comes after the counter, so a waiting text pending together with it is what stays on display.
  if (shown.waiting) window_.showWaiting(shown.waitingText);
}

void WorkerRun::IniciarProcessamento() {
  onWindowThread([this] { window_.IniciarProcessamento(); });
}

void WorkerRun::ConfigurarProgresso(std::int32_t count) {
  onWindowThread([this, count] { window_.ConfigurarProgresso(count); });
}

void WorkerRun::FinalizarProcessamento() {
  onWindowThread([this] { window_.FinalizarProcessamento(); });
}

void WorkerRun::setWaitCursor(bool wait) {
  onWindowThread([this, wait] { window_.setWaitCursor(wait); });
}

void WorkerRun::showMessage(const std::string& text) {
  // Capturing text by reference works because the call returns only after the window has used it.
  onWindowThread([this, &text] { window_.showMessage(text); });
}

void WorkerRun::MostrarRegistroAtual() {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  pending_.counter = true;
  pending_.total = TotalRegistros;
  pending_.position = PosicaoAtual;
}

void WorkerRun::setButtonCaption(const std::string& caption) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  pending_.caption = true;
  pending_.captionText = caption;
}

void WorkerRun::showWaiting(const std::string& text) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  pending_.waiting = true;
  pending_.waitingText = text;
}

void WorkerRun::stepProgress() {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  ++pending_.steps;
}

}  // namespace shell
