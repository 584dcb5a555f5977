#include "shell/UCadastroZevurorArozeZIZ.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adjustment/RunOptions.h"
#include "support/RunSql.h"
#include "support/TempDir.h"

namespace shell {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "UCadastroZevurorArozeZIZTest";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// Each test starts the window in a folder of its own, which is where the
// window looks for Zelqora.ini. Boxes are recorded instead of shown.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : previous_(std::filesystem::current_path()) {
    application();
    std::filesystem::current_path(dir_.path());
  }
  ~WindowTest() override { std::filesystem::current_path(previous_); }

  // A settings file naming an empty local database in the test's folder.
  void writeWorkingSettings() {
    sqlite3* db = nullptr;
    const std::string file = (dir_ / engine::Database::kLocalFileName).string();
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::ofstream(dir_ / "Zelqora.ini")
        << "[BDados]\nTipo=Standard\nCaminho=" << dir_.str() << "\n";
  }

  // A demo database of `coupons` coupons, `billed` of them billed already,
  // and a settings file naming it.
  void writeDemoDatabase(int coupons, int billed) {
    const std::string command = std::string("\"") + AJUSTECUPONS_GENDB_PATH +
                                "\" --coupons " + std::to_string(coupons) + " --billed " +
                                std::to_string(billed) + " \"" + dir_.str() + "\" >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ofstream(dir_ / "Zelqora.ini")
        << "[BDados]\nTipo=Standard\nCaminho=" << dir_.str() << "\n";
  }

  std::filesystem::path databaseFile() const {
    return dir_ / engine::Database::kLocalFileName;
  }

  MessageBoxes recordingBoxes() {
    return {[this](const std::string& m, const std::string& d) {
              errors_.push_back(m);
              details_.push_back(d);
            },
            [this](const std::string& t) { messages_.push_back(t); }};
  }

  testsupport::TempDir dir_;
  std::filesystem::path previous_;
  std::vector<std::string> errors_;
  std::vector<std::string> details_;
  std::vector<std::string> messages_;
};

void expectIdle(const TFCadastroImportar& window) {
  EXPECT_TRUE(window.btbtnClientes()->isEnabled());
  EXPECT_FALSE(window.prgrsbrAndamento()->isVisible());
  EXPECT_FALSE(window.lblRegistroAtual()->isVisible());
}

TEST_F(WindowTest, DeclaredLayout) {
  TFCadastroImportar window("Ajustecupons", recordingBoxes());
  EXPECT_EQ(window.windowTitle(), "Dozuvev Uzuduv ODE 1.0");
  EXPECT_EQ(window.font().pixelSize(), 10);
  EXPECT_EQ(window.btbtnClientes()->geometry(), QRect(7, 7, 137, 25));
  EXPECT_EQ(window.btbtnClientes()->text(), "Ajustar Cupons");
  EXPECT_EQ(window.lblRegistroAtual()->pos(), QPoint(11, 37));
  EXPECT_EQ(window.lblRegistroAtual()->height(), 13);
  EXPECT_TRUE(window.lblRegistroAtual()->text().isEmpty());
  EXPECT_EQ(window.prgrsbrAndamento()->geometry(), QRect(7, 53, 137, 11));
  EXPECT_EQ(window.prgrsbrAndamento()->minimum(), 0);
  EXPECT_EQ(window.prgrsbrAndamento()->maximum(), 100);
  EXPECT_EQ(window.prgrsbrAndamento()->value(), 0);
  EXPECT_FALSE(window.lblRegistroAtual()->isVisibleTo(&window));
  EXPECT_FALSE(window.prgrsbrAndamento()->isVisibleTo(&window));
  EXPECT_TRUE(window.btbtnClientes()->isEnabled());
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "fixed size";
}

TEST_F(WindowTest, StartUpFailureIsShownAndTheWindowKeepsItsDesignedSize) {
  // No Zelqora.ini: the local tables in "C:\Sistemas\Dados", which is no
  // folder here.
  TFCadastroImportar window("Ajustecupons", recordingBoxes());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_FALSE(errors_[0].empty());
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(window.size(), TFCadastroImportar::kClientSize);
  // The parameters stay, so that the first run tries them again.
  EXPECT_EQ(window.Database1().params().value("PATH"), "C:\\Sistemas\\Dados");

  window.show();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.size(), TFCadastroImportar::kClientSize);
  expectIdle(window);
}

