#pragma once

#include <QSize>
#include <QWidget>
#include <cstdint>
#include <string>

#include "adjustment/AdjustmentRun.h"
#include "adjustment/ProgressView.h"
#include "engine/Database.h"
#include "shell/MessageBoxes.h"
#include "shell/WorkerRun.h"
#include "tables/DeclaredTables.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace shell {

// The program's one window. It owns the connection, the ten table cursors and
// the run; it wires the button to the run and shows what the run reports.
// The run goes on a worker thread (WorkerRun) that hands its reports to this
// window on the window's thread, which meanwhile keeps handling the window's
// messages: it repaints and reacts also while the database waits for a lock.
// Creating it runs FormCreate: the connection is configured from the
// settings file and connected. A failure there is shown by the error display
// and the window keeps its designed client size of 147 x 43; otherwise its
// outer size becomes 161 x 65.
//
// Sizes of 161, 65, 72 and 100 are outer sizes (frame and caption included).
// The frame is the one the platform reports for the shown window; while it
// reports none (not shown yet, no window manager, offscreen) kFrameAllowance
// is assumed, the frame that makes 161 x 65 enclose exactly the designed
// 147 x 43; once the platform tells the real frame, which it does with a
// move of the window, the outer sizes asked for are applied again under it.
// Setting one size changes only that one, under the frame known then: the
// run sets heights only, so it never changes the window's width, also where
// the platform told its frame without a move. A size never cuts off a
// visible control: under a frame taller than assumed, or while a text wider
// than the window shows, the window grows to keep them whole, and it takes
// its size again once they fit.
class TFCadastroImportar : public QWidget, public adjustment::ProgressView {
  Q_OBJECT

 public:
  static constexpr QSize kClientSize{147, 43};
  static constexpr QSize kFrameAllowance{14, 22};

  // `boxes` left empty gets the standard boxes titled `applicationTitle`.
  explicit TFCadastroImportar(std::string applicationTitle,
                              MessageBoxes boxes = {},
                              QWidget* parent = nullptr);
  ~TFCadastroImportar() override;
  TFCadastroImportar(const TFCadastroImportar&) = delete;
  TFCadastroImportar& operator=(const TFCadastroImportar&) = delete;

  // adjustment::ProgressView
  void IniciarProcessamento() override;
  // Throws std::runtime_error for a negative count, after the position has
  // gone back to 0; the bar keeps its old maximum.
  void ConfigurarProgresso(std::int32_t count) override;
  void MostrarRegistroAtual() override;
  void FinalizarProcessamento() override;
  void stepProgress() override;
  void setButtonCaption(const std::string& caption) override;
  void processMessages() override;
  void setWaitCursor(bool wait) override;
  void showMessage(const std::string& text) override;
  // In the counter's place; the window widens to keep the text whole while
  // it shows, and takes its size again after.
  void showWaiting(const std::string& text) override;

  // Outer size: the client size plus the frame (see the class comment).
  // Setting the height keeps the window's top-left corner.
  int outerWidth() const;
  int outerHeight() const;
  void setOuterWidth(int width);
  void setOuterHeight(int height);

  // The application's default error display for an error that left one of
  // the window's handlers: its message, and the details of an
  // adjustment::RunError behind the box's "Show Details..." button.
  void showError(const std::exception& error);

  const std::string& applicationTitle() const { return applicationTitle_; }
  engine::Database& Database1() { return database_; }
  tables::DeclaredTables& tables() { return tables_; }
  QPushButton* btbtnClientes() const { return btbtnClientes_; }
  QLabel* lblRegistroAtual() const { return lblRegistroAtual_; }
  QProgressBar* prgrsbrAndamento() const { return prgrsbrAndamento_; }

 public slots:
  // The button's click: the adjustment run, returning when it has ended. An
  // error it raises is handed to the error display (with the details of an
  // adjustment::RunError) and the window stays usable.
  void btbtnClientesClick();

 protected:
  // Closing the window during a run keeps it in sight, disabled and still
  // showing the progress, asks the application to end, and closes the
  // window once the run has ended.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  // The frame the platform reports for the shown window, or kFrameAllowance
  // while it reports none. Virtual so that a test can stand in for a
  // platform that tells the frame some time after the window is shown.
  virtual QSize frameExtent() const;

 private:
  void FormCreate();
  // Takes the outer sizes asked for again under the frame known now.
  void fitToFrame();
  // Sizes the client area: client_, grown to keep every visible control
  // whole.
  void applyClientSize();

  std::string applicationTitle_;
  MessageBoxes boxes_;
  engine::Database database_{"Confeccao"};
  tables::DeclaredTables tables_{database_};
  WorkerRun worker_{*this};
  adjustment::AdjustmentRun run_{database_, tables_, worker_};

  // Owned by this widget as their Qt parent.
  QPushButton* btbtnClientes_;
  QLabel* lblRegistroAtual_;
  QProgressBar* prgrsbrAndamento_;

  // The outer size last asked for; -1 where none was.
  QSize requestedOuter_{-1, -1};
  // The client size that requestedOuter_ came to under the frame known when
  // each of its sizes was asked for, or when the platform last told the
  // frame; the designed client size where none was asked for.
  QSize client_ = kClientSize;
  bool centred_ = false;
  bool waitCursor_ = false;
  bool closeRequested_ = false;  // a close came during a run
};

}  // namespace shell
