#include "shell/WorkerRun.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adjustment/RunOptions.h"

namespace shell {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "WorkerRunTest";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// The window's part, written down: what it was told and on which thread.
class RecordingView : public adjustment::ProgressView {
 public:
  std::vector<std::string> calls;  // the calls that wait for the window
  int counterShown = 0;            // MostrarRegistroAtual calls that arrived
  std::string label;
  std::string caption;
  int position = 0;
  int maximum = 0;
  bool offThread = false;  // a call arrived on another thread than the window's

  void IniciarProcessamento() override { record("IniciarProcessamento"); }
  void ConfigurarProgresso(std::int32_t count) override {
    record("ConfigurarProgresso " + std::to_string(count) + " of " +
           std::to_string(TotalRegistros));
    if (count < 0) throw std::runtime_error("maximum below 0");
    position = 0;
    maximum = count;
  }
  void MostrarRegistroAtual() override {
    check();
    ++counterShown;
    label = std::to_string(PosicaoAtual) + "/" + std::to_string(TotalRegistros);
  }
  void FinalizarProcessamento() override {
    // What the window shows when the run leaves its busy presentation.
    record("FinalizarProcessamento at " + label + " " + caption + " " +
           std::to_string(position) + "/" + std::to_string(maximum));
  }
  void stepProgress() override {
    check();
    if (position < maximum) ++position;
  }
  void setButtonCaption(const std::string& text) override {
    check();
    caption = text;
  }
  void processMessages() override { record("processMessages"); }
  void setWaitCursor(bool wait) override { record(wait ? "wait cursor" : "default cursor"); }
  void showMessage(const std::string& text) override { record("showMessage " + text); }
  void showWaiting(const std::string& text) override { record("showWaiting " + text); }

 private:
  void check() {
    if (QThread::currentThread() != application().thread()) offThread = true;
  }
  void record(const std::string& call) {
    check();
    calls.push_back(call);
  }
};

class WorkerRunTest : public ::testing::Test {
 protected:
  WorkerRunTest() { application(); }
  RecordingView window_;
  WorkerRun worker_{window_};
};

// A run as the adjustment makes it: `count` coupons, each shown, captioned
// and stepped, `pause` apart.
void coupons(adjustment::ProgressView& view, int count,
             std::chrono::microseconds pause = std::chrono::microseconds(0)) {
  view.setWaitCursor(true);
  view.IniciarProcessamento();
  view.TotalRegistros = count;
  view.ConfigurarProgresso(view.TotalRegistros);
  view.PosicaoAtual = 1;
  for (int i = 1; i <= count; ++i) {
    view.MostrarRegistroAtual();
    view.setButtonCaption(" Cupom = " + std::to_string(i));
    view.processMessages();
    std::this_thread::sleep_for(pause);
    view.PosicaoAtual += 1;
    view.stepProgress();
  }
  view.setButtonCaption(" Ajustar Cupons ");
  view.processMessages();
  view.FinalizarProcessamento();
  view.setWaitCursor(false);
  view.showMessage("Processo realizado com sucesso");
}

TEST_F(WorkerRunTest, TheWindowSeesTheRunInItsOrderOnItsOwnThread) {
  // Few coupons with pauses, and many without: either way the last counter,
  // caption and every step are shown before the idle presentation, and the
  // per-coupon calls neither wait for the window nor reach it one by one.
  struct Case {
    int count;
    std::chrono::microseconds pause;
    int mostShown;
  };
  for (const Case& c : {Case{0, std::chrono::microseconds(0), 0},
                        Case{3, std::chrono::milliseconds(30), 3},
                        Case{200000, std::chrono::microseconds(0), 2000}}) {
    SCOPED_TRACE(std::to_string(c.count) + " coupons");
    window_ = RecordingView();
    worker_.run([&] {
      EXPECT_NE(QThread::currentThread(), application().thread());
      coupons(worker_, c.count, c.pause);
    });
    EXPECT_FALSE(window_.offThread);
    EXPECT_FALSE(worker_.busy());
    const std::string n = std::to_string(c.count);
    const std::string counter = c.count > 0 ? n + "/" + n : "";
    const std::vector<std::string> expected = {
        "wait cursor",
        "IniciarProcessamento",
        "ConfigurarProgresso " + n + " of " + n,
        "FinalizarProcessamento at " + counter + "  Ajustar Cupons  " + n + "/" + n,
        "default cursor",
        "showMessage Processo realizado com sucesso"};
    EXPECT_EQ(window_.calls, expected);
    EXPECT_LE(window_.counterShown, c.mostShown) << "the counter is coalesced";
  }
}

TEST_F(WorkerRunTest, ErrorsCrossToTheRunAndBackToTheWindowThread) {
  std::string heardByRun;
  try {
    worker_.run([&] {
      try {
        worker_.ConfigurarProgresso(-1);
      } catch (const std::exception& e) {
        heardByRun = e.what();
      }
      throw std::runtime_error("the run's composed error");
    });
    ADD_FAILURE() << "run() returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the run's composed error");
  }
  EXPECT_EQ(heardByRun, "maximum below 0");
  EXPECT_FALSE(worker_.busy());
  EXPECT_FALSE(window_.offThread);
}

TEST_F(WorkerRunTest, ARunErrorReachesTheWindowThreadWithItsDetails) {
  try {
    worker_.run([] { throw adjustment::RunError("composed", "table Estoque, column Quantidade"); });
    ADD_FAILURE() << "run() returned";
  } catch (const adjustment::RunError& e) {
    EXPECT_STREQ(e.what(), "composed");
    EXPECT_EQ(e.details(), "table Estoque, column Quantidade");
  }
}

TEST_F(WorkerRunTest, AQuitDuringTheRunWaitsForTheRunToEnd) {
  // What the application does when its last window is closed: every event
  // loop of the thread ends, and any started later ends at once.
  QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
  std::atomic<bool> ended{false};
  worker_.run([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    coupons(worker_, 5);
    ended = true;
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(window_.calls.back(), "showMessage Processo realizado com sucesso");
  EXPECT_EQ(window_.label, "5/5");
  EXPECT_EQ(window_.position, 5);

  // Undo the quit for the tests after this one in the same process: exec()
  // clears it when it starts and when it returns.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

}  // namespace
}  // namespace shell
