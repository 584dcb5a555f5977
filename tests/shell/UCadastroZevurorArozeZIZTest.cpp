#include "shell/UCadastroZevurorArozeZIZ.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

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

  MessageBoxes recordingBoxes() {
    return {[this](const std::string& m) { errors_.push_back(m); },
            [this](const std::string& t) { messages_.push_back(t); }};
  }

  testsupport::TempDir dir_;
  std::filesystem::path previous_;
  std::vector<std::string> errors_;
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
  const char* gendb = AJUSTECUPONS_GENDB_PATH;
  const std::string command = std::string("\"") + gendb +
                              "\" --coupons 5 --billed 2 \"" + dir_.str() +
                              "\" >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ofstream(dir_ / "Zelqora.ini")
      << "[BDados]\nTipo=Standard\nCaminho=" << dir_.str() << "\n";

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

}  // namespace
}  // namespace shell