TEST_F(WindowTest, StartUpSuccessSetsTheOuterSize) {
  writeWorkingSettings();
  TFCadastroImportar window("Ajustecupons", recordingBoxes());
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_EQ(window.outerWidth(), 161);
  EXPECT_EQ(window.outerHeight(), 65);

  // Shown, the platform tells its own frame; the outer size still holds.
  window.show();
  EXPECT_EQ(window.outerWidth(), 161);
  EXPECT_EQ(window.outerHeight(), 65);
  expectIdle(window);
}

TEST_F(WindowTest, BusyAndIdlePresentations) {
  writeWorkingSettings();
  TFCadastroImportar window("Ajustecupons", recordingBoxes());
  window.show();
  const QPoint topLeft = window.pos();

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    window.IniciarProcessamento();
    EXPECT_EQ(window.outerHeight(), 100);
    EXPECT_EQ(window.outerWidth(), 161);
    EXPECT_EQ(window.pos(), topLeft);
    EXPECT_FALSE(window.btbtnClientes()->isEnabled());
    EXPECT_TRUE(window.prgrsbrAndamento()->isVisible());
    EXPECT_TRUE(window.lblRegistroAtual()->isVisible());
    // Both lie inside the busy window.
    EXPECT_LE(window.prgrsbrAndamento()->geometry().bottom(), window.height());

    window.TotalRegistros = 250;
    window.PosicaoAtual = run;
    window.MostrarRegistroAtual();
    const QString expected = QString("Registro %1/250").arg(run);
    EXPECT_EQ(window.lblRegistroAtual()->text(), expected);
    EXPECT_GE(window.lblRegistroAtual()->width(),
              window.lblRegistroAtual()->sizeHint().width());
    EXPECT_EQ(window.lblRegistroAtual()->height(), 13);

    window.FinalizarProcessamento();
    EXPECT_EQ(window.outerHeight(), 72);
    EXPECT_EQ(window.outerWidth(), 161);
    EXPECT_EQ(window.pos(), topLeft);
    expectIdle(window);
    EXPECT_EQ(window.lblRegistroAtual()->text(), expected) << "kept while hidden";
  }
}

TEST_F(WindowTest, ConfigurarProgresso) {
  TFCadastroImportar window("Ajustecupons", recordingBoxes());
  QProgressBar& bar = *window.prgrsbrAndamento();
  for (int count : {0, 1, 120, 1000000}) {
    bar.setRange(0, 100);
    bar.setValue(40);
    window.ConfigurarProgresso(count);
    EXPECT_EQ(bar.minimum(), 0) << "count " << count;
    EXPECT_EQ(bar.maximum(), count) << "count " << count;
    EXPECT_EQ(bar.value(), 0) << "count " << count;
  }

  window.ConfigurarProgresso(3);
  for (int step = 0; step < 5; ++step) window.stepProgress();
  EXPECT_EQ(bar.value(), 3) << "a step never passes the maximum";

  for (int count : {-1, -250}) {
    bar.setRange(0, 100);
    bar.setValue(40);
    EXPECT_THROW(window.ConfigurarProgresso(count), std::runtime_error)
        << "count " << count;
    EXPECT_EQ(bar.minimum(), 0) << "count " << count;
    EXPECT_EQ(bar.maximum(), 100) << "count " << count;
    EXPECT_EQ(bar.value(), 0) << "count " << count;
  }
}

// Records the value the progress bar had when it was last painted.
class PaintedValue : public QObject {
 public:
  explicit PaintedValue(QProgressBar& bar) : bar_(bar) { bar.installEventFilter(this); }
  int value = -1;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) value = bar_.value();
    return false;
  }

 private:
  QProgressBar& bar_;
};

