#include "shell/UCadastroZevurorArozeZIZ.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QMoveEvent>
#include <QShowEvent>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "adjustment/RunOptions.h"
#include "engine/Translate.h"
#include "shell/Settings.h"

namespace shell {

namespace {

constexpr int kStartWidth = 161;
constexpr int kStartHeight = 65;
constexpr int kBusyHeight = 100;
constexpr int kIdleHeight = 72;
constexpr int kLabelHeight = 13;
constexpr int kLayoutMargin = 7;

}  // namespace

TFCadastroImportar::TFCadastroImportar(std::string applicationTitle,
                                       MessageBoxes boxes, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      applicationTitle_(std::move(applicationTitle)),
      boxes_(std::move(boxes)),
      btbtnClientes_(new QPushButton(this)),
      lblRegistroAtual_(new QLabel(this)),
      prgrsbrAndamento_(new QProgressBar(this)) {
  if (!boxes_.error || !boxes_.plain) {
    MessageBoxes standard = standardMessageBoxes(applicationTitle_);
    if (!boxes_.error) boxes_.error = std::move(standard.error);
    if (!boxes_.plain) boxes_.plain = std::move(standard.plain);
  }

  setWindowTitle(QStringLiteral("Dozuvev Uzuduv ODE 1.0"));
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(10);
  setFont(font);
  setFixedSize(kClientSize);

  btbtnClientes_->setObjectName(QStringLiteral("btbtnClientes"));
  btbtnClientes_->setGeometry(7, 7, 137, 25);
  btbtnClientes_->setText(QStringLiteral("Ajustar Cupons"));
  btbtnClientes_->setAutoDefault(false);
  connect(btbtnClientes_, &QPushButton::clicked, this,
          &TFCadastroImportar::btbtnClientesClick);

  lblRegistroAtual_->setObjectName(QStringLiteral("lblRegistroAtual"));
  lblRegistroAtual_->setGeometry(11, 37, 0, kLabelHeight);
  lblRegistroAtual_->hide();

  prgrsbrAndamento_->setObjectName(QStringLiteral("prgrsbrAndamento"));
  prgrsbrAndamento_->setGeometry(7, 53, 137, 11);
  prgrsbrAndamento_->setRange(0, 100);
  prgrsbrAndamento_->setValue(0);
  prgrsbrAndamento_->setTextVisible(false);
  prgrsbrAndamento_->hide();

  setTabOrder(btbtnClientes_, prgrsbrAndamento_);

  FormCreate();
}

TFCadastroImportar::~TFCadastroImportar() { setWaitCursor(false); }

void TFCadastroImportar::FormCreate() {
  try {
    startUpConnection(database_);
  } catch (const std::exception& error) {
    // The window still opens, at its designed size; the first cursor a run
    // opens tries the connection again with the same parameters.
    showError(error);
    return;
  }
  setOuterHeight(kStartHeight);
  setOuterWidth(kStartWidth);
}

void TFCadastroImportar::btbtnClientesClick() {
  // A click that came in before the run disabled the button.
  if (worker_.busy()) return;
  try {
    worker_.run([this] { run_.postUnbilledCoupons(); });
  } catch (const std::exception& error) {
    showError(error);
  }
  // Closed during the run: now it may go.
  if (closeRequested_) close();
}

void TFCadastroImportar::showError(const std::exception& error) {
  const auto* runError = dynamic_cast<const adjustment::RunError*>(&error);
  boxes_.error(error.what(), runError ? runError->details() : std::string());
}

void TFCadastroImportar::closeEvent(QCloseEvent* event) {
  if (!worker_.busy()) {
    QWidget::closeEvent(event);
    return;
  }
  // The run finishes first. The window stays in sight meanwhile, showing
  // its progress, but takes no more input; the application is asked to end
  // now, as closing its last window would, so that the run's final message
  // closes by itself and the program ends when the run returns.
  event->ignore();
  closeRequested_ = true;
  setEnabled(false);
  QCoreApplication::exit(0);
}

void TFCadastroImportar::IniciarProcessamento() {
  // Every button the window owns, so that no second run can start inside
  // this one while it lets the window process its messages.
  for (QPushButton* button : findChildren<QPushButton*>())
    button->setEnabled(false);
  prgrsbrAndamento_->show();
  lblRegistroAtual_->show();
  setOuterHeight(kBusyHeight);
}

void TFCadastroImportar::FinalizarProcessamento() {
  for (QPushButton* button : findChildren<QPushButton*>())
    button->setEnabled(true);
  prgrsbrAndamento_->hide();
  lblRegistroAtual_->hide();
  setOuterHeight(kIdleHeight);
}

void TFCadastroImportar::ConfigurarProgresso(std::int32_t count) {
  prgrsbrAndamento_->setValue(0);
  // QProgressBar would quietly take a maximum below its minimum and move the
  // minimum down with it; the run must hear about it instead.
  if (count < prgrsbrAndamento_->minimum())
    throw std::runtime_error(engine::format(
        _("prgrsbrAndamento: maximum {1} is below the minimum {2}"),
        {std::to_string(count), std::to_string(prgrsbrAndamento_->minimum())}));
  prgrsbrAndamento_->setMaximum(count);
}

void TFCadastroImportar::MostrarRegistroAtual() {
  lblRegistroAtual_->setText(QStringLiteral("Registro %1/%2")
                                 .arg(PosicaoAtual)
                                 .arg(TotalRegistros));
  // The label fits its text; the layout is absolute, so size it here.
  lblRegistroAtual_->resize(lblRegistroAtual_->sizeHint().width(),
                            kLabelHeight);
}

void TFCadastroImportar::showWaiting(const std::string& text) {
  if (text.empty()) {
    MostrarRegistroAtual();
  } else {
    lblRegistroAtual_->setText(QString::fromStdString(text));
    lblRegistroAtual_->resize(lblRegistroAtual_->sizeHint().width(), kLabelHeight);
  }
  applyClientSize();
}

void TFCadastroImportar::stepProgress() {
  if (prgrsbrAndamento_->value() >= prgrsbrAndamento_->maximum()) return;
  prgrsbrAndamento_->setValue(prgrsbrAndamento_->value() + 1);
  // QProgressBar repaints of itself only once its value has moved by a
  // chunk's width (9 of its 137 pixels), so the bar showed up to that much
  // less than the counter beside it. Asking every time costs one paint:
  // the requests made before the next paint are one.
  prgrsbrAndamento_->update();
}

void TFCadastroImportar::setButtonCaption(const std::string& caption) {
  btbtnClientes_->setText(QString::fromStdString(caption));
}

void TFCadastroImportar::processMessages() {
  // The run reports from its own thread, through worker_, while this thread
  // handles the window's messages all along: nothing is held back to let
  // through here.
}

void TFCadastroImportar::setWaitCursor(bool wait) {
  // The override cursor is a stack; keep exactly one entry of ours on it.
  if (wait == waitCursor_) return;
  if (wait)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
  waitCursor_ = wait;
}

void TFCadastroImportar::showMessage(const std::string& text) {
  boxes_.plain(text);
}

QSize TFCadastroImportar::frameExtent() const {
  if (isVisible()) {
    QSize frame = frameGeometry().size() - geometry().size();
    if (!frame.isEmpty()) return frame;
  }
  return kFrameAllowance;
}

int TFCadastroImportar::outerWidth() const {
  return width() + frameExtent().width();
}

int TFCadastroImportar::outerHeight() const {
  return height() + frameExtent().height();
}

void TFCadastroImportar::setOuterWidth(int width) {
  requestedOuter_.setWidth(width);
  client_.setWidth(width - frameExtent().width());
  applyClientSize();
}

void TFCadastroImportar::setOuterHeight(int height) {
  requestedOuter_.setHeight(height);
  client_.setHeight(height - frameExtent().height());
  applyClientSize();
}

void TFCadastroImportar::fitToFrame() {
  const QSize frame = frameExtent();
  if (requestedOuter_.width() >= 0) client_.setWidth(requestedOuter_.width() - frame.width());
  if (requestedOuter_.height() >= 0) client_.setHeight(requestedOuter_.height() - frame.height());
  applyClientSize();
}

void TFCadastroImportar::applyClientSize() {
  int clientWidth = client_.width();
  int clientHeight = client_.height();
  // A platform with a taller caption than the layout was drawn for would cut
  // the progress bar off at the busy height; such a window grows instead, to
  // keep below its lowest visible control the margin the layout keeps at its
  // sides.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isVisibleTo(this)) continue;
    clientWidth = std::max(clientWidth, child->geometry().right() + 1);
    clientHeight =
        std::max(clientHeight, child->geometry().bottom() + 1 + kLayoutMargin);
  }
  // Resizing a top-level window keeps its position, i.e. its top-left corner.
  setFixedSize(clientWidth, clientHeight);
}

void TFCadastroImportar::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The platform tells the frame only once the window is on the screen
  // (under X11, once the window manager has framed it), mostly with a move;
  // sizes asked for before then were made with the assumed frame. A frame
  // told without a move is taken by the next size set, for that size only.
  if (isVisible()) fitToFrame();
}

void TFCadastroImportar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (centred_ || event->spontaneous()) return;
  centred_ = true;
  if (QScreen* screen = this->screen()) {
    QRect area = screen->geometry();
    move(area.x() + (area.width() - outerWidth()) / 2,
         area.y() + (area.height() - outerHeight()) / 2);
  }
}

}  // namespace shell