TEST_F(WindowTest, TheBarShowsWhatTheCounterSays) {
  writeWorkingSettings();
  TFCadastroImportar window("Ajustecupons", recordingBoxes());
  window.show();
  QProgressBar& bar = *window.prgrsbrAndamento();
  struct Case { int total, position; };
  // A long run (the bar once lagged up to a seventh of its width behind the
  // counter), a short one, and its last record.
  const Case cases[] = {{50000, 13000}, {120, 50}, {120, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE("Registro " + std::to_string(c.position) + "/" + std::to_string(c.total));
    PaintedValue painted(bar);
    window.IniciarProcessamento();
    window.TotalRegistros = c.total;
    window.ConfigurarProgresso(c.total);
    // As the run reports each record: shown, then stepped once done; the
    // window paints now and then meanwhile.
    for (int position = 1; position <= c.position; ++position) {
      window.PosicaoAtual = position;
      window.MostrarRegistroAtual();
      if (position < c.position) window.stepProgress();
      if (position % 10 == 0) QApplication::processEvents();
    }
    QApplication::processEvents();
    EXPECT_EQ(window.lblRegistroAtual()->text().toStdString(),
              "Registro " + std::to_string(c.position) + "/" + std::to_string(c.total));
    // The records before the one shown are done, and the bar shows them.
    EXPECT_EQ(bar.value(), c.position - 1);
    EXPECT_EQ(painted.value, c.position - 1);
    window.FinalizarProcessamento();
  }
}

// The window on a platform that tells its frame only when the test says so,
// and with no move of the window, as a window manager may.
class FrameToldLate : public TFCadastroImportar {
 public:
  using TFCadastroImportar::TFCadastroImportar;
  std::optional<QSize> frame;  // none told yet

 protected:
  QSize frameExtent() const override { return frame ? *frame : kFrameAllowance; }
};

TEST_F(WindowTest, ARunNeverChangesTheWindowsWidth) {
  struct Case {
    const char* name;
    bool startsUp;
    std::optional<QSize> frameToldLater;  // a 1-pixel border and a caption
  };
  const Case cases[] = {
      {"the start-up failed", false, std::nullopt},
      {"the frame was told once the window was shown", true, QSize(2, 24)},
  };
  const std::string waiting =
      "waiting for the numbering row, which another program holds: 12 s";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.startsUp) writeWorkingSettings();
    FrameToldLate window("Ajustecupons", recordingBoxes());
    window.show();
    QApplication::processEvents();
    const int width = window.width();
    window.frame = c.frameToldLater;
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      window.IniciarProcessamento();
      EXPECT_EQ(window.width(), width);
      window.TotalRegistros = 50000;
      window.ConfigurarProgresso(window.TotalRegistros);
      window.PosicaoAtual = 13000;
      window.MostrarRegistroAtual();
      EXPECT_EQ(window.width(), width);
      // A text wider than the window widens it while it shows, no longer.
      window.showWaiting(waiting);
      EXPECT_GT(window.width(), width);
      window.showWaiting("");
      EXPECT_EQ(window.width(), width);
      window.FinalizarProcessamento();
      EXPECT_EQ(window.width(), width);
    }
    // The heights are taken under the frame told.
    if (c.frameToldLater) {
      EXPECT_EQ(window.height(), 72 - c.frameToldLater->height());
    }
  }
}

TEST_F(WindowTest, WaitCursorIsSetOnceAndRestored) {
  TFCadastroImportar window("Ajustecupons", recordingBoxes());
  window.setWaitCursor(true);
  window.setWaitCursor(true);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  window.setWaitCursor(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, ClickAfterFailedStartUpTriesAgainAndStaysUsable) {
  TFCadastroImportar window("Ajustecupons", recordingBoxes());
  ASSERT_EQ(errors_.size(), 1u);
  window.show();

  window.btbtnClientes()->click();

  ASSERT_EQ(errors_.size(), 2u) << "the run's failure reaches the display";
  EXPECT_NE(errors_[1].find("N_Cupom = "), std::string::npos) << errors_[1];
  EXPECT_TRUE(messages_.empty());
  expectIdle(window);
  EXPECT_EQ(window.outerHeight(), 72);
  EXPECT_EQ(window.btbtnClientes()->text(), " Ajustar Cupons ");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowTest, ButtonRunsTheAdjustmentOverADemoDatabase) {
  writeDemoDatabase(5, 2);

  TFCadastroImportar window("Ajustecupons", recordingBoxes());
  ASSERT_TRUE(errors_.empty()) << errors_.front();
  window.show();

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    window.btbtnClientes()->click();
    EXPECT_TRUE(errors_.empty()) << errors_.front();
    ASSERT_EQ(messages_.size(), static_cast<std::size_t>(run));
    EXPECT_EQ(messages_.back(), "Processo realizado com sucesso");
    EXPECT_EQ(window.lblRegistroAtual()->text(), "Registro 5/5");
    EXPECT_EQ(window.prgrsbrAndamento()->maximum(), 5);
    EXPECT_EQ(window.prgrsbrAndamento()->value(), 5);
    EXPECT_EQ(window.btbtnClientes()->text(), " Ajustar Cupons ");
    EXPECT_EQ(window.outerHeight(), 72);
    EXPECT_EQ(window.outerWidth(), 161);
    expectIdle(window);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

// Another program's write transaction on a database file, from construction
// until `held` has passed (the destructor waits for its end).
class WriteLockHolder {
 public:
  WriteLockHolder(const std::filesystem::path& file, std::chrono::milliseconds held) {
    std::promise<std::string> taken;
    std::future<std::string> outcome = taken.get_future();
    thread_ = std::thread([file, held, &taken] {
      sqlite3* db = nullptr;
      sqlite3_open(file.string().c_str(), &db);
      const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      taken.set_value(rc == SQLITE_OK ? "" : sqlite3_errmsg(db));
      if (rc == SQLITE_OK) {
        std::this_thread::sleep_for(held);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      sqlite3_close(db);
    });
    failure_ = outcome.get();
  }
  ~WriteLockHolder() { thread_.join(); }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;

  const std::string& failure() const { return failure_; }

 private:
  std::thread thread_;
  std::string failure_;
};

// The longest time between two of `times` (sorted), counting from `from`
// and up to `to`.
qint64 longestGap(qint64 from, std::vector<qint64> times, qint64 to) {
  times.insert(times.begin(), from);
  times.push_back(to);
  qint64 longest = 0;
  for (std::size_t i = 1; i < times.size(); ++i)
    longest = std::max(longest, times[i] - times[i - 1]);
  return longest;
}

// Records when the window paints.
class PaintTimes : public QObject {
 public:
  PaintTimes(QWidget& widget, const QElapsedTimer& clock) : clock_(clock) {
    widget.installEventFilter(this);
  }
  std::vector<qint64> times;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) times.push_back(clock_.elapsed());
    return false;
  }

 private:
  const QElapsedTimer& clock_;
};

TEST_F(WindowTest, TheWindowRepaintsAndReactsWhileTheRunWaitsForALock) {
  constexpr int kCoupons = 200;
  constexpr qint64 kMostGapMs = 100;
  writeDemoDatabase(kCoupons, 0);
  TFCadastroImportar window("Ajustecupons", recordingBoxes());
  ASSERT_TRUE(errors_.empty()) << errors_.front();
  window.show();

  // Every 10 ms, asks the window to repaint and notes that this thread got
  // to it; once, while busy, a second click.
  QElapsedTimer clock;
  PaintTimes paints(window, clock);
  std::vector<qint64> ticks;
  qint64 busyFrom = -1;
  // The wait as the label told it, and whether the window kept it whole.
  QString waiting;
  bool waitingWhole = true;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    ticks.push_back(clock.elapsed());
    window.update();
    if (window.lblRegistroAtual()->text().startsWith("waiting")) {
      waiting = window.lblRegistroAtual()->text();
      waitingWhole = waitingWhole && window.lblRegistroAtual()->geometry().right() < window.width();
    }
    if (busyFrom < 0 && !window.btbtnClientes()->isEnabled()) {
      busyFrom = clock.elapsed();
      window.btbtnClientesClick();
    }
  });

  WriteLockHolder lock(databaseFile(), std::chrono::milliseconds(2000));
  ASSERT_EQ(lock.failure(), "");
  clock.start();
  ticker.start();
  window.btbtnClientes()->click();
  const qint64 runMs = clock.elapsed();
  ticker.stop();

  // Measured from the busy presentation on: showing it the first time is the
  // toolkit's own one-off work (style, glyphs), done on this thread whatever
  // the run does, and on a loaded machine it alone can outlast the interval.
  ASSERT_GE(busyFrom, 0) << "the window never showed the run";
  auto during = [&](const std::vector<qint64>& times) {
    std::vector<qint64> kept;
    std::copy_if(times.begin(), times.end(), std::back_inserter(kept),
                 [&](qint64 t) { return t > busyFrom; });
    return longestGap(busyFrom, kept, runMs);
  };
  const qint64 tickGap = during(ticks);
  const qint64 paintGap = during(paints.times);
  std::cout << "run " << runMs << " ms, busy from " << busyFrom
            << " ms; longest gap between ticks " << tickGap << " ms, between paints "
            << paintGap << " ms\n";
  EXPECT_GE(runMs - busyFrom, 1500) << "the run waited for the lock";
  EXPECT_LT(tickGap, kMostGapMs);
  EXPECT_LT(paintGap, kMostGapMs);

  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_EQ(messages_, std::vector<std::string>{"Processo realizado com sucesso"})
      << "one run, its message shown once";
  EXPECT_EQ(testsupport::runSql(databaseFile(), "SELECT count(*) FROM Faturamento"),
            std::to_string(kCoupons));
  EXPECT_EQ(window.lblRegistroAtual()->text(),
            QString("Registro %1/%1").arg(kCoupons));
  EXPECT_EQ(window.prgrsbrAndamento()->value(), kCoupons);
  EXPECT_EQ(window.btbtnClientes()->text(), " Ajustar Cupons ");
  EXPECT_EQ(window.outerHeight(), 72);
  expectIdle(window);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // While it waited, the label said so and for how long, whole.
  EXPECT_EQ(waiting.toStdString(),
            "waiting for the database's write lock, which another program holds: 1 s");
  EXPECT_TRUE(waitingWhole);
  EXPECT_EQ(window.outerWidth(), 161) << "the window takes its size again";
}

TEST_F(WindowTest, ClosingTheWindowDuringARunKeepsItInSightUntilTheRunEndsThenTheProgramEnds) {
  constexpr int kCoupons = 50;
  writeDemoDatabase(kCoupons, 0);
  // The real success box, which must close by itself once the application
  // has been asked to quit.
  MessageBoxes boxes = recordingBoxes();
  boxes.plain = [this](const std::string& text) {
    messages_.push_back(text);
    standardMessageBoxes("Ajustecupons").plain(text);
  };
  TFCadastroImportar window("Ajustecupons", boxes);
  ASSERT_TRUE(errors_.empty()) << errors_.front();
  window.show();

  bool runEnded = false;
  bool boxLeftOpen = false;
  bool quitMissing = false;
  bool closeAsked = false;
  // From the close request to the end of the run, every 10 ms: how the
  // window looked while the run was busy (its progress bar shown).
  int busyTicks = 0;
  int hiddenTicks = 0;
  int enabledTicks = 0;
  QTimer watcher;
  watcher.setInterval(10);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (!closeAsked || !window.prgrsbrAndamento()->isVisibleTo(&window)) return;
    ++busyTicks;
    if (!window.isVisible()) ++hiddenTicks;
    if (window.isEnabled()) ++enabledTicks;
  });
  watcher.start();
  // The run waits for this lock well beyond the close request.
  WriteLockHolder lock(databaseFile(), std::chrono::milliseconds(1500));
  ASSERT_EQ(lock.failure(), "");
  // As main() does: the application's loop runs the click, and closing its
  // last window asks it to quit. The timers end with the window.
  QTimer::singleShot(0, &window, [&] {
    window.btbtnClientes()->click();
    runEnded = true;
  });
  QTimer::singleShot(300, &window, [&] {
    closeAsked = true;
    window.close();
  });
  QTimer::singleShot(10000, &window, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      boxLeftOpen = true;
      box->close();
    }
  });
  QTimer::singleShot(20000, &window, [&] {
    quitMissing = true;
    QCoreApplication::exit(1);
  });
  QCoreApplication::exec();
  watcher.stop();

  EXPECT_TRUE(runEnded) << "the program ended inside the run";
  EXPECT_FALSE(quitMissing) << "closing the window did not end the program";
  EXPECT_FALSE(boxLeftOpen) << "the success box waited for a click";
  EXPECT_GE(busyTicks, 50) << "the run went on for a second after the close request";
  EXPECT_EQ(hiddenTicks, 0) << "the window left the screen during the run";
  EXPECT_EQ(enabledTicks, 0) << "the window took input after the close request";
  EXPECT_EQ(window.prgrsbrAndamento()->value(), kCoupons) << "the progress went on";
  EXPECT_FALSE(window.isVisible()) << "the window closed once the run had ended";
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  EXPECT_EQ(messages_, std::vector<std::string>{"Processo realizado com sucesso"});
  EXPECT_EQ(testsupport::runSql(databaseFile(), "SELECT count(*) FROM Faturamento"),
            std::to_string(kCoupons));
}

TEST_F(WindowTest, ClosingTheWindowWhenIdleClosesIt) {
  TFCadastroImportar window("Ajustecupons", recordingBoxes());
  window.show();
  EXPECT_TRUE(window.close());
  EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowTest, TheErrorDisplayShowsARunErrorsDetails) {
  TFCadastroImportar window("Ajustecupons", recordingBoxes());
  errors_.clear();
  details_.clear();
  const std::string message = "Ocorreu um problema | N_Cupom = 000042";
  window.showError(adjustment::RunError(message, "table Cad_Produtos, column ALIQUOTA"));
  window.showError(std::runtime_error(message));
  window.showError(adjustment::RunError(message, ""));
  EXPECT_EQ(errors_, std::vector<std::string>(3, message)) << "the message stays as it is";
  EXPECT_EQ(details_, (std::vector<std::string>{"table Cad_Produtos, column ALIQUOTA", "", ""}));
}

}  // namespace
}  // namespace shell
